// libFuzzer entry: arbitrary bytes as the saved-sessions file.
#include <cstddef>
#include <cstdint>

#include "varorarurur/fuzz/sessionsFileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Drel::Varorarurur::FeedSessionsFileFuzzInput(data, size)) __builtin_trap();
  return 0;
}
