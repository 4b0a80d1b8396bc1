// libFuzzer entry: arbitrary bytes as a backpack light animation file.
#include <cstddef>
#include <cstdint>

#include "animProcess/backpackLights/fuzz/lightsJsonFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Anim::FeedLightsJsonFuzzInput(data, size);
  return 0;
}
