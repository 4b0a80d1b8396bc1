// One fuzz input for the procedural audio client: a run of robot body
// messages (version, state, anything else) with payloads from the bytes.
// Every parameter the client sets must be finite; one that is not ends the
// process. Shared by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Audio {
void FeedRobotStateAudioFuzzInput(const uint8_t* data, size_t size);
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
