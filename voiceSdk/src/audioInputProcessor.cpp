/*
 * Turns microphone audio into Recognize events and follows each one until its answer is done.
 * Public calls, directives, focus changes and timers post tasks to one executor, where the state
 * and the current capture are changed. start() opens a reader on the stream and sends an event
 * with that reader as its attachment, so the transport pulls audio while the user speaks.
 * endCapture() fixes where the audio stops and moves to BUSY, and onRecognizeSent() brings the
 * state back to IDLE. ExpectSpeech begins another capture at once if it can, or else waits for one
 * until a timer runs out.
 */
#include "alexaClientSDK/audioInputProcessor.h"

#include <atomic>

#include "agentSupport.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/systemAgents.h"

namespace alexaClientSDK {
namespace {

using State = AudioInputProcessorObserverInterface::State;
constexpr const char* kNamespace = "SpeechRecognizer";
// An ExpectSpeech without a usable stream waits this long for a capture
// unless the directive says otherwise.
constexpr int64_t kDefaultExpectSpeechTimeoutMs = 8000;

// The returned names go into the event payload as well as the log, so they are part of the message
// format. The last return covers a value outside the enum.
const char* initiatorName(AudioInputProcessor::Initiator initiator) {
  switch (initiator) {
    case AudioInputProcessor::Initiator::PRESS_AND_HOLD: return "PRESS_AND_HOLD";
    case AudioInputProcessor::Initiator::TAP: return "TAP";
    case AudioInputProcessor::Initiator::WAKEWORD: return "WAKEWORD";
    case AudioInputProcessor::Initiator::EXPECT_SPEECH: return "EXPECT_SPEECH";
  }
  return "TAP";
}

const char* profileName(ASRProfile profile) {
  switch (profile) {
    case ASRProfile::CLOSE_TALK: return "CLOSE_TALK";
    case ASRProfile::NEAR_FIELD: return "NEAR_FIELD";
    case ASRProfile::FAR_FIELD: return "FAR_FIELD";
  }
  return "NEAR_FIELD";
}

// The microphone as a Recognize event's attachment. Only the transport's
// thread reads it; close() may come from any thread and marks where the
// capture ends: what was written until then is still read, nothing after.
class CaptureReader : public AttachmentReader {
 public:
  explicit CaptureReader(std::unique_ptr<SharedDataStream::Reader> reader) : _reader(std::move(reader)) {}
  size_t read(void* buf, size_t numBytes, ReadStatus* status, std::chrono::milliseconds timeout) override {
    ReadStatus ignored;
    if (!status) status = &ignored;
    const size_t wordSize = _reader->getWordSize();
    if (!buf || numBytes < wordSize) {
      *status = ReadStatus::ERROR_BYTES_LESS_THAN_WORD_SIZE;
      return 0;
    }
    size_t words = numBytes / wordSize;
    // Loaded once, so the whole call works with one end position even if close() runs meanwhile.
    const uint64_t stopAt = _stopAt;
    const bool closing = stopAt != kOpen;
    if (closing) {
      const auto at = _reader->tell();
      if (at >= stopAt) {
        *status = ReadStatus::CLOSED;
        return 0;
      }
      // The check above keeps the subtraction from wrapping. With the end at 1000, the reader at
      // 900 and 160 words asked for, only 100 are read.
      words = std::min<uint64_t>(words, stopAt - at);
    }
    const ssize_t got = _reader->read(buf, words, timeout);
    if (got > 0) {
      *status = ReadStatus::OK;
      return static_cast<size_t>(got) * wordSize;
    }
    switch (got) {
      case SharedDataStream::Reader::OVERRUN: *status = ReadStatus::OK_OVERRUN_RESET; break;
      case SharedDataStream::Reader::WOULDBLOCK:
      case SharedDataStream::Reader::TIMEDOUT:
        // While closing, a stream that has stopped moving ends the capture.
        *status = closing ? ReadStatus::CLOSED : ReadStatus::OK_TIMEDOUT;
        break;
      default: *status = ReadStatus::CLOSED; break;
    }
    return 0;
  }
  // Positions are in words. For a draining close the end is the reader's position plus its
  // distance behind the writer: at 5000 and 320 words behind, the capture ends at 5320. An
  // immediate close uses the current position, so the next read reports CLOSED.
  void close(ClosePoint point) override {
    const auto at = _reader->tell();
    const auto end = point == ClosePoint::IMMEDIATELY
                         ? at
                         : at + _reader->tell(SharedDataStream::Reader::Reference::BEFORE_WRITER);
    uint64_t expected = kOpen;
    // Succeeds only while _stopAt is still kOpen, so the first close decides the end and a later
    // one cannot move it.
    _stopAt.compare_exchange_strong(expected, end);
  }
  bool seek(uint64_t) override { return false; }
  uint64_t getNumUnreadBytes() override { return 0; }

