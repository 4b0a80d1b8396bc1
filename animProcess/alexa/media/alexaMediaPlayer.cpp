/*
 * Plays one source at a time for one Alexa speaker. setSource stores a reader under a new id, play
 * queues PlayTask, and PlayTask decodes into streaming wave data until enough is buffered for
 * _state to become Playable. Update, on the main loop, then posts the engine event, whose callback
 * brings the state back to Idle through _executor. Stop, pause and resume also change _state on
 * _executor, and the decoding loop notices at its next check. _sourceMutex keeps state and playing
 * id in step, and _playMutex is held while a source decodes. Init has to run before the first
 * play.
 */
#include "animProcess/alexa/media/alexaMediaPlayer.h"

#include <json/json.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/waveData.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {

namespace {

using AudioMetaData::GameObjectType;
using AudioMetaData::GameEvent::GenericEvent;
using AudioMetaData::GameParameter::ParameterType;
using ReadStatus = AlexaReader::ReadStatus;

constexpr const char* kLogChannel = "Alexa";
constexpr const char* kInfoEvent = "AlexaMediaPlayer.SpeakerInfo";
// Twenty tries with kRetryWait between them give the source before about one second to go idle.
constexpr int kPreparingTries = 20;
constexpr int kPauseTries = 20;
// Counted over a whole source and not reset when data arrives. With 50 ms of sleep for each, the
// limit stands for roughly 500 seconds of waiting.
constexpr uint32_t kMaxWouldBlocks = 10000;
constexpr size_t kReadChunkSize = 8192;
constexpr auto kRetryWait = std::chrono::milliseconds(50);
constexpr int kMaxLeftoverDump = 99;
constexpr auto kUrlErrorWait = std::chrono::milliseconds(500);

// Shared by all players, so an id names one source across the process. Ids grow, which lets
// IsActive and ApplyStop tell newer from older by comparing them. Counting starts at 1 because
// ApplyStop stores 0 for "nothing waiting".
std::atomic<uint64_t> sNextSourceId{1};

template <typename Enum>
uint32_t Id(Enum value) {
  return static_cast<uint32_t>(value);
}

AlexaMediaPlayer::PlayerInfo MakeInfo(GameObjectType object, uint32_t slot, uint32_t speakerType, const char* name,
                                      GenericEvent play, GenericEvent pause, GenericEvent resume,
                                      ParameterType volume) {
  return {static_cast<AudioEngine::AudioGameObject>(object), slot, speakerType, name, Id(play), Id(pause),
          Id(resume), Id(volume)};
}

// GetPlayerInfo indexes this table with the numeric value of Type, so the rows have to stay in the
// order of that enum. Each row has its own game object and wave portal slot. TTS, Audio and
// Notifications share one volume parameter, so whichever of them applied its volume last sets the
// level for all three; Alerts has its own.
const AlexaMediaPlayer::PlayerInfo kPlayerInfo[] = {
    MakeInfo(GameObjectType::AlexaVoice, 10, 0, "TTS", GenericEvent::Play__Robot_Qnr_Alexa__External_Voice_Play,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Voice_Pause,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Voice_Resume, ParameterType::Robot_Alexa_Volume_Master),
    MakeInfo(GameObjectType::AlexaAlerts, 12, 1, "Alerts", GenericEvent::Play__Robot_Qnr_Alexa__External_Alerts_Play,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Alerts_Pause,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Alerts_Resume, ParameterType::Robot_Alexa_Volume_Alerts),
    MakeInfo(GameObjectType::AlexaMedia, 11, 0, "Audio", GenericEvent::Play__Robot_Qnr_Alexa__External_Media_Play,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Media_Pause,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Media_Resume, ParameterType::Robot_Alexa_Volume_Master),
    MakeInfo(GameObjectType::AlexaNotifications, 13, 0, "Notifications",
             GenericEvent::Play__Robot_Qnr_Alexa__External_Notifications_Play,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Notifications_Pause,
             GenericEvent::Play__Robot_Qnr_Alexa__External_Notifications_Resume,
             ParameterType::Robot_Alexa_Volume_Master),
};

// Binds the calling thread, which keeps this binding after PlayTask returns.
// pthread_setaffinity_np returns its error number instead of setting errno. A failure is logged
// and decoding goes on unbound.
void BindToFirstTwoCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  const int error = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (error != 0) LOG_ERROR("AlexaMediaPlayer.play", "SetAffinityMaskError %d", error);
}

}  // namespace

const AlexaMediaPlayer::PlayerInfo& AlexaMediaPlayer::GetPlayerInfo(Type type) {
  const auto index = static_cast<size_t>(type);
  // A value past the end of the table gets the first row rather than reading outside it.
  return kPlayerInfo[index < std::size(kPlayerInfo) ? index : 0];
}

const char* AlexaMediaPlayer::StateName(State state) {
  switch (state) {
    case State::Idle:
      return "Idle";
    case State::Preparing:
      return "Preparing";
    case State::Playable:
      return "Playable";
    case State::Playing:
      return "Playing";
    case State::Paused:
      return "Paused";
    case State::ClipPlayable:
      return "ClipPlayable";
    case State::ClipPlaying:
      return "ClipPlaying";
  }
  return "Unknown";
}

// The initialisers call GetPlayerInfo again instead of reading _info, so they do not depend on
// where _info is declared. The decoder keeps a reference to _isShutdown, which is how setting that
// flag ends a decode between two frames.
AlexaMediaPlayer::AlexaMediaPlayer(
    Type type, std::shared_ptr<alexaClientSDK::HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory)
    : alexaClientSDK::RequiresShutdown("AlexaMediaPlayer_" + GetPlayerInfo(type).name),
      _type(type),
      _info(GetPlayerInfo(type)),
      _contentFetcherFactory(std::move(contentFetcherFactory)),
      _decoder(GetPlayerInfo(type).name, _isShutdown),
      _dispatchQueue(Util::Dispatch::Create(("APlayer_" + GetPlayerInfo(type).name).c_str(),
                                            Util::Dispatch::QueuePriority::High)) {}

// The flag goes up first so that a running PlayTask leaves its loops. The executor is shut down
// last because PlayTask may still submit a finish to it.
AlexaMediaPlayer::~AlexaMediaPlayer() {
  _isShutdown = true;
  Util::Dispatch::Stop(_dispatchQueue);
  _dispatchQueue.reset();
  _executor.shutdown();
}

