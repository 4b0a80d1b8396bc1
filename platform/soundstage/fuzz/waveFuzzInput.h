// One fuzz input: read as a WAV file, then converted to mono at the engine's
// rate as a bank's sound is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace AudioEngine {
void FeedWaveFuzzInput(const uint8_t* data, size_t size);
}  // namespace AudioEngine
}  // namespace Drel
