// One fuzz input: unpacked as an RTS message, whatever it holds, then packed
// and unpacked again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace ExternalComms {

// False when the message read no more than it was given, yet did not pack
// into exactly Size bytes or did not read back as the same message.
bool FeedExternalCommsFuzzInput(const uint8_t* data, size_t size);

}  // namespace ExternalComms
}  // namespace Zorvel
}  // namespace Drel