// A null context is allowed: the player then has no audio controller and no directories, so Update
// does nothing and settings are neither read nor written. When the decoder cannot be created, Init
// stops before settings and callbacks are set up.
void AlexaMediaPlayer::Init(const Anim::AnimContext* context) {
  _audioController = context != nullptr ? context->GetAudioController() : nullptr;
  if (!_decoder.Init()) return;
  Util::Data::DataPlatform* platform = context != nullptr ? context->GetDataPlatform() : nullptr;
  if (platform != nullptr) {
    _dumpDirectory = platform->resourcePath(Util::Data::DataPlatform::Scope::Cache, "alexa") + "/";
    _settingsDirectory = platform->resourcePath(Util::Data::DataPlatform::Scope::Persistent, "alexa") + "/";
    if (!Util::FileUtils::DirectoryExists(_dumpDirectory)) {
      Util::FileUtils::CreateDirectory(_dumpDirectory, false, true, 0770);
    }
    // Source ids start again at 1 with each process, so old dumps would mix with new ones. Decode
    // writes a source's .mp3 before its .pcm, so finding the .mp3 is taken as the sign that both
    // may exist.
    for (int n = 1; n <= kMaxLeftoverDump; ++n) {
      const std::string stem = _dumpDirectory + "speaker_" + _info.name + std::to_string(n);
      if (Util::FileUtils::FileExists(stem + ".mp3")) {
        Util::FileUtils::DeleteFile(stem + ".mp3");
        Util::FileUtils::DeleteFile(stem + ".pcm");
      }
    }
    _decoder.SetDumpDirectory(_dumpDirectory);
  }
  // Settings are loaded before the volume is applied, so the engine gets the stored level rather
  // than the default.
  LoadSettings();
  ApplyVolume();
  // Runs inside Decode, on the decoding task, after each appended block. Playback may begin once
  // 2.5 seconds are in, 60000 frames at 24000 Hz, or with the last block of a shorter source. The
  // state is tested first so that later blocks do not each log a failed exchange.
  _decoder.SetAppendedCallback([this](const AudioEngine::StreamingWaveDataInstance& waveData, bool flush) {
    if (_state == State::Preparing &&
        (waveData.GetNumberOfFramesReceived() >= _decoder.GetMinPlaybackBufferSize() || flush)) {
      ExchangeState(State::Preparing, State::Playable);
    }
  });
  // Kept in shared pointers so that engine callbacks can hold weak ones: a callback that arrives
  // after the player is gone finds nothing to call.
  _playbackFinishedFunction = std::make_shared<SourceFunction>([this](SourceId id) { CallOnPlaybackFinished(id, false); });
  _playbackErrorFunction = std::make_shared<SourceFunction>([this](SourceId id) { CallOnPlaybackError(id); });
}

// ---------------------------------------------------------------- state

void AlexaMediaPlayer::SetState(State state) {
  // Stores without looking at the old state, so it suits callers that have already decided. Where
  // another task may have moved the state in between, ExchangeState is the one to use.
  _state = state;
  LOG_INFO(kLogChannel, kInfoEvent, "%s: State: %s", _info.name.c_str(), StateName(state));
}

bool AlexaMediaPlayer::ExchangeState(State expected, State desired) {
  // A failed exchange overwrites expected with the state actually found. The copy keeps the
  // original for the success log, and the failure log prints the found one.
  const State from = expected;
  if (_state.compare_exchange_strong(expected, desired)) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: State: %s (exchange success from %s)", _info.name.c_str(),
             StateName(desired), StateName(from));
    return true;
  }
  LOG_INFO(kLogChannel, kInfoEvent, "%s: State remains %s because exchange failed (desired was %s)!",
           _info.name.c_str(), StateName(expected), StateName(desired));
  return false;
}

// Paused counts as decoding, so the loop waits in place instead of leaving. Idle and the two clip
// states end it.
bool AlexaMediaPlayer::IsDecodingState(State state) {
  return state == State::Preparing || state == State::Playable || state == State::Playing || state == State::Paused;
}

