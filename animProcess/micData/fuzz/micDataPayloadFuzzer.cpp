/*
 * Hands each libFuzzer input to the message pump as one datagram.
 */
#include <cstddef>
#include <cstdint>

#include "animProcess/micData/fuzz/micDataPayloadFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Zorvel::MicData::FuzzMicDataPayload(data, size);
  return 0;
}
