/*
 * Forwards calls to the sound engine under one mutex and supplies the answer itself while there is
 * no engine. The callback queue and the log exist from construction, whereas _engine stays null
 * until InitializeAudioEngine accepts a configuration, and then stays set until destruction. Both
 * forms of PostAudioEvent meet in PostLocked, which posts to the engine or queues an error. Update
 * takes the pending callbacks out of the queue and delivers them.
 */
#include "platform/soundstage/audioEngineController.h"

#include "platform/soundstage/soundBank.h"
#include "platform/soundstage/soundEngine.h"

namespace Drel {
namespace AudioEngine {

using Lock = std::lock_guard<std::mutex>;

AudioEngineController::AudioEngineController()
    : _callbacks(std::make_unique<CallbackQueue>()), _log(std::make_unique<EngineLog>()) {}

// The engine goes first: it may still hold contexts whose callbacks reach
// into the queue.
AudioEngineController::~AudioEngineController() {
  // This local lock is released before the members, the mutex among them, are destroyed.
  Lock lock(_mutex);
  _engine.reset();
}

AudioPlayingId AudioEngineController::PostAudioEvent(const std::string& eventName, AudioGameObject gameObject,
                                                     std::unique_ptr<AudioCallbackContext> callbackContext) {
  Lock lock(_mutex);
  // The mutex is not recursive, so this goes to PostLocked; calling the other overload would lock
  // it a second time.
  return PostLocked(GetAudioIdFromString(eventName), gameObject, std::move(callbackContext));
}

AudioPlayingId AudioEngineController::PostAudioEvent(AudioEventId eventId, AudioGameObject gameObject,
                                                     std::unique_ptr<AudioCallbackContext> callbackContext) {
  Lock lock(_mutex);
  return PostLocked(eventId, gameObject, std::move(callbackContext));
}

// The caller must hold _mutex. Without an engine the failure is both logged and queued as an error
// callback, whose play id keeps its default of 0.
AudioPlayingId AudioEngineController::PostLocked(AudioEventId eventId, AudioGameObject gameObject,
                                                 std::unique_ptr<AudioCallbackContext> callbackContext) {
  std::shared_ptr<AudioCallbackContext> context(std::move(callbackContext));
  if (_engine) return _engine->PostEvent(eventId, gameObject, context);
  _log->Report(EngineLog::kError, EngineLog::kNotInitialized,
               "Event " + std::to_string(eventId) + " posted before the engine is up", kInvalidAudioPlayingId,
               gameObject);
  AudioCallbackInfo info;
  info.callbackType = AudioCallbackType::Error;
  info.eventId = eventId;
  info.gameObjectId = gameObject;
  info.errorType = AudioCallbackErrorType::EventFailed;
  // The callback is only queued here: run under the caller's lock, it would block as soon as it
  // called the controller again.
  _callbacks->Push(context, std::move(info));
  return kInvalidAudioPlayingId;
}

void AudioEngineController::StopAllAudioEvents(AudioGameObject gameObject) {
  Lock lock(_mutex);
  if (_engine) _engine->StopAll(gameObject);
}

bool AudioEngineController::SetState(AudioStateGroupId stateGroupId, AudioStateId stateId) {
  Lock lock(_mutex);
  // The test of _engine comes first, so a call before set-up returns false without touching the
  // null pointer. The other forwarding calls that return bool work the same way.
  return _engine && _engine->SetState(stateGroupId, stateId);
}

bool AudioEngineController::SetSwitchState(AudioSwitchGroupId switchGroupId, AudioSwitchStateId stateId,
                                           AudioGameObject gameObject) {
  Lock lock(_mutex);
  return _engine && _engine->SetSwitch(switchGroupId, stateId, gameObject);
}

bool AudioEngineController::SetParameter(AudioParameterId parameterId, AudioRTPCValue value,
                                         AudioGameObject gameObject, AudioTimeMs duration_ms, AudioCurveType curve) {
  Lock lock(_mutex);
  return _engine && _engine->SetParameter(parameterId, value, gameObject, duration_ms, curve);
}

bool AudioEngineController::SetParameterWithPlayingId(AudioParameterId parameterId, AudioRTPCValue value,
                                                      AudioPlayingId playingId, AudioTimeMs duration_ms,
                                                      AudioCurveType curve) {
  Lock lock(_mutex);
  return _engine && _engine->SetParameterForPlayingId(parameterId, value, playingId, duration_ms, curve);
}

void AudioEngineController::Update() {
  CallbackQueue::Batch ready;
  {
    Lock lock(_mutex);
    if (_engine) _engine->Update();
    // Taken after the engine's update, so that callbacks it has just queued can go out in this
    // tick. This step also runs without an engine, which is how the errors queued by PostLocked
    // get delivered.
    ready = _callbacks->TakePending();
  }
  // The batch is local, so an error queued by a callback during delivery waits for a later Update.
  CallbackQueue::Deliver(ready);
}

bool AudioEngineController::InitializeAudioEngine(const SetupConfig& config) {
  Lock lock(_mutex);
  // A repeated call succeeds, but its configuration is ignored and the existing engine stays.
  if (_engine) return true;
  // A refused configuration leaves _engine null, so the caller may try again with other numbers.
  if (config.sampleRate == 0 || config.bufferSize == 0 || config.updatePeriod_us == 0) {
    _log->Report(EngineLog::kError, EngineLog::kNotInitialized, "Set-up needs a sample rate, block size and period");
    return false;
  }
  _engine = std::make_unique<SoundEngine>(config, *_callbacks, *_log);
  return true;
}

void AudioEngineController::SetLogOutput(uint8_t levelMask, LogCallback callback) {
  Lock lock(_mutex);
  _log->SetOutput(levelMask, std::move(callback));
}

bool AudioEngineController::InitializePluginInterface() {
  Lock lock(_mutex);
  return _engine && _engine->InitializePlugins() != nullptr;
}

PlugIns::PluginInterface* AudioEngineController::GetPluginInterface() const {
  Lock lock(_mutex);
  // The lock covers only the fetching of the pointer, not its later use by the caller.
  return _engine ? _engine->GetPlugins() : nullptr;
}

MusicConductor* AudioEngineController::GetMusicConductor() const {
  Lock lock(_mutex);
  return _engine ? &_engine->GetMusicConductor() : nullptr;
}

bool AudioEngineController::RegisterGameObject(AudioGameObject gameObject, const std::string& name) {
  Lock lock(_mutex);
  return _engine && _engine->RegisterGameObject(gameObject, name);
}

bool AudioEngineController::SetDefaultListeners(const std::vector<AudioGameObject>& gameObjects) {
  Lock lock(_mutex);
  return _engine && _engine->SetDefaultListeners(gameObjects);
}

bool AudioEngineController::LoadSoundbank(const std::string& bankFilePath) {
  Lock lock(_mutex);
  return _engine && _engine->LoadBank(bankFilePath);
}

// Uses no member of the controller, so it takes no lock and works before set-up.
AudioEventId AudioEngineController::GetAudioIdFromString(const std::string& name) { return AudioIdFromName(name); }

bool AudioEngineController::WriteProfilerCapture(bool enable, const std::string& fileName) {
  Lock lock(_mutex);
  return _engine && _engine->SetProfilerCapture(enable, fileName);
}

bool AudioEngineController::WriteAudioOutputCapture(bool enable, const std::string& fileName) {
  Lock lock(_mutex);
  return _engine && _engine->SetOutputCapture(enable, fileName);
}

}  // namespace AudioEngine
}  // namespace Drel