bool AlexaMediaPlayer::IsActive() {
  if (_state != State::Idle) return true;
  // A lock that cannot be had means PlayTask is at work, which counts as active without waiting
  // for it. Otherwise a source is still to come if its id is higher: playing 4 with next 7 is
  // active, and 7 with 7, or next reset to 0, is not.
  std::unique_lock<std::mutex> lock(_playMutex, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  return _playingSource < _nextSourceToPlay;
}

// ---------------------------------------------------------------- sources

void AlexaMediaPlayer::OnNewSourceSet() {
  const State state = _state;
  if (state == State::Idle) return;
  LOG_INFO(kLogChannel, kInfoEvent, "%s: Stop playing source %llu from state %s because new source is set",
           _info.name.c_str(), static_cast<unsigned long long>(_playingSource.load()), StateName(state));
  Util::TlmMsg event("alexa.stop_previous_media");
  event.s1 = _info.name;
  event.s2 = StateName(state);
  Util::sLogInfo(event);
  // The stop is only queued here, so the state may still be busy when setSource returns. PlayTask
  // allows for that by retrying until it finds Idle.
  stop(_playingSource);
}

AlexaMediaPlayer::SourceId AlexaMediaPlayer::AddSource(std::unique_ptr<AlexaReader> reader) {
  // The id is taken before the lock, which guards just the map. The reader stays in the map until
  // PlayTask closes and erases it at the end of the source.
  const SourceId id = sNextSourceId++;
  std::lock_guard<std::mutex> lock(_readersMutex);
  _readers[id] = std::move(reader);
  return id;
}

AlexaMediaPlayer::SourceId AlexaMediaPlayer::setSource(std::shared_ptr<alexaClientSDK::AttachmentReader> attachmentReader,
                                                       const alexaClientSDK::AudioFormat* format) {
  size_t previous = 0;
  {
    std::lock_guard<std::mutex> lock(_readersMutex);
    previous = _readers.size();
  }
  LOG_INFO(kLogChannel, kInfoEvent, "%s: set source %llu with attachment reader (%zu previous readers)",
           _info.name.c_str(), static_cast<unsigned long long>(sNextSourceId.load()), previous);
  OnNewSourceSet();
  // The format is only logged. The bytes go to the MP3 decoder whatever it says.
  if (format != nullptr) {
    using Format = alexaClientSDK::AudioFormat;
    const std::string description =
        std::string("encoding=") + (format->encoding == Format::Encoding::LPCM ? "LPCM" : "OPUS") +
        ", endianness=" + (format->endianness == Format::Endianness::LITTLE ? "LITTLE" : "BIG");
    LOG_INFO(kLogChannel, kInfoEvent,
             "%s: format: %s, sampleRateHz=%u, sampleSize=%u, numChannels=%u, dataSigned=%d, interleaved=%d",
             _info.name.c_str(), description.c_str(), format->sampleRateHz, format->sampleSizeInBits,
             format->numChannels, format->dataSigned ? 1 : 0, format->layout == Format::Layout::INTERLEAVED ? 1 : 0);
  }
  return AddSource(std::make_unique<AttachmentReader>(std::move(attachmentReader)));
}

AlexaMediaPlayer::SourceId AlexaMediaPlayer::setSource(const std::string& url, std::chrono::milliseconds offset) {
  LOG_INFO(kLogChannel, kInfoEvent, "%s: set source with URL=%s", _info.name.c_str(), url.c_str());
  if (url.empty() || _isShutdown) return ERROR;
  std::shared_ptr<alexaClientSDK::Attachment> attachment;
  {
    std::lock_guard<std::mutex> lock(_urlConverterMutex);
    // The old download is shut down and the error flag cleared before the new converter exists, so
    // an error raised from then on belongs to the new URL. The converter receives
    // shared_from_this(), so the player has to be owned by a shared_ptr.
    if (_urlConverter) _urlConverter->shutdown();
    _urlConverter.reset();
    _urlError = false;
    _urlConverter =
        alexaClientSDK::UrlContentToAttachmentConverter::create(_contentFetcherFactory, url, shared_from_this(), offset);
    if (!_urlConverter) return ERROR;
    attachment = _urlConverter->getAttachment();
  }
  // A non-blocking reader reports WouldBlock when the download is behind, so the decoding loop
  // keeps control and can still see a stop or a shutdown.
  std::shared_ptr<alexaClientSDK::AttachmentReader> reader =
      attachment ? attachment->createReader(alexaClientSDK::AttachmentReader::Policy::NON_BLOCKING) : nullptr;
  if (!reader) return ERROR;
  const SourceId id = setSource(std::move(reader), nullptr);
  // Remembered so that PlayTask waits for a late download error only when the source came from a
  // URL.
  _urlSourceId = id;
  return id;
}

AlexaMediaPlayer::SourceId AlexaMediaPlayer::setSource(std::shared_ptr<std::istream> stream, bool repeat) {
  size_t previous = 0;
  {
    std::lock_guard<std::mutex> lock(_readersMutex);
    previous = _readers.size();
  }
  LOG_INFO(kLogChannel, kInfoEvent, "%s: set source %llu with stream, repeat %s (%zu previous readers)",
           _info.name.c_str(), static_cast<unsigned long long>(sNextSourceId.load()), repeat ? "true" : "false",
           previous);
  OnNewSourceSet();
  return AddSource(std::make_unique<StreamReader>(std::move(stream)));
}

// ---------------------------------------------------------------- operations

bool AlexaMediaPlayer::play(SourceId id) {
  LOG_INFO(kLogChannel, kInfoEvent, "%s: play source %llu", _info.name.c_str(), static_cast<unsigned long long>(id));
  // Set at once, before the task gets its turn, so that an older queued task sees it has been
  // overtaken. After play(5) and play(6), a task for 5 that has not started finds 6 here and gives
  // up. Pause and stop can also match the new id already. True means queued, not playing.
  _nextSourceToPlay = id;
  Util::Dispatch::Async(_dispatchQueue, [this, id] { PlayTask(id); }, "AlexaMediaPlayer.play");
  return true;
}

bool AlexaMediaPlayer::stop(SourceId id) {
  LOG_INFO(kLogChannel, kInfoEvent, "%s: stop source %llu", _info.name.c_str(), static_cast<unsigned long long>(id));
  StopInternal(id, false);
  return true;
}

void AlexaMediaPlayer::StopInternal(SourceId id, bool runNow) {
  // The sound is cut on the caller's thread, so silence does not wait for the executor. The state
  // change and the observer calls follow in StopTask.
  if (_audioController != nullptr) _audioController->StopAllAudioEvents(_info.gameObject);
  if (runNow) {
    StopTask(id);
  } else {
    _executor.submit([this, id] { StopTask(id); });
  }
}

void AlexaMediaPlayer::StopTask(SourceId id) {
  // Only tried: the decoding task holds it for a whole source and sees the
  // new state at its next check.
  std::unique_lock<std::mutex> lock(_playMutex, std::try_to_lock);
  ApplyStop(id);
}

// The source mutex keeps PlayTask from taking a new source between the id check and the change to
// Idle. A stop for an id that is neither playing nor next leaves the state alone, yet the
// observers still hear onPlaybackStopped for it.
void AlexaMediaPlayer::ApplyStop(SourceId id) {
  std::unique_lock<std::mutex> sourceLock(_sourceMutex);
  if (id != _playingSource && id != _nextSourceToPlay) {
    LOG_INFO(kLogChannel, kInfoEvent,
             "%s: AlexaMediaPlayer.StopInternal.OnStop.OtherSourcePlaying Stopping source %llu, but %llu is playing, "
             "so leaving state as '%s'",
             _info.name.c_str(), static_cast<unsigned long long>(id),
             static_cast<unsigned long long>(_playingSource.load()), StateName(_state));
    SendSourceMismatch("StopInternal", id);
  } else {
    SetState(State::Idle);
    // Cleared only when nothing newer waits. With 4 playing and 6 next, stop(4) leaves 6 in place
    // so its task can take over, while stop(6) sets 0 and the queued task for 6 gives up.
    if (id >= _playingSource && id >= _nextSourceToPlay) _nextSourceToPlay = 0;
    _offset_ms = 0;
  }
  // Released before the observers are called, so a callback that reaches back into the player does
  // not meet a held lock.
  sourceLock.unlock();
  ForEachObserver([&](Observer& observer) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: calling onPlaybackStopped for source %d", _info.name.c_str(),
             static_cast<int>(id));
    observer.onPlaybackStopped(id);
  });
}