 private:
  // Marks a capture that has not been closed; it must differ from every real stream position.
  static constexpr uint64_t kOpen = UINT64_MAX;
  std::unique_ptr<SharedDataStream::Reader> _reader;
  std::atomic<uint64_t> _stopAt{kOpen};
};

}  // namespace

// Holds the state and does the work behind AudioInputProcessor. Posted tasks keep a shared pointer
// to it, so it outlives them, while timers and request observers hold weak ones and do nothing
// once it is gone.
class AudioInputProcessor::Impl : public ChannelObserverInterface, public std::enable_shared_from_this<Impl> {
 public:
  // Hears how one Recognize event went.
  class RequestObserver : public MessageRequestObserverInterface {
   public:
    RequestObserver(std::weak_ptr<Impl> impl, std::string dialogRequestId)
        : _impl(std::move(impl)), _dialogRequestId(std::move(dialogRequestId)) {}
    void onSendCompleted(Status status) override {
      if (auto impl = _impl.lock()) {
        // Copied so that the task does not need this observer to be alive when it runs.
        auto dialogRequestId = _dialogRequestId;
        impl->executor.submit([impl, dialogRequestId, status] { impl->onRecognizeSent(dialogRequestId, status); });
      }
    }
    void onExceptionReceived(const std::string& message) override {
      acsdkWarn(LogEntry("AudioInputProcessor", "recognizeException").d("message", message));
    }

   private:
    std::weak_ptr<Impl> _impl;
    std::string _dialogRequestId;
  };

  void onFocusChanged(FocusState focus) override {
    auto self = shared_from_this();
    executor.submit([self, focus] {
      self->focus = focus;
      // Another dialog activity took the channel: the capture ends.
      if (focus != FocusState::FOREGROUND && self->state == State::RECOGNIZING) self->endCapture();
      // The channel is already lost, so releaseChannel() must not give it back again, and the next
      // start() has to acquire it anew.
      if (focus == FocusState::NONE) self->holdsChannel = false;
    });
  }

  // Call on the executor only. A repeated state is dropped, so observers hear real changes only.
  void setState(State next) {
    if (state == next) return;
    state = next;
    acsdkDebug(LogEntry("AudioInputProcessor", "state").d("state", audioInputProcessorStateName(next)));
    observers.notify([next](AudioInputProcessorObserverInterface& observer) { observer.onStateChanged(next); });
  }

