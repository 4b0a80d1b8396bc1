/*
 * Hands each libFuzzer input to the trigger configuration as its text.
 */
#include <cstddef>
#include <cstdint>

#include "animProcess/micData/fuzz/micTriggerConfigFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::MicData::FuzzMicTriggerConfig(data, size);
  return 0;
}
