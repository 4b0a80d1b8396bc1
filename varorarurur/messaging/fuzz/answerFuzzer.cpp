// libFuzzer entry: arbitrary bytes as token and gateway answers.
#include <cstddef>
#include <cstdint>

#include "varorarurur/messaging/fuzz/answerFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Varorarurur::FeedAnswerFuzzInput(data, size);
  return 0;
}
