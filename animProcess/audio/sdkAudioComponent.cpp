/*
 * Plays audio that arrives in chunks by feeding it to the sound engine's streaming plug-in. A
 * prepare message sets the volume and opens a stream in one plug-in slot, chunks are appended to
 * it, and the play event is posted once enough is buffered or the sender says it is done. The
 * stream ends through the event's callback, a cancel or a failure, each of which resets the shared
 * stream state. _audioPrepared decides whether chunk, complete and cancel messages are accepted,
 * and progress and failures go out as status messages.
 */
#include "animProcess/audio/sdkAudioComponent.h"

#include <cstring>
#include <vector>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/moxetAudioController.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/waveData.h"
#include "voro/audioIds.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {

constexpr const char* kLogChannel = "SDKAudio";
constexpr const char* kPlayEvent = "Play__Robot_Qnr__External_Sdk_Playback_01";
constexpr const char* kStopEvent = "Stop__Robot_Qnr__External_Sdk_Playback_01";
constexpr const char* kVolumeParameter = "Robot_Qnr_Sdk_Volume";
// Both limits are themselves allowed.
constexpr uint16_t kMinAudioRate = 8000;
constexpr uint16_t kMaxAudioRate = 16025;
// Must be exceeded, not just reached: at 8000 samples per second, 1600 are not enough and 1601
// are.
constexpr float kSecondsBeforePlayback = 0.2f;
// Play and stop events must go to the same object, so both take it from here.
constexpr auto kGameObject = static_cast<AudioEngine::AudioGameObject>(AudioMetaData::GameObjectType::TextToSpeech);

}  // namespace

// The controller is fetched once, so the context must already have it. Without one, setting the
// volume fails and with it every prepare.
SdkAudioComponent::SdkAudioComponent(Anim::AnimContext* context)
    : _audioController(context != nullptr ? context->GetAudioController() : nullptr) {}

// Destroying _completion with the component leaves a late callback with nothing to run.
SdkAudioComponent::~SdkAudioComponent() = default;

// Looked up anew on each call and null when any link in the chain is missing, so callers check the
// result.
AudioEngine::PlugIns::StreamingWavePortalPlugIn* SdkAudioComponent::StreamingPortal() const {
  AudioEngine::PlugIns::PluginInterface* plugins =
      _audioController != nullptr ? _audioController->GetPluginInterface() : nullptr;
  return plugins != nullptr ? plugins->GetStreamingWavePortalPlugIn() : nullptr;
}

// The counts passed by the chunk handling are frames, not bytes or milliseconds.
void SdkAudioComponent::SendStatus(AudioState state, uint32_t sent, uint32_t played) {
  ProcessLink::RobotToEngine message;
  ProcessLink::ExternalAudioStatus& status = message.Set_externalAudioStatus();
  status.audioSent = sent;
  status.audioPlayed = played;
  status.audioState = static_cast<uint8_t>(state);
  LOG_DEBUG(kLogChannel, "sdkAudioComponent.SendAnimToEngine", "audioState %d audioSent %d audioPlayed %d",
            static_cast<int>(state), static_cast<int>(sent), static_cast<int>(played));
  Anim::AnimProcessMessages::SendAnimToEngine(message);
}

void SdkAudioComponent::HandleMessage(const ProcessLink::ExternalAudioPrepare& message) {
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.HandleMessage.ExternalAudioPrepare", "Sample rate %d, volume %d",
            static_cast<int>(message.audio_rate), static_cast<int>(message.audio_volume));
  // Only a failure is answered; a successful prepare sends no status.
  if (!PrepareAudioEngine(message)) {
    LOG_DEBUG(kLogChannel, "SdkAudioComponent.HandleMessage.ExternalAudioPrepare",
              "Unable to prepare audio engine for streaming");
    SendStatus(AudioState::PrepareFailed);
    ClearOperationData();
  }
}

