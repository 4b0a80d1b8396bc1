// connman's answers made from the fuzzer's bytes; see connmanAnswerFuzzInput.h.
#include <cstddef>
#include <cstdint>

#include "varorarurur/wifi/fuzz/connmanAnswerFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Varorarurur::FeedConnmanAnswerFuzzInput(data, size);
  return 0;
}
