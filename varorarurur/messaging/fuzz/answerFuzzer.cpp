// libFuzzer entry: arbitrary bytes as token and gateway answers.
#include <android/log.h>

#include <cstddef>
#include <cstdint>

#include "varorarurur/messaging/fuzz/answerFuzzInput.h"

namespace {
void DropLogLine(const struct __android_logger_data*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_logger(&DropLogLine);  // refusals are expected; printing them only slows the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Varorarurur::FeedAnswerFuzzInput(data, size);
  return 0;
}
