// The audio engine's value types: ids, game objects, parameter curves, the
// callbacks that report on posted events, and the engine's set-up numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Drel {
namespace AudioEngine {

using AudioEventId = uint32_t;
using AudioGameObject = uint64_t;
using AudioParameterId = uint32_t;
using AudioStateGroupId = uint32_t;
using AudioStateId = uint32_t;
using AudioSwitchGroupId = uint32_t;
using AudioSwitchStateId = uint32_t;
using AudioRTPCValue = float;
using AudioTimeMs = int32_t;
using AudioCurveTypeValue = uint8_t;
using AudioPlayingId = uint32_t;
using AudioSample = int16_t;

constexpr AudioPlayingId kInvalidAudioPlayingId = 0;
// Addresses every game object (stop, switch and parameter calls); an event
// posted on it plays on no particular object.
constexpr AudioGameObject kInvalidAudioGameObject = ~static_cast<AudioGameObject>(0);

enum class AudioCurveType : AudioCurveTypeValue {
  Linear = 0,
  SCurve,
  InversedSCurve,
  Sine,
  SineReciprocal,
  Exp1,
  Exp3,
  Log1,
  Log3,
};

enum class AudioCallbackType : uint8_t { Invalid = 0, Duration = 1, Marker = 2, Complete = 3, Error = 4 };

// Which callbacks a poster wants. An error is always reported: it ends the
// event in place of the completion.
enum AudioCallbackFlag : uint8_t {
  AudioCallbackNone = 0,
  AudioCallbackDurationFlag = 1 << 0,
  AudioCallbackMarkerFlag = 1 << 1,
  AudioCallbackCompleteFlag = 1 << 2,
  AudioCallbackAll = 0xFF,
};

enum class AudioCallbackErrorType : uint8_t {
  Invalid = 0,
  EventFailed = 1,  // unknown event, unknown game object, or no voice free
  Starvation = 2,   // a streamed source ran dry while its producer was still at work
};

struct AudioCallbackInfo {
  AudioCallbackType callbackType = AudioCallbackType::Invalid;
  AudioPlayingId playId = kInvalidAudioPlayingId;
  AudioEventId eventId = 0;
  AudioGameObject gameObjectId = kInvalidAudioGameObject;

  // Duration: reported when the event starts. A streamed source has no
  // known length and reports 0.
  float duration_ms = 0.0f;
  float estimatedDuration_ms = 0.0f;
  uint32_t audioNodeId = 0;
  bool isStreaming = false;

  // Marker: the bank's marker id, its position in output samples, its label.
  uint32_t markerId = 0;
  uint32_t markerPosition = 0;
  std::string markerLabel;

  AudioCallbackErrorType errorType = AudioCallbackErrorType::Invalid;

  std::string GetDescription() const;
};

struct AudioCallbackContext {
  using CallbackFunc = std::function<void(const AudioCallbackContext* context, const AudioCallbackInfo& info)>;

  AudioCallbackFlag callbackFlags = AudioCallbackNone;
  // Callbacks are delivered from Update on the caller's thread; this engine
  // has no other delivery, so the flag stays false.
  bool executeAsync = false;
  CallbackFunc callback;
};

// Numbers handed to InitializeAudioEngine. Sizes are budgets the engine
// checks against; the thread settings are kept for a threaded renderer and
// unused by this one, which renders inside Update.
struct SetupConfig {
  struct ThreadSetting {
    int32_t priority = -1;  // all ones: the platform's default
    uint32_t affinityMask = 0;
  };

  std::string assetFilePath;  // sound-bank folder
  std::string writePath;      // captures go here
  uint32_t sampleRate = 32000;
  uint16_t bufferSize = 1024;  // output samples per block

  uint32_t defaultMemoryPoolSize = 0;
  uint32_t lowerEngineMemoryPoolSize = 0;  // largest total of decoded bank audio, in bytes
  uint32_t streamingPoolSize = 0;
  uint32_t ioMemorySize = 0;
  uint32_t ioGranularity = 0;
  uint32_t commandQueueSize = 0;  // most posts between two updates
  uint32_t maxActiveVoices = 0;   // most voices at once; 0: no limit
  uint32_t refillBuffers = 0;

  bool enableProfiler = false;
  bool enableCommunication = true;
  bool randomSeedFromClock = false;

  ThreadSetting renderThread;
  ThreadSetting bankThread;
  ThreadSetting monitorThread;
  ThreadSetting ioThread;

  bool enableStreamCache = false;

  // Time the virtual clock moves on at each Update.
  uint32_t updatePeriod_us = 33000;
};

}  // namespace AudioEngine
}  // namespace Drel