  // Runs on the executor and returns false if no capture was started. If an override has already
  // ended the old capture and opening the new reader then fails, the old one stays ended and waits
  // in BUSY for its own answer.
  bool start(AudioProvider provider, Initiator initiator, SharedDataStream::Index begin,
             SharedDataStream::Index keywordEnd, const std::string& keyword, const ESPData& espData) {
    if (!provider.stream) {
      acsdkError(LogEntry("AudioInputProcessor", "recognizeFailed").d("reason", "noAudioStream"));
      return false;
    }
    if (state == State::RECOGNIZING) {
      // Both sides must agree: the running capture has to allow being overridden and the new
      // provider has to be able to override.
      if (!capture.provider.canBeOverridden || !provider.canOverride) {
        acsdkInfo(LogEntry("AudioInputProcessor", "recognizeRefused").d("reason", "captureCannotBeOverridden")
                      .d("initiator", initiatorName(initiator)));
        return false;
      }
      endCapture();
    }
    auto streamReader = provider.stream->createReader(SharedDataStream::ReaderPolicy::BLOCKING, true);
    if (!streamReader) {
      acsdkError(LogEntry("AudioInputProcessor", "recognizeFailed").d("reason", "noReaderFree"));
      return false;
    }
    // INVALID_INDEX means no particular start was asked for, so the reader stays where it was
    // opened.
    if (begin != INVALID_INDEX && !streamReader->seek(begin)) {
      acsdkError(LogEntry("AudioInputProcessor", "recognizeFailed").d("reason", "beginNoLongerInStream")
                     .d("begin", begin));
      return false;
    }
    // Stopped only after the checks that can fail, so a refused attempt leaves the user's time to
    // answer an ExpectSpeech running.
    expectSpeechTimer.stop();

    Json::Value payload;
    payload["profile"] = profileName(provider.profile);
    payload["format"] = "AUDIO_L16_RATE_16000_CHANNELS_1";
    payload["initiator"]["type"] = initiatorName(initiator);
    // The indices count from the start of the audio sent, not of the stream. With begin 16000 and
    // keywordEnd 24000, the event says 0 and 8000.
    if (initiator == Initiator::WAKEWORD && begin != INVALID_INDEX && keywordEnd != INVALID_INDEX) {
      auto& indices = payload["initiator"]["payload"]["wakeWordIndices"];
      indices["startIndexInSamples"] = Json::UInt64(0);
      indices["endIndexInSamples"] = Json::UInt64(keywordEnd - begin);
      payload["initiator"]["payload"]["wakeWord"] = keyword;
    }
    if (!espData.isEmpty()) {
      payload["esp"]["voiceEnergy"] = espData.voiceEnergy;
      payload["esp"]["ambientEnergy"] = espData.ambientEnergy;
    }

    // One id ties the sequencer, the event, the observer and the capture together.
    // onRecognizeSent() and the capture timer compare it to tell this request from one that
    // replaced it.
    const auto dialogRequestId = newMessageId();
    if (auto sequencer = directiveSequencer.lock()) sequencer->setDialogRequestId(dialogRequestId);
    const auto event = buildJsonEventString(kNamespace, "Recognize", dialogRequestId, compactJson(payload),
                                            contextManager->getContextJson());
    // Shared between the request, through which the transport reads, and the capture, through
    // which endCapture() closes it.
    auto reader = std::make_shared<CaptureReader>(std::move(streamReader));
    auto request = std::make_shared<MessageRequest>(event.json);
    request->addAttachmentReader("audio", reader);
    request->addObserver(std::make_shared<RequestObserver>(weak_from_this(), dialogRequestId));

    capture = Capture{provider, reader, dialogRequestId};
    // Outlives the capture, which is cleared once answered, so that a later expectSpeech() can go
    // on with the same stream.
    lastProvider = provider;
    // A capture that replaces another, or follows one whose answer is still awaited, may already
    // hold the channel and must not acquire it twice.
    if (!holdsChannel) {
      holdsChannel = focusManager->acquireChannel(FocusManagerInterface::DIALOG_CHANNEL_NAME, shared_from_this(),
                                                  kNamespace);
    }
    if (userInactivityMonitor) userInactivityMonitor->onUserActive();
    setState(State::RECOGNIZING);
    messageSender->sendMessage(request);
    std::weak_ptr<Impl> weak = weak_from_this();
    captureTimer.start(kMaxCaptureDuration, [weak, dialogRequestId] {
      auto self = weak.lock();
      if (!self) return;
      self->executor.submit([self, dialogRequestId] {
        // The timeout may already be queued when its capture ends and another begins; comparing
        // ids keeps it from cutting the newer one short.
        if (self->state == State::RECOGNIZING && self->capture.dialogRequestId == dialogRequestId) {
          acsdkInfo(LogEntry("AudioInputProcessor", "captureTimedOut"));
          self->endCapture();
        }
      });
    });
    return true;
  }

  // The audio stops; the answer is awaited.
  void endCapture() {
    captureTimer.stop();
    if (capture.reader) capture.reader->close(AttachmentReader::ClosePoint::AFTER_DRAINING_CURRENT_BUFFER);
    // Only this reference goes; the request keeps the reader alive to send what remains. The
    // dialog request id stays in capture because onRecognizeSent() still has to match it.
    capture.reader.reset();
    setState(State::BUSY);
  }

  void onRecognizeSent(const std::string& dialogRequestId, MessageRequestObserverInterface::Status status) {
    // Ignores the result of a request that was overridden or reset, whose id is no longer the
    // current one.
    if (dialogRequestId != capture.dialogRequestId) return;
    acsdkDebug(LogEntry("AudioInputProcessor", "recognizeSent").d("status", messageStatusName(status)));
    // The request can finish while audio is still being captured, for instance when sending fails.
    // Going through endCapture() stops the timer and closes the reader before the cleanup below.
    if (state == State::RECOGNIZING) endCapture();
    // An ExpectSpeech may have moved the state on already, and this result must not turn that back
    // to IDLE.
    if (state != State::BUSY) return;
    capture = Capture{};
    releaseChannel();
    setState(State::IDLE);
  }

  void releaseChannel() {
    if (!holdsChannel) return;
    // Cleared first and checked on entry, so calling this again without a new acquire does
    // nothing.
    holdsChannel = false;
    focusManager->releaseChannel(FocusManagerInterface::DIALOG_CHANNEL_NAME, shared_from_this());
  }

