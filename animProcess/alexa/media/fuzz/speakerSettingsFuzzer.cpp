// libFuzzer entry: arbitrary bytes as a media player's settings file.
#include <cstddef>
#include <cstdint>

#include "animProcess/alexa/media/fuzz/alexaMediaFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedSpeakerSettingsFuzzInput(data, size);
  return 0;
}
