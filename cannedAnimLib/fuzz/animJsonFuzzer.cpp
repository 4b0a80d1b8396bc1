// libFuzzer entry: arbitrary bytes as a JSON animation file.
#include <cstddef>
#include <cstdint>

#include "cannedAnimLib/fuzz/animFileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedAnimJsonFuzzInput(data, size);
  return 0;
}
