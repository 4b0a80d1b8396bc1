/*
 * Routes microphone audio and what is heard in it: chunks go to the processor, whose threads feed
 * the recording jobs and the wake-word recognizers, and results go on to the cloud stream, the
 * engine, the face screen and the assistant. A trigger comes from a recognizer callback, the
 * button or an engine request, and ends in a job that the processor makes or in a notice to the
 * assistant. Jobs and their callbacks share _jobMutex; messages handed to AddMessageToEngine wait
 * under a lock of their own until Update sends them. Init has to run before audio can flow, and
 * shutdown stops the processor before anything it calls into.
 */
#include "animProcess/micData/micDataSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/recordingPath.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/pluginInterface.h"
#include "sysState/sysState.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

// The lower bound keeps the value positive, so the cast to unsigned in UpdateDebugCapture is
// exact. It is read when a capture starts, so a change applies from the next capture on.
CONSOLE_VAR_RANGED(int32_t, kMicData_ClipRecordTime_ms, "MicData", 4000, 500, 15000);
// When set, a heard word is still recorded for the web view, but it starts no job, notifies no
// assistant and sends no analytics.
CONSOLE_VAR(bool, kSuppressTriggerResponse, "SpeechRecognizer", false);

namespace {

constexpr const char* kLogChannel = "Microphones";
// The existence of this file is the whole saved state: nothing is written into it, and Init only
// tests whether it is there.
constexpr const char* kMutedMarker = "micMuted";
constexpr uint32_t kMaxDebugCaptures = 100;
constexpr uint32_t kDebugCaptureFadeIn_ms = 5;
constexpr AudioEngine::AudioEventId kMuteSound = 0x32EE921F;
constexpr AudioEngine::AudioEventId kUnmuteSound = 0x448FFA53;
constexpr AudioEngine::AudioGameObject kMuteSoundGameObject = 1;

// A level for the analytics record; one that no integer holds is clamped.
long long Truncated(float value) {
  // NaN would pass through the clamp, and converting it or an infinity to an integer is undefined,
  // so both become 0.
  if (!std::isfinite(value)) return 0;
  // The bound lies below the largest 64-bit integer, about 9.22e18, so the cast fits: 1e20 becomes
  // 9000000000000000000, and 12.7 becomes 12.
  const double clamped = std::clamp(static_cast<double>(value), -9.0e18, 9.0e18);
  return static_cast<long long>(clamped);
}

}  // namespace

// Without a data platform the directories stay empty. Recordings, debug captures and the mute
// marker each test for that and are skipped, while recognition and streaming are still set up.
MicDataSystem::MicDataSystem(Util::Data::DataPlatform* dataPlatform, Anim::AnimContext* context)
    : _context(context) {
  std::string triggerDataDirectory;
  if (dataPlatform != nullptr) {
    using Scope = Util::Data::DataPlatform::Scope;
    _micDataDirectory = dataPlatform->resourcePath(Scope::Cache, "micdata");
    // The slash lets file names be appended directly. It also means the string is non-empty
    // whenever a platform was given, so an empty one later stands for "no platform".
    _persistentDirectory = dataPlatform->resourcePath(Scope::Persistent, "") + "/";
    triggerDataDirectory = dataPlatform->resourcePath(Scope::Resources, "assets");
  }
  _speechRecognizerSystem = std::make_unique<SpeechRecognizerSystem>(context, this, triggerDataDirectory);
  _processor = std::make_unique<MicDataProcessor>(context, this, _micDataDirectory);
  if (!_micDataDirectory.empty()) {
    Util::FileUtils::CreateDirectory(_micDataDirectory, false, true, 0770);
  }
  _cloudStream = std::make_unique<CloudMicStream>(this);
  const std::string socketPath = CloudMicStream::SocketPath(SysState::getInstance()->GetRobotID());
  const bool udpSuccess = _cloudStream->StartListening(socketPath);
  DREL_VERIFY(udpSuccess, "MicDataSystem.Constructor.UdpStartListening", "Failed to start listening on socket %s",
              "udpSuccess", socketPath.c_str());
}

MicDataSystem::~MicDataSystem() {
  // The threads go first: they call back into everything below.
  StopProcessing();
  // The processor's threads are joined by now, so neither of them can be using the stream when it
  // is destroyed.
  _cloudStream.reset();
}

// Leaves _processor null. SendTriggerAnalytics and GetCurrentMicLevel allow for that; the methods
// that forward to it unchecked must not be called afterwards. The destructor calls this again,
// when the reset has nothing left to do.
void MicDataSystem::StopProcessing() {
  // Destroying the processor joins its threads. That comes before the recognizer is shut down,
  // because the trigger thread feeds it audio.
  _processor.reset();
  if (_speechRecognizerSystem) _speechRecognizerSystem->DisableAlexa();
}

