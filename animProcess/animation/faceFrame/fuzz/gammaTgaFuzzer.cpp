// libFuzzer entry: arbitrary bytes as a gamma-table TGA file.
#include <cstddef>
#include <cstdint>

#include "animProcess/animation/faceFrame/fuzz/gammaTgaFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Anim::FeedGammaTgaFuzzInput(data, size);
  return 0;
}
