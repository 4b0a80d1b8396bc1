/*
 * Hands each libFuzzer input to the path check as one request.
 */
#include <cstddef>
#include <cstdint>

#include "animProcess/micData/fuzz/recordingPathFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::MicData::FuzzRecordingPath(data, size);
  return 0;
}