void MicDataSystem::Init(const Anim::RobotDataLoader* dataLoader) {
  // The recognizer is set up before the processor starts its threads, so the first block meets a
  // ready recognizer. The callback then arrives on the trigger thread.
  _speechRecognizerSystem->InitZorvel(dataLoader, _locale,
                                      [this](const SpeechRecognizerCallbackInfo& info) { OnZorvelTriggerWord(info); });
  _processor->Init();
  // Restores a mute left by an earlier run. ToggleMicMute flips the flag rather than setting it,
  // so this relies on the microphones still being unmuted here.
  if (!_persistentDirectory.empty() && Util::FileUtils::FileExists(_persistentDirectory + kMutedMarker)) {
    ToggleMicMute();
  }
  SetupConsoleFuncs();
}

void MicDataSystem::SetupConsoleFuncs() {
  // The lambdas capture this, so the functions are owned by _consoleFuncs and live no longer than
  // the system does.
  _consoleFuncs.push_back(std::make_unique<Util::IConsoleFunction>(
      "EnableTriggerResults",
      [this](Util::ConsoleFunctionContextRef context) {
        const std::string text = Util::ConsoleArg_Get_String(context, "enable");
        // Only these three spellings enable; any other text, "TRUE" or "yes" included, disables
        // and so empties the stored results.
        const bool enable = text == "1" || text == "true" || text == "True";
        EnableTriggerResults(enable);
        if (context->channel != nullptr) {
          context->channel->WriteLog("EnableRecentTriggers %s", enable ? "enabled" : "disable");
        }
      },
      "SpeechRecognizer", "bool enable"));
  _consoleFuncs.push_back(std::make_unique<Util::IConsoleFunction>(
      "ClearMicData",
      [this](Util::ConsoleFunctionContextRef context) {
        if (_micDataDirectory.empty()) return;
        // With an error code passed in, a failed removal does not throw out of the console call.
        std::error_code error;
        std::filesystem::remove_all(_micDataDirectory, error);
        if (context->channel != nullptr) {
          context->channel->WriteLog("Removed directory '%s'", _micDataDirectory.c_str());
        }
      },
      "MicData.zHiddenForSafety", ""));
}

void MicDataSystem::UpdateLocale(const Util::Locale& locale) {
  // Kept as well as passed on, because Init and a later activation of the assistant both read it.
  _locale = locale;
  _speechRecognizerSystem->UpdateTriggerForLocale(locale, SpeechRecognizerSystem::kAllTriggerBits);
  _cloudStream->SetLocaleText(locale.ToString());
}

void MicDataSystem::OnZorvelTriggerWord(const SpeechRecognizerCallbackInfo& info) {
  // Recorded before the checks, so the web view also shows the words that are then ignored.
  AddTriggerResultToWebViz(info, false, false);
  // While the assistant is in a dialog the robot's own name must not
  // interrupt it.
  if (kSuppressTriggerResponse || _alexaState == AlexaSimpleState::Active) return;
  // Only a flag is set, since this runs on the trigger thread; Update does the cancelling and
  // changes the screen on the main tick.
  _cancelPendingAlexaAuth = true;
  _processor->TriggerWordDetectCallback(TriggerWordDetectSource::Voice, info);
  SendTriggerAnalytics(info, "");
}

void MicDataSystem::SetAlexaState(AlexaSimpleState state) {
  // The exchange yields the previous state in the same step. The recognizer is switched only when
  // Disabled is entered or left, so moving between two enabled states starts nothing again.
  const AlexaSimpleState old = _alexaState.exchange(state);
  SpeechRecognizerSystem* recognizers = GetSpeechRecognizerSystem();
  if (recognizers == nullptr) return;
  if (old == AlexaSimpleState::Disabled && state != AlexaSimpleState::Disabled) {
    recognizers->ActivateAlexa(_locale, [this](const SpeechRecognizerCallbackInfo& info,
                                               const SpeechRecognizerIgnoreReason& reason) {
      OnAlexaTriggerWord(info, reason);
    });
  } else if (old != AlexaSimpleState::Disabled && state == AlexaSimpleState::Disabled) {
    recognizers->DisableAlexa();
  }
  // A name heard from a loudspeaker shows a notch; only the GB and AU
  // models need the check, and only during a dialog.
  const std::string& country = _locale.GetCountry();
  const bool notchLocale = (country == "GB" && Anim::kAlexaEnabledInUK) || (country == "AU" && Anim::kAlexaEnabledInAU);
  // Worked out afresh on each call, so leaving the dialog also switches the detector off. With
  // country "US" it stays off even while Active.
  recognizers->SetNotchDetectorActive(state == AlexaSimpleState::Active && notchLocale);
}