// The checks run on the caller's thread and the state change later on the executor, so true means
// accepted. A refusal is told by the return value alone; no observer is called.
bool AlexaMediaPlayer::pause(SourceId id) {
  if (id != _playingSource && id != _nextSourceToPlay) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: pause source %llu FAIL, _playingSource %llu, _nextSourceToPlay %llu",
             _info.name.c_str(), static_cast<unsigned long long>(id),
             static_cast<unsigned long long>(_playingSource.load()),
             static_cast<unsigned long long>(_nextSourceToPlay.load()));
    SendSourceMismatch("pause", id);
    return false;
  }
  // A source that is queued but not yet taken by PlayTask is refused here as well while the state
  // is still Idle.
  if (_state == State::Idle) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: pause source %llu FAIL _state == State::Idle", _info.name.c_str(),
             static_cast<unsigned long long>(id));
    return false;
  }
  _executor.submit([this, id] { PauseTask(id); });
  if (_audioController != nullptr) _audioController->PostAudioEvent(_info.pauseEvent, _info.gameObject);
  return true;
}

void AlexaMediaPlayer::PauseTask(SourceId id) {
  for (int attempt = 0; attempt < kPauseTries; ++attempt) {
    // The old state is saved so that ResumeTask can restore it: a source paused while Preparing
    // goes back to filling its buffer, and one paused while Playing goes back to Playing. The
    // exchange fails if the decoding task or Update moved the state after the load, say from
    // Preparing to Playable, and the next try starts from the fresh value.
    _stateBeforePause = _state.load();
    State expected = _stateBeforePause;
    if (_state.compare_exchange_strong(expected, State::Paused)) {
      LOG_INFO(kLogChannel, kInfoEvent, "%s: pause source %llu from state '%s'", _info.name.c_str(),
               static_cast<unsigned long long>(id), StateName(_stateBeforePause));
      break;
    }
    LOG_INFO(kLogChannel, kInfoEvent, "%s: pause source %llu try %d failed, _stateBeforePause %s, _state %s",
             _info.name.c_str(), static_cast<unsigned long long>(id), attempt, StateName(_stateBeforePause),
             StateName(_state));
  }
  // Observers hear of the pause only if the state really is Paused now.
  if (_state != State::Paused) return;
  ForEachObserver([&](Observer& observer) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: calling onPlaybackPaused for source %d", _info.name.c_str(),
             static_cast<int>(id));
    observer.onPlaybackPaused(id);
  });
}

bool AlexaMediaPlayer::resume(SourceId id) {
  if (id != _playingSource) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: resume source %llu FAIL because playing source is %llu",
             _info.name.c_str(), static_cast<unsigned long long>(id),
             static_cast<unsigned long long>(_playingSource.load()));
    SendSourceMismatch("resume", id);
    return false;
  }
  // PauseTask sets Paused on the executor, so a pause that is still queued does not count yet and
  // the resume is refused.
  if (_state != State::Paused) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: resume source %llu FAIL because _state '%s' != State::Paused",
             _info.name.c_str(), static_cast<unsigned long long>(id), StateName(_state));
    return false;
  }
  _executor.submit([this, id] { ResumeTask(id); });
  if (_audioController != nullptr) _audioController->PostAudioEvent(_info.resumeEvent, _info.gameObject);
  return true;
}

void AlexaMediaPlayer::ResumeTask(SourceId id) {
  State expected = State::Paused;
  // A stop may have come between resume() and this task. The exchange then finds Idle instead of
  // Paused, and the source stays stopped without a resumed call to the observers.
  if (!_state.compare_exchange_strong(expected, _stateBeforePause.load())) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: resume source %llu ERROR, state should have been paused, now is %s",
             _info.name.c_str(), static_cast<unsigned long long>(id), StateName(expected));
    return;
  }
  ForEachObserver([&](Observer& observer) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: calling onPlaybackResumed for source %d", _info.name.c_str(),
             static_cast<int>(id));
    observer.onPlaybackResumed(id);
  });
}

void AlexaMediaPlayer::CallOnPlaybackFinished(SourceId id, bool runNow) {
  if (runNow) {
    FinishedTask(id);
  } else {
    _executor.submit([this, id] { FinishedTask(id); });
  }
}

// A finish can arrive after a newer source took over. If 4 finishes while 5 is playing, the state
// is left for 5, but the observers are still told that 4 is finished. The comparison and the
// change to Idle share one lock with PlayTask's taking of a source.
void AlexaMediaPlayer::FinishedTask(SourceId id) {
  std::unique_lock<std::mutex> sourceLock(_sourceMutex);
  if (id == _playingSource) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: CallOnPlaybackFinished %d, Setting state=Idle", _info.name.c_str(),
             static_cast<int>(id));
    SetState(State::Idle);
  } else {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: CallOnPlaybackFinished %llu, but %llu is playing, so keep state as %s",
             _info.name.c_str(), static_cast<unsigned long long>(id),
             static_cast<unsigned long long>(_playingSource.load()), StateName(_state));
    SendSourceMismatch("CallOnPlaybackFinished", id);
  }
  sourceLock.unlock();
  ForEachObserver([&](Observer& observer) { observer.onPlaybackFinished(id); });
}

void AlexaMediaPlayer::CallOnPlaybackError(SourceId id) {
  // Follows FinishedTask, with an error reported in place of a finish. Update's clip callback
  // calls it once the error prompt has ended or its event failed, so observers learn of the error
  // after the prompt, not before it.
  _executor.submit([this, id] {
    std::unique_lock<std::mutex> sourceLock(_sourceMutex);
    if (id == _playingSource) {
      LOG_INFO(kLogChannel, kInfoEvent, "%s: CallOnPlaybackError %d, Setting state=Idle", _info.name.c_str(),
               static_cast<int>(id));
      SetState(State::Idle);
    } else {
      LOG_INFO(kLogChannel, kInfoEvent, "%s: CallOnPlaybackError %llu, but source %llu is playing, so keep state as %s",
               _info.name.c_str(), static_cast<unsigned long long>(id),
               static_cast<unsigned long long>(_playingSource.load()), StateName(_state));
      SendSourceMismatch("CallOnPlaybackError", id);
    }
    sourceLock.unlock();
    ForEachObserver([&](Observer& observer) {
      observer.onPlaybackError(id, alexaClientSDK::ErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR,
                               "The device had trouble with playback");
    });
  });
}

void AlexaMediaPlayer::SendSourceMismatch(const char* operation, SourceId id) const {
  Util::TlmMsg event("alexa.source_mismatch");
  event.s1 = _info.name;
  event.s2 = operation;
  event.s3 = StateName(_state);
  // The distance from the playing source as a signed number: id 5 while 7 plays wraps in unsigned
  // arithmetic and comes out as -2.
  event.i1 = static_cast<int32_t>(static_cast<uint32_t>(id - _playingSource));
  Util::sLogInfo(event);
}

