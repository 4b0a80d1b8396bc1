// libFuzzer entry: arbitrary bytes as the key-blob block read from the partition.
#include <cstddef>
#include <cstdint>

#include "keyBlobFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::KeyBlob::FeedKeyBlobFuzzInput(data, size);
  return 0;
}