void MicDataSystem::OnAlexaTriggerWord(const SpeechRecognizerCallbackInfo& info,
                                       const SpeechRecognizerIgnoreReason& reason) {
  LOG_INFO(kLogChannel, "MicDataSystem.SetAlexaState.TriggerWordDetectCallback", "info - %s",
           info.Description().c_str());
  AddTriggerResultToWebViz(info, reason.notch, reason.playback);
  // Each of these drops the word, though it has already been recorded with its notch and playback
  // flags. HasStreamingJob is included so that the assistant does not cut into a stream that is
  // already open.
  if (kSuppressTriggerResponse || reason.notch || reason.playback || HasStreamingJob()) return;
  Anim::Alexa* alexa = _context != nullptr ? _context->GetAlexa() : nullptr;
  Anim::ShowAudioStreamStateManager* stateManager =
      _context != nullptr ? _context->GetShowAudioStreamStateManager() : nullptr;
  // The assistant hears of the word only if there is a response to show for it; the analytics
  // record is sent either way.
  if (alexa != nullptr && stateManager != nullptr && stateManager->HasAnyAlexaUXResponses()) {
    alexa->NotifyOfWakeWord(info.startSampleIndex, info.endSampleIndex);
  }
  SendTriggerAnalytics(info, EnumToString(_alexaState.load()));
}

// The label is empty for the robot's own wake word and holds the assistant's state for the other,
// which tells the two apart in the records.
void MicDataSystem::SendTriggerAnalytics(const SpeechRecognizerCallbackInfo& info, const std::string& label) const {
  Util::TlmMsg event("mic_data_system.speech_trigger_recognized");
  event.s1 = info.result;
  event.s2 = label;
  event.s3 = std::to_string(info.score);
  if (_processor) {
    // One copy serves the direction and both levels, so they describe the same moment. The
    // dominant direction is a separate query over the history.
    const DirectionSample latest = _processor->GetLatestDirection();
    event.i1 = static_cast<int>(_processor->GetDominantDirection());
    event.i2 = static_cast<int>(latest.selectedDirection);
    event.i3 = Truncated(latest.latestPowerValue);
    event.i4 = Truncated(latest.latestNoiseFloor);
  }
  Util::sLogInfo(event);
}

// Reports the noise floor of the latest sample, not its power, and 0 once the processor is gone.
float MicDataSystem::GetCurrentMicLevel() const {
  return _processor ? _processor->GetLatestDirection().latestNoiseFloor : 0.0f;
}

void MicDataSystem::AddTriggerWordDetectedCallback(TriggerWordDetectedCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(_jobMutex);
  _triggerWordDetectedCallbacks.push_back(std::move(callback));
}

void MicDataSystem::AddStreamUpdatedCallback(StreamUpdatedCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(_jobMutex);
  _streamUpdatedCallbacks.push_back(std::move(callback));
}

// Copies the list under the lock and calls outside it, so a callback may register another or take
// its time without holding up the job threads. One added meanwhile is first called at the next
// notification.
void MicDataSystem::NotifyTriggerWordDetected(bool detected) {
  std::vector<TriggerWordDetectedCallback> callbacks;
  {
    std::lock_guard<std::recursive_mutex> lock(_jobMutex);
    callbacks = _triggerWordDetectedCallbacks;
  }
  for (const auto& callback : callbacks) callback(detected);
}

void MicDataSystem::ProcessMicDataPayload(const ProcessLink::MicData& payload) { _processor->AddRawMicData(payload); }

void MicDataSystem::RecordRawAudio(uint32_t duration_ms, const std::string& path, bool runFFT) {
  RecordAudioInternal(duration_ms, path, MicDataType::Raw, runFFT);
}

void MicDataSystem::RecordProcessedAudio(uint32_t duration_ms, const std::string& path) {
  RecordAudioInternal(duration_ms, path, MicDataType::Processed, false);
}

