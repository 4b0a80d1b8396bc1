#include "platform/soundstage/audioEngineController.h"

#include "platform/soundstage/soundBank.h"
#include "platform/soundstage/soundEngine.h"

namespace Drel {
namespace AudioEngine {

AudioEngineController::AudioEngineController()
    : _callbacks(std::make_unique<CallbackQueue>()), _log(std::make_unique<EngineLog>()) {}

// The engine goes first: it may still hold contexts whose callbacks reach
// into the queue.
AudioEngineController::~AudioEngineController() { _engine.reset(); }

AudioPlayingId AudioEngineController::PostAudioEvent(const std::string& eventName, AudioGameObject gameObject,
                                                     std::unique_ptr<AudioCallbackContext> callbackContext) {
  return AudioEngineController::PostAudioEvent(GetAudioIdFromString(eventName), gameObject,
                                               std::move(callbackContext));
}

AudioPlayingId AudioEngineController::PostAudioEvent(AudioEventId eventId, AudioGameObject gameObject,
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
  _callbacks->Push(context, std::move(info));
  return kInvalidAudioPlayingId;
}

void AudioEngineController::StopAllAudioEvents(AudioGameObject gameObject) {
  if (_engine) _engine->StopAll(gameObject);
}

bool AudioEngineController::SetState(AudioStateGroupId stateGroupId, AudioStateId stateId) {
  return _engine && _engine->SetState(stateGroupId, stateId);
}

bool AudioEngineController::SetSwitchState(AudioSwitchGroupId switchGroupId, AudioSwitchStateId stateId,
                                           AudioGameObject gameObject) {
  return _engine && _engine->SetSwitch(switchGroupId, stateId, gameObject);
}

bool AudioEngineController::SetParameter(AudioParameterId parameterId, AudioRTPCValue value,
                                         AudioGameObject gameObject, AudioTimeMs duration_ms, AudioCurveType curve) {
  return _engine && _engine->SetParameter(parameterId, value, gameObject, duration_ms, curve);
}

bool AudioEngineController::SetParameterWithPlayingId(AudioParameterId parameterId, AudioRTPCValue value,
                                                      AudioPlayingId playingId, AudioTimeMs duration_ms,
                                                      AudioCurveType curve) {
  return _engine && _engine->SetParameterForPlayingId(parameterId, value, playingId, duration_ms, curve);
}

void AudioEngineController::Update() {
  if (_engine) _engine->Update();
  _callbacks->Deliver();
}

bool AudioEngineController::InitializeAudioEngine(const SetupConfig& config) {
  if (_engine) return true;
  if (config.sampleRate == 0 || config.bufferSize == 0 || config.updatePeriod_us == 0) {
    _log->Report(EngineLog::kError, EngineLog::kNotInitialized, "Set-up needs a sample rate, block size and period");
    return false;
  }
  _engine = std::make_unique<SoundEngine>(config, *_callbacks, *_log);
  return true;
}

void AudioEngineController::SetLogOutput(uint8_t levelMask, LogCallback callback) {
  _log->SetOutput(levelMask, std::move(callback));
}

bool AudioEngineController::InitializePluginInterface() { return _engine && _engine->InitializePlugins() != nullptr; }

PlugIns::PluginInterface* AudioEngineController::GetPluginInterface() const {
  return _engine ? _engine->GetPlugins() : nullptr;
}

MusicConductor* AudioEngineController::GetMusicConductor() const {
  return _engine ? &_engine->GetMusicConductor() : nullptr;
}

bool AudioEngineController::RegisterGameObject(AudioGameObject gameObject, const std::string& name) {
  return _engine && _engine->RegisterGameObject(gameObject, name);
}

bool AudioEngineController::SetDefaultListeners(const std::vector<AudioGameObject>& gameObjects) {
  return _engine && _engine->SetDefaultListeners(gameObjects);
}

bool AudioEngineController::LoadSoundbank(const std::string& bankFilePath) {
  return _engine && _engine->LoadBank(bankFilePath);
}

AudioEventId AudioEngineController::GetAudioIdFromString(const std::string& name) { return AudioIdFromName(name); }

bool AudioEngineController::WriteProfilerCapture(bool enable, const std::string& fileName) {
  return _engine && _engine->SetProfilerCapture(enable, fileName);
}

bool AudioEngineController::WriteAudioOutputCapture(bool enable, const std::string& fileName) {
  return _engine && _engine->SetOutputCapture(enable, fileName);
}

}  // namespace AudioEngine
}  // namespace Drel
