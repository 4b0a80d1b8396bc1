/*
 * Turns prepared text into streamed audio in jobs on a dispatch queue, plays it through one slot
 * of the audio engine and reports each stage to the engine. A prepare message registers an
 * utterance and queues a job. The job appends chunks to shared wave data and pushes events, which
 * Update drains on the main loop and turns into messages and playback. Utterances live in a map
 * under a mutex, and a serial number tells a stale job from a newer one that reuses its id.
 * Loading the slot must come before posting the speech event, because loading also sets the active
 * id that completions are matched against.
 */
#include "animProcess/textToSpeech/textToSpeechComponent.h"

#include <fcntl.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/textToSpeech/textToSpeechProvider.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/string/stringUtils.h"
#include "platform/soundstage/pluginInterface.h"
#include "platform/soundstage/waveData.h"
#include "voro/audioIds.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

// Frames that must have arrived before a running job reports Playable. At 16000 Hz, 8192 frames
// would be 512 ms of audio in hand. An utterance that ends below this becomes playable when its
// job is done.
CONSOLE_VAR_RANGED(uint32_t, kMinPlayableFrames, "TextToSpeech", 8192, 0, 65536);
CONSOLE_VAR(bool, kWriteTTSFile, "TextToSpeech", false);

constexpr const char* kChannel = "TextToSpeech";
constexpr const char* kQueueName = "TtSpeechComponent";
constexpr auto kQueuePriority = static_cast<Util::Dispatch::QueuePriority>(2);
// The doubled backslashes are C++ escapes, so the provider receives nine characters: a blank, then
// \pau=10\.
constexpr const char* kPauseTag = " \\pau=10\\";
constexpr const char* kDumpFile = "cache/tts.pcm";
// All utterances share this one slot, so loading one replaces whatever was there.
constexpr uint8_t kSpeechSlot = 0;
// 250 ms for each character, used for a rough duration while the full length is still unknown.
constexpr float kEstimatedMsPerCharacter = 1000.0f * 0.25f;

constexpr auto kSpeechEvent = AudioMetaData::GameEvent::GenericEvent::Play__Robot_Qnr__External_Voice_Text;
// The style switch, the speech event and the stop all address this one object and have to agree on
// it.
constexpr auto kSpeechGameObject = AudioMetaData::GameObjectType::TextToSpeech;
constexpr auto kStyleSwitchGroup = AudioMetaData::SwitchState::SwitchGroupType::Robot_Qnr_External_Processing;

// Keeps a null name from reaching a %s in the log calls, which would be undefined behaviour.
const char* NameOr(const char* name) { return name != nullptr ? name : "?"; }

const char* StyleName(uint32_t style) {
  return NameOr(AudioMetaData::SwitchState::EnumToString(
      static_cast<AudioMetaData::SwitchState::Robot_Qnr_External_Processing>(style)));
}

// Null when the controller, its plugin interface or the plug-in is absent, so callers test the
// result once instead of each link.
AudioEngine::PlugIns::StreamingWavePortalPlugIn* StreamingWavePortal(Audio::MoxetAudioController* controller) {
  AudioEngine::PlugIns::PluginInterface* plugins = controller != nullptr ? controller->GetPluginInterface() : nullptr;
  return plugins != nullptr ? plugins->GetStreamingWavePortalPlugIn() : nullptr;
}

// The developer's dump of every synthesised chunk, one utterance per file.
class SampleDump {
 public:
  // Covers the early returns of RunSynthesis, where a cancelled or failed job leaves without
  // calling Close.
  ~SampleDump() { Close(); }
  void Write(const std::vector<int16_t>& samples) {
    // Opened at the first chunk, so no file is touched while dumping is off. After a failed open
    // the descriptor stays negative and the next chunk tries again.
    if (_fd < 0) {
      const std::string path = Util::AppDataPath(kDumpFile);
      Util::FileUtils::CreateDirectory(path, true, true);
      // Truncating makes each utterance replace the dump of the one before it.
      _fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (_fd < 0) {
        LOG_WARNING("TextToSpeechComponent.AppendAudioData", "Unable to open %s", path.c_str());
        return;
      }
      fchmod(_fd, 0600);  // an earlier file may have had another mode
    }
    // The file holds raw 16-bit samples in the machine's byte order with no header. A short write
    // is logged and not retried, so the dump can never fail the speech.
    const size_t bytes = samples.size() * sizeof(int16_t);
    if (write(_fd, samples.data(), bytes) != static_cast<ssize_t>(bytes)) {
      LOG_WARNING("TextToSpeechComponent.AppendAudioData", "Short write of the sample dump");
    }
  }
  // Resetting the descriptor makes a second call harmless: the job closes at the end of the data
  // and the destructor closes again.
  void Close() {
    if (_fd >= 0) close(_fd);
    _fd = -1;
  }

