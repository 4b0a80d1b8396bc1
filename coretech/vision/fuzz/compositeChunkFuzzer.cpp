// libFuzzer entry: arbitrary bytes as the engine's composite-image messages.
#include <cstddef>
#include <cstdint>

#include "coretech/vision/fuzz/compositeChunkFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Vision::FeedCompositeChunkFuzzInput(data, size);
  return 0;
}
