// The audio engine as its users drive it: post events on game objects, set
// states, switches and parameters, and call Update once per tick, which
// moves the engine's clock on, renders the due output blocks and delivers
// the callbacks of posted events. Until InitializeAudioEngine succeeds every
// post fails (playing id 0, and an error callback at the next Update).
// Every entry point may be called from any thread: one lock serialises them,
// and Update delivers the callbacks after releasing it, so that a callback
// may call the controller again. The log callback runs under the lock and
// must not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {

class CallbackQueue;
class EngineLog;
class MusicConductor;
class SoundEngine;
namespace PlugIns {
class PluginInterface;
}

class AudioEngineController {
 public:
  // levelFlags: bit 0 a message, bit 1 an error.
  using LogCallback = std::function<void(uint32_t errorCode, const char* message, uint8_t levelFlags,
                                         AudioPlayingId playingId, AudioGameObject gameObject)>;
  static constexpr const char* kLogChannelName = "AudioEngine";

  AudioEngineController();
  virtual ~AudioEngineController();
  AudioEngineController(const AudioEngineController&) = delete;
  AudioEngineController& operator=(const AudioEngineController&) = delete;

  // The engine keeps the context until the event has completed or failed.
  virtual AudioPlayingId PostAudioEvent(const std::string& eventName, AudioGameObject gameObject,
                                        std::unique_ptr<AudioCallbackContext> callbackContext = nullptr);
  virtual AudioPlayingId PostAudioEvent(AudioEventId eventId, AudioGameObject gameObject,
                                        std::unique_ptr<AudioCallbackContext> callbackContext = nullptr);
  virtual void StopAllAudioEvents(AudioGameObject gameObject);
  virtual bool SetState(AudioStateGroupId stateGroupId, AudioStateId stateId);
  virtual bool SetSwitchState(AudioSwitchGroupId switchGroupId, AudioSwitchStateId stateId,
                              AudioGameObject gameObject);
  virtual bool SetParameter(AudioParameterId parameterId, AudioRTPCValue value, AudioGameObject gameObject,
                            AudioTimeMs duration_ms, AudioCurveType curve);
  virtual bool SetParameterWithPlayingId(AudioParameterId parameterId, AudioRTPCValue value,
                                         AudioPlayingId playingId, AudioTimeMs duration_ms, AudioCurveType curve);
  // Once per tick.
  virtual void Update();

  bool InitializeAudioEngine(const SetupConfig& config);
  bool IsInitialized() const { return _engine != nullptr; }
  // levelMask: which of the two kinds reach the callback.
  void SetLogOutput(uint8_t levelMask, LogCallback callback);
  bool InitializePluginInterface();
  PlugIns::PluginInterface* GetPluginInterface() const;
  MusicConductor* GetMusicConductor() const;

  bool RegisterGameObject(AudioGameObject gameObject, const std::string& name);
  bool SetDefaultListeners(const std::vector<AudioGameObject>& gameObjects);
  // Loads one bank file; a bank that does not parse is logged and refused.
  bool LoadSoundbank(const std::string& bankFilePath);

  // The engine's id of a name (the same hash the banks' names get).
  static AudioEventId GetAudioIdFromString(const std::string& name);

  // File names inside the set-up's write folder; off closes the file.
  bool WriteProfilerCapture(bool enable, const std::string& fileName);
  bool WriteAudioOutputCapture(bool enable, const std::string& fileName);

 private:
  AudioPlayingId PostLocked(AudioEventId eventId, AudioGameObject gameObject,
                            std::unique_ptr<AudioCallbackContext> callbackContext);

  mutable std::mutex _mutex;
  std::unique_ptr<CallbackQueue> _callbacks;
  std::unique_ptr<EngineLog> _log;
  std::unique_ptr<SoundEngine> _engine;
};

}  // namespace AudioEngine
}  // namespace Drel
