// An audio controller for the clients' tests that writes down, by name,
// every post and parameter it is given before handing it to the stand-in
// engine (which, unless the test initialises it, refuses them all).
#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/soundstage/audioEngineController.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace Testing {

// The overrides append to one list, so calls keeps the order across posts, parameters, states and
// switches. Tests compare these texts letter for letter, so a change of format here means changing
// their expectations too.
class RecordingController : public AudioEngine::AudioEngineController {
 public:
  using AudioEngine::AudioEngineController::PostAudioEvent;

  // Overriding this one overload would hide the base class's others, which the using line above
  // brings back.
  AudioEngine::AudioPlayingId PostAudioEvent(AudioEngine::AudioEventId eventId, AudioEngine::AudioGameObject gameObject,
                                             std::unique_ptr<AudioEngine::AudioCallbackContext> context) override {
    calls.push_back(Name(eventId) + " on " + std::to_string(gameObject));
    return AudioEngineController::PostAudioEvent(eventId, gameObject, std::move(context));
  }
  // Game object, duration and curve are passed on but left out of the text.
  bool SetParameter(AudioEngine::AudioParameterId parameterId, AudioEngine::AudioRTPCValue value,
                    AudioEngine::AudioGameObject gameObject, AudioEngine::AudioTimeMs duration_ms,
                    AudioEngine::AudioCurveType curve) override {
    // In calls a NaN or infinity would be just another piece of text, so the parameter's name is
    // kept separately as well.
    if (!std::isfinite(value)) nonFiniteValues.push_back(Name(parameterId));
    calls.push_back(Name(parameterId) + " " + Number(value));
    return AudioEngineController::SetParameter(parameterId, value, gameObject, duration_ms, curve);
  }
  bool SetParameterWithPlayingId(AudioEngine::AudioParameterId parameterId, AudioEngine::AudioRTPCValue value,
                                 AudioEngine::AudioPlayingId playingId, AudioEngine::AudioTimeMs duration_ms,
                                 AudioEngine::AudioCurveType curve) override {
    calls.push_back(Name(parameterId) + " " + Number(value) + " for the posted event");
    return AudioEngineController::SetParameterWithPlayingId(parameterId, value, playingId, duration_ms, curve);
  }
  bool SetState(AudioEngine::AudioStateGroupId group, AudioEngine::AudioStateId state) override {
    calls.push_back("state " + std::to_string(group) + "=" + std::to_string(state));
    return AudioEngineController::SetState(group, state);
  }
  bool SetSwitchState(AudioEngine::AudioSwitchGroupId group, AudioEngine::AudioSwitchStateId state,
                      AudioEngine::AudioGameObject gameObject) override {
    calls.push_back("switch " + std::to_string(group) + "=" + std::to_string(state) + " on " +
                    std::to_string(gameObject));
    return AudioEngineController::SetSwitchState(group, state, gameObject);
  }

  // The generated name of an event or parameter id, else the number.
  static std::string Name(uint32_t id) {
    // Event names are tried first, so an id found in both enums is reported as an event.
    for (const char* name : {EnumToString(static_cast<AudioMetaData::GameEvent::GenericEvent>(id)),
                             EnumToString(static_cast<AudioMetaData::GameParameter::ParameterType>(id))}) {
      // Null is tested before the pointer is read. Empty text and "Invalid" count as no name, and
      // if neither enum has one the digits are used.
      if (name != nullptr && *name != '\0' && std::string(name) != "Invalid") return name;
    }
    return std::to_string(id);
  }
  // Rounds to three decimals: 2.5 / 5.5 becomes "0.455". A tiny negative value reads "-0.000",
  // which does not equal "0.000", and text beyond 31 characters is cut off.
  static std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(value));
    return text;
  }

  std::vector<std::string> calls;
  std::vector<std::string> nonFiniteValues;
};

}  // namespace Testing
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
