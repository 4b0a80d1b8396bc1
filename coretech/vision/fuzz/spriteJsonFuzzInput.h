// The fuzzer's way into the readers of sprite files: the bytes as a sequence
// description and as composite-image layer descriptions, and their lines as the
// frame file names of a numbered sequence folder. Shared by the fuzzer and
// the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Vision {

void FeedSpriteJsonFuzzInput(const uint8_t* data, size_t size);

}  // namespace Vision
}  // namespace Drel
