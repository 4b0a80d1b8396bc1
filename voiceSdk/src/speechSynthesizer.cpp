/*
 * Plays the speech attached to Speak directives. A directive is checked and its attachment opened
 * on the caller's thread; the speech then goes to an executor, where it waits for the dialog
 * channel, plays through the media player and is reported to the directive's result, the context,
 * the message sender and the observers. Focus, player and timer callbacks only queue work on that
 * executor, because the current speech, the channel flag and the last token are used there alone.
 * The usual path is begin, focusChanged, started, ended; finish is the one exit for success,
 * failure, cancellation and shutdown.
 */
#include "alexaClientSDK/speechSynthesizer.h"

#include "agentSupport.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kNamespace = "SpeechSynthesizer";
using SpeechState = SpeechSynthesizerObserverInterface::SpeechSynthesizerState;
using ErrorKind = ExceptionEncounteredSenderInterface::ExceptionErrorType;

}  // namespace

// Holds the playback state apart from the agent. Every queued task captures a shared pointer to
// it, so it outlives the agent for as long as a task still needs it.
class SpeechSynthesizer::Impl : public ChannelObserverInterface,
                                public MediaPlayerObserverInterface,
                                public std::enable_shared_from_this<Impl> {
 public:
  struct Speech {
    std::shared_ptr<DirectiveInfo> info;
    std::shared_ptr<AttachmentReader> reader;
    std::string token;
    // ERROR doubles as "no source yet": focusChanged and cancel use it to tell a speech still
    // waiting for focus from one already handed to the player.
    MediaPlayerInterface::SourceId source = MediaPlayerInterface::ERROR;
    // Set by the first matching started call; it makes repeated start callbacks harmless and tells
    // the silence timer's task that there is nothing to do.
    bool started = false;
  };

  void onFocusChanged(FocusState focus) override {
    auto self = shared_from_this();
    executor.submit([self, focus] { self->focusChanged(focus); });
  }
  void onPlaybackStarted(SourceId id) override {
    auto self = shared_from_this();
    executor.submit([self, id] { self->started(id); });
  }
  void onPlaybackFinished(SourceId id) override {
    auto self = shared_from_this();
    executor.submit([self, id] { self->ended(id, true, ""); });
  }
  void onPlaybackError(SourceId id, const ErrorType& type, std::string error) override {
    auto self = shared_from_this();
    // The text is built here, since the type reference may not outlive the callback; the task
    // captures its own copy.
    const std::string reason = std::string(errorTypeName(type)) + ": " + error;
    executor.submit([self, id, reason] { self->ended(id, false, reason); });
  }
  // A stop counts as an unfinished speech, so the directive fails with the reason "stopped" and no
  // SpeechFinished event is sent.
  void onPlaybackStopped(SourceId id) override {
    auto self = shared_from_this();
    executor.submit([self, id] { self->ended(id, false, "stopped"); });
  }

  void notify(SpeechState state) {
    observers.notify([state](SpeechSynthesizerObserverInterface& observer) { observer.onStateChanged(state); });
  }

  // Takes over as the current speech, ending any earlier one first so that its directive still
  // gets a result. Playback does not start here but in focusChanged, once the channel reports
  // FOREGROUND.
  void begin(std::shared_ptr<Speech> speech) {
    if (current) fail(*current, "replaced by a newer speech");
    current = std::move(speech);
    notify(SpeechState::GAINING_FOCUS);
    if (!focusManager->acquireChannel(FocusManagerInterface::DIALOG_CHANNEL_NAME, shared_from_this(), kNamespace)) {
      // holdsChannel is still false at this point, so finish reports the failure without releasing
      // a channel that was never granted.
      fail(*current, "no dialog channel");
      return;
    }
    holdsChannel = true;
  }

  // FOREGROUND starts the player; any other state ends the speech. NONE also clears holdsChannel,
  // so finish will not release a channel that is already gone.
  void focusChanged(FocusState focus) {
    if (focus == FocusState::NONE) holdsChannel = false;
    if (!current) return;
    if (focus == FocusState::FOREGROUND) {
      // A repeated FOREGROUND finds the source already set and must not start the same reader a
      // second time.
      if (current->source != MediaPlayerInterface::ERROR) return;
      current->source = mediaPlayer->setSource(current->reader, nullptr);
      if (current->source == MediaPlayerInterface::ERROR || !mediaPlayer->play(current->source)) {
        fail(*current, "the speech player refused the speech");
        return;
      }
      armSilenceLimit(current->source);
      return;
    }
    // Dialog focus lost (another dialog activity, or stopped): the speech ends.
    if (current->source != MediaPlayerInterface::ERROR) {
      // Only the stop is requested here; the speech ends when onPlaybackStopped reaches ended.
      // With no source there would be no such callback, hence the direct fail in the other branch.
      mediaPlayer->stop(current->source);
    } else {
      fail(*current, "focus lost before the speech began");
    }
  }

  // Guards against a player that accepts play but never reports a start, which would leave the
  // speech current and the channel held.
  void armSilenceLimit(MediaPlayerInterface::SourceId source) {
    // The timer belongs to this object, so a callback holding a strong pointer would keep its own
    // owner alive.
    std::weak_ptr<Impl> weak = weak_from_this();
    silenceTimer.start(kPlayerSilenceLimit, [weak, source] {
      auto self = weak.lock();
      if (!self) return;
      self->executor.submit([self, source] {
        // The check happens on the executor because a start, an end or a newer speech may have
        // been handled between the timer firing and this task running. The source id ties the
        // timeout to the speech it was armed for.
        if (!self->current || self->current->source != source || self->current->started) return;
        acsdkWarn(LogEntry("SpeechSynthesizer", "playerSilent").d("source", source));
        // fail follows at once instead of waiting for the player; a later stop callback for this
        // source no longer matches a current speech and is ignored by ended.
        self->mediaPlayer->stop(source);
        self->fail(*self->current, "the speech player never started");
      });
    });
  }

  void started(SourceId id) {
    // Callbacks for an earlier source, or a second start for this one, are dropped.
    if (!current || current->source != id || current->started) return;
    silenceTimer.stop();
    current->started = true;
    setContext("PLAYING");
    Json::Value payload;
    payload["token"] = current->token;
    sendEvent(*messageSender, kNamespace, "SpeechStarted", payload);
    notify(SpeechState::PLAYING);
  }

  // Handles each way the player can end a source. Only a real finish sends SpeechFinished; errors
  // and stops pass their reason on to the directive's result.
  void ended(SourceId id, bool finished, const std::string& reason) {
    // Late callbacks land here after cancel, a timeout or a replacement has already finished the
    // speech, so a directive is not reported twice.
    if (!current || current->source != id) return;
    silenceTimer.stop();
    if (finished) {
      Json::Value payload;
      payload["token"] = current->token;
      sendEvent(*messageSender, kNamespace, "SpeechFinished", payload);
      finish(*current, true, "");
    } else {
      finish(*current, false, reason);
    }
  }

  void fail(Speech& speech, const std::string& reason) { finish(speech, false, reason); }

  // The speech is over: the sequencer hears the result, the channel goes.
  void finish(Speech& speech, bool completed, const std::string& reason) {
    // The copy must come before the reset: current may hold the last reference to the speech, and
    // the speech parameter must not be used after that.
    auto info = speech.info;
    if (&speech == current.get()) current.reset();
    if (!completed) acsdkWarn(LogEntry("SpeechSynthesizer", "speechFailed").d("reason", reason));
    // A directive may come without a result object, so both pointers are tested.
    if (info && info->result) {
      if (completed) {
        info->result->setCompleted();
      } else {
        info->result->setFailed(reason);
      }
    }
    if (info && info->directive) removeDirective(info->directive->getMessageId());
    // current is normally empty by now, so setContext takes the token from lastToken.
    setContext("FINISHED");
    if (holdsChannel) {
      // Cleared before the release, so the channel is given back once per successful acquire.
      holdsChannel = false;
      focusManager->releaseChannel(FocusManagerInterface::DIALOG_CHANNEL_NAME, shared_from_this());
    }
    notify(SpeechState::FINISHED);
  }

  // Acts only if the message id is that of the current speech; a cancel for a directive that has
  // already ended does nothing.
  void cancel(const std::string& messageId) {
    if (!current || !current->info || !current->info->directive ||
        current->info->directive->getMessageId() != messageId) {
      return;
    }
    if (current->source != MediaPlayerInterface::ERROR) mediaPlayer->stop(current->source);
    fail(*current, "cancelled");
  }

  void setContext(const char* activity) {
    Json::Value state;
    // The token is remembered while a speech is current, so the FINISHED state can still name it
    // after finish has cleared current.
    state["token"] = current ? current->token : lastToken;
    state["playerActivity"] = activity;
    if (current) lastToken = current->token;
    contextManager->setState({kNamespace, "SpeechState"}, compactJson(state));
  }

  std::function<void(const std::string&)> removeDirective;
  std::shared_ptr<MediaPlayerInterface> mediaPlayer;
  std::shared_ptr<MessageSenderInterface> messageSender;
  std::shared_ptr<FocusManagerInterface> focusManager;
  std::shared_ptr<ContextManager> contextManager;

  ObserverSet<SpeechSynthesizerObserverInterface> observers;

  // The executor's only.
  std::shared_ptr<Speech> current;
  bool holdsChannel = false;
  std::string lastToken;

  Executor executor;
  Timer silenceTimer;
};

