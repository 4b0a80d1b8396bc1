// One fuzz input read as each device text the LCD driver parses: the spidev
// buffer size and the GPIO chip base.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
void FeedLcdDeviceTextFuzzInput(const uint8_t* data, size_t size);
}  // namespace Zorvel
}  // namespace Drel