 private:
  int _fd = -1;
};

}  // namespace

// What is known of one id, from CreateSpeech until it is cleared. After insertion only state and
// sampleRate change; the job writes them and the main loop reads them, both under _utteranceMutex.
// The other fields stay as they were set.
struct TextToSpeechComponent::Utterance {
  TextToSpeechTriggerMode triggerMode = TextToSpeechTriggerMode::Invalid;
  TextToSpeechState state = TextToSpeechState::Preparing;
  uint32_t style = static_cast<uint32_t>(AudioMetaData::SwitchState::Robot_Qnr_External_Processing::Unprocessed);
  std::shared_ptr<AudioEngine::StreamingWaveDataInstance> waveData;
  uint32_t sampleRate = 0;  // of the samples so far; 0 before the first
  uint32_t serial = 0;      // tells apart two utterances of one id
};

// Called from the synthesis queue and from audio engine callbacks, while Update pops on the main
// loop, hence the lock.
void TextToSpeechComponent::EventQueue::Push(const Event& event) {
  std::lock_guard<std::mutex> lock(mutex);
  events.push_back(event);
}

// Leaves the queue unset, which makes CreateSpeech return 1 and SetLocale do nothing. The other
// constructor delegates here, so _events exists in either case.
TextToSpeechComponent::TextToSpeechComponent() : _events(std::make_shared<EventQueue>()) {}

TextToSpeechComponent::TextToSpeechComponent(AnimContext* context) : TextToSpeechComponent() {
  _audioController = context != nullptr ? context->GetAudioController() : nullptr;
  _queue = Util::Dispatch::Create(kQueueName, kQueuePriority);
  // Without a context the queue still exists and jobs still run; if the provider then returns an
  // error, it reaches the engine as Invalid like any other synthesis failure.
  if (context == nullptr) {
    _provider = std::make_unique<TextToSpeechProvider>(nullptr, nullptr, nullptr, Json::Value());
    return;
  }
  // The synthesis draws its speeds on the queue's thread: it gets a
  // generator of its own, seeded from the process's.
  _random.SetSeed(static_cast<uint32_t>(context->GetRandom()->RandIntInRange(1, std::numeric_limits<int>::max())));
  // The provider is handed the address of this local, which is valid only until the constructor
  // returns.
  const std::string locale = context->GetLocale().ToString();
  const RobotDataLoader* loader = context->GetDataLoader();
  // Without a loader the provider starts from an empty configuration.
  _provider = std::make_unique<TextToSpeechProvider>(context->GetDataPlatform(), &locale, &_random,
                                                     loader != nullptr ? loader->GetTextToSpeechConfig() : Json::Value());
}

TextToSpeechComponent::~TextToSpeechComponent() {
  // A job in progress ends at its next chunk once its utterance is gone, so
  // the queue drains at once.
  {
    // Jobs look up their utterance under this same lock, so each finds it either whole or gone.
    std::lock_guard<std::mutex> lock(_utteranceMutex);
    _utterances.clear();
  }
  // Jobs capture this and call _provider, so the queue has to be stopped before the provider is
  // destroyed.
  if (_queue) {
    Util::Dispatch::Stop(_queue);
    _queue.reset();
  }
  _provider.reset();
}

// For example, " Hello! " becomes "Hello \pau=10\!", and "Hello" gets a full stop: "Hello
// \pau=10\.". Only the last mark moves, so "Wait..." becomes "Wait.. \pau=10\.". Empty or blank
// text yields just the pause and a full stop.
std::string TextToSpeechComponent::PrepareText(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // The npos test is needed because substr would throw when the text is empty or all blanks. For "
  // Hi " first is 2 and the last non-blank is 3, giving length 2. Tabs and line breaks are not
  // trimmed.
  std::string trimmed = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  char finalMark = '.';
  if (!trimmed.empty() && (trimmed.back() == '!' || trimmed.back() == '.' || trimmed.back() == '?')) {
    finalMark = trimmed.back();
    trimmed.pop_back();
  }
  return trimmed + kPauseTag + finalMark;
}

