// libFuzzer entry: arbitrary bytes as the engine's face messages.
#include <cstddef>
#include <cstdint>

#include "animProcess/animation/engineFaces/fuzz/engineFacesFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Anim::FeedEngineFacesFuzzInput(data, size);
  return 0;
}
