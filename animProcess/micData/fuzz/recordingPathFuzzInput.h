// Feeds one outside recording request to the path check and verifies that
// whatever it accepts stays inside the microphone data folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace MicData {

// Aborts when an accepted path could leave the folder or name it.
void FuzzRecordingPath(const uint8_t* data, size_t size);

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
