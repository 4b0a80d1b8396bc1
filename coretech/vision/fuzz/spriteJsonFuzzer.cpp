// libFuzzer entry: arbitrary bytes into the sprite sequence and composite
// image readers.
#include <cstddef>
#include <cstdint>

#include "coretech/vision/fuzz/spriteJsonFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Vision::FeedSpriteJsonFuzzInput(data, size);
  return 0;
}
