// libFuzzer entry: arbitrary bytes as a run of streaming-modifier commands.
#include <cstddef>
#include <cstdint>

#include "animProcess/animation/fuzz/alterStreamFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::Anim::FeedAlterStreamFuzzInput(data, size);
  return 0;
}
