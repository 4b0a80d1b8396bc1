// One fuzz input for the streaming modifier: a run of commands from the
// bytes - a message 162 with any 25-byte payload, a tick (the modifier's
// pre-step, the streamer, the post-step, the stand-in audio engine), a new
// animation, an abort, manual playback on or off, a stepped frame. Shared
// by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {
void FeedAlterStreamFuzzInput(const uint8_t* data, size_t size);
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