// Success here means only that a job was queued; the later states arrive through Update.
void TextToSpeechComponent::HandleMessage(const ProcessLink::TextToSpeechPrepare& message) {
  const uint8_t ttsID = message.ttsID;
  const std::string text(message.GetText());
  float durationScalar = message.durationScalar;
  // A NaN or infinity would otherwise spread into the synthesis speed and the estimated duration.
  // Finite values pass unchanged.
  if (!std::isfinite(durationScalar)) {
    LOG_WARNING("TextToSpeechComponent.TextToSpeechPrepare.DurationScalar",
                "ttsID %d durationScalar %f is not a number, using 1.0", ttsID, static_cast<double>(durationScalar));
    durationScalar = 1.0f;
  }
  LOG_DEBUG(kChannel, "TextToSpeechComponent.TextToSpeechPrepare",
            "ttsID %d triggerMode %s style %s durationScalar %f text %s", ttsID,
            NameOr(EnumToString(message.triggerMode)), StyleName(message.style), static_cast<double>(durationScalar),
            Util::EscapeControlCharacters(text).c_str());
  // On failure no job exists to push an event, so the engine gets its answer here. That includes
  // an id already in use, whose earlier utterance carries on.
  const int result = CreateSpeech(ttsID, message.triggerMode, text, message.style, durationScalar);
  if (result != 0) {
    LOG_ERROR("TextToSpeechComponent.TextToSpeechPrepare", "Unable to create ttsID %d (result %d)", ttsID, result);
    SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
  }
}

// Registers the utterance before queueing its job, because the job treats a missing entry as a
// cancellation.
int TextToSpeechComponent::CreateSpeech(uint8_t ttsID, TextToSpeechTriggerMode triggerMode, const std::string& text,
                                        uint32_t style, float durationScalar) {
  LOG_INFO(kChannel, "TextToSpeechComponent.CreateSpeech", "ttsID %d triggerMode %s text '%s' style '%s' durationScalar %.2f",
           ttsID, NameOr(EnumToString(triggerMode)), Util::EscapeControlCharacters(text).c_str(), StyleName(style),
           static_cast<double>(durationScalar));
  if (!_queue) return 1;
  const std::string prepared = PrepareText(text);
  // The counter wraps from 4294967295 to 0 and is then stepped on to 1.
  if (++_lastSerial == 0) ++_lastSerial;  // 0 is no job's
  const uint32_t serial = _lastSerial;
  // Owned jointly by the utterance and the job, so the job can go on appending to it after a
  // cancel has erased the utterance.
  auto waveData = std::make_shared<AudioEngine::StreamingWaveDataInstance>();
  {
    std::lock_guard<std::mutex> lock(_utteranceMutex);
    // The test and the insertion below share one lock, so an id is never entered twice and a live
    // utterance is never overwritten.
    if (_utterances.count(ttsID) != 0) {
      LOG_ERROR("TextToSpeechComponent.CreateSpeech", "ttsID %d already in cache", ttsID);
      return 1;
    }
    auto utterance = std::make_shared<Utterance>();
    utterance->triggerMode = triggerMode;
    utterance->state = TextToSpeechState::Preparing;
    utterance->style = style;
    utterance->waveData = waveData;
    utterance->serial = serial;
    _utterances.emplace(ttsID, std::move(utterance));
  }
  // Text and numbers are captured by value because the caller's copies may be gone when the job
  // starts. The raw this relies on the destructor stopping the queue.
  Util::Dispatch::Async(
      _queue,
      [this, ttsID, serial, prepared, durationScalar, waveData] {
        RunSynthesis(ttsID, serial, prepared, durationScalar, waveData);
      },
      "TextToSpeechComponent.CreateSpeech");
  return 0;
}

