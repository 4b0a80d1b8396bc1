// libFuzzer entry: arbitrary bytes as emrdump's key and factory record.
#include <cstddef>
#include <cstdint>

#include "emrFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Emr::FeedEmrFuzzInput(data, size);
  return 0;
}