void AlexaMediaPlayer::ForEachObserver(const std::function<void(Observer&)>& call) {
  // The mutex is recursive so that an observer may call setObserver from inside its callback on
  // the same thread. Other threads that want to change the set wait until the round is over.
  std::lock_guard<std::recursive_mutex> lock(_observersMutex);
  // A copy: an observer may add or remove observers from its call.
  const std::set<std::shared_ptr<Observer>> observers = _observers;
  for (const auto& observer : observers) call(*observer);
}

std::chrono::milliseconds AlexaMediaPlayer::getOffset(SourceId id) {
  if (id != _playingSource) {
    LOG_ERROR("AlexaMediaPlayer.GetOffset.SourceMismatch", "requesting source for id %llu, but last playing is %llu",
              static_cast<unsigned long long>(id), static_cast<unsigned long long>(_playingSource.load()));
    SendSourceMismatch("getOffset", id);
    return std::chrono::milliseconds(0);
  }
  // Counts the milliseconds decoded and appended so far, so it can run ahead of what has been
  // heard by the amount still buffered.
  return std::chrono::milliseconds(_offset_ms.load());
}

uint64_t AlexaMediaPlayer::getNumBytesBuffered() {
  LOG_INFO(kLogChannel, kInfoEvent, "%s: getNumBytesBuffered NOT IMPLEMENTED", _info.name.c_str());
  return 0;
}

void AlexaMediaPlayer::setObserver(std::shared_ptr<Observer> observer) {
  std::lock_guard<std::recursive_mutex> lock(_observersMutex);
  // A null observer removes all of them, and adding the same one twice has no further effect
  // because they are kept in a set.
  if (observer) {
    _observers.insert(std::move(observer));
  } else {
    _observers.clear();
  }
}

void AlexaMediaPlayer::onError() {
  LOG_INFO(kLogChannel, kInfoEvent, "%s: An error occurred in the streaming of content", _info.name.c_str());
  // Only raises the flag. DecodeSource sees it at the end of its round, and PlayTask turns it into
  // the error prompt.
  _urlError = true;
}

// ---------------------------------------------------------------- decoding task

AudioEngine::PlugIns::StreamingWavePortalPlugIn* AlexaMediaPlayer::GetStreamingPortal() const {
  // Any missing link gives null. PlayTask then still decodes, but hands the wave data to no portal
  // slot.
  AudioEngine::PlugIns::PluginInterface* plugins =
      _audioController != nullptr ? _audioController->GetPluginInterface() : nullptr;
  return plugins != nullptr ? plugins->GetStreamingWavePortalPlugIn() : nullptr;
}

