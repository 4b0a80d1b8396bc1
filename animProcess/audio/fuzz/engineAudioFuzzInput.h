// One fuzz input for the engine's audio messages: a sequence of records,
// each a selector byte (117 to 120 or 152 by its value modulo 5) and that
// message's payload bytes (a 152 path is taken inside a folder of prepared
// files), handed as datagrams to the streamed-audio component and the
// voice-message playback over the audio engine, which runs after each one.
// Shared by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Audio {
void FeedEngineAudioFuzzInput(const uint8_t* data, size_t size);
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
