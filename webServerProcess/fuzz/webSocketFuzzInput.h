// Runs one input through the websocket decoders: the first byte is the
// frame's bits and the rest its payload; the payload's first line is also
// tried as an Origin against its second line as the Host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace WebService {

void DecodeWebSocketInput(const uint8_t* data, size_t size);

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