// Runs on the dispatch queue and owns one source from taking the state to closing its reader. It
// waits for Idle, starts the decoder, lets DecodeSource fill the wave data, and then chooses
// between the error prompt, making a short source playable, and reporting an empty one as
// finished.
void AlexaMediaPlayer::PlayTask(SourceId id) {
  std::unique_lock<std::mutex> lock(_playMutex);
  for (int attempt = 0; attempt < kPreparingTries; ++attempt) {
    if (_isShutdown || id != _nextSourceToPlay) break;
    {
      // Taking the state and the source together: a late finish or stop of
      // the source before must not find this one's Preparing under its id.
      std::lock_guard<std::mutex> sourceLock(_sourceMutex);
      if (ExchangeState(State::Idle, State::Preparing)) {
        _playingSource = id;
        break;
      }
    }
    // Given up during the sleep so that IsActive and doShutdown can take it meanwhile.
    lock.unlock();
    LOG_INFO(kLogChannel, kInfoEvent, "%s: play: state is not idle, sleeping to let it go idle (try %d)",
             _info.name.c_str(), attempt);
    std::this_thread::sleep_for(kRetryWait);
    lock.lock();
  }
  // Checked again because the loop also ends on an overtaken id, a shutdown or twenty failed
  // tries.
  if (_state != State::Preparing || id != _nextSourceToPlay || _isShutdown) {
    LOG_INFO(kLogChannel, kInfoEvent, "%s: Failed to set state to preparing, state is %s, giving up on playing source %llu",
             _info.name.c_str(), StateName(_state), static_cast<unsigned long long>(id));
    return;
  }
  // From here on every way out has to clear this flag and notify, because doShutdown waits for it.
  _playTaskRunning = true;
  BindToFirstTwoCpus();

  _offset_ms = 0;
  if (!_decoder.StartSource(id)) {
    LOG_ERROR("AlexaMediaPlayer.Init.DecoderFeedFail", "Unable to reset decoder feed");
    _playTaskRunning = false;
    _playTaskDone.notify_all();
    return;
  }
  // Shared because the portal is given it too: a short source becomes Playable only as this task
  // ends, so the engine still needs the data afterwards.
  auto waveData = std::make_shared<AudioEngine::StreamingWaveDataInstance>();
  if (AudioEngine::PlugIns::StreamingWavePortalPlugIn* portal = GetStreamingPortal()) {
    const auto slot = static_cast<uint8_t>(_info.waveportalSlot);
    portal->ClearAudioData(slot);
    portal->AddDataInstance(waveData, slot);
  }
  // The raw pointer stays valid without the lock, since this task is the one that erases the
  // entry, and does so after decoding. A source that has no entry leaves it null, which
  // DecodeSource treats as already closed.
  AlexaReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> readersLock(_readersMutex);
    const auto found = _readers.find(id);
    if (found != _readers.end()) reader = found->second.get();
  }

  bool invalid = false;
  DecodeSource(id, *waveData, reader, invalid);
  _decoder.EndSource();
  if (!invalid && !_urlError && _decoder.GetDataState() == AlexaMediaDecoder::kNoData && id == _urlSourceId) {
    // The download closes its attachment before it reports a failure: give
    // the report a moment, so that a failed URL gets the prompt rather than
    // silence.
    const auto until = std::chrono::steady_clock::now() + kUrlErrorWait;
    while (!_urlError && !_isShutdown && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  if (_urlError || invalid) {
    if (_state != State::Preparing) {
      LOG_ERROR("AlexaMediaPlayer.play.InvalidButNotPreparing", "ASSERT ( %s ): state='%s'",
                "_state == State::Preparing", StateName(_state));
      Util::sDumpCallstack("AssertCallstack");
      Util::sLogFlush();
    }
    // Makes Update's clip callback report an error in addition to a finish.
    _decoder.SetDataState(AlexaMediaDecoder::kInvalid);
    // The clip is stored before the state changes, because Update may read it as soon as it sees
    // ClipPlayable.
    _playableClip = Id(GenericEvent::Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Cannot_Play_Song);
    SetState(State::ClipPlayable);
    Util::sLogInfo(Util::TlmMsg(_urlError ? "alexa.unavailable_audio" : "alexa.unsupported_audio_format"));
    // Cleared after the message above has used it to choose its name, so the next source does not
    // start with an old error.
    _urlError = false;
  } else if (_state == State::Preparing && _decoder.GetDataState() == AlexaMediaDecoder::kHasAudio) {
    // Catches a source that ended before reaching the playback minimum when its last round had
    // nothing left to decode. One second at 24000 Hz is 24000 frames, below the 60000 needed, and
    // with an empty ring the flush never reaches the appended callback.
    ExchangeState(State::Preparing, State::Playable);
  } else if (_state == State::Preparing && !_isShutdown) {
    // The source ended without any audio: nothing will play, so it is over.
    LOG_INFO(kLogChannel, kInfoEvent, "%s: source %llu ended without audio", _info.name.c_str(),
             static_cast<unsigned long long>(id));
    // Sent through the executor so that the observers are not called on this task, which still
    // holds _playMutex.
    CallOnPlaybackFinished(id, false);
  }
  {
    std::lock_guard<std::mutex> readersLock(_readersMutex);
    const auto found = _readers.find(id);
    if (found != _readers.end()) {
      found->second->Close();
      // A source can be played once: a second play with the same id finds no reader and ends
      // without audio.
      _readers.erase(found);
    }
  }
  if (_isShutdown && _audioController != nullptr) _audioController->StopAllAudioEvents(_info.gameObject);
  LOG_INFO(kLogChannel, kInfoEvent, "%s: playing complete for source %llu", _info.name.c_str(),
           static_cast<unsigned long long>(id));
  _playTaskRunning = false;
  _playTaskDone.notify_all();
}

// Each round fills the ring, decodes, waits to keep pace and then judges the content. invalid is
// set only by the two limits below. A stop or shutdown seen at one of the return statements leaves
// without DoneProducingData, while the end of the data, a failed URL or invalid content breaks out
// of the loop and reaches it.
void AlexaMediaPlayer::DecodeSource(SourceId id, AudioEngine::StreamingWaveDataInstance& waveData, AlexaReader* reader,
                                    bool& invalid) {
  if (!IsDecodingState(_state)) return;
  std::vector<uint8_t> chunk(kReadChunkSize);
  Mp3RingBuffer& ring = _decoder.GetRingBuffer();
  uint32_t wouldBlocks = 0;
  bool started = false;
  bool flush = false;
  while (true) {
    if (_isShutdown) return;
    // Polled, so a resume takes effect within about 50 ms. The ring and the decoder keep their
    // contents, and decoding continues where it was.
    while (_state == State::Paused) {
      std::this_thread::sleep_for(kRetryWait);
      if (_isShutdown) return;
    }
    if (!IsDecodingState(_state)) return;
    // Told once per source, before its first bytes are read, and only after an early pause has
    // ended.
    if (!started) {
      started = true;
      LOG_INFO(kLogChannel, kInfoEvent, "%s: source %d onPlaybackStarted", _info.name.c_str(), static_cast<int>(id));
      ForEachObserver([&](Observer& observer) { observer.onPlaybackStarted(id); });
    }

    ReadStatus status = ReadStatus::Ok;
    while (!_isShutdown) {
      size_t wanted = reader != nullptr ? reader->GetAvailableBytes() : 0;
      // A reader that reports nothing available is still asked for a full chunk, as its answer
      // brings the status. So 0 gives 8192, 300 gives 300, and 20000 gives 8192.
      if (wanted == 0 || wanted >= kReadChunkSize) wanted = kReadChunkSize;
      // Room is checked before reading, so no bytes are taken that the ring could not hold. The
      // status is Ok here because a full ring is not the end of the source.
      if (ring.GetFreeSize() < wanted) {
        status = ReadStatus::Ok;
        break;
      }
      size_t read = 0;
      if (reader != nullptr) {
        read = reader->Read(chunk.data(), wanted, status);
      } else {
        status = ReadStatus::Closed;
      }
      // Written before the status is judged, so bytes delivered together with a closing status
      // still get in. The minimum keeps the length inside the chunk.
      ring.Write(chunk.data(), std::min(read, wanted));
      // A reader that gives nothing without saying why would spin here.
      if (status != ReadStatus::Ok || read == 0) break;
    }

    // Flush marks the last round. Waiting for data does not set it until the 10000th WouldBlock of
    // the source; a closed reader or any other status sets it at once. During shutdown it stays
    // false.
    flush = false;
    if (status == ReadStatus::WouldBlock) {
      if (++wouldBlocks < kMaxWouldBlocks) {
        if (_pacing) std::this_thread::sleep_for(kRetryWait);
      } else {
        flush = !_isShutdown;
      }
    } else if (status != ReadStatus::Ok) {
      flush = !_isShutdown;
    }

    const uint32_t appended_ms = _decoder.Decode(waveData, flush);
    _offset_ms += appended_ms;
    // The last round is not paced, since there is nothing more to hold back.
    if (appended_ms > 0 && !flush && !_isShutdown) Pace(appended_ms, waveData);

    // The limits count only while no audio has come out. More than 524288 bytes fed, or a sixth
    // reserved header, declares the content unplayable.
    if (_decoder.GetDataState() == AlexaMediaDecoder::kNoData) {
      if (_decoder.GetBytesFed() > AlexaMediaDecoder::kInvalidDataByteLimit) {
        LOG_WARNING("AlexaMediaPlayer.Play.InvalidData.DecodeError",
                    "%s: source %llu Attempted to decode %zu bytes (> limit of %zu), setting data invalid",
                    _info.name.c_str(), static_cast<unsigned long long>(id),
                    static_cast<size_t>(_decoder.GetBytesFed()),
                    static_cast<size_t>(AlexaMediaDecoder::kInvalidDataByteLimit));
        invalid = true;
        break;
      }
      if (_decoder.GetInvalidFrameCount() > AlexaMediaDecoder::kInvalidFrameLimit) {
        LOG_WARNING("AlexaMediaPlayer.Play.InvalidData.FrameError",
                    "%s: source %llu Attempted to decode %d frames (> limit of %zu), setting data invalid",
                    _info.name.c_str(), static_cast<unsigned long long>(id),
                    static_cast<int>(_decoder.GetInvalidFrameCount()),
                    static_cast<size_t>(AlexaMediaDecoder::kInvalidFrameLimit));
        invalid = true;
        break;
      }
    }
    if (flush || _isShutdown || _urlError) break;
    if (!IsDecodingState(_state)) return;
  }
  LOG_INFO(kLogChannel, kInfoEvent, "%s: done producing data on waveData %p for source %llu (flush:%d invalid:%d 404:%d)",
           _info.name.c_str(), static_cast<void*>(&waveData), static_cast<unsigned long long>(id), flush ? 1 : 0,
           invalid ? 1 : 0, _urlError ? 1 : 0);
  waveData.DoneProducingData();
}

// Keeps about two seconds buffered ahead of playback. With 60000 frames buffered at 24000 Hz, the
// 12000 above the ideal 48000 give a wait of 500 ms.
void AlexaMediaPlayer::Pace(uint32_t appended_ms, const AudioEngine::StreamingWaveDataInstance& waveData) {
  if (!_pacing) return;
  const uint32_t received = waveData.GetNumberOfFramesReceived();
  const uint32_t played = waveData.GetNumberOfFramesPlayed();
  // Held at zero if the played count is ahead, since the unsigned difference would wrap to a huge
  // buffer.
  const uint32_t buffered = received > played ? received - played : 0;
  const uint32_t ideal = _decoder.GetIdealBufferSampleSize();
  const long rate = _decoder.GetSampleRate();
  uint64_t wait_ms = 0;
  if (buffered > ideal) {
    wait_ms = rate > 0 ? static_cast<uint64_t>(buffered - ideal) * 1000 / static_cast<uint64_t>(rate) : 0;
  } else if (_state == State::Preparing) {
    // Short while the start of playback depends on filling the buffer.
    wait_ms = 15;
  } else {
    // Waiting half of what was appended lets the buffer grow while it plays: 200 ms of audio gives
    // a wait of 100 ms. Under 26 ms of audio the wait is a fixed 25 ms.
    wait_ms = appended_ms < 26 ? 25 : appended_ms / 2;
  }
  // In short steps, so that a stop or shutdown is seen soon.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < until && !_isShutdown && IsDecodingState(_state)) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - std::chrono::steady_clock::now(), kRetryWait));
  }
}