void MicDataSystem::RecordAudioInternal(uint32_t duration_ms, const std::string& path, MicDataType type,
                                        bool runFFT) {
  RecordingLocation location;
  // The engine's path stays inside the micdata folder.
  if (_micDataDirectory.empty() || !ResolveRecordingPath(_micDataDirectory, path, &location)) {
    LOG_WARNING("MicDataSystem.RecordAudioInternal.RefusedPath", "no recording for the path '%s'",
                Util::FileUtils::GetFileName(path).c_str());
    return;
  }
  auto job = std::make_shared<MicDataInfo>();
  job->SetMaxNumberedRecordings(MicDataInfo::kDefaultMaxNumberedRecordings);
  job->SetWriteLocation(location.writeDirectory, location.nameBase);
  job->SetAudioWrittenCallback([this](const std::string& written) { OnAudioFileWritten(written); });
  job->EnableDataCollect(type, true);
  job->SetTimeToRecord(duration_ms);
  job->SetRunFFT(runFFT);
  if (runFFT) {
    // The job may outlive this system, so it holds the results only weakly: once they are gone,
    // lock() yields null and the frequencies are dropped. Otherwise they wait under the mutex for
    // Update to send them.
    std::weak_ptr<FFTResultData> results = _fftResultData;
    job->SetFFTResultCallback([results](std::vector<uint32_t> frequencies) {
      if (auto data = results.lock()) {
        std::lock_guard<std::mutex> lock(data->mutex);
        data->results.push_back(std::move(frequencies));
      }
    });
  }
  AddMicDataJob(job, false);
}

void MicDataSystem::OnAudioFileWritten(const std::string& path) {
  // The cloud side gets the path at any length; only the engine's message has limited room for it.
  _cloudStream->SendAudioFile(path);
  ProcessLink::RobotToEngine message;
  // A cut path would name another file.
  if (!message.Set_micRecordingWritten().AssignPath(path)) {
    LOG_WARNING("MicDataSystem.OnAudioFileWritten.PathTooLong", "%zu bytes: not reported", path.size());
    return;
  }
  SendToEngine(message);
}

void MicDataSystem::SendToEngine(const ProcessLink::RobotToEngine& message) {
  Anim::AnimProcessMessages::SendAnimToEngine(message);
}

// Returns a copy of the shared pointers, so the caller can work through the jobs without the lock
// while each stays alive.
MicDataSystem::MicDataJobList MicDataSystem::GetMicDataJobs() const {
  std::lock_guard<std::recursive_mutex> lock(_jobMutex);
  return _jobs;
}

// Every job joins the list; a streaming one also becomes the current stream. A stream it replaces
// stays in the list until UpdateMicJobs finds it done.
void MicDataSystem::AddMicDataJob(std::shared_ptr<MicDataInfo> job, bool isStreamingJob) {
  std::lock_guard<std::recursive_mutex> lock(_jobMutex);
  _jobs.push_back(job);
  if (isStreamingJob) {
    // A job it replaces would otherwise record forever.
    if (_streamingJob && _streamingJob != job) _streamingJob->SetTimeToRecord(0);
    _streamingJob = job;
    // These run with the job lock held. The mutex is recursive, so a callback may call back into
    // this class on the same thread, but it must not wait for another thread that needs the lock.
    for (const auto& callback : _streamUpdatedCallbacks) callback(true);
  }
}

// Writes out and retires the jobs of one round, where given is the list as it stood when that
// round began.
void MicDataSystem::UpdateMicJobs(const MicDataJobList& given) {
  std::lock_guard<std::recursive_mutex> lock(_jobMutex);
  for (auto it = _jobs.begin(); it != _jobs.end();) {
    // A job added since the snapshot is left for the next round: with A and B given and A, B and C
    // in the list, C is skipped and kept.
    if (std::find(given.begin(), given.end(), *it) == given.end()) {
      ++it;
      continue;
    }
    (*it)->UpdateWriteStatus();
    // Erasing drops only the list's reference; _streamingJob or _debugCaptureJob may still hold
    // the finished job.
    it = (*it)->IsJobDone() ? _jobs.erase(it) : it + 1;
  }
}

// True also for a simulated stream, and from the request for a debug capture until its job is
// done, so those hold off other streams too.
bool MicDataSystem::HasStreamingJob() const {
  std::lock_guard<std::recursive_mutex> lock(_jobMutex);
  return _streamingJob != nullptr || _cloudStream->IsFakeStream() || _debugCaptureRequested;
}

bool MicDataSystem::ShouldSimulateStreaming() const {
  // A low battery decides alone, without asking the state manager.
  if (_batteryLow) return true;
  Anim::ShowAudioStreamStateManager* stateManager =
      _context != nullptr ? _context->GetShowAudioStreamStateManager() : nullptr;
  return stateManager != nullptr && stateManager->ShouldSimulateStream();
}