std::shared_ptr<SpeechSynthesizer> SpeechSynthesizer::create(
    std::shared_ptr<MediaPlayerInterface> mediaPlayer, std::shared_ptr<MessageSenderInterface> messageSender,
    std::shared_ptr<FocusManagerInterface> focusManager, std::shared_ptr<ContextManager> contextManager,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<DialogUXStateAggregator> dialogUXStateAggregator) {
  // The raw pointers are tested before any of the arguments is moved from.
  if (refuseCreate("SpeechSynthesizer", firstMissing({{mediaPlayer.get(), "nullMediaPlayer"},
                                                       {messageSender.get(), "nullMessageSender"},
                                                       {focusManager.get(), "nullFocusManager"},
                                                       {contextManager.get(), "nullContextManager"},
                                                       {exceptionSender.get(), "nullExceptionSender"},
                                                       {dialogUXStateAggregator.get(), "nullDialogUXStateAggregator"}}))) {
    return nullptr;
  }
  std::shared_ptr<SpeechSynthesizer> synthesizer(new SpeechSynthesizer(std::move(exceptionSender)));
  auto impl = std::make_shared<Impl>();
  impl->mediaPlayer = std::move(mediaPlayer);
  impl->messageSender = std::move(messageSender);
  impl->focusManager = std::move(focusManager);
  impl->contextManager = std::move(contextManager);
  std::weak_ptr<SpeechSynthesizer> weak = synthesizer;
  // Weak, because the synthesizer owns the Impl and the Impl owns this function; a strong capture
  // would be a cycle. Once the synthesizer is being destroyed the lock fails and the call does
  // nothing.
  impl->removeDirective = [weak](const std::string& messageId) {
    if (auto self = weak.lock()) self->removeDirective(messageId);
  };
  // Must precede addObserver below, which goes through _impl.
  synthesizer->_impl = impl;
  impl->mediaPlayer->setObserver(std::make_shared<MediaPlayerObserverForwarder>(impl));
  synthesizer->addObserver(std::move(dialogUXStateAggregator));
  return synthesizer;
}