// ---------------------------------------------------------------- main loop

void AlexaMediaPlayer::Update() {
  if (_audioController == nullptr) return;
  const SourceId id = _playingSource;
  switch (_state.load()) {
    case State::Playable: {
      LOG_INFO(kLogChannel, kInfoEvent, "%s: Update: needsToPlay", _info.name.c_str());
      // Set before the event is posted. A callback may come quickly and bring the state to Idle,
      // and a later change to Playing would overwrite that.
      SetState(State::Playing);
      std::weak_ptr<SourceFunction> finished = _playbackFinishedFunction;
      auto context = std::make_unique<AudioEngine::AudioCallbackContext>();
      context->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
      // The id is captured by value, so a callback that comes after a newer source has started
      // still names its own source, and FinishedTask can tell the two apart.
      context->callback = [finished, id](const AudioEngine::AudioCallbackContext*,
                                         const AudioEngine::AudioCallbackInfo& info) {
        if (info.callbackType == AudioEngine::AudioCallbackType::Error &&
            info.errorType != AudioEngine::AudioCallbackErrorType::EventFailed) {
          return;  // a stream that ran dry plays on when more comes
        }
        if (auto function = finished.lock()) (*function)(id);
      };
      if (_audioController->PostAudioEvent(_info.playEvent, _info.gameObject, std::move(context)) ==
          AudioEngine::kInvalidAudioPlayingId) {
        LOG_ERROR("AlexaMediaPlayer.Update.CouldNotPlay", "Speaker '%s' could not play", _info.name.c_str());
      }
      break;
    }
    case State::ClipPlayable: {
      // A clip state without a clip goes back to Idle, so the player does not stay busy with
      // nothing to end it.
      if (!DREL_VERIFY(_playableClip != kInvalidAudioEventId, "AlexaMediaPlayer.Update.PlayingInvalidClip",
                       "State was playable but clip was invalid", "_playableClip != AudioEngine::kInvalidAudioEventId")) {
        SetState(State::Idle);
        break;
      }
      SetState(State::ClipPlaying);
      std::weak_ptr<SourceFunction> finished = _playbackFinishedFunction;
      std::weak_ptr<SourceFunction> error = _playbackErrorFunction;
      // Read now rather than in the callback, because StartSource resets the data state for the
      // next source.
      const bool failed = _decoder.GetDataState() == AlexaMediaDecoder::kInvalid;
      auto context = std::make_unique<AudioEngine::AudioCallbackContext>();
      context->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
      context->callback = [finished, error, failed, id](const AudioEngine::AudioCallbackContext*,
                                                        const AudioEngine::AudioCallbackInfo& info) {
        if (info.callbackType == AudioEngine::AudioCallbackType::Error &&
            info.errorType != AudioEngine::AudioCallbackErrorType::EventFailed) {
          return;
        }
        // For invalid content both reports are sent, with the error submitted before the finish.
        if (failed) {
          if (auto function = error.lock()) (*function)(id);
        }
        if (auto function = finished.lock()) (*function)(id);
      };
      if (_audioController->PostAudioEvent(_playableClip, _info.gameObject, std::move(context)) ==
          AudioEngine::kInvalidAudioPlayingId) {
        LOG_ERROR("AlexaMediaPlayer.Update.CouldNotPlayClip", "Speaker '%s' could not play clip %d",
                  _info.name.c_str(), static_cast<int>(_playableClip.load()));
      }
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------- speaker

bool AlexaMediaPlayer::setVolume(int8_t volume) {
  // An unchanged value is neither sent to the engine nor written to disk.
  if (volume != _volume) {
    _volume = volume;
    LOG_INFO(kLogChannel, kInfoEvent, "%s: setting volume to %d", _info.name.c_str(), static_cast<int>(volume));
    ApplyVolume();
    SaveSettings();
  }
  return true;
}

// At volume 95 a delta of 10 gives 105 and is held at 100. Another 10 then changes nothing, so
// nothing is applied or saved.
bool AlexaMediaPlayer::adjustVolume(int8_t delta) {
  // In int: the sum of two int8_t values may not fit one.
  const int volume = std::clamp(static_cast<int>(_volume.load()) + static_cast<int>(delta), 0, 100);
  if (volume != _volume) {
    _volume = static_cast<int8_t>(volume);
    LOG_INFO(kLogChannel, kInfoEvent, "%s: adjusting volume by %d to %d", _info.name.c_str(), static_cast<int>(delta),
             volume);
    ApplyVolume();
    SaveSettings();
  }
  return true;
}

bool AlexaMediaPlayer::setMute(bool mute) {
  if (mute != _mute) {
    // The volume itself is kept, so unmuting brings the old level back.
    _mute = mute;
    LOG_INFO(kLogChannel, kInfoEvent, "%s: setting mute=%d ", _info.name.c_str(), mute ? 1 : 0);
    ApplyVolume();
    SaveSettings();
  }
  return true;
}

bool AlexaMediaPlayer::getSpeakerSettings(alexaClientSDK::SpeakerInterface::SpeakerSettings* settings) {
  if (settings == nullptr) return false;
  settings->volume = _volume;
  settings->mute = _mute;
  return true;
}

alexaClientSDK::SpeakerInterface::Type AlexaMediaPlayer::getSpeakerType() {
  return static_cast<alexaClientSDK::SpeakerInterface::Type>(_info.speakerType);
}

void AlexaMediaPlayer::ApplyVolume() {
  if (_audioController == nullptr) return;
  // The engine takes a fraction, so 50 becomes 0.5. Mute sends 0 whatever the volume is.
  const float value = _mute ? 0.0f : static_cast<float>(_volume) / 100.0f;
  _audioController->SetParameter(_info.volumeParameter, value, AudioEngine::kInvalidAudioGameObject, 0,
                                 AudioEngine::AudioCurveType{});
}

std::string AlexaMediaPlayer::SettingsPath() const {
  // Empty when Init found no data platform. LoadSettings and SaveSettings both take that as "no
  // storage" and return.
  return _settingsDirectory.empty() ? "" : _settingsDirectory + "speaker_" + _info.name + "_settings.json";
}

// Anything unreadable leaves the current values in force: a missing or empty file, text that does
// not parse, or a field of the wrong type. Volume and mute are judged separately, so one bad field
// does not cost the other.
void AlexaMediaPlayer::LoadSettings() {
  const std::string path = SettingsPath();
  if (path.empty()) return;
  const std::string text = Util::FileUtils::ReadFile(path);
  if (text.empty()) return;
  Json::Value root;
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return;
  } catch (const std::exception&) {
    return;  // nested past the reader's limit
  }
  // The file is ours, but anything may be in it: only an integer volume and
  // a bool mute are taken.
  const Json::Value& volume = root.isObject() ? root["volume"] : Json::Value::nullSingleton();
  if (volume.isInt64()) {
    // Limited as a 64-bit number before it is narrowed: 300 becomes 100, where a plain cast to
    // int8_t would give 44.
    _volume = static_cast<int8_t>(std::clamp<Json::Int64>(volume.asInt64(), 0, 100));
  } else {
    LOG_WARNING("AlexaMediaPlayer.LoadSettings.BadVolume", "%s: settings have no integer volume, keeping %d",
                _info.name.c_str(), static_cast<int>(_volume));
  }
  const Json::Value& mute = root.isObject() ? root["mute"] : Json::Value::nullSingleton();
  if (mute.isBool()) {
    _mute = mute.asBool();
  } else {
    LOG_WARNING("AlexaMediaPlayer.LoadSettings.BadMute", "%s: settings have no bool mute, keeping %d",
                _info.name.c_str(), _mute ? 1 : 0);
  }
  LOG_INFO(kLogChannel, kInfoEvent, "%s: loaded settings: volume [%d], mute [%d]", _info.name.c_str(),
           static_cast<int>(_volume), _mute ? 1 : 0);
}

void AlexaMediaPlayer::SaveSettings() const {
  const std::string path = SettingsPath();
  if (path.empty()) return;
  Json::Value root(Json::objectValue);
  root["volume"] = static_cast<int>(_volume.load());
  root["mute"] = _mute.load();
  // The directory may not exist yet at the first save. If the write fails, the new values still
  // hold for this run.
  Util::FileUtils::CreateDirectory(_settingsDirectory, false, true, 0770);
  // Personal settings: readable only by this user, and never half-written.
  if (!Util::FileUtils::WriteFileWithMode(path, root.toStyledString(), 0600)) {
    LOG_WARNING("AlexaMediaPlayer.SaveSettings.WriteFailed", "%s: cannot write %s", _info.name.c_str(), path.c_str());
    return;
  }
  LOG_INFO(kLogChannel, kInfoEvent, "%s: saved settings: volume [%d], mute [%d]", _info.name.c_str(),
           static_cast<int>(_volume), _mute ? 1 : 0);
}

// ---------------------------------------------------------------- shutdown

void AlexaMediaPlayer::doShutdown() {
  // Raised before asking for the mutex. PlayTask holds that mutex while it decodes and leaves
  // early only when it sees the flag or a change of state. URL sources are refused from now on
  // too.
  _isShutdown = true;
  std::unique_lock<std::mutex> lock(_playMutex);
  _playTaskDone.wait(lock, [this] { return !_playTaskRunning; });
  if (_audioController != nullptr) _audioController->StopAllAudioEvents(_info.gameObject);
  if (_state != State::Idle) {
    // Called directly rather than through the executor, which is about to shut down, and while the
    // observers are still registered. They get a stopped and then a finished call for the source.
    ApplyStop(_playingSource);  // the play mutex is held here already
    FinishedTask(_playingSource);
  }
  // Shut down before the observer set is cleared, and after PlayTask, which may submit to it, has
  // ended.
  _executor.shutdown();
  {
    std::lock_guard<std::recursive_mutex> observersLock(_observersMutex);
    _observers.clear();
  }
  // The same mutex as in setSource, so the converter is not replaced while it is being shut down.
  std::lock_guard<std::mutex> urlLock(_urlConverterMutex);
  if (_urlConverter) _urlConverter->shutdown();
  _urlConverter.reset();
}

}  // namespace Zorvel
}  // namespace Drel
