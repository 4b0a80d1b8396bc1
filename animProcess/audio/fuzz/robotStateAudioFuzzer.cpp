// libFuzzer entry: arbitrary bytes as a run of robot body messages for the
// procedural audio client.
#include <cstddef>
#include <cstdint>

#include "animProcess/audio/fuzz/robotStateAudioFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Audio::FeedRobotStateAudioFuzzInput(data, size);
  return 0;
}