// Runs on the synthesis queue. For each chunk it appends the audio, checks that the utterance is
// still wanted, then announces progress. It pushes events instead of calling SendState, which
// belongs to the main loop.
void TextToSpeechComponent::RunSynthesis(uint8_t ttsID, uint32_t serial, const std::string& text, float durationScalar,
                                         const std::shared_ptr<AudioEngine::StreamingWaveDataInstance>& waveData) {
  TextToSpeechProviderData data;
  bool done = false;
  bool playable = false;
  SampleDump dump;
  // Starts the text and fetches the first chunk; GetNextAudioData continues from there. Jobs share
  // one provider and run one at a time on the queue.
  int result = _provider->GetFirstAudioData(text, durationScalar, data, done);
  if (result != kTtsOk) {
    LOG_ERROR("TextToSpeechComponent.GetFirstAudioData", "Unable to get first audio data (error %d)", result);
    LOG_ERROR("TextToSpeechComponent.CreateSpeech", "Unable to create speech for ttsID %d", ttsID);
    // The utterance stays in the map until HandleEvent sends this state and clears it.
    _events->Push({ttsID, TextToSpeechState::Invalid, 0.0f, false, serial});
    return;
  }
  for (;;) {
    // AppendAudioData
    if (kWriteTTSFile && !data.samples.empty()) dump.Write(data.samples);
    // A call may bring no samples and still set done, so an empty chunk skips the append but not
    // the steps after it.
    if (!data.samples.empty()) {
      auto container = std::make_unique<AudioEngine::StandardWaveDataContainer>(data.sampleRate, data.numChannels,
                                                                               data.samples.size());
      if (!container->CopyWaveData(data.samples.data(), data.samples.size())) {
        LOG_ERROR("StandardWaveDataContainer.CopyWaveData.Short.InvalidSampleCount", "VERIFY(%s)",
                  "sampleCount <= bufferSize");
      }
      // Appended before any event is pushed, so the frames an event speaks of are already in the
      // stream when the main loop reacts. It also happens outside the lock, so the main loop need
      // not wait for the copy.
      waveData->AppendStandardWaveData(std::move(container));
    }
    if (done) {
      LOG_DEBUG(kChannel, "TextToSpeechComponent.AppendAudioData", "Done producing data");
      // Ends the stream before Prepared is announced.
      waveData->DoneProducingData();
      dump.Close();
    }

    {
      std::lock_guard<std::mutex> lock(_utteranceMutex);
      const auto found = _utterances.find(ttsID);
      // Cancellation is noticed here, once per chunk. If id 5 was cancelled with serial 7 and
      // prepared again with serial 8, the old job finds 8 and stops. It pushes nothing, since
      // whoever removed the utterance has already answered for it.
      if (found == _utterances.end() || found->second->serial != serial) {
        LOG_DEBUG(kChannel, "TextToSpeechComponent.CreateSpeech", "TTSID %d has been cancelled", ttsID);
        return;
      }
      Utterance& utterance = *found->second;
      // The rate of the latest chunk that held samples; an empty final chunk leaves it alone.
      if (!data.samples.empty()) utterance.sampleRate = data.sampleRate;
      // Passed at most once per job. The state changes before the event goes out because
      // PrepareAudioEngine refuses an utterance that is still Preparing.
      if (!playable && waveData->GetNumberOfFramesReceived() >= kMinPlayableFrames) {
        LOG_INFO(kChannel, "TextToSpeechComponent.CreateSpeech", "TTSID %d audio is ready to play", ttsID);
        utterance.state = TextToSpeechState::Playable;
        playable = true;
        // The total length is unknown here, so it is estimated from the prepared text, pause tag
        // included. "Hi." is prepared as 12 characters, so a scalar of 1.0 gives 12 * 250 = 3000
        // ms.
        _events->Push({ttsID, TextToSpeechState::Playable,
                       durationScalar * static_cast<float>(text.size()) * kEstimatedMsPerCharacter, false, serial});
      }
      if (done) {
        // Now measured, not estimated: 24000 frames at 16000 Hz give 1500 ms. The rate is 0 when
        // no samples came at all, and the test avoids dividing by it.
        const float duration_ms = utterance.sampleRate == 0 ? 0.0f
                                                            : static_cast<float>(waveData->GetNumberOfFramesReceived()) /
                                                                  static_cast<float>(utterance.sampleRate) * 1000.0f;
        // A short utterance, say 5000 frames against a threshold of 8192, gets here without having
        // been announced. It sends Playable first, so the engine sees the same order of states as
        // for a long one.
        if (!playable) {
          LOG_INFO(kChannel, "TextToSpeechComponent.CreateSpeech", "TTSID %d audio is ready to play", ttsID);
          utterance.state = TextToSpeechState::Playable;
          _events->Push({ttsID, TextToSpeechState::Playable, duration_ms, false, serial});
        }
        LOG_INFO(kChannel, "TextToSpeechComponent.CreateSpeech", "TTSID %d audio is complete", ttsID);
        utterance.state = TextToSpeechState::Prepared;
        _events->Push({ttsID, TextToSpeechState::Prepared, duration_ms, false, serial});
        return;
      }
    }

    // Called after the lock is released; holding it during synthesis would stall the main loop.
    result = _provider->GetNextAudioData(data, done);
    if (result != kTtsOk) {
      LOG_ERROR("TextToSpeechComponent.GetNextAudioData", "Unable to get next audio data (error %d)", result);
      LOG_ERROR("TextToSpeechComponent.CreateSpeech", "Unable to create speech for ttsID %d", ttsID);
      // This can follow a Playable event, when the failure comes after enough audio had arrived.
      // The main loop then clears the utterance.
      _events->Push({ttsID, TextToSpeechState::Invalid, 0.0f, false, serial});
      return;
    }
  }
}

// Handles events in the order they were pushed until none is left, including those that arrive
// meanwhile.
void TextToSpeechComponent::Update() {
  for (;;) {
    Event event;
    {
      // Held only for the pop. HandleEvent may lead the audio engine to push an event, and locking
      // this non-recursive mutex twice on one thread would deadlock.
      std::lock_guard<std::mutex> lock(_events->mutex);
      if (_events->events.empty()) break;
      event = _events->events.front();
      _events->events.pop_front();
    }
    LOG_DEBUG(kChannel, "TextToSpeechComponent.Update", "Event ttsID %d state %hhu duration %f", event.ttsID,
              static_cast<uint8_t>(event.state), static_cast<double>(event.duration_ms));
    HandleEvent(event);
  }
}

