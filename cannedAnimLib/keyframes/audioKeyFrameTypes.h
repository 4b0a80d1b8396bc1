// What a sound keyframe asks of the audio engine: event groups (one event
// picked at random by probability), game states, switch states and parameter
// values. Plain values, copied deeply.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "voro/audioIds.h"

namespace Drel {
namespace Util {
class RandomGenerator;
}

namespace Zorvel {
namespace Audio {

using AudioMetaData::CurveType;
using AudioMetaData::GameObjectType;

class AudioEventGroupRef {
 public:
  struct EventDef {
    uint32_t audioEventId = 0;
    float volume = 1.f;
    float probability = 1.f;
  };

  explicit AudioEventGroupRef(GameObjectType gameObject = GameObjectType::Animation) : _gameObject(gameObject) {}

  void AddEvent(uint32_t audioEventId, float volume, float probability);

  // The event to play: the first one when probabilities are not used (or
  // there is no generator), else the one whose share of [0, 1] holds a draw.
  // Null when the group is empty or the shares leave the draw uncovered.
  const EventDef* RetrieveEvent(bool useProbability, Util::RandomGenerator* generator) const;
  // The choice for a given draw in [0, 1).
  const EventDef* RetrieveEventForDraw(float draw) const;

  GameObjectType GetGameObject() const { return _gameObject; }
  const std::vector<EventDef>& GetEvents() const { return _events; }
  bool IsEmpty() const { return _events.empty(); }

 private:
  GameObjectType _gameObject;
  std::vector<EventDef> _events;
};

struct AudioStateRef {
  uint32_t stateGroupId = 0;
  uint32_t stateId = 0;
};

struct AudioSwitchRef {
  uint32_t switchGroupId = 0;
  uint32_t stateId = 0;
  GameObjectType gameObject = GameObjectType::Animation;
};

struct AudioParameterRef {
  uint32_t parameterID = 0;
  float value = 0.f;
  uint32_t time_ms = 0;
  CurveType curveType = CurveType::Linear;
  GameObjectType gameObject = GameObjectType::Animation;
};

// One reference of any of the four kinds.
class AudioRef {
 public:
  enum class Kind : uint8_t { EventGroup = 0, State = 1, Switch = 2, Parameter = 3 };

  explicit AudioRef(AudioEventGroupRef group) : _value(std::move(group)) {}
  explicit AudioRef(AudioStateRef state) : _value(state) {}
  explicit AudioRef(AudioSwitchRef switchRef) : _value(switchRef) {}
  explicit AudioRef(AudioParameterRef parameter) : _value(parameter) {}

  Kind GetKind() const { return static_cast<Kind>(_value.index()); }
  // Each is null unless the reference is of that kind.
  const AudioEventGroupRef* GetEventGroupRef() const { return std::get_if<AudioEventGroupRef>(&_value); }
  const AudioStateRef* GetStateRef() const { return std::get_if<AudioStateRef>(&_value); }
  const AudioSwitchRef* GetSwitchRef() const { return std::get_if<AudioSwitchRef>(&_value); }
  const AudioParameterRef* GetParameterRef() const { return std::get_if<AudioParameterRef>(&_value); }

 private:
  // The order of the alternatives is the order of Kind.
  std::variant<AudioEventGroupRef, AudioStateRef, AudioSwitchRef, AudioParameterRef> _value;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
