#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace Drel {
namespace AudioUtil {

using AudioSample = int16_t;
// One block of samples, interleaved when there is more than one channel.
using AudioChunk = std::vector<AudioSample>;
using AudioChunkList = std::deque<AudioChunk>;

constexpr uint32_t kSampleRate_hz = 16000;

}  // namespace AudioUtil
}  // namespace Drel
