// One fuzz input for the backpack light animation reader: the bytes as one
// light file's text, entered into a container under two paths of one name.
// Shared by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {
void FeedLightsJsonFuzzInput(const uint8_t* data, size_t size);
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
