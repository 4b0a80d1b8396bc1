/*
 * Turns audio ids into text for logs by casting the number to its generated enum and asking for
 * the enumerator's name. The wrappers differ only in the enum they choose, except for game
 * objects, whose 64-bit ids are checked first.
 */
#include "lib/audio/audioNames.h"

#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {
// A null name means the enum has no such value, and the number is printed instead.
template <typename Enum, typename Value>
std::string NameOr(Value value) {
  const char* name = EnumToString(static_cast<Enum>(value));
  return name != nullptr ? std::string(name) : std::to_string(value);
}
}  // namespace

using namespace AudioMetaData;

std::string AudioEventName(uint32_t eventId) { return NameOr<GameEvent::GenericEvent>(eventId); }

std::string AudioGameObjectName(uint64_t gameObject) {
  // A cast to a narrower enum would drop the high bits, and 4294967300 (2^32 + 4) could then pass
  // for object 4.
  if (gameObject > UINT32_MAX) return std::to_string(gameObject);
  return NameOr<GameObjectType>(gameObject);
}

std::string AudioStateGroupName(uint32_t stateGroup) { return NameOr<GameState::StateGroupType>(stateGroup); }

std::string AudioStateName(uint32_t state) { return NameOr<GameState::GenericState>(state); }

std::string AudioSwitchGroupName(uint32_t switchGroup) { return NameOr<SwitchState::SwitchGroupType>(switchGroup); }

std::string AudioSwitchStateName(uint32_t switchState) { return NameOr<SwitchState::GenericSwitch>(switchState); }

std::string AudioParameterName(uint32_t parameter) { return NameOr<GameParameter::ParameterType>(parameter); }

std::string AudioCurveName(uint8_t curve) { return NameOr<CurveType>(curve); }

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
