// libFuzzer entry: arbitrary bytes as the datagrams of qnr-anim's peers.
#include <cstddef>
#include <cstdint>

#include "voro/fuzz/processLinkFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drel::Voro::FeedProcessLinkFuzzInput(data, size);
  return 0;
}