// Events come from two sources and are matched differently: those of the audio engine by the
// active id, those of synthesis jobs by serial.
void TextToSpeechComponent::HandleEvent(const Event& event) {
  const uint8_t ttsID = event.ttsID;
  if (event.fromAudioEngine) {
    // OnUtteranceCompleted. An utterance that was cancelled or replaced in
    // the speech slot has been answered already.
    if (ttsID != _activeTTSID) {
      LOG_DEBUG(kChannel, "TextToSpeechComponent.OnUtteranceCompleted", "ttsID %hhu is no longer active", ttsID);
      return;
    }
    _activeTTSID = 0;
    LOG_DEBUG(kChannel, "TextToSpeechComponent.OnUtteranceCompleted", "Completion callback received for ttsID %hhu",
              ttsID);
    // Finished or Invalid, as the callback chose. The record is dropped afterwards, which frees
    // the id for a new prepare.
    SendState(ttsID, event.state, 0.0f);
    ClearOperationData(ttsID);
    return;
  }
  // An id that is absent altogether passes this test; the Playable and Prepared cases below check
  // for that themselves.
  if (IsAnotherUtterance(ttsID, event.serial)) {
    // The job's utterance was cancelled and its id taken again since.
    LOG_DEBUG(kChannel, "TextToSpeechComponent.Update", "ttsID %d has been cancelled", ttsID);
    return;
  }
  switch (event.state) {
    case TextToSpeechState::Invalid:
      SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
      ClearOperationData(ttsID);
      break;
    case TextToSpeechState::Preparing:
    case TextToSpeechState::Prepared:
      if (HasUtterance(ttsID)) {
        SendState(ttsID, event.state, event.duration_ms);
      } else {
        LOG_DEBUG(kChannel, "TextToSpeechComponent.Update", "ttsID %d has been cancelled", ttsID);
      }
      break;
    case TextToSpeechState::Playable:
      OnStatePlayable(event);
      break;
    default:
      LOG_ERROR("TextToSpeechComponent.Update.UnexpectedState", "Event ttsID %d unexpected state %hhu", ttsID,
                static_cast<uint8_t>(event.state));
      break;
  }
}

// Announces Playable in every trigger mode and then starts Immediate speech itself. The other
// modes wait for the engine's play message.
void TextToSpeechComponent::OnStatePlayable(const Event& event) {
  const uint8_t ttsID = event.ttsID;
  TextToSpeechTriggerMode triggerMode;
  {
    std::lock_guard<std::mutex> lock(_utteranceMutex);
    const auto found = _utterances.find(ttsID);
    if (found == _utterances.end()) {
      LOG_DEBUG(kChannel, "TextToSpeechComponent.OnStatePlayable", "ttsID %d has been cancelled", ttsID);
      return;
    }
    // Copied out so that the lock can be dropped, since PrepareAudioEngine takes the same mutex.
    triggerMode = found->second->triggerMode;
  }
  SendState(ttsID, TextToSpeechState::Playable, event.duration_ms);
  if (triggerMode != TextToSpeechTriggerMode::Immediate) return;
  float duration_ms = 0.0f;
  // A failed prepare has neither loaded the slot nor set the active id, so clearing the record is
  // enough. Once it has succeeded, a failure needs CleanupAudioEngine to release the slot too.
  if (!PrepareAudioEngine(ttsID, duration_ms)) {
    LOG_ERROR("TextToSpeechComponent.OnStatePlayable", "Unable to prepare audio for ttsID %d", ttsID);
    SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
    ClearOperationData(ttsID);
    return;
  }
  if (!PostAudioEvent(ttsID)) {
    LOG_ERROR("TextToSpeechComponent.OnStatePlayable", "Unable to post audio event for ttsID %d", ttsID);
    SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
    CleanupAudioEngine(ttsID);
    return;
  }
  // The duration counts the frames received so far, and synthesis may still be adding more.
  LOG_INFO(kChannel, "TextToSpeech.OnStatePlayable", "ttsID %d will play for at least %.2f ms", ttsID,
           static_cast<double>(duration_ms));
  SendState(ttsID, TextToSpeechState::Playing, duration_ms);
}

