/*
 * libFuzzer entry that hands its input unchanged to FeedDebayerFuzzInput.
 */
#include "coretech/vision/fuzz/debayerFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Vision::FeedDebayerFuzzInput(data, size);
  return 0;
}
