/*
 * Plays wave files one at a time, in the order they were added. AddAudioPlaybackJob checks a path
 * and queues it; Update, called repeatedly, takes the next job, has a detached thread load it, and
 * on a later call hands the samples to the wave portal and posts the voice-message event. The
 * completion callback ends the job, which frees the slot for the next Update to fill. The engine
 * is told of the beginning and the end of a playback by messages carrying the path.
 */
#include "animProcess/audio/audioPlaybackSystem.h"

#include <pthread.h>
#include <sys/stat.h>

#include <thread>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/moxetAudioController.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"
#include "platform/soundstage/audioWaveFileReader.h"
#include "platform/soundstage/pluginInterface.h"
#include "voro/audioIds.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {

constexpr const char* kLogChannel = "VoiceMessage";
constexpr const char* kVoiceMessageEvent = "Play__Robot_Qnr__External_Voice_Message";
constexpr size_t kMaxPathLength = 255;

// For log lines alone: a path with control characters, such as a newline, cannot break up the log.
// Messages to the engine carry the path unchanged.
std::string Printable(const std::string& path) { return Util::EscapeControlCharacters(path); }

void SendPlaybackBegin(const std::string& path) {
  ProcessLink::RobotToEngine message;
  message.Set_audioPlaybackBegin().AssignPath(path);
  Anim::AnimProcessMessages::SendAnimToEngine(message);
}

void SendPlaybackEnd(const std::string& path) {
  ProcessLink::RobotToEngine message;
  message.Set_audioPlaybackEnd().AssignPath(path);
  Anim::AnimProcessMessages::SendAnimToEngine(message);
}

}  // namespace

void AudioPlaybackJob::LoadAudioData() {
  if (_audioData == nullptr) {
    std::string error;
    _audioData = AudioEngine::AudioWaveFileReader::LoadWaveFile(_path, &error);
    if (_audioData != nullptr) {
      LOG_DEBUG(kLogChannel, "AudioPlaybackJob", "Successful loaded .wav file [rate:%u] [channels:%u] [samples:%u]",
                _audioData->sampleRate, static_cast<unsigned>(_audioData->numberOfChannels),
                static_cast<unsigned>(_audioData->bufferSize));
    } else {
      LOG_DEBUG(kLogChannel, "AudioPlaybackJob", "Failed to load .wav file (%s)", Printable(_path).c_str());
    }
  }
  // Set last and with release order, after _audioData is written. It is set after a failed load
  // too: the flag means finished, not succeeded, and without it Update would wait on the job
  // forever. Failure shows as null audio data.
  _loaded.store(true, std::memory_order_release);
}

// _self holds a pointer to this system and dies with it; callbacks keep it weakly and so can tell
// whether the system still exists.
AudioPlaybackSystem::AudioPlaybackSystem(Anim::AnimContext* context)
    : _context(context), _self(std::make_shared<AudioPlaybackSystem*>(this)) {}

AudioPlaybackSystem::~AudioPlaybackSystem() = default;

void AudioPlaybackSystem::AddAudioPlaybackJob(const std::string& path) {
  // The engine names the file in full and opens it as given; the engine
  // link takes only processes of our own user.
  struct stat info {};
  if (path.empty() || path.size() > kMaxPathLength || stat(path.c_str(), &info) != 0) {
    LOG_WARNING("AudioPlaybackSystem.AddAudioPlaybackJob.NoFile", "No file to play at '%s'", Printable(path).c_str());
    return;
  }
  // stat also succeeds for directories and pipes, which are turned away here. A file that vanishes
  // after this check is caught later, when its load fails.
  if (!S_ISREG(info.st_mode)) {
    LOG_WARNING("AudioPlaybackSystem.AddAudioPlaybackJob.NotAFile", "'%s' is not a regular file; not played",
                Printable(path).c_str());
    return;
  }
  _queue.push_back(std::make_unique<AudioPlaybackJob>(path));
}

void AudioPlaybackSystem::Update(uint64_t) {
  if (_currentJob != nullptr) {
    if (_waitingToBegin && _currentJob->IsLoaded()) {
      // Cleared before the call so that a job begins once; later updates then just wait for
      // EndJob.
      _waitingToBegin = false;
      BeginAudioPlayback();
    }
    // Checked again because BeginAudioPlayback ends the job at once when it fails. In that case
    // the next job starts in this same update instead of the next one.
    if (_currentJob != nullptr) return;
  }
  StartNextJob();
}