// Starts Manual speech, or loads the slot for a Keyframe animation to trigger.
void TextToSpeechComponent::HandleMessage(const ProcessLink::TextToSpeechPlay& message) {
  const uint8_t ttsID = message.ttsID;
  LOG_DEBUG(kChannel, "TextToSpeechComponent.TextToSpeechPlay", "ttsID %d", ttsID);
  TextToSpeechTriggerMode triggerMode = TextToSpeechTriggerMode::Invalid;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(_utteranceMutex);
    const auto utterance = _utterances.find(ttsID);
    if (utterance != _utterances.end()) {
      found = true;
      triggerMode = utterance->second->triggerMode;
    }
  }
  if (!found) {
    LOG_ERROR("TextToSpeechComponent.TextToSpeechPlay", "ttsID %d not found", ttsID);
    SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
    return;
  }
  // Immediate speech is started by OnStatePlayable and is not accepted here. A refused utterance
  // is also dropped.
  if (triggerMode != TextToSpeechTriggerMode::Manual && triggerMode != TextToSpeechTriggerMode::Keyframe) {
    LOG_ERROR("TextToSpeechComponent.TextToSpeechPlay", "ttsID %d has unplayable trigger mode %s", ttsID,
              NameOr(EnumToString(triggerMode)));
    SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
    ClearOperationData(ttsID);
    return;
  }
  float duration_ms = 0.0f;
  // This also fails while the utterance is still Preparing, and the failure drops it, so the
  // engine has to wait for Playable before sending the play message.
  if (!PrepareAudioEngine(ttsID, duration_ms)) {
    LOG_ERROR("TextToSpeechComponent.TextToSpeechDeliver", "Unable to prepare audio engine for ttsID %d", ttsID);
    SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
    ClearOperationData(ttsID);
    return;
  }
  LOG_INFO(kChannel, "TextToSpeechComponent.TextToSpeechPlay", "ttsID %d will play for %.2f ms", ttsID,
           static_cast<double>(duration_ms));
  // For Keyframe the active id stays set with nothing posted, so that GetActiveTTSID can tell the
  // animation's audio client which utterance it carries.
  if (triggerMode == TextToSpeechTriggerMode::Manual) {
    if (!PostAudioEvent(ttsID)) {
      LOG_ERROR("TextToSpeechComponent.TextToSpeechPlay", "Unable to post audio event for ttsID %d", ttsID);
      SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
      CleanupAudioEngine(ttsID);
      return;
    }
    SendState(ttsID, TextToSpeechState::Playing, duration_ms);
  }
  // Keyframe: the animation's audio keyframe posts the speech event; the
  // animation audio client reports back.
}

// Answers Invalid even for an unknown id. A job still running stops at its next chunk, and its
// Playable or Prepared events still in the queue are dropped.
void TextToSpeechComponent::HandleMessage(const ProcessLink::TextToSpeechCancel& message) {
  const uint8_t ttsID = message.ttsID;
  LOG_DEBUG(kChannel, "TextToSpeechComponent.HandleMessage.TextToSpeechCancel", "ttsID %d", ttsID);
  CleanupAudioEngine(ttsID);
  SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
}

// Loads the utterance into the speech slot and makes it the active one. It accepts Playable and
// Prepared, so playback can begin while synthesis continues. duration_ms is written only once all
// checks have passed.
bool TextToSpeechComponent::PrepareAudioEngine(uint8_t ttsID, float& duration_ms) {
  std::shared_ptr<Utterance> utterance;
  {
    std::lock_guard<std::mutex> lock(_utteranceMutex);
    const auto found = _utterances.find(ttsID);
    if (found != _utterances.end()) utterance = found->second;
  }
  if (!utterance) {
    LOG_ERROR("TextToSpeechComponent.PrepareAudioEngine", "ttsID %u not found", ttsID);
    return false;
  }
  TextToSpeechState state;
  uint32_t sampleRate;
  {
    // The job may be writing these two fields at this moment, so they are copied under the lock
    // and the copies are used from here on.
    std::lock_guard<std::mutex> lock(_utteranceMutex);
    state = utterance->state;
    sampleRate = utterance->sampleRate;
  }
  if (state == TextToSpeechState::Invalid) {
    LOG_WARNING("TextToSpeechComponent.PrepareAudioEngine.NoAudio", "ttsID %d audio not found", ttsID);
    return false;
  }
  if (state == TextToSpeechState::Preparing) {
    LOG_WARNING("TextToSpeechComponent.PrepareAudioEngine.AudioPreparing", "ttsID %d audio not ready", ttsID);
    return false;
  }
  if (!utterance->waveData) {
    LOG_ERROR("TextToSpeechComponent.PrepareAudioEngine.InvalidWaveData", "ttsID %d has no audio data", ttsID);
    return false;
  }
  AudioEngine::PlugIns::StreamingWavePortalPlugIn* portal = StreamingWavePortal(_audioController);
  if (portal == nullptr) {
    LOG_ERROR("TextToSpeechComponent.PrepareAudioEngine.NoAudioEngine", "ttsID %d has no audio engine to play in",
              ttsID);
    return false;
  }
  duration_ms = sampleRate == 0 ? 0.0f
                                : static_cast<float>(utterance->waveData->GetNumberOfFramesReceived()) /
                                      static_cast<float>(sampleRate) * 1000.0f;
  // Cleared first so that nothing left from an earlier utterance is heard before this one.
  portal->ClearAudioData(kSpeechSlot);
  portal->AddDataInstance(utterance->waveData, kSpeechSlot);
  _audioController->SetSwitchState(static_cast<AudioEngine::AudioSwitchGroupId>(kStyleSwitchGroup), utterance->style,
                                   static_cast<AudioEngine::AudioGameObject>(kSpeechGameObject));
  // Set last, after every failure exit. If another utterance was active, its late completion no
  // longer matches and is ignored.
  _activeTTSID = ttsID;
  return true;
}

