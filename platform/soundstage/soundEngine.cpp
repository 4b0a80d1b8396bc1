/*
 * Turns posted events into voices, mixes the voices block by block and queues the callbacks that
 * tell posters how each one went. Banks fill the event table; PostEvent finds an event there,
 * picks its sound by the states and switches of that moment and adds a voice. Update moves the
 * clock and renders as many blocks as the elapsed time pays for, and RenderBlock retires voices
 * that have ended. Parameters are read against the same clock while mixing. Plug-ins must be
 * initialized before an event that uses a wave portal is posted, because StartVoice looks for them
 * only then.
 */
#include "platform/soundstage/soundEngine.h"

#include <algorithm>
#include <cmath>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "platform/soundstage/audioEngineController.h"
#include "platform/soundstage/mixer.h"

namespace Drel {
namespace AudioEngine {

void EngineLog::SetOutput(uint8_t levelMask, Callback callback) {
  _levelMask = levelMask;
  _callback = std::move(callback);
}

// An installed callback replaces the log entirely: a message its mask rejects is dropped, not
// logged. The mask has no effect without a callback.
void EngineLog::Report(uint8_t levelFlags, uint32_t errorCode, const std::string& message, AudioPlayingId playingId,
                       AudioGameObject gameObject) {
  if (_callback) {
    if ((levelFlags & _levelMask) != 0) _callback(errorCode, message.c_str(), levelFlags, playingId, gameObject);
    return;
  }
  if ((levelFlags & kError) != 0) {
    LOG_WARNING("AudioEngine.Error", "%s (error %u)", message.c_str(), errorCode);
  } else {
    LOG_INFO(AudioEngineController::kLogChannelName, "AudioEngine.Message", "%s", message.c_str());
  }
}

// A null context or an empty callback is dropped here, so the engine's methods can push without
// checking what the poster supplied.
void CallbackQueue::Push(const std::shared_ptr<AudioCallbackContext>& context, AudioCallbackInfo info) {
  if (!context || !context->callback) return;
  uint8_t wanted = 0;
  switch (info.callbackType) {
    case AudioCallbackType::Duration:
      wanted = AudioCallbackDurationFlag;
      break;
    case AudioCallbackType::Marker:
      wanted = AudioCallbackMarkerFlag;
      break;
    case AudioCallbackType::Complete:
      wanted = AudioCallbackCompleteFlag;
      break;
    case AudioCallbackType::Error:
      wanted = AudioCallbackAll;
      break;
    case AudioCallbackType::Invalid:
      return;
  }
  if (info.callbackType != AudioCallbackType::Error && (context->callbackFlags & wanted) == 0) return;
  _pending.emplace_back(context, std::move(info));
}

CallbackQueue::Batch CallbackQueue::TakePending() {
  Batch ready;
  // The swap leaves _pending empty, so anything pushed later starts a new batch and cannot disturb
  // the one being delivered.
  ready.swap(_pending);
  return ready;
}

// Uses only the batch, no queue state, so it needs no lock on the queue. The batch's shared
// pointers keep every context alive until its callback has returned.
void CallbackQueue::Deliver(const Batch& batch) {
  for (const auto& entry : batch) entry.first->callback(entry.first.get(), entry.second);
}

SoundEngine::SoundEngine(const SetupConfig& config, CallbackQueue& callbacks, EngineLog& log)
    : _config(config),
      _callbacks(callbacks),
      _log(log),
      _mix(config.bufferSize, 0.0f),
      _block(config.bufferSize, 0) {}

SoundEngine::~SoundEngine() = default;

bool SoundEngine::LoadBank(const std::string& path) {
  SoundBank bank;
  std::vector<std::string> problems;
  const size_t budget = _config.lowerEngineMemoryPoolSize;
  // LoadSoundBank reads 0 as "no budget", so a used-up budget must be passed as 1. With a budget
  // of 1000 bytes and 1000 held, 0 would lift the limit, while 1 is too little for even one float
  // sample.
  const size_t remaining = budget == 0 ? 0 : (budget > _audioBytes ? budget - _audioBytes : 1);
  const bool parsed = LoadSoundBank(path, _config.sampleRate, remaining, bank, problems);
  for (const std::string& problem : problems) {
    _log.Report(EngineLog::kError, EngineLog::kBankProblem, "Sound bank " + problem);
  }
  if (!parsed) return false;
  _audioBytes += bank.audioBytes;
  for (EventDefinition& event : bank.events) {
    if (_events.count(event.id) != 0) {
      _log.Report(EngineLog::kError, EngineLog::kBankProblem,
                  "Sound bank " + path + ": event '" + event.name + "' is defined already; the first one stays");
      continue;
    }
    // The key is copied out before the event is moved into the map.
    const AudioEventId id = event.id;
    _events.emplace(id, std::move(event));
  }
  _log.Report(EngineLog::kMessage, EngineLog::kNoError,
              "Loaded sound bank '" + bank.name + "' (" + std::to_string(bank.events.size()) + " events)");
  return true;
}

bool SoundEngine::RegisterGameObject(AudioGameObject gameObject, const std::string& name) {
  // Neither reserved id can be registered: kInvalidAudioGameObject stands for every game object in
  // posts, switches and parameters. Registering a known id again replaces its name.
  if (gameObject == 0 || gameObject == kInvalidAudioGameObject) return false;
  _gameObjects[gameObject] = name;
  return true;
}

bool SoundEngine::SetDefaultListeners(const std::vector<AudioGameObject>& listeners) {
  // All listeners are checked before any is stored, so a failed call leaves the previous list in
  // place.
  for (const AudioGameObject listener : listeners) {
    if (_gameObjects.count(listener) == 0) return false;
  }
  _listeners = listeners;
  return true;
}

// The invalid id counts as known because it addresses all game objects at once.
bool SoundEngine::IsKnownGameObject(AudioGameObject gameObject) const {
  return gameObject == kInvalidAudioGameObject || _gameObjects.count(gameObject) != 0;
}

// Tells both the log and the poster, then returns the invalid playing id so that PostEvent can
// return the result directly. Only the log gets the code and text; the poster sees EventFailed.
AudioPlayingId SoundEngine::Fail(uint32_t code, const std::string& message, AudioEventId eventId,
                                 AudioGameObject gameObject, const std::shared_ptr<AudioCallbackContext>& context) {
  _log.Report(EngineLog::kError, code, message, kInvalidAudioPlayingId, gameObject);
  AudioCallbackInfo info;
  info.callbackType = AudioCallbackType::Error;
  info.eventId = eventId;
  info.gameObjectId = gameObject;
  info.errorType = AudioCallbackErrorType::EventFailed;
  _callbacks.Push(context, std::move(info));
  return kInvalidAudioPlayingId;
}

AudioPlayingId SoundEngine::NextPlayingId() {
  // The second increment steps over the invalid id, so an accepted post cannot be mistaken for a
  // refused one if the counter comes round.
  if (++_lastPlayingId == kInvalidAudioPlayingId) ++_lastPlayingId;
  return _lastPlayingId;
}

AudioPlayingId SoundEngine::PostEvent(AudioEventId eventId, AudioGameObject gameObject,
                                      const std::shared_ptr<AudioCallbackContext>& context) {
  // Only a refused post needs the text (most posts are not refused).
  const auto what = [eventId, gameObject] {
    return "event " + std::to_string(eventId) + " on game object " + std::to_string(gameObject);
  };
  // Posts refused here are not counted, but those refused further down are. Update resets the
  // count, which lets posts in again.
  if (_config.commandQueueSize != 0 && _postsSinceUpdate >= _config.commandQueueSize) {
    return Fail(EngineLog::kCommandQueueFull, "Too many posts before the next update: " + what(), eventId, gameObject,
                context);
  }
  ++_postsSinceUpdate;
  const auto found = _events.find(eventId);
  if (found == _events.end()) {
    return Fail(EngineLog::kEventNotFound, "No bank holds " + what(), eventId, gameObject, context);
  }
  if (!IsKnownGameObject(gameObject)) {
    return Fail(EngineLog::kUnknownGameObject, "Unregistered game object for " + what(), eventId, gameObject, context);
  }
  const EventDefinition& event = found->second;
  // Only a Play needs a free voice, so a Stop still gets through when the limit is reached.
  if (event.action == EventDefinition::Action::Play && _config.maxActiveVoices != 0 &&
      _voices.size() >= _config.maxActiveVoices) {
    return Fail(EngineLog::kVoiceLimit, "No voice free for " + what(), eventId, gameObject, context);
  }

  // The new voice stays out of _voices until the end. The actions below therefore cannot hit it,
  // and StopVoicesWhere may rebuild the list meanwhile.
  Voice voice;
  voice.playingId = NextPlayingId();
  voice.eventId = eventId;
  voice.gameObject = gameObject;
  voice.context = context;
  const auto isTarget = [&](const Voice& playing) {
    return playing.eventId == event.target &&
           (gameObject == kInvalidAudioGameObject || playing.gameObject == gameObject);
  };
  // A stop, pause or resume has nothing to play itself and ends at the next update.
  if (event.action == EventDefinition::Action::Stop) {
    // Complete callbacks of the stopped voices are queued here, ahead of this post's own Duration.
    StopVoicesWhere(isTarget);
  } else if (event.action == EventDefinition::Action::Pause || event.action == EventDefinition::Action::Resume) {
    const bool hold = event.action == EventDefinition::Action::Pause;
    // Pausing is a flag, not a count: one resume undoes any number of pauses.
    for (Voice& playing : _voices) {
      if (isTarget(playing)) playing.paused = hold;
    }
  } else {
    voice.volumeParameters = event.volumeParameters;
    StartVoice(voice, ChooseSound(event, gameObject));
  }
  AudioCallbackInfo info;
  info.callbackType = AudioCallbackType::Duration;
  info.playId = voice.playingId;
  info.eventId = eventId;
  info.gameObjectId = gameObject;
  info.audioNodeId = eventId;
  info.isStreaming = voice.stream != nullptr;
  if (voice.samples) {
    // Samples are mono at the output rate, so their count gives the time: 24000 samples at 48000
    // Hz are 500 ms. For a loop this is one pass; a stream keeps the default duration.
    info.duration_ms = static_cast<float>(voice.samples->size() * 1000.0 / _config.sampleRate);
  }
  info.estimatedDuration_ms = info.duration_ms;
  _callbacks.Push(context, std::move(info));
  const AudioPlayingId playingId = voice.playingId;
  _voices.push_back(std::move(voice));
  return playingId;
}

// Looks for the object's own switch value first, then the one set for all objects, and otherwise
// uses 0. If the group is A for all but B for object 7, object 7 gets case B and the others case
// A. A value without a case falls back to the event's own sound.
const SoundDefinition& SoundEngine::ChooseSound(const EventDefinition& event, AudioGameObject gameObject) const {
  uint32_t chosen = 0;
  if (event.selector == EventDefinition::Selector::State) {
    const auto state = _states.find(event.group);
    if (state != _states.end()) chosen = state->second;
  } else if (event.selector == EventDefinition::Selector::Switch) {
    auto value = _switches.find({gameObject, event.group});
    if (value == _switches.end()) value = _switches.find({kInvalidAudioGameObject, event.group});
    if (value != _switches.end()) chosen = value->second;
  }
  const auto match = event.cases.find(chosen);
  return match != event.cases.end() ? match->second : event.sound;
}

// The choice is fixed at the post; later state or switch changes do not alter a playing voice. If
// a plug-in or its data is absent, the voice has neither samples nor stream and RenderBlock ends
// it in its next block.
void SoundEngine::StartVoice(Voice& voice, const SoundDefinition& sound) {
  voice.loop = sound.loop;
  voice.volume = sound.volume;
  voice.markers = sound.markers;
  switch (sound.source) {
    case SoundDefinition::Source::File:
      voice.samples = sound.samples;
      break;
    case SoundDefinition::Source::WavePortal:
      if (_plugins && _plugins->GetWavePortalPlugIn()) {
        if (auto data = _plugins->GetWavePortalPlugIn()->GetAudioData()) {
          // Converted up front because RenderBlock mixes samples without resampling them.
          voice.samples = std::make_shared<const std::vector<float>>(ToMono(*data, _config.sampleRate));
        }
      }
      break;
    case SoundDefinition::Source::StreamingWavePortal:
      if (_plugins && _plugins->GetStreamingWavePortalPlugIn()) {
        voice.stream = _plugins->GetStreamingWavePortalPlugIn()->GetDataInstance(sound.slot);
      }
      break;
    case SoundDefinition::Source::None:
      break;
  }
}

// Does not touch _voices: the caller must have taken the voice out already.
void SoundEngine::FinishVoice(const Voice& voice) {
  AudioCallbackInfo info;
  info.callbackType = AudioCallbackType::Complete;
  info.playId = voice.playingId;
  info.eventId = voice.eventId;
  info.gameObjectId = voice.gameObject;
  _callbacks.Push(voice.context, std::move(info));
  // Keys sort by playing id first, so this voice's parameters lie together from {id, 0} on. Left
  // in place, they would pile up with every voice that had one.
  for (auto it = _playingParameters.lower_bound({voice.playingId, 0});
       it != _playingParameters.end() && it->first.first == voice.playingId;) {
    it = _playingParameters.erase(it);
  }
}

// Splits the voices into two lists, keeping their order, and reports the stopped ones once _voices
// holds only the rest. It invalidates indexes and references into _voices, so it must not be
// called from a loop over them.
void SoundEngine::StopVoicesWhere(const std::function<bool(const Voice&)>& match) {
  std::vector<Voice> kept;
  kept.reserve(_voices.size());
  std::vector<Voice> stopped;
  for (Voice& voice : _voices) (match(voice) ? stopped : kept).push_back(std::move(voice));
  _voices.swap(kept);
  for (const Voice& voice : stopped) FinishVoice(voice);
}

void SoundEngine::StopAll(AudioGameObject gameObject) {
  StopVoicesWhere([gameObject](const Voice& voice) {
    return gameObject == kInvalidAudioGameObject || voice.gameObject == gameObject;
  });
}

bool SoundEngine::SetState(AudioStateGroupId group, AudioStateId state) {
  if (group == 0) return false;
  _states[group] = state;
  return true;
}

bool SoundEngine::SetSwitch(AudioSwitchGroupId group, AudioSwitchStateId state, AudioGameObject gameObject) {
  if (group == 0 || !IsKnownGameObject(gameObject)) return false;
  if (gameObject == kInvalidAudioGameObject) {
    // Every game object: drop their own values so that the common one holds.
    for (auto it = _switches.begin(); it != _switches.end();) {
      it = it->first.second == group ? _switches.erase(it) : std::next(it);
    }
  }
  // An object's later value overrides the common one until the next call for all objects erases it
  // again.
  _switches[{gameObject, group}] = state;
  return true;
}

bool SoundEngine::SetParameter(AudioParameterId parameter, float value, AudioGameObject gameObject,
                               int32_t duration_ms, AudioCurveType curve) {
  // A NaN or infinity would pass through VoiceGain into the shared mix and spoil every voice in
  // the block.
  if (parameter == 0 || !std::isfinite(value) || !IsKnownGameObject(gameObject)) return false;
  auto found = _objectParameters.find({gameObject, parameter});
  if (found == _objectParameters.end()) {
    // A first value starts from the one the voices hear now.
    const auto common = _objectParameters.find({kInvalidAudioGameObject, parameter});
    // Without a common value the start is 1, the same default VoiceGain uses. With a common value
    // of 0.5, an object's first move to 1.0 begins at 0.5 instead of jumping.
    const float start = common != _objectParameters.end() ? common->second.ValueAt(_clock_us) : 1.0f;
    found = _objectParameters.emplace(std::make_pair(gameObject, parameter), ParameterValue(start)).first;
  }
  found->second.MoveTo(value, _clock_us, duration_ms, curve);
  return true;
}

bool SoundEngine::SetParameterForPlayingId(AudioParameterId parameter, float value, AudioPlayingId playingId,
                                           int32_t duration_ms, AudioCurveType curve) {
  if (parameter == 0 || !std::isfinite(value)) return false;
  const bool playing =
      std::any_of(_voices.begin(), _voices.end(), [playingId](const Voice& v) { return v.playingId == playingId; });
  // FinishVoice is what erases these entries, so one made for an ended voice would stay for good.
  if (!playing) return false;
  // An existing entry is kept by emplace, so a second call moves on from its present value.
  auto found = _playingParameters.emplace(std::make_pair(playingId, parameter), ParameterValue(1.0f)).first;
  found->second.MoveTo(value, _clock_us, duration_ms, curve);
  return true;
}

// Multiplies the sound's volume by each of its parameters, taking the most specific value: playing
// id, then game object, then all objects, then 1. Volume 0.8 with parameters 0.5 and 1 gives 0.4;
// a negative parameter counts as 0 and mutes the voice.
float SoundEngine::VoiceGain(const Voice& voice) const {
  float gain = voice.volume;
  for (const AudioParameterId parameter : voice.volumeParameters) {
    float value = 1.0f;
    auto own = _playingParameters.find({voice.playingId, parameter});
    if (own != _playingParameters.end()) {
      value = own->second.ValueAt(_clock_us);
    } else {
      auto object = _objectParameters.find({voice.gameObject, parameter});
      if (object == _objectParameters.end()) object = _objectParameters.find({kInvalidAudioGameObject, parameter});
      if (object != _objectParameters.end()) value = object->second.ValueAt(_clock_us);
    }
    gain *= std::max(0.0f, value);
  }
  return gain;
}

// Fires the markers inside the stretch just mixed, which starts at from and is produced samples
// long. For a loop of 1000 samples with from 900 and produced 200, a marker at 50 is 50 + 1000 -
// 900 = 150 ahead and fires. Without looping it lies behind from and does not.
void SoundEngine::FireMarkers(const Voice& voice, size_t from, size_t produced, size_t length) {
  for (const SoundMarker& marker : voice.markers) {
    if (marker.position >= length) continue;
    const size_t distance = marker.position >= from ? marker.position - from : marker.position + length - from;
    const bool crossed = voice.loop ? distance < produced : (marker.position >= from && distance < produced);
    if (!crossed) continue;
    AudioCallbackInfo info;
    info.callbackType = AudioCallbackType::Marker;
    info.playId = voice.playingId;
    info.eventId = voice.eventId;
    info.gameObjectId = voice.gameObject;
    info.markerId = marker.id;
    info.markerPosition = marker.position;
    info.markerLabel = marker.label;
    _callbacks.Push(voice.context, std::move(info));
  }
}

// Logged as a plain message, but sent to the poster as an error, which passes whatever flags the
// context has set.
void SoundEngine::ReportStarvation(const Voice& voice) {
  _log.Report(EngineLog::kMessage, EngineLog::kStarvation, "Streamed source ran dry", voice.playingId,
              voice.gameObject);
  AudioCallbackInfo info;
  info.callbackType = AudioCallbackType::Error;
  info.playId = voice.playingId;
  info.eventId = voice.eventId;
  info.gameObjectId = voice.gameObject;
  info.errorType = AudioCallbackErrorType::Starvation;
  _callbacks.Push(voice.context, std::move(info));
}

void SoundEngine::RenderBlock() {
  const size_t frames = _config.bufferSize;
  std::fill(_mix.begin(), _mix.end(), 0.0f);
  bool hasSound = false;
  std::vector<size_t> finished;
  for (size_t index = 0; index < _voices.size(); ++index) {
    Voice& voice = _voices[index];
    // Skipped before the check for an end, so a paused voice cannot finish, only be stopped.
    if (voice.paused) continue;
    const float gain = VoiceGain(voice);
    // Stays true for a voice with neither samples nor stream, which is how stop, pause and resume
    // posts come to their Complete.
    bool done = true;
    size_t produced = 0;
    if (voice.samples && !voice.samples->empty()) {
      const size_t length = voice.samples->size();
      // Kept because MixBufferInto moves voice.position on, and FireMarkers needs the start of the
      // stretch.
      const size_t from = voice.position;
      produced = MixBufferInto(voice.samples->data(), length, voice.position, voice.loop, gain, _mix.data(), frames);
      FireMarkers(voice, from, produced, length);
      done = !voice.loop && voice.position >= length;
    } else if (voice.stream) {
      produced = voice.stream->MixInto(_mix.data(), frames, _config.sampleRate, gain);
      done = voice.stream->IsFinished();
      voice.streamStarted = voice.streamStarted || produced > 0;
      // Waiting for the first data is not starvation. With 512-frame blocks, a stream giving 512,
      // 300, 0, 512, 100 is reported at 300 and at 100; the full block between them ends the first
      // dry spell.
      const bool dry = voice.streamStarted && produced < frames && !done;
      if (dry && !voice.starved) ReportStarvation(voice);
      voice.starved = dry;
    }
    hasSound = hasSound || produced > 0;
    if (done) finished.push_back(index);
  }
  // Erased from the back so that the remaining indexes stay right: with 1 and 3 finished, removing
  // 1 first would shift voice 3 to place 2.
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    Voice voice = std::move(_voices[*it]);
    _voices.erase(_voices.begin() + static_cast<std::ptrdiff_t>(*it));
    FinishVoice(voice);
  }
  ConvertBlockToPcm16(_mix.data(), _block.data(), frames);
  // The peak comes from the float mix, not from the converted 16-bit block.
  for (const float sample : _mix) _peakThisUpdate = std::max(_peakThisUpdate, std::fabs(sample));
  if (_plugins && _plugins->GetAkAlsaSinkPlugIn()) _plugins->GetAkAlsaSinkPlugIn()->Consume(_block.data(), hasSound);
  _outputCapture.Write(_block.data(), frames);
  ++_blocksThisUpdate;
}

void SoundEngine::Update() {
  _clock_us += _config.updatePeriod_us;
  _music.Update(_clock_us);
  // Credit is kept in frames times a million, so no fraction is lost. At 48000 Hz and 10000 us,
  // each Update adds 480 million and a 512-frame block costs 512 million: the first Update renders
  // nothing, the second renders one block and carries 448 million over.
  _frameCredit += static_cast<uint64_t>(_config.sampleRate) * _config.updatePeriod_us;
  const uint64_t blockCost = static_cast<uint64_t>(_config.bufferSize) * 1000000u;
  _blocksThisUpdate = 0;
  _peakThisUpdate = 0.0f;
  // A buffer size of 0 makes the cost 0, and the loop would then never end.
  while (blockCost != 0 && _frameCredit >= blockCost) {
    _frameCredit -= blockCost;
    RenderBlock();
  }
  // Written before the post count is cleared, so the record covers the posts since the previous
  // Update.
  _profileCapture.WriteUpdate(_clock_us, _voices.size(), _blocksThisUpdate, _postsSinceUpdate, _peakThisUpdate);
  _postsSinceUpdate = 0;
}

// An empty result means refusal, for a rejected name or an unset write folder; both callers treat
// it as a failed capture.
std::string SoundEngine::CapturePath(const std::string& fileName) const {
  if (!Util::IsSafeRelativePath(fileName) || _config.writePath.empty()) return {};
  Util::FileUtils::CreateDirectory(_config.writePath, false, true);
  return _config.writePath + "/" + fileName;
}

bool SoundEngine::SetOutputCapture(bool enable, const std::string& fileName) {
  // Any running capture ends first, even if opening the new one then fails.
  _outputCapture.Close();
  if (!enable) return true;
  const std::string path = CapturePath(fileName);
  if (path.empty() || !_outputCapture.Open(path, _config.sampleRate)) {
    _log.Report(EngineLog::kError, EngineLog::kCaptureFailed, "Cannot write the output capture '" + fileName + "'");
    return false;
  }
  return true;
}

bool SoundEngine::SetProfilerCapture(bool enable, const std::string& fileName) {
  _profileCapture.Close();
  if (!enable) return true;
  const std::string path = CapturePath(fileName);
  if (path.empty() || !_profileCapture.Open(path)) {
    _log.Report(EngineLog::kError, EngineLog::kCaptureFailed, "Cannot write the profiler capture '" + fileName + "'");
    return false;
  }
  return true;
}

// Later calls return the same object, which the engine owns, so pointers handed out earlier stay
// valid as long as the engine lives.
PlugIns::PluginInterface* SoundEngine::InitializePlugins() {
  if (!_plugins) _plugins = std::make_unique<PlugIns::PluginInterface>(_config.sampleRate, _config.bufferSize);
  return _plugins.get();
}

}  // namespace AudioEngine
}  // namespace Drel
