/*
 * Passes each libFuzzer input to the sweep check, which aborts on failure.
 */
#include <cstddef>
#include <cstdint>

#include "timeOfFlight/fuzz/readDataFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Moxet::FuzzReadData(data, size);
  return 0;
}