  // Runs on the executor. A capture already under way is left alone, since the user is speaking.
  void expectSpeech(int64_t timeoutMs) {
    if (state == State::RECOGNIZING) return;
    // The stream the last capture used goes on if it may be read at any
    // time; else the default one; else the user has a while to start one.
    AudioProvider provider = lastProvider.alwaysReadable && lastProvider.stream ? lastProvider : defaultProvider;
    // Set before start(), so observers see EXPECTING_SPEECH ahead of RECOGNIZING. If start()
    // fails, the state is already right for the wait below.
    setState(State::EXPECTING_SPEECH);
    if (provider.stream && provider.alwaysReadable) {
      if (start(provider, Initiator::EXPECT_SPEECH, INVALID_INDEX, INVALID_INDEX, "", ESPData::getEmptyESPData())) {
        return;
      }
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    expectSpeechTimer.start(std::chrono::milliseconds(timeoutMs), [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->executor.submit([self] {
        // A capture or a reset may have come between the timer firing and this task running; the
        // timeout event is then no longer true.
        if (self->state != State::EXPECTING_SPEECH) return;
        sendEvent(*self->messageSender, kNamespace, "ExpectSpeechTimedOut", Json::Value(Json::objectValue));
        self->setState(State::IDLE);
      });
    });
  }

  // Runs on the executor. endCapture() comes before clearing the capture because it needs the
  // reader to close. Clearing the id afterwards makes a late result for the old request go
  // unnoticed.
  void reset() {
    expectSpeechTimer.stop();
    if (state == State::RECOGNIZING) endCapture();
    capture = Capture{};
    releaseChannel();
    setState(State::IDLE);
  }

  // After endCapture() the reader is null while the id remains, which means the audio has ended
  // and the answer is pending. A default-constructed value means no capture.
  struct Capture {
    AudioProvider provider;
    std::shared_ptr<AttachmentReader> reader;
    std::string dialogRequestId;
  };

  std::weak_ptr<DirectiveSequencer> directiveSequencer;
  std::shared_ptr<MessageSenderInterface> messageSender;
  std::shared_ptr<ContextManager> contextManager;
  std::shared_ptr<FocusManagerInterface> focusManager;
  std::shared_ptr<UserInactivityMonitor> userInactivityMonitor;
  AudioProvider defaultProvider;

  ObserverSet<AudioInputProcessorObserverInterface> observers;

  // Touched on the executor only.
  State state = State::IDLE;
  FocusState focus = FocusState::NONE;
  bool holdsChannel = false;
  Capture capture;
  AudioProvider lastProvider;

  // The executor and timers are declared after the state their tasks use, so they are destroyed
  // before it.
  Executor executor;
  Timer captureTimer;
  Timer expectSpeechTimer;
};

// Returns null if a required collaborator is missing or if a speech encoder is given, as encoding
// is not supported. A default provider without a stream is accepted; expectSpeech() then falls
// back to waiting for the user.
std::shared_ptr<AudioInputProcessor> AudioInputProcessor::create(
    std::shared_ptr<DirectiveSequencer> directiveSequencer, std::shared_ptr<MessageSenderInterface> messageSender,
    std::shared_ptr<ContextManager> contextManager, std::shared_ptr<FocusManagerInterface> focusManager,
    std::shared_ptr<DialogUXStateAggregator> dialogUXStateAggregator,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::shared_ptr<UserInactivityMonitor> userInactivityMonitor, std::shared_ptr<SpeechEncoder> speechEncoder,
    AudioProvider defaultAudioProvider) {
  const char* reason = firstMissing({{directiveSequencer.get(), "nullDirectiveSequencer"},
                                      {messageSender.get(), "nullMessageSender"},
                                      {contextManager.get(), "nullContextManager"},
                                      {focusManager.get(), "nullFocusManager"},
                                      {dialogUXStateAggregator.get(), "nullDialogUXStateAggregator"},
                                      {exceptionEncounteredSender.get(), "nullExceptionEncounteredSender"},
                                      {userInactivityMonitor.get(), "nullUserInactivityMonitor"}});
  if (!reason && speechEncoder) reason = "speechEncodingNotSupported";
  if (refuseCreate("AudioInputProcessor", reason)) return nullptr;
  std::shared_ptr<AudioInputProcessor> processor(new AudioInputProcessor(std::move(exceptionEncounteredSender)));
  auto impl = std::make_shared<Impl>();
  impl->directiveSequencer = directiveSequencer;
  impl->messageSender = std::move(messageSender);
  impl->contextManager = std::move(contextManager);
  impl->focusManager = std::move(focusManager);
  impl->userInactivityMonitor = std::move(userInactivityMonitor);
  impl->defaultProvider = std::move(defaultAudioProvider);
  // Must be set before addObserver(), which reaches the observer set through it.
  processor->_impl = impl;
  processor->addObserver(std::move(dialogUXStateAggregator));
  return processor;
}

AudioInputProcessor::AudioInputProcessor(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent(kNamespace, std::move(exceptionSender)), RequiresShutdown("AudioInputProcessor") {}

AudioInputProcessor::~AudioInputProcessor() { shutdown(); }

// The order matters. Pending tasks are dropped, then reset() runs on the executor so the state is
// still touched only there. The timers are stopped again because a task already running during the
// first stop may have started one. Observers are cleared last so that they can hear the final
// change to IDLE.
void AudioInputProcessor::doShutdown() {
  auto impl = _impl;
  impl->captureTimer.stop();
  impl->expectSpeechTimer.stop();
  impl->executor.dropPending();
  auto done = impl->executor.submit([impl] { impl->reset(); });
  // Waiting on a future without a shared state is undefined behaviour, hence the check.
  if (done.valid()) done.wait();
  impl->captureTimer.stop();
  impl->expectSpeechTimer.stop();
  impl->executor.shutdown();
  impl->observers.clear();
}

void AudioInputProcessor::addObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer) {
  _impl->observers.add(std::move(observer));
}

void AudioInputProcessor::removeObserver(std::shared_ptr<AudioInputProcessorObserverInterface> observer) {
  _impl->observers.remove(observer);
}

// The arguments are copied into the task because it may run after the caller's own have gone. The
// future carries the result of start(); the time point and the last argument are not used.
std::future<bool> AudioInputProcessor::recognize(AudioProvider audioProvider, Initiator initiator,
                                                 std::chrono::steady_clock::time_point,
                                                 SharedDataStream::Index begin, SharedDataStream::Index keywordEnd,
                                                 std::string keyword, const ESPData& espData,
                                                 std::shared_ptr<const std::vector<char>>) {
  auto impl = _impl;
  return impl->executor.submit([impl, audioProvider, initiator, begin, keywordEnd, keyword, espData] {
    return impl->start(audioProvider, initiator, begin, keywordEnd, keyword, espData);
  });
}

// The future gives false when nothing was being captured, which includes a capture that has ended
// but awaits its answer.
std::future<bool> AudioInputProcessor::stopCapture() {
  auto impl = _impl;
  return impl->executor.submit([impl] {
    if (impl->state != State::RECOGNIZING) return false;
    impl->endCapture();
    return true;
  });
}

std::future<void> AudioInputProcessor::resetState() {
  auto impl = _impl;
  return impl->executor.submit([impl] { impl->reset(); });
}

DirectiveHandlerConfiguration AudioInputProcessor::getConfiguration() const {
  return {{{kNamespace, "StopCapture"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)},
          {{kNamespace, "ExpectSpeech"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

// Passes no result object, which is why handleDirective() checks for one before reporting
// completion.
void AudioInputProcessor::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void AudioInputProcessor::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

// Validates on the calling thread and posts the work. The directive is reported completed without
// waiting for that task, so completion means accepted, not carried out.
void AudioInputProcessor::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  const auto& directive = *info->directive;
  auto impl = _impl;
  if (directive.getName() == "StopCapture") {
    impl->executor.submit([impl] {
      if (impl->state == State::RECOGNIZING) impl->endCapture();
    });
  } else if (directive.getName() == "ExpectSpeech") {
    Payload payload;
    int64_t timeoutMs = kDefaultExpectSpeechTimeoutMs;
    // A missing timeout keeps the default of 8000 ms, but one that is present must be valid: 0 is
    // accepted and 700000 is refused.
    if (!payload.parse(directive) ||
        (payload.has("timeoutInMilliseconds") && !payload.getInt("timeoutInMilliseconds", 0, 600000, &timeoutMs))) {
      sendExceptionEncounteredAndReportFailed(
          info, "ExpectSpeech needs a timeoutInMilliseconds of 0 to 600000",
          ExceptionEncounteredSenderInterface::ExceptionErrorType::UNEXPECTED_INFORMATION_RECEIVED);
      return;
    }
    impl->executor.submit([impl, timeoutMs] { impl->expectSpeech(timeoutMs); });
  } else {
    sendExceptionEncounteredAndReportFailed(
        info, "unknown directive", ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION);
    return;
  }
  if (info->result) info->result->setCompleted();
  removeDirective(directive.getMessageId());
}

// Only forgets the directive; work that handleDirective() has already posted still runs.
void AudioInputProcessor::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::set<std::shared_ptr<CapabilityConfiguration>> AudioInputProcessor::getCapabilityConfigurations() {
  return {interfaceConfiguration(kNamespace, "2.0")};
}

}  // namespace alexaClientSDK
