// The fuzzer's way into the debayer: sizes, scale, format, method and
// pattern from the first bytes, the rest as the frame, in buffers of exactly
// the sizes given so that a read or write past them is caught.
// Shared by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Vision {

void FeedDebayerFuzzInput(const uint8_t* data, size_t size);

}  // namespace Vision
}  // namespace Drel
