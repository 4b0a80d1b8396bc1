// libFuzzer entry: arbitrary bytes as the backpack trigger map file.
#include <cstddef>
#include <cstdint>

#include "animProcess/fuzz/triggerMapFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::FeedTriggerMapFuzzInput(data, size);
  return 0;
}
