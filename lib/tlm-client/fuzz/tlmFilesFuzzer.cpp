// libFuzzer entry: arbitrary bytes as the files of the library's log directory.
#include <cstddef>
#include <cstdint>

#include "tlmFilesFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Tlm::FeedTlmFilesFuzzInput(data, size);
  return 0;
}
