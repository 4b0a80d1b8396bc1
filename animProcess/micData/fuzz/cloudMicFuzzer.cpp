/*
 * Hands each libFuzzer input to the cloud stream run as one script.
 */
#include <cstddef>
#include <cstdint>

#include "animProcess/micData/fuzz/cloudMicFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::MicData::FuzzCloudMicDatagrams(data, size);
  return 0;
}
