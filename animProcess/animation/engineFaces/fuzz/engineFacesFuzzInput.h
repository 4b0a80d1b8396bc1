// Feeds fuzz inputs to a streamer as the engine's face messages: each
// datagram goes to the streamer's handler of its tag, between ticks. Shared
// by the fuzzer and by the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {

void FeedEngineFacesFuzzInput(const uint8_t* data, size_t size);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