uint32_t MicDataSystem::GetMinStreamingDuration_ms() const {
  Anim::ShowAudioStreamStateManager* stateManager =
      _context != nullptr ? _context->GetShowAudioStreamStateManager() : nullptr;
  if (stateManager == nullptr) return Anim::ShowAudioStreamStateManager::kDefaultMinStreamingDuration_ms;
  const int32_t duration_ms = stateManager->GetMinStreamingDuration();
  // A negative duration becomes 0; cast directly, -1 would turn into 4294967295 ms.
  return duration_ms > 0 ? static_cast<uint32_t>(duration_ms) : 0;
}

bool MicDataSystem::HasCloudConnection() const { return _cloudStream->HasCloudConnection(); }

void MicDataSystem::RequestConnectionStatus() { _cloudStream->RequestConnectionStatus(); }

void MicDataSystem::ClearCurrentStreamingJob() {
  {
    std::lock_guard<std::recursive_mutex> lock(_jobMutex);
    // The stream is told even when no job is held, while the callbacks below run only if there was
    // one, so a repeated call does not announce the end twice.
    _cloudStream->OnStreamingJobCleared();
    if (_streamingJob) {
      // Ends the recording, so that UpdateMicJobs can retire the job; the reset after it drops
      // only the reference kept here.
      _streamingJob->SetTimeToRecord(0);
      _streamingJob.reset();
      for (const auto& callback : _streamUpdatedCallbacks) callback(false);
    }
  }
  // Called once the job lock is released, so whatever the processor locks is not nested inside it.
  ResetMicListenDirection();
}

// Takes ownership and can be called from another thread. Update forwards only beat, direction and
// trigger-word messages from this queue; one with another tag is discarded.
void MicDataSystem::AddMessageToEngine(std::unique_ptr<ProcessLink::RobotToEngine> message) {
  std::lock_guard<std::mutex> lock(_outgoingMutex);
  _outgoing.push_back(std::move(message));
}

bool MicDataSystem::IsSpeakerActive() const {
  Audio::MoxetAudioController* audio = _context != nullptr ? _context->GetAudioController() : nullptr;
  if (audio == nullptr || !audio->IsInitialized()) return false;
  const AudioEngine::PlugIns::PluginInterface* plugins = audio->GetPluginInterface();
  return plugins != nullptr && plugins->AkAlsaSinkIsUsingSpeaker();
}

// The direction Update last forwarded to the engine, which may be older than the processor's
// newest.
ProcessLink::MicDirectionData MicDataSystem::GetLastDirection() const { return _lastDirection; }

void MicDataSystem::ResetMicListenDirection() { _processor->ResetMicListenDirection(); }

void MicDataSystem::ResetBeatDetector() { _processor->ResetBeatDetector(); }

BeatInfo MicDataSystem::GetLatestBeatInfo() const { return _processor->GetLatestBeatInfo(); }

// Kind 0 reads only value and kind 1 reads only text; other kinds are ignored.
void MicDataSystem::SetMicStreamOption(uint8_t kind, uint8_t value, const std::string& text) {
  if (kind == 0) {
    _cloudStream->SetLoggingAllowed(value != 0);
  } else if (kind == 1) {
    _cloudStream->SetTimezone(text);
  }
}

void MicDataSystem::ToggleMicMute() {
  const bool muted = !_muted;
  _muted = muted;
  // The processor is switched first, then the sound and the lights that report it.
  _processor->SetMicMuted(muted);
  if (_context != nullptr) {
    if (Audio::MoxetAudioController* audio = _context->GetAudioController()) {
      audio->PostAudioEvent(muted ? kMuteSound : kUnmuteSound, kMuteSoundGameObject);
    }
    if (Anim::BackpackLightComponent* lights = _context->GetBackpackLightComponent()) lights->SetMuted(muted);
  }
  // Without a persistent directory the mute works but lasts only for this run.
  if (_persistentDirectory.empty()) return;
  const std::string marker = _persistentDirectory + kMutedMarker;
  if (muted) {
    // Ours alone, and never through a link someone put in its place.
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // The mute is already in force here; only its return after a restart is lost.
      LOG_WARNING("MicDataSystem.ToggleMicMute.Marker", "cannot create the marker (errno %d)", errno);
    } else {
      close(fd);
    }
  } else if (Util::FileUtils::FileExists(marker) || std::filesystem::is_symlink(marker)) {
    // unlink removes a symbolic link itself rather than its target, so a link found at this path
    // is cleared the same way as the marker.
    unlink(marker.c_str());
  }
}