// The stream members are set only after the plug-in has accepted the new instance, so the failing
// returns above leave them untouched. The volume is the exception: it is already applied when the
// rate is checked.
bool SdkAudioComponent::PrepareAudioEngine(const ProcessLink::ExternalAudioPrepare& message) {
  if (_audioPrepared) {
    LOG_ERROR("SdkAudioComponent::PrepareAudioEngine", "Already playing audio");
    return false;
  }
  // In floating point: integer division would turn every volume below 100 into 0.
  if (!SetPlayerVolume(static_cast<float>(message.audio_volume) / 100.0f)) {
    return false;
  }
  const uint16_t rate = message.audio_rate;
  if (!DREL_VERIFY(rate >= kMinAudioRate && rate <= kMaxAudioRate, "SdkAudioComponent.PrepareAudioEngine",
                   "Invalid audio rate %u", "msg.audio_rate >= 8000 && msg.audio_rate <= 16025",
                   static_cast<unsigned>(rate))) {
    return false;
  }
  auto instance = std::make_shared<AudioEngine::StreamingWaveDataInstance>();
  AudioEngine::PlugIns::StreamingWavePortalPlugIn* portal = StreamingPortal();
  // Playback that ran to its end leaves its data in the slot, so the slot is emptied before the
  // new instance goes in.
  if (portal != nullptr) portal->ClearAudioData(kStreamSlot);
  if (portal == nullptr || !portal->AddDataInstance(instance, kStreamSlot)) {
    LOG_ERROR("SdkAudioComponent.PrepareAudioEngine", "Failed to add data instance");
    return false;
  }
  _dataInstance = std::move(instance);
  _audioReceived = 0;
  _audioRate = rate;
  _audioPrepared = true;
  _eventPosted = false;
  // The component holds the only lasting reference. Resetting it disconnects callbacks of a stream
  // that is over.
  _completion = std::make_shared<std::function<void()>>([this] { OnAudioCompleted(); });
  return true;
}

// Both ends are allowed: a message volume of 100 gives 1.0 and passes, while 101 gives 1.01 and
// fails the prepare.
bool SdkAudioComponent::SetPlayerVolume(float level) {
  if (!DREL_VERIFY(level >= 0.0f && level <= 1.0f, "SdkAudioComponent.SetPlayerVolume",
                   "InvalidVolumeLevel should be between 0.0 and 1.0 inclusive", "level >= 0.0f && level <= 1.0f")) {
    return false;
  }
  if (_audioController == nullptr) return false;
  _audioController->SetParameter(AudioEngine::AudioEngineController::GetAudioIdFromString(kVolumeParameter), level,
                                 AudioEngine::kInvalidAudioGameObject, 0, AudioEngine::AudioCurveType::Linear);
  return true;
}

void SdkAudioComponent::HandleMessage(const ProcessLink::ExternalAudioChunk& message) {
  if (!_audioPrepared) {
    LOG_DEBUG(kLogChannel, "SdkAudioComponent.HandleMessage.ExternalAudioChunk", "Dropping chunks due to cancellation");
    return;
  }
  // Must come before AddAudioChunk, which copies as many bytes as the message states.
  if (message.audio_chunk_size > kMaxChunkBytes) {
    // The size is the engine's mistake, not the stream's: it stays open.
    LOG_ERROR("SdkAudioComponent.HandleMessage.ExternalAudioChunk", "Chunk size %u is above %u bytes; chunk refused",
              static_cast<unsigned>(message.audio_chunk_size), static_cast<unsigned>(kMaxChunkBytes));
    SendStatus(AudioState::ChunkRefused);
    return;
  }
  // AddAudioChunk has already sent the status that explains the failure, so only the teardown is
  // left.
  if (!AddAudioChunk(message)) {
    CleanupAudioEngine();
    return;
  }
  // The rate was checked at prepare, so it is never 0 here. At 16000 samples per second, six
  // chunks of 512 give 0.192 s and the seventh brings 0.224 s, which starts playback.
  const float received_s = static_cast<float>(_audioReceived) / static_cast<float>(_audioRate);
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.HandleMessage.ExternalAudioChunk", "Received (sec) %f",
            static_cast<double>(received_s));
  // _eventPosted keeps later chunks from posting the event again.
  if (received_s > kSecondsBeforePlayback && !_eventPosted) {
    LOG_DEBUG(kLogChannel, "SdkAudioComponent.HandleMessage.ExternalAudioChunk", "Starting playback");
    if (!PostAudioEvent()) {
      LOG_ERROR("SdkAudioComponent.HandleMessage.ExternalAudioChunk", "Unable to post audio event Audio Streaming");
      SendStatus(AudioState::PostFailed);
      CleanupAudioEngine();
    }
  }
}

