// Names of the generated audio ids for logs and live views: the generated
// name where there is one, else the number in decimal.
#pragma once

#include <cstdint>
#include <string>

namespace Drel {
namespace Zorvel {
namespace Audio {

std::string AudioEventName(uint32_t eventId);
// A GameObjectType name; a number above the enum or past 32 bits in decimal.
std::string AudioGameObjectName(uint64_t gameObject);
std::string AudioStateGroupName(uint32_t stateGroup);
std::string AudioStateName(uint32_t state);
std::string AudioSwitchGroupName(uint32_t switchGroup);
std::string AudioSwitchStateName(uint32_t switchState);
std::string AudioParameterName(uint32_t parameter);
std::string AudioCurveName(uint8_t curve);

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
