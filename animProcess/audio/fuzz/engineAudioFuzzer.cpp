// libFuzzer entry: arbitrary bytes as a sequence of the engine's audio messages.
#include <cstddef>
#include <cstdint>

#include "animProcess/audio/fuzz/engineAudioFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Audio::FeedEngineAudioFuzzInput(data, size);
  return 0;
}
