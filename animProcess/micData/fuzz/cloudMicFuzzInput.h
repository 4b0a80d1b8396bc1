// Plays one input as a run of the cloud stream: steps that feed the
// streaming job, start a job, change the battery flag, let time pass, or
// send the hub any datagram from a cloud process on the real socket. After
// every tick the stream must hold together; a broken rule aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace MicData {

void FuzzCloudMicDatagrams(const uint8_t* data, size_t size);

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
