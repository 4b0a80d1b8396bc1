// One fuzz input read as every datagram qnr-anim takes from a peer: an
// engine message, a robot body message and a cloud microphone message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Voro {
void FeedProcessLinkFuzzInput(const uint8_t* data, size_t size);
}  // namespace Voro
}  // namespace Drel
