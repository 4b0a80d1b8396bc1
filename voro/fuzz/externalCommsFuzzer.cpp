// libFuzzer entry: arbitrary bytes into the RTS message Unpack.
#include <cstddef>
#include <cstdint>

#include "voro/fuzz/externalCommsFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Drel::Zorvel::ExternalComms::FeedExternalCommsFuzzInput(data, size)) __builtin_trap();
  return 0;
}
