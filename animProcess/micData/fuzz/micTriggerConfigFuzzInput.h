// Feeds any text, as the trigger configuration file, to the configuration
// and looks up every model type and search index in the locales it names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace MicData {

// Whatever the text, reading and looking up must neither crash nor hang.
void FuzzMicTriggerConfig(const uint8_t* data, size_t size);

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
