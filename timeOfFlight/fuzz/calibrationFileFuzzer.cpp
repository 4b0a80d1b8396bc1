/*
 * Passes each libFuzzer input to the calibration check, which aborts on failure.
 */
#include <cstddef>
#include <cstdint>

#include "timeOfFlight/fuzz/calibrationFileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Moxet::FuzzCalibrationFile(data, size);
  return 0;
}