SpeechSynthesizer::SpeechSynthesizer(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent(kNamespace, std::move(exceptionSender)), RequiresShutdown("SpeechSynthesizer") {}

SpeechSynthesizer::~SpeechSynthesizer() { shutdown(); }

// Queued work is dropped, then one last task ends the current speech on the executor, so its
// directive gets a result and its channel is released before the executor shuts down. Observers
// are cleared last because that task still notifies them.
void SpeechSynthesizer::doShutdown() {
  auto impl = _impl;
  impl->silenceTimer.stop();
  impl->executor.dropPending();
  auto done = impl->executor.submit([impl] {
    if (impl->current) {
      if (impl->current->source != MediaPlayerInterface::ERROR) impl->mediaPlayer->stop(impl->current->source);
      impl->fail(*impl->current, "shut down");
    }
  });
  // Waiting on an invalid future is undefined, so the future is tested first.
  if (done.valid()) done.wait();
  // A task already running during the first stop may have armed the timer again, so it is stopped
  // once more after the last task.
  impl->silenceTimer.stop();
  impl->executor.shutdown();
  impl->observers.clear();
}

void SpeechSynthesizer::addObserver(std::shared_ptr<SpeechSynthesizerObserverInterface> observer) {
  _impl->observers.add(std::move(observer));
}

void SpeechSynthesizer::removeObserver(std::shared_ptr<SpeechSynthesizerObserverInterface> observer) {
  _impl->observers.remove(observer);
}

DirectiveHandlerConfiguration SpeechSynthesizer::getConfiguration() const {
  return {{{kNamespace, "Speak"}, BlockingPolicy(BlockingPolicy::MEDIUM_AUDIO, true)}};
}

void SpeechSynthesizer::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  auto info = std::make_shared<DirectiveInfo>(std::move(directive), nullptr);
  preHandleDirective(info);
  handleDirective(info);
}