void MicDataSystem::FakeTriggerWordDetection() {
  Anim::Alexa* alexa = _context != nullptr ? _context->GetAlexa() : nullptr;
  if (alexa == nullptr) {
    DREL_ASSERT(alexa != nullptr);
    return;
  }
  // A press that silences an alert is used up by it and starts nothing else.
  if (alexa->StopAlertIfActive()) return;
  // Noted before unmuting changes the flag, because both the assistant and the processor are told
  // below whether the press came from mute.
  const bool wasMuted = _muted;
  if (wasMuted) {
    // _context needs no check from here on, since a non-null alexa was obtained from it.
    if (Anim::FaceInfoScreenManager* screens = _context->GetFaceInfoScreenManager()) {
      screens->ToggleMute("SINGLE_PRESS");
    } else {
      ToggleMicMute();
    }
  }
  Anim::ShowAudioStreamStateManager* stateManager = _context->GetShowAudioStreamStateManager();
  if (_buttonWakeWordIsAlexa && alexa->HasImplementation()) {
    if (stateManager != nullptr && stateManager->HasAnyAlexaUXResponses()) alexa->NotifyOfTapToTalk(wasMuted);
    // Returns even when there was no response to show: a button assigned to the assistant does not
    // fall back to the robot's own wake word.
    return;
  }
  // In a dialog the press belongs to the assistant alone.
  if (_alexaState == AlexaSimpleState::Active) return;
  // The recognition info is empty because no recognizer took part in a button press.
  _processor->TriggerWordDetectCallback(
      wasMuted ? TriggerWordDetectSource::ButtonFromMute : TriggerWordDetectSource::Button, {});
}

void MicDataSystem::StartWakeWordlessStreaming(CloudMic::StreamType streamType, bool playGetIn) {
  if (HasStreamingJob()) {
    bool inTail = false;
    {
      std::lock_guard<std::recursive_mutex> lock(_jobMutex);
      // A stream that has ended but still counts as streaming is only being drawn out and may be
      // cut off. Both are read under one lock, so that they belong to the same stream.
      inTail = _cloudStream->IsStreaming() && _cloudStream->IsEnded();
    }
    if (!inTail) {
      LOG_WARNING("MicDataSystem.StartWakeWordlessStreaming.OverlappingStreamRequests",
                  "Received StartWakeWorldlessStreaming message from engine, but micDataSystem is already streaming "
                  "(not faking to extend the stream)");
      return;
    }
    LOG_INFO(kLogChannel, "MicDataSystem.StartWakeWordlessStreaming.OverlappingWithFakeStream.Opening", "%s",
             "Request came in overlapping with a 'fake' extended request, so cancel it before starting a new one");
    ClearCurrentStreamingJob();
  }
  Anim::ShowAudioStreamStateManager* stateManager =
      _context != nullptr ? _context->GetShowAudioStreamStateManager() : nullptr;
  if (stateManager == nullptr) return;
  // Announced before the stream exists, so the response can begin at once; the failure path of the
  // continuation below takes it back with false.
  if (stateManager->HasValidTriggerResponse()) NotifyTriggerWordDetected(true);

  // Runs when the state manager reports back, perhaps much later, so it checks again for a stream
  // that another trigger opened in the meantime. It holds a copy of streamType because this call
  // has returned by then.
  auto completed = [this, streamType](bool success) {
    if (success && !HasStreamingJob()) {
      // The 0 asks for no earlier audio, as there was no wake word to reach back to.
      _processor->CreateStreamJob(streamType, 0);
      LOG_INFO(kLogChannel, "MicDataSystem.StartWakeWordlessStreaming.StartStreaming", "%s",
               "Starting Wake Wordless streaming");
      return;
    }
    if (success) {
      LOG_WARNING("MicDataSystem.StartWakeWordlessStreaming.OverlappingStreamRequests",
                  "Started streaming job while waiting for StartTriggerResponseWithoutGetIn callback");
    } else {
      LOG_WARNING("MicDataSystem.StartWakeWordlessStreaming.CantStreamToCloud",
                  "Wakewordless streaming request received, but incapable of opening the cloud stream, so ignoring "
                  "request");
    }
    NotifyTriggerWordDetected(false);
  };
  if (playGetIn) {
    stateManager->SetPendingTriggerResponseWithGetIn(completed);
  } else {
    stateManager->SetPendingTriggerResponseWithoutGetIn(completed);
  }
}

