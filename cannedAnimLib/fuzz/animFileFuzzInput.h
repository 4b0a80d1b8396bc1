// One fuzz input for the animation readers: the bytes as a JSON animation
// file, or as a binary animation file (verified first, as every reader of a
// file does). Shared by the fuzzers and the test that replays kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
void FeedAnimJsonFuzzInput(const uint8_t* data, size_t size);
void FeedAnimFlatBufFuzzInput(const uint8_t* data, size_t size);
}  // namespace Zorvel
}  // namespace Drel