void SpeechSynthesizer::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void SpeechSynthesizer::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  const auto& directive = *info->directive;
  Payload payload;
  std::string contentId, format = "AUDIO_MPEG";
  const bool parsed = payload.parse(directive);
  // "url" is read only when "attachment" is absent; an attachment that is present but unreadable
  // is not replaced by the url. For example, a payload with only "url": "cid:abc" gives the
  // content id "cid:abc", prefix included.
  const bool hasId = parsed && (payload.getString("attachment", &contentId) ||
                                (!payload.has("attachment") && payload.getString("url", &contentId)));
  // A missing format is accepted; one that is present must be the string AUDIO_MPEG.
  const bool formatOk = parsed && (!payload.has("format") || (payload.getString("format", &format) && format == "AUDIO_MPEG"));
  if (!hasId || contentId.compare(0, 4, "cid:") != 0 || !formatOk) {
    sendExceptionEncounteredAndReportFailed(info, "Speak needs an attachment \"cid:...\" and format AUDIO_MPEG",
                                            ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
    return;
  }
  auto speech = std::make_shared<Impl::Speech>();
  speech->info = info;
  speech->reader = directive.getAttachmentReader(contentId, AttachmentReader::Policy::NON_BLOCKING);
  // The message id stands in for a missing token, so events and context still have something to
  // name the speech by.
  if (!payload.getString("token", &speech->token)) speech->token = directive.getMessageId();
  if (!speech->reader) {
    sendExceptionEncounteredAndReportFailed(info, "Speak's attachment is not readable", ErrorKind::INTERNAL_ERROR);
    return;
  }
  auto impl = _impl;
  impl->executor.submit([impl, speech] { impl->begin(speech); });
}

void SpeechSynthesizer::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  auto impl = _impl;
  // The id is copied out so the task compares strings on the executor, where current may be read.
  const auto messageId = info->directive->getMessageId();
  impl->executor.submit([impl, messageId] { impl->cancel(messageId); });
}

std::set<std::shared_ptr<CapabilityConfiguration>> SpeechSynthesizer::getCapabilityConfigurations() {
  return {interfaceConfiguration(kNamespace, "1.0")};
}

}  // namespace alexaClientSDK