// Reports progress, checks the backlog, then copies and appends. A false return means that a
// status has been sent and the caller must close the stream.
bool SdkAudioComponent::AddAudioChunk(const ProcessLink::ExternalAudioChunk& message) {
  AudioEngine::PlugIns::StreamingWavePortalPlugIn* portal = StreamingPortal();
  std::shared_ptr<AudioEngine::StreamingWaveDataInstance> instance =
      portal != nullptr ? portal->GetDataInstance(kStreamSlot) : nullptr;
  // Our own instance is set whenever _audioPrepared is true, so the fallback is not null.
  if (instance == nullptr) instance = _dataInstance;
  const uint32_t played = instance->GetNumberOfFramesPlayed();
  const uint32_t received = instance->GetNumberOfFramesReceived();
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.AddAudioChunk", "Played %u Received %u", played, received);
  // The counts do not include the chunk being handled.
  SendStatus(AudioState::ChunkReceived, received, played);
  // The backlog is also measured without the new chunk, so a stream exactly at the limit still
  // takes one more.
  if (received - played > kMaxSamplesWaiting) {
    LOG_ERROR("SdkAudioComponent.AddAudioChunk", "Buffer overflow %u played %u received", played, received);
    SendStatus(AudioState::BufferOverflow, received, played);
    return false;
  }
  // The division rounds down: trailing bytes that do not fill a sample are dropped.
  const size_t sampleCount = message.audio_chunk_size / sizeof(AudioEngine::AudioSample);
  std::vector<AudioEngine::AudioSample> samples(sampleCount);
  // An empty vector may have a null data pointer, which must not reach memcpy.
  if (sampleCount > 0) {
    std::memcpy(samples.data(), message.audio_chunk_data, sampleCount * sizeof(AudioEngine::AudioSample));
  }
  auto container = std::make_unique<AudioEngine::StandardWaveDataContainer>(_audioRate, 1, sampleCount);
  container->CopyWaveData(samples.data(), sampleCount);
  if (!instance->AppendStandardWaveData(std::move(container))) {
    LOG_ERROR("SdkAudioComponent.AddAudioChunk", "Failed to append audio data");
    // Unlike an oversized chunk, which has the same status, this failure closes the stream.
    SendStatus(AudioState::ChunkRefused);
    return false;
  }
  // One sample counts as one frame here, so the two can be added.
  _audioReceived = received + static_cast<uint32_t>(sampleCount);
  return true;
}

// Called at most once per stream with success: from the chunk handler when enough is buffered, or
// from the complete handler for a short stream.
bool SdkAudioComponent::PostAudioEvent() {
  auto callbackContext = std::make_unique<AudioEngine::AudioCallbackContext>();
  callbackContext->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
  // The callback may come after a cancel, or even after the next prepare. By then the old function
  // is gone and the lock fails, so an old event cannot reset a newer stream.
  std::weak_ptr<std::function<void()>> completion = _completion;
  callbackContext->callback = [completion](const AudioEngine::AudioCallbackContext*,
                                           const AudioEngine::AudioCallbackInfo& info) {
    // A stream that ran dry while the engine is still sending plays on once
    // more arrives: only the event's end completes it.
    if (info.callbackType == AudioEngine::AudioCallbackType::Error &&
        info.errorType == AudioEngine::AudioCallbackErrorType::Starvation) {
      return;
    }
    // Other errors end the stream just as completion does. The locked pointer keeps the function
    // alive while it runs, because OnAudioCompleted resets _completion from inside it.
    if (const std::shared_ptr<std::function<void()>> run = completion.lock()) (*run)();
  };
  const AudioEngine::AudioPlayingId playingId =
      _audioController != nullptr ? _audioController->PostAudioEvent(kPlayEvent, kGameObject, std::move(callbackContext))
                                  : AudioEngine::kInvalidAudioPlayingId;
  const AudioEngine::AudioEventId eventId = AudioEngine::AudioEngineController::GetAudioIdFromString(kPlayEvent);
  if (playingId == AudioEngine::kInvalidAudioPlayingId) {
    LOG_ERROR("SdkAudioComponent.PostAudioEvent", "Failed to post eventID %u", eventId);
    return false;
  }
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.PostAudioEvent", "Posted audio eventID %u playingID %d", eventId,
            static_cast<int>(playingId));
  // Set only on success, so a failed post is not followed by a stop event during cleanup.
  _eventPosted = true;
  return true;
}

