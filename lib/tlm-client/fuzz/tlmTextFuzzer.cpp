// libFuzzer entry: arbitrary bytes as the library's outside text.
#include <cstddef>
#include <cstdint>

#include "tlmTextFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Tlm::FeedTlmTextFuzzInput(data, size);
  return 0;
}