void MicDataSystem::AddTriggerResultToWebViz(const SpeechRecognizerCallbackInfo& info, bool notch, bool playback) {
  Json::Value result;
  result["result"] = info.result;
  result["startTime_ms"] = info.startTime_ms;
  result["endTime_ms"] = info.endTime_ms;
  // The explicit type selects one of JsonCpp's number constructors; a platform's own 64-bit
  // integer can be ambiguous among them.
  result["startSampleIndex"] = Json::UInt64(info.startSampleIndex);
  result["endSampleIndex"] = Json::UInt64(info.endSampleIndex);
  result["score"] = info.score;
  result["notch"] = notch;
  result["playback"] = playback;
  {
    std::lock_guard<std::mutex> lock(_recentResultsMutex);
    if (_recentResultsEnabled) {
      // At the limit the oldest result makes room, so the list holds the latest kMaxRecentResults
      // at most.
      if (_recentResults.size() >= kMaxRecentResults) _recentResults.pop_front();
      _recentResults.push_back(result);
    }
  }
  WebService::WebService* web = _context != nullptr ? _context->GetWebService() : nullptr;
  // Sent after the results lock is released, so a slow socket does not hold up readers of the
  // list.
  if (web != nullptr && web->IsWebVizClientSubscribed("speechrecognizersys")) {
    web->SendToWebSockets("speechrecognizersys", result);
  }
}

std::vector<Json::Value> MicDataSystem::GetRecentResults() const {
  std::lock_guard<std::mutex> lock(_recentResultsMutex);
  return {_recentResults.begin(), _recentResults.end()};
}

void MicDataSystem::EnableTriggerResults(bool enable) {
  std::lock_guard<std::mutex> lock(_recentResultsMutex);
  _recentResultsEnabled = enable;
  // Disabling also forgets what was stored, so enabling again starts from an empty list.
  if (!enable) _recentResults.clear();
}

// Advances the capture by one step per tick: a finished job is released, a running one reports its
// time left, and a pending request starts a new one. On the tick that starts it, the remaining
// time is still 0.
void MicDataSystem::UpdateDebugCapture(uint32_t* remaining_s) {
  *remaining_s = 0;
  if (_debugCaptureJob) {
    if (_debugCaptureJob->IsJobDone()) {
      _debugCaptureJob.reset();
      // Cleared together with the job; otherwise the check below would start another capture in
      // the same call.
      _debugCaptureRequested = false;
    } else {
      // Whole seconds, rounded down: 4000 ms to record and 1500 ms recorded leave 2, and the last
      // second shows 0. The comparison keeps the unsigned subtraction from wrapping when more was
      // recorded than asked for.
      const uint32_t toRecord = _debugCaptureJob->GetTimeToRecord();
      const uint32_t recorded = _debugCaptureJob->GetTimeRecorded();
      *remaining_s = toRecord > recorded ? (toRecord - recorded) / 1000 : 0;
    }
  }
  if (_debugCaptureRequested && !_debugCaptureJob && !_micDataDirectory.empty()) {
    auto job = std::make_shared<MicDataInfo>();
    job->SetWriteLocation(Util::FileUtils::FullFilePath({_micDataDirectory, "debugCapture"}), "");
    job->SetMaxNumberedRecordings(kMaxDebugCaptures);
    job->EnableDataCollect(MicDataType::Raw, true);
    job->EnableDataCollect(MicDataType::Processed, true);
    job->SetTimeToRecord(static_cast<uint32_t>(kMicData_ClipRecordTime_ms));
    job->SetAudioFadeInTime(kDebugCaptureFadeIn_ms);
    job->SetAudioWrittenCallback([this](const std::string& written) { OnAudioFileWritten(written); });
    AddMicDataJob(job, false);
    // Kept so that the end can be noticed here even after UpdateMicJobs has erased the job from
    // the list.
    _debugCaptureJob = job;
  }
}

