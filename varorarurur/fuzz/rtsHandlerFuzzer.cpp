// libFuzzer entry: phone messages into an RTS session at a pairing step.
#include <android/log.h>

#include <cstddef>
#include <cstdint>

#include "varorarurur/fuzz/rtsHandlerFuzzInput.h"

namespace {
void DropLogLine(const struct __android_logger_data*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_logger(&DropLogLine);  // refusals are expected; printing them only slows the run
  Drel::Varorarurur::InitRtsHandlerFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Drel::Varorarurur::FeedRtsHandlerFuzzInput(data, size)) __builtin_trap();
  return 0;
}
