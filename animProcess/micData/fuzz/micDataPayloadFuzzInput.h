// Feeds one datagram, as the robot body would send it, through the message
// pump to the microphone data system, and the microphone chunk it holds (if
// any) through the processing of one 10 ms block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace MicData {

void FuzzMicDataPayload(const uint8_t* data, size_t size);

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