void AudioPlaybackSystem::StartNextJob() {
  if (_queue.empty()) return;
  _currentJob = std::shared_ptr<AudioPlaybackJob>(std::move(_queue.front()));
  _queue.pop_front();
  _waitingToBegin = true;
  // The thread keeps its own share: the job outlives the system if need be.
  std::thread([job = _currentJob] {
    // Linux limits thread names to 15 characters; a longer one would be rejected and not set.
    pthread_setname_np(pthread_self(), "MicPlayback");
    job->LoadAudioData();
  }).detach();
}

void AudioPlaybackSystem::BeginAudioPlayback() {
  // A share of its own: EndJob resets _currentJob, while the job is still in use here. Passing
  // _currentJob itself to EndJob would also empty the reference it works on.
  const std::shared_ptr<AudioPlaybackJob> job = _currentJob;
  AudioEngine::StandardWaveDataContainer* samples = job->GetAudioData();
  if (samples == nullptr) {
    // Nothing to hand over: the engine hears the end without a beginning.
    LOG_WARNING("AudioPlaybackSystem.BeginAudioPlayback.LoadFailed", "Could not load '%s'; dropped",
                Printable(job->GetPath()).c_str());
    EndJob(job);
    return;
  }
  MoxetAudioController* controller = _context != nullptr ? _context->GetAudioController() : nullptr;
  AudioEngine::PlugIns::PluginInterface* plugins = controller != nullptr ? controller->GetPluginInterface() : nullptr;
  if (plugins == nullptr || plugins->GetWavePortalPlugIn() == nullptr) {
    LOG_WARNING("AudioPlaybackSystem.BeginAudioPlayback.NoAudioEngine", "No wave portal to play '%s'",
                Printable(job->GetPath()).c_str());
    EndJob(job);
    return;
  }
  if (plugins->WavePortalHasAudioDataInfo()) {
    plugins->ClearWavePortalAudioData();
  }
  plugins->GiveWavePortalAudioDataOwnership(samples);

  // Sent before the post, so the engine hears the beginning before the end even if the post is
  // refused or completes at once.
  SendPlaybackBegin(job->GetPath());

  auto callbackContext = std::make_unique<AudioEngine::AudioCallbackContext>();
  callbackContext->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
  std::weak_ptr<AudioPlaybackSystem*> self = _self;
  std::weak_ptr<AudioPlaybackJob> playing = job;
  // Both captures are weak, so a late callback neither keeps a finished job and its samples alive
  // nor reaches a destroyed system.
  callbackContext->callback = [self, playing](const AudioEngine::AudioCallbackContext*,
                                              const AudioEngine::AudioCallbackInfo&) {
    const std::shared_ptr<AudioPlaybackSystem*> system = self.lock();
    const std::shared_ptr<AudioPlaybackJob> job = playing.lock();
    if (system != nullptr && job != nullptr) (*system)->EndJob(job);
  };
  const AudioEngine::AudioPlayingId playingId = controller->PostAudioEvent(
      kVoiceMessageEvent, static_cast<AudioEngine::AudioGameObject>(AudioMetaData::GameObjectType::VoiceRecording),
      std::move(callbackContext));
  if (playingId == AudioEngine::kInvalidAudioPlayingId) {
    // A refused post may never call back: end the job here, or the queue
    // would wait behind it for good.
    LOG_WARNING("AudioPlaybackSystem.BeginAudioPlayback.PostFailed", "The voice-message event for '%s' was refused",
                Printable(job->GetPath()).c_str());
    EndJob(job);
  }
}

// Ends the current job and ignores a call for another one, so a job's end is sent once. For
// example, if a refused post calls back after all, the job is no longer current and the call
// returns here. The next job is left for Update to start.
void AudioPlaybackSystem::EndJob(const std::shared_ptr<AudioPlaybackJob>& job) {
  if (job == nullptr || job != _currentJob) return;
  SendPlaybackEnd(job->GetPath());
  _currentJob.reset();
  _waitingToBegin = false;
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
