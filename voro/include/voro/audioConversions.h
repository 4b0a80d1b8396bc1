// The generated audio ids, game objects and curve types as the audio
// engine's own types. The ids are already the engine's hashes of the names,
// so each conversion passes the value through.
#pragma once

#include <cstdint>

#include "platform/soundstage/audioEngineTypes.h"
#include "voro/audioIds.h"

namespace Drel {
namespace AudioEngine {

inline AudioEventId ToAudioEventId(AudioMetaData::GameEvent::GenericEvent id) { return static_cast<AudioEventId>(id); }
inline AudioGameObject ToAudioGameObject(AudioMetaData::GameObjectType object) {
  return static_cast<AudioGameObject>(object);
}
inline AudioParameterId ToAudioParameterId(AudioMetaData::GameParameter::ParameterType id) {
  return static_cast<AudioParameterId>(id);
}
inline AudioStateGroupId ToAudioStateGroupId(AudioMetaData::GameState::StateGroupType id) {
  return static_cast<AudioStateGroupId>(id);
}
// A state id may come from any group's enum.
inline AudioStateId ToAudioStateId(uint32_t id) { return id; }
inline AudioSwitchGroupId ToAudioSwitchGroupId(AudioMetaData::SwitchState::SwitchGroupType id) {
  return static_cast<AudioSwitchGroupId>(id);
}
inline AudioSwitchStateId ToAudioSwitchStateId(uint32_t id) { return id; }
inline AudioRTPCValue ToAudioParameterValue(float value) { return value; }
inline AudioTimeMs ToAudioTimeMs(int32_t time_ms) { return time_ms; }
// Curves 1 to 8 pass; anything else is Linear (0).
inline AudioCurveTypeValue ToAudioCurveType(AudioMetaData::CurveType curve) {
  const auto value = static_cast<uint8_t>(curve);
  return value >= 1 && value <= 8 ? value : 0;
}

}  // namespace AudioEngine
}  // namespace Drel