// Plays what PrepareAudioEngine has loaded. True means the event was accepted; its end arrives
// later as an event for Update.
bool TextToSpeechComponent::PostAudioEvent(uint8_t ttsID) {
  const auto eventId = static_cast<AudioEngine::AudioEventId>(kSpeechEvent);
  auto context = std::make_unique<AudioEngine::AudioCallbackContext>();
  context->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
  // The engine may deliver this on any thread and after the component is
  // gone: it only queues the end for Update, if there is one to queue for.
  context->callback = [events = std::weak_ptr<EventQueue>(_events), ttsID](const AudioEngine::AudioCallbackContext*,
                                                                          const AudioEngine::AudioCallbackInfo& info) {
    const bool complete = info.callbackType == AudioEngine::AudioCallbackType::Complete;
    // Other callback types say nothing about the end of the speech and are dropped.
    if (!complete && info.callbackType != AudioEngine::AudioCallbackType::Error) return;
    if (std::shared_ptr<EventQueue> queue = events.lock()) {
      // Serial is left at 0, because HandleEvent matches these events by the active id.
      queue->Push({ttsID, complete ? TextToSpeechState::Finished : TextToSpeechState::Invalid, 0.0f, true});
    }
  };
  // Without a controller the result is the invalid id, so both failures share the exit below.
  const AudioEngine::AudioPlayingId playingId =
      _audioController != nullptr
          ? _audioController->PostAudioEvent(eventId, static_cast<AudioEngine::AudioGameObject>(kSpeechGameObject),
                                             std::move(context))
          : AudioEngine::kInvalidAudioPlayingId;
  if (playingId == AudioEngine::kInvalidAudioPlayingId) {
    LOG_ERROR("TextToSpeechComponent.PostAudioEvent", "Failed to post eventID %u for ttsID %d", eventId, ttsID);
    return false;
  }
  LOG_DEBUG(kChannel, "TextToSpeechComponent.PostAudioEvent", "eventID %u ttsID %d playingID %d", eventId, ttsID,
            static_cast<int>(playingId));
  return true;
}

// For the active utterance this stops the sound and empties the slot. For any other it only drops
// the record, so cancelling a waiting utterance does not disturb the one being spoken.
void TextToSpeechComponent::CleanupAudioEngine(uint8_t ttsID) {
  LOG_INFO(kChannel, "TextToSpeechComponent.CleanupAudioEngine", "Clean up ttsID %d", ttsID);
  if (ttsID == _activeTTSID) {
    // The speech event's completion that the stop brings is then no longer
    // this utterance's.
    _activeTTSID = 0;
    // Playback is stopped before its data is taken out of the slot.
    if (_audioController != nullptr) {
      LOG_DEBUG(kChannel, "TextToSpeechComponent.CleanupAudioEngine", "Stop active TTS");
      _audioController->StopAllAudioEvents(static_cast<AudioEngine::AudioGameObject>(kSpeechGameObject));
    }
    if (AudioEngine::PlugIns::StreamingWavePortalPlugIn* portal = StreamingWavePortal(_audioController)) {
      LOG_DEBUG(kChannel, "TextToSpeechComponent.CleanupAudioEngine", "Clear active TTS");
      portal->ClearAudioData(kSpeechSlot);
    }
  }
  // 0 stands for no utterance, so there is no record to drop.
  if (ttsID != 0) ClearOperationData(ttsID);
}

// Forgets an utterance and so frees its id. An unknown id is ignored, so callers need not check
// first.
void TextToSpeechComponent::ClearOperationData(uint8_t ttsID) {
  LOG_INFO(kChannel, "TextToSpeechComponent.ClearOperationData", "Clear ttsID %u", ttsID);
  std::lock_guard<std::mutex> lock(_utteranceMutex);
  const auto found = _utterances.find(ttsID);
  if (found == _utterances.end()) return;
  const auto& waveData = found->second->waveData;
  // Other holders of the stream may outlive the record, so they are told that no more data is
  // coming.
  if (waveData && waveData->IsProducingData()) waveData->DoneProducingData();
  // Kept last because waveData above is a reference into the entry being erased.
  _utterances.erase(found);
}

