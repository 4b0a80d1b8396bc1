// The engine behind the controller: banks, game objects, states, switches,
// parameters and the voices that play, rendered on a virtual clock that
// moves on by one update period in each Update. Everything here runs under
// the controller's lock; streamed data arrives from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/soundstage/audioEngineTypes.h"
#include "platform/soundstage/musicConductor.h"
#include "platform/soundstage/outputCapture.h"
#include "platform/soundstage/parameterCurve.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/soundBank.h"

namespace Drel {
namespace AudioEngine {

// Where the engine's own messages go.
class EngineLog {
 public:
  // levelFlags: bit 0 a message, bit 1 an error.
  using Callback = std::function<void(uint32_t errorCode, const char* message, uint8_t levelFlags,
                                      AudioPlayingId playingId, AudioGameObject gameObject)>;
  static constexpr uint8_t kMessage = 1;
  static constexpr uint8_t kError = 2;

  enum ErrorCode : uint32_t {
    kNoError = 0,
    kEventNotFound = 1,
    kUnknownGameObject = 2,
    kVoiceLimit = 3,
    kCommandQueueFull = 4,
    kBankProblem = 5,
    kCaptureFailed = 6,
    kStarvation = 7,
    kNotInitialized = 8,
  };

  void SetOutput(uint8_t levelMask, Callback callback);
  void Report(uint8_t levelFlags, uint32_t errorCode, const std::string& message,
              AudioPlayingId playingId = kInvalidAudioPlayingId, AudioGameObject gameObject = kInvalidAudioGameObject);

 private:
  uint8_t _levelMask = kMessage | kError;
  Callback _callback;
};

// Callbacks wait here until the next Update delivers them, so a poster is
// never called back from inside its own post. The controller takes the
// pending ones under its lock and delivers them after releasing it, so a
// callback may post again (what it queues waits for the next delivery).
class CallbackQueue {
 public:
  using Batch = std::vector<std::pair<std::shared_ptr<AudioCallbackContext>, AudioCallbackInfo>>;

  // Kept only when the context asked for this kind (errors always).
  void Push(const std::shared_ptr<AudioCallbackContext>& context, AudioCallbackInfo info);
  Batch TakePending();
  static void Deliver(const Batch& batch);

 private:
  Batch _pending;
};

class SoundEngine {
 public:
  SoundEngine(const SetupConfig& config, CallbackQueue& callbacks, EngineLog& log);
  ~SoundEngine();

  bool LoadBank(const std::string& path);
  bool HasEvent(AudioEventId eventId) const { return _events.count(eventId) != 0; }

  bool RegisterGameObject(AudioGameObject gameObject, const std::string& name);
  bool SetDefaultListeners(const std::vector<AudioGameObject>& listeners);

  AudioPlayingId PostEvent(AudioEventId eventId, AudioGameObject gameObject,
                           const std::shared_ptr<AudioCallbackContext>& context);
  void StopAll(AudioGameObject gameObject);
  bool SetState(AudioStateGroupId group, AudioStateId state);
  bool SetSwitch(AudioSwitchGroupId group, AudioSwitchStateId state, AudioGameObject gameObject);
  bool SetParameter(AudioParameterId parameter, float value, AudioGameObject gameObject, int32_t duration_ms,
                    AudioCurveType curve);
  bool SetParameterForPlayingId(AudioParameterId parameter, float value, AudioPlayingId playingId,
                                int32_t duration_ms, AudioCurveType curve);

  void Update();

  // Names are files inside the write folder.
  bool SetOutputCapture(bool enable, const std::string& fileName);
  bool SetProfilerCapture(bool enable, const std::string& fileName);

  PlugIns::PluginInterface* InitializePlugins();
  PlugIns::PluginInterface* GetPlugins() const { return _plugins.get(); }
  MusicConductor& GetMusicConductor() { return _music; }
  size_t GetVoiceCount() const { return _voices.size(); }

 private:
  struct Voice {
    AudioPlayingId playingId = 0;
    AudioEventId eventId = 0;
    AudioGameObject gameObject = kInvalidAudioGameObject;
    std::shared_ptr<const std::vector<float>> samples;
    size_t position = 0;
    bool loop = false;
    std::shared_ptr<StreamingWaveDataInstance> stream;
    bool streamStarted = false;  // it has played something
    bool starved = false;
    bool paused = false;  // held by a pause action: renders nothing and keeps its place
    float volume = 1.0f;
    std::vector<AudioParameterId> volumeParameters;
    std::vector<SoundMarker> markers;
    std::shared_ptr<AudioCallbackContext> context;
  };

  AudioPlayingId Fail(uint32_t code, const std::string& message, AudioEventId eventId, AudioGameObject gameObject,
                      const std::shared_ptr<AudioCallbackContext>& context);
  bool IsKnownGameObject(AudioGameObject gameObject) const;
  const SoundDefinition& ChooseSound(const EventDefinition& event, AudioGameObject gameObject) const;
  void StartVoice(Voice& voice, const SoundDefinition& sound);
  AudioPlayingId NextPlayingId();
  void StopVoicesWhere(const std::function<bool(const Voice&)>& match);
  void FinishVoice(const Voice& voice);
  float VoiceGain(const Voice& voice) const;
  void FireMarkers(const Voice& voice, size_t from, size_t produced, size_t length);
  // A stream that played and then ran out before its producer was done:
  // the poster hears of it once per dry spell; the voice waits for more.
  void ReportStarvation(const Voice& voice);
  void RenderBlock();
  std::string CapturePath(const std::string& fileName) const;

  SetupConfig _config;
  CallbackQueue& _callbacks;
  EngineLog& _log;

  std::map<AudioEventId, EventDefinition> _events;
  size_t _audioBytes = 0;
  std::map<AudioGameObject, std::string> _gameObjects;
  std::vector<AudioGameObject> _listeners;
  std::map<AudioStateGroupId, AudioStateId> _states;
  std::map<std::pair<AudioGameObject, AudioSwitchGroupId>, AudioSwitchStateId> _switches;
  std::map<std::pair<AudioGameObject, AudioParameterId>, ParameterValue> _objectParameters;
  std::map<std::pair<AudioPlayingId, AudioParameterId>, ParameterValue> _playingParameters;

  std::vector<Voice> _voices;
  AudioPlayingId _lastPlayingId = 0;
  size_t _postsSinceUpdate = 0;

  uint64_t _clock_us = 0;
  uint64_t _frameCredit = 0;  // output frames due, times a million
  std::vector<float> _mix;
  std::vector<AudioSample> _block;
  size_t _blocksThisUpdate = 0;
  float _peakThisUpdate = 0.0f;

  std::unique_ptr<PlugIns::PluginInterface> _plugins;
  MusicConductor _music;
  WaveCaptureWriter _outputCapture;
  ProfileCaptureWriter _profileCapture;
};

}  // namespace AudioEngine
}  // namespace Drel