void MicDataSystem::Update(uint64_t loopTime_ns) {
  {
    std::unique_lock<std::mutex> lock(_fftResultData->mutex);
    while (!_fftResultData->results.empty()) {
      const std::vector<uint32_t> result = std::move(_fftResultData->results.front());
      _fftResultData->results.pop_front();
      // Released while sending, so a job delivering new results does not wait for the message to
      // go out. The loop condition is tested with the lock held again.
      lock.unlock();
      ProcessLink::RobotToEngine message;
      ProcessLink::MicFFTResult& fft = message.Set_micFFTResult();
      // The message is filled with at most four frequencies; further ones are dropped.
      for (size_t i = 0; i < result.size() && i < 4; ++i) fft.frequency_hz[i] = result[i];
      SendToEngine(message);
      lock.lock();
    }
  }

  const CloudMicStream::Received received = _cloudStream->ReceiveFromCloud();
  if (received.fakeTrigger) {
    auto trigger = std::make_unique<ProcessLink::RobotToEngine>();
    trigger->Set_triggerWordDetected().willOpenStream = 1;
    // Queued rather than sent directly, so it takes the same path as a real trigger in the loop
    // below, callbacks included, within this tick.
    AddMessageToEngine(std::move(trigger));
  }
  if (received.hasConnectionResult) {
    if (Anim::FaceInfoScreenManager* screens = _context != nullptr ? _context->GetFaceInfoScreenManager() : nullptr) {
      screens->SetNetworkStatus(received.connectionResult.connectionCode);
    }
    ProcessLink::RobotToEngine result;
    ProcessLink::ConnectionResult& connection = result.Set_connectionResult();
    connection.status = received.connectionResult.connectionCode;
    connection.cloudValues[0] = received.connectionResult.numPackets;
    connection.cloudValues[1] = received.connectionResult.expectedPackets;
    SendToEngine(result);
  }

  uint32_t remaining_s = 0;
  UpdateDebugCapture(&remaining_s);

  // Comes before the queue is emptied, so a message queued while it runs still leaves in this
  // tick.
  _cloudStream->UpdateStreaming(loopTime_ns, received.stop);

  std::list<std::unique_ptr<ProcessLink::RobotToEngine>> outgoing;
  {
    std::lock_guard<std::mutex> lock(_outgoingMutex);
    // The swap keeps the lock short: the sends and callbacks below run without it, and messages
    // added from now on wait for the next tick.
    outgoing.swap(_outgoing);
  }
  bool directionUpdated = false;
  Anim::ShowAudioStreamStateManager* stateManager =
      _context != nullptr ? _context->GetShowAudioStreamStateManager() : nullptr;
  for (const auto& message : outgoing) {
    switch (static_cast<ProcessLink::RobotToEngineTag>(message->GetTag())) {
      case ProcessLink::RobotToEngineTag::beatDetected:
        SendToEngine(*message);
        break;
      case ProcessLink::RobotToEngineTag::micDirection:
        // When several directions arrive in one tick each is sent, and the last one is what the
        // screen shows.
        _lastDirection = message->Get_micDirection().data;
        SendToEngine(*message);
        directionUpdated = true;
        break;
      case ProcessLink::RobotToEngineTag::triggerWordDetected:
        SendToEngine(*message);
        // The engine has been told first. The callbacks learn whether a stream should open, which
        // is false without a state manager.
        NotifyTriggerWordDetected(stateManager != nullptr && stateManager->ShouldStartStream());
        break;
      default:
        break;
    }
  }

  const float fill = _processor->GetIncomingMicDataPercentUsed();
  ProcessLink::RobotToEngine fillMessage;
  fillMessage.Set_micQueueFill().fill = fill;
  SendToEngine(fillMessage);

  Anim::FaceInfoScreenManager* screens = _context != nullptr ? _context->GetFaceInfoScreenManager() : nullptr;
  // Redrawn only for a new direction or while a capture is counting down, not on every tick.
  if (screens != nullptr && (directionUpdated || remaining_s != 0)) {
    screens->UpdateMicDirection(_lastDirection, fill, remaining_s, _cloudStream->IsStreamingShown());
  }

  // Reads and clears the flag in one step, so a wake word heard just afterwards is kept for the
  // next tick.
  if (_cancelPendingAlexaAuth.exchange(false)) {
    if (Anim::Alexa* alexa = _context != nullptr ? _context->GetAlexa() : nullptr) {
      alexa->CancelPendingAlexaAuth("ZORVEL_WAKEWORD");
    }
    if (screens != nullptr) screens->EnableAlexaScreen(ScreenName::None, "", "");
  }

  // Asked again each tick until the plugin reports something other than 0, since it may not be
  // ready at start; after that the value is kept and not queried again.
  if (_speakerLatency_ms == 0 && _context != nullptr) {
    Audio::MoxetAudioController* audio = _context->GetAudioController();
    const AudioEngine::PlugIns::PluginInterface* plugins =
        audio != nullptr && audio->IsInitialized() ? audio->GetPluginInterface() : nullptr;
    if (plugins != nullptr) {
      _speakerLatency_ms = plugins->AkAlsaSinkGetSpeakerLatency_ms();
      if (_speakerLatency_ms != 0) {
        LOG_INFO(kLogChannel, "MicDataSystem.Update.SpeakerLatency", "AkAlsaSink plugin reporting a max speaker latency of %u",
                 _speakerLatency_ms.load());
      }
    }
  }
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