// False for an absent id as well, so a false result does not prove that the job's own utterance
// still exists.
bool TextToSpeechComponent::IsAnotherUtterance(uint8_t ttsID, uint32_t serial) {
  std::lock_guard<std::mutex> lock(_utteranceMutex);
  const auto found = _utterances.find(ttsID);
  return found != _utterances.end() && found->second->serial != serial;
}

bool TextToSpeechComponent::HasUtterance(uint8_t ttsID) {
  std::lock_guard<std::mutex> lock(_utteranceMutex);
  return _utterances.count(ttsID) != 0;
}

// Counts the frames received so far, so the value grows while synthesis runs. It is 0 for an
// unknown id or before the first samples.
float TextToSpeechComponent::WaveDuration_ms(uint8_t ttsID) {
  std::lock_guard<std::mutex> lock(_utteranceMutex);
  const auto found = _utterances.find(ttsID);
  if (found == _utterances.end() || !found->second->waveData || found->second->sampleRate == 0) return 0.0f;
  return static_cast<float>(found->second->waveData->GetNumberOfFramesReceived()) /
         static_cast<float>(found->second->sampleRate) * 1000.0f;
}

uint8_t TextToSpeechComponent::GetActiveTTSID() const { return _activeTTSID; }

// Sends the Playing state for speech posted by an animation; Immediate and Manual speech send it
// right after posting.
void TextToSpeechComponent::OnAudioPlaying(uint8_t ttsID) {
  if (!HasUtterance(ttsID)) {
    LOG_ERROR("TextToSpeechComponent.OnAudioPlaying", "ttsID %d not found", ttsID);
    return;
  }
  LOG_INFO(kChannel, "TextToSpeechComponent.OnAudioPlaying", "Now playing ttsID %d", ttsID);
  SendState(ttsID, TextToSpeechState::Playing, WaveDuration_ms(ttsID));
}

void TextToSpeechComponent::OnAudioComplete(uint8_t ttsID) {
  if (!HasUtterance(ttsID)) {
    LOG_ERROR("TextToSpeechComponent.OnAudioComplete", "ttsID %d not found", ttsID);
    return;
  }
  LOG_INFO(kChannel, "TextToSpeechComponent.OnAudioComplete", "Finished playing ttsID %d", ttsID);
  // Compared first because another utterance may have been loaded since, and its active id must
  // survive.
  if (ttsID == _activeTTSID) _activeTTSID = 0;
  SendState(ttsID, TextToSpeechState::Finished, 0.0f);
  ClearOperationData(ttsID);
}

void TextToSpeechComponent::OnAudioError(uint8_t ttsID) {
  if (!HasUtterance(ttsID)) {
    LOG_ERROR("TextToSpeechComponent.OnAudioError", "ttsID %d not found", ttsID);
    return;
  }
  LOG_INFO(kChannel, "TextToSpeechComponent.OnAudioError", "Error playing ttsID %d ", ttsID);
  // As on completion, a newer active utterance is left in place.
  if (ttsID == _activeTTSID) _activeTTSID = 0;
  SendState(ttsID, TextToSpeechState::Invalid, 0.0f);
  ClearOperationData(ttsID);
}

void TextToSpeechComponent::SetLocale(const std::string& locale) {
  const std::string shown = Util::EscapeControlCharacters(locale);
  LOG_DEBUG(kChannel, "TextToSpeechComponent.SetLocale", "Set locale to %s", shown.c_str());
  // Without a queue there is no provider to set either.
  if (!_queue) return;
  // Goes through the queue because the provider is used by the jobs there. A failure is only
  // logged; the engine is not told.
  Util::Dispatch::Async(
      _queue,
      [this, locale, shown] {
        LOG_INFO(kChannel, "TextToSpeechComponent.SetLocale", "Setting locale to %s", shown.c_str());
        const int result = _provider->SetLocale(locale);
        if (result != kTtsOk) {
          LOG_ERROR("TextToSpeechComponent.SetLocale", "Unable to set locale to %s (error %d)", shown.c_str(), result);
        }
      },
      "TextToSpeechComponent.SetLocale");
}

// The single way out to the engine, called on the main loop. A duration of 0 accompanies the
// states that end an utterance.
void TextToSpeechComponent::SendState(uint8_t ttsID, TextToSpeechState state, float duration_ms) {
  LOG_DEBUG(kChannel, "TextToSpeechComponent.SendAnimToEngine", "ttsID %hhu state %hhu", ttsID,
            static_cast<uint8_t>(state));
  ProcessLink::TextToSpeechEvent event;
  event.duration_ms = duration_ms;
  event.ttsID = ttsID;
  event.state = state;
  AnimProcessMessages::SendAnimToEngine(ProcessLink::RobotToEngine(event));
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
