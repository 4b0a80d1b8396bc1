/*
 * Passes libFuzzer's inputs to fuzzAgentPayload; returning zero accepts them for the corpus.
 */
#include "fuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alexaClientSDK::fuzzAgentPayload(data, size);
  return 0;
}
