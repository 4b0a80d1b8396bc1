// libFuzzer entry: arbitrary bytes as the payload of a speech request.
#include <cstddef>
#include <cstdint>

#include "animProcess/textToSpeech/fuzz/ttsPrepareFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Anim::FeedTtsPrepareFuzzInput(data, size);
  return 0;
}
