// One fuzz input read as a run of messages into a fresh info-screen manager:
// robot states (any bits and floats) and the engine's tags 4, 85, 105, 164
// and 173, each after a step of the tick clock. Aborts when the current
// screen leaves the table or the scratch image changes its size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
void FeedInfoScreenFuzzInput(const uint8_t* data, size_t size);
}  // namespace Zorvel
}  // namespace Drel
