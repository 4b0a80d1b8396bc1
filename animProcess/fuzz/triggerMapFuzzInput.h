// One fuzz input for the backpack trigger map reader: the bytes as the
// mapping file's text. Shared by the fuzzer and the test that replays the
// kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
void FeedTriggerMapFuzzInput(const uint8_t* data, size_t size);
}  // namespace Zorvel
}  // namespace Drel