// The state is cleared before the status goes out, so the component is ready for a new prepare
// when the receiver learns of the end.
void SdkAudioComponent::OnAudioCompleted() {
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.OnAudioCompleted", "AudioStreaming completion callback received");
  ClearOperationData();
  SendStatus(AudioState::PlaybackCompleted);
}

void SdkAudioComponent::HandleMessage(const ProcessLink::ExternalAudioComplete&) {
  if (!DREL_VERIFY(_audioPrepared, "SdkAudioComponent.HandleMessage.ExternalAudioComplete", "%s",
                   "_audioPrepared", "Audio stream complete message received without start")) {
    return;
  }
  // Marks the end of the data but not of the stream: _audioPrepared stays true until the callback
  // reports that playback is over.
  _dataInstance->DoneProducingData();
  // A stream shorter than the playback threshold has not started yet: start
  // it now, or it never plays and its stream stays open for good.
  if (!_eventPosted && !PostAudioEvent()) {
    LOG_ERROR("SdkAudioComponent.HandleMessage.ExternalAudioComplete", "Unable to post audio event Audio Streaming");
    SendStatus(AudioState::PostFailed);
    CleanupAudioEngine();
  }
}

void SdkAudioComponent::HandleMessage(const ProcessLink::ExternalAudioCancel&) {
  if (!DREL_VERIFY(_audioPrepared, "SdkAudioComponent.HandleMessage.ExternalAudioCancel", "%s", "_audioPrepared",
                   "Audio stream cancel message received without start")) {
    return;
  }
  // Cleanup drops _completion, so a cancelled stream reports Cancelled and not PlaybackCompleted
  // as well.
  CleanupAudioEngine();
  SendStatus(AudioState::Cancelled);
}

// The order matters: StopActiveAudio reads _eventPosted, which ClearOperationData sets to false.
void SdkAudioComponent::CleanupAudioEngine() {
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.CleanupAudioEngine", "Clean up Audio Engine");
  StopActiveAudio();
  ClearActiveAudio();
  ClearOperationData();
}

// Nothing is posted for a stream cancelled while still buffering.
void SdkAudioComponent::StopActiveAudio() {
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.StopActiveAudio", "Stop active Sdk audio");
  if (_audioController != nullptr && _eventPosted) {
    _audioController->PostAudioEvent(kStopEvent, kGameObject);
  }
}

void SdkAudioComponent::ClearActiveAudio() {
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.ClearActiveAudio", "Clear active Sdk audio");
  if (AudioEngine::PlugIns::StreamingWavePortalPlugIn* portal = StreamingPortal()) {
    portal->ClearAudioData(kStreamSlot);
  }
}

// Also runs when no stream was opened, as after a failed prepare, hence the null check. The
// instance is marked as finished before our reference goes, so another holder does not expect more
// data. Rate and received count are left alone because the next prepare sets them.
void SdkAudioComponent::ClearOperationData() {
  LOG_DEBUG(kLogChannel, "SdkAudioComponent.ClearOperationData", "Clear Sdk Audio");
  if (_dataInstance != nullptr) _dataInstance->DoneProducingData();
  _dataInstance.reset();
  _audioPrepared = false;
  _eventPosted = false;
  _completion.reset();
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
