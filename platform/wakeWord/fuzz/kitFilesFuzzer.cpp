// libFuzzer entry: arbitrary bytes as the wake-word kits' files.
#include <cstddef>
#include <cstdint>

#include "platform/wakeWord/fuzz/kitFilesFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::WakeWord::FeedKitFilesFuzzInput(data, size);
  return 0;
}
