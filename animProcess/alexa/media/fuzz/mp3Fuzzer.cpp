// libFuzzer entry: arbitrary bytes as an attachment of a media player.
#include <cstddef>
#include <cstdint>

#include "animProcess/alexa/media/fuzz/alexaMediaFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedMp3FuzzInput(data, size);
  return 0;
}
