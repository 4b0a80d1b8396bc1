// libFuzzer entry: arbitrary bytes as a binary animation file.
#include <cstddef>
#include <cstdint>

#include "cannedAnimLib/fuzz/animFileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedAnimFlatBufFuzzInput(data, size);
  return 0;
}
