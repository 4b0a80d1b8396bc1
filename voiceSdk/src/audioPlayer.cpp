/*
 * Turns play directives, focus changes and media player callbacks into queued playback, and sends
 * button presses on as events. Directives are checked on the calling thread and then posted to an
 * executor; callbacks and the start timer post there too, so the queue, the current item and the
 * focus state carry no lock and rely on jobs running one at a time. An item starts only while the
 * content channel is in the foreground, and the channel is given back when the queue runs dry.
 * Separately, a router picks the handler for a button under a mutex, and a controller posts the
 * matching event.
 */
#include "alexaClientSDK/audioPlayer.h"

#include <deque>

#include "agentSupport.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kNamespace = "AudioPlayer";
using ErrorKind = ExceptionEncounteredSenderInterface::ExceptionErrorType;
using SourceId = MediaPlayerInterface::SourceId;
// A player that takes an item and never says it started has failed it.
constexpr auto kStartLimit = std::chrono::seconds(5);

}  // namespace

// ---- playback controller and router

std::shared_ptr<PlaybackController> PlaybackController::create(std::shared_ptr<ContextManager> contextManager,
                                                               std::shared_ptr<MessageSenderInterface> messageSender) {
  if (!contextManager || !messageSender) {
    acsdkError(LogEntry("PlaybackController", "createFailed")
                   .d("reason", contextManager ? "nullMessageSender" : "nullContextManager"));
    return nullptr;
  }
  return std::shared_ptr<PlaybackController>(new PlaybackController(std::move(contextManager), std::move(messageSender)));
}

PlaybackController::PlaybackController(std::shared_ptr<ContextManager> contextManager,
                                       std::shared_ptr<MessageSenderInterface> messageSender)
    : RequiresShutdown("PlaybackController"),
      _contextManager(std::move(contextManager)),
      _messageSender(std::move(messageSender)) {}

// Shutdown has to run from here: once the base destructor is reached, a virtual call no longer
// gets to this class's doShutdown.
PlaybackController::~PlaybackController() { shutdown(); }

void PlaybackController::onButtonPressed(PlaybackButton button) {
  // The job holds its own shared pointers instead of this, so it does not depend on the controller
  // still existing when it runs.
  auto sender = _messageSender;
  auto context = _contextManager;
  _executor.submit([sender, context, button] {
    // The context is read when the job runs, not when the button was pressed. The event name is
    // the button's name plus a suffix, so a name of Next would give NextCommandIssued.
    sendEvent(*sender, "PlaybackController", std::string(playbackButtonName(button)) + "CommandIssued",
              Json::Value(Json::objectValue), context->getContextJson());
  });
}

std::set<std::shared_ptr<CapabilityConfiguration>> PlaybackController::getCapabilityConfigurations() {
  return {interfaceConfiguration("PlaybackController", "1.1")};
}

void PlaybackController::doShutdown() { _executor.shutdown(); }

std::shared_ptr<PlaybackRouter> PlaybackRouter::create(std::shared_ptr<PlaybackHandlerInterface> defaultHandler) {
  if (!defaultHandler) {
    acsdkError(LogEntry("PlaybackRouter", "createFailed").d("reason", "nullDefaultHandler"));
    return nullptr;
  }
  return std::shared_ptr<PlaybackRouter>(new PlaybackRouter(std::move(defaultHandler)));
}

// The parameter is copied into _defaultHandler and then moved into _handler. Members are
// initialised in declaration order, so _defaultHandler must stay declared first, or it would copy
// an emptied pointer.
PlaybackRouter::PlaybackRouter(std::shared_ptr<PlaybackHandlerInterface> defaultHandler)
    : RequiresShutdown("PlaybackRouter"), _defaultHandler(defaultHandler), _handler(std::move(defaultHandler)) {}

void PlaybackRouter::buttonPressed(PlaybackButton button) {
  // The handler is copied under the lock and called after it is released, so a handler may call
  // setHandler or switchToDefaultHandler without deadlocking. The copy also keeps it alive if
  // another thread replaces it during the call.
  std::shared_ptr<PlaybackHandlerInterface> handler;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    handler = _handler;
  }
  // Null after doShutdown has reset both pointers; the press is then dropped.
  if (handler) handler->onButtonPressed(button);
}

void PlaybackRouter::setHandler(std::shared_ptr<PlaybackHandlerInterface> handler) {
  // A null handler is ignored and the present one stays. Going back to the default is done through
  // switchToDefaultHandler.
  if (!handler) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _handler = std::move(handler);
}

void PlaybackRouter::switchToDefaultHandler() {
  std::lock_guard<std::mutex> lock(_mutex);
  _handler = _defaultHandler;
}

void PlaybackRouter::doShutdown() {
  std::lock_guard<std::mutex> lock(_mutex);
  _handler.reset();
  _defaultHandler.reset();
}

// ---- audio player

class AudioPlayer::Impl : public ChannelObserverInterface,
                          public MediaPlayerObserverInterface,
                          public std::enable_shared_from_this<Impl> {
 public:
  struct Item {
    std::string token;
    std::string url;
  };

  // Each callback captures its arguments by value and posts a job, because it may arrive on a
  // thread that must not touch the playback state directly.
  void onFocusChanged(FocusState focus) override { post([focus](Impl& self) { self.focusChanged(focus); }); }
  void onPlaybackStarted(SourceId id) override { post([id](Impl& self) { self.started(id); }); }
  void onPlaybackFinished(SourceId id) override { post([id](Impl& self) { self.ended(id, "PlaybackFinished"); }); }
  void onPlaybackStopped(SourceId id) override { post([id](Impl& self) { self.ended(id, "PlaybackStopped"); }); }
  void onPlaybackError(SourceId id, const ErrorType& type, std::string error) override {
    // Built before posting, since type is a reference that need not outlive this call.
    const std::string reason = std::string(errorTypeName(type)) + ": " + error;
    post([id, reason](Impl& self) { self.failed(id, reason); });
  }
  void onPlaybackPaused(SourceId id) override {
    post([id](Impl& self) {
      // A pause or resume reported for a source that has since been replaced must not change the
      // activity of the new one.
      if (id == self.source) self.setActivity(PlayerActivity::PAUSED);
    });
  }
  void onPlaybackResumed(SourceId id) override {
    post([id](Impl& self) {
      if (id == self.source) self.setActivity(PlayerActivity::PLAYING);
    });
  }

  template <typename Job>
  void post(Job job) {
    // Passes a weak pointer, so a waiting job need not keep this object alive. It also means the
    // object must be owned by a shared_ptr before anything is posted.
    postIfAlive(executor, weak_from_this(), job);
  }

  // With A playing and B queued, a new item C gives: ENQUEUE, A plays on with B and C queued;
  // REPLACE_ENQUEUED, A plays on with C queued; REPLACE_ALL, A is stopped and C is taken up at
  // once.
  void play(Item item, const std::string& behaviour) {
    if (behaviour == "ENQUEUE") {
      queue.push_back(std::move(item));
    } else {
      // REPLACE_ENQUEUED keeps what plays; REPLACE_ALL (the default) does not.
      queue.clear();
      queue.push_back(std::move(item));
      if (behaviour != "REPLACE_ENQUEUED") stopCurrent();
    }
    // Both tests are needed. A current item without a source is waiting for focus, and calling
    // next() then would throw it away.
    if (source == MediaPlayerInterface::ERROR && !current) next();
  }

  void stopCurrent() {
    startTimer.stop();
    pausedForFocus = false;
    if (source != MediaPlayerInterface::ERROR) {
      // The id is recorded and source is cleared below, so when the player later reports the end
      // of this source, ended() finds no match and leaves the new item and the queue alone.
      stopping.insert(source);
      mediaPlayer->stop(source);
    }
    source = MediaPlayerInterface::ERROR;
    current.reset();
  }

  // The next item, or the channel goes when there is none.
  void next() {
    startTimer.stop();
    pausedForFocus = false;
    source = MediaPlayerInterface::ERROR;
    current.reset();
    if (queue.empty()) {
      // Reached both after the last item has finished and after the last queued one has failed.
      releaseChannel();
      return;
    }
    current = std::make_unique<Item>(queue.front());
    queue.pop_front();
    // There are three cases: in the foreground the item starts now; without the channel it is
    // requested; with the channel held but in the background the item just waits, and
    // focusChanged() starts it later.
    if (focus == FocusState::FOREGROUND) {
      startSource();
    } else if (!holdsChannel) {
      holdsChannel = focusManager->acquireChannel(FocusManagerInterface::CONTENT_CHANNEL_NAME, shared_from_this(),
                                                  kNamespace);
      // A refused channel drops this item and tries the following one, so repeated refusals empty
      // the queue. The recursion ends there, as each round removes one item.
      if (!holdsChannel) next();
    }
  }

  void startSource() {
    source = mediaPlayer->setSource(current->url);
    // source must be set before failItem() or any callback job runs, since both work from the
    // current source. A refusal moves on through next(), which may call this method again for the
    // following item.
    if (source == MediaPlayerInterface::ERROR || !mediaPlayer->play(source)) {
      failItem("the player refused the item");
      return;
    }
    const SourceId started = source;
    // The timer callback holds a weak pointer, so a pending timer does not keep the player alive.
    // It only posts a job, leaving the state to the executor.
    std::weak_ptr<Impl> weak = weak_from_this();
    startTimer.start(kStartLimit, [weak, started] {
      if (auto self = weak.lock()) {
        self->post([started](Impl& me) {
          // The job may run behind others, and by then a different source can be current;
          // comparing ids keeps an old timer from failing a newer item.
          if (me.source != started || me.activity == PlayerActivity::PLAYING) return;
          me.stopping.insert(started);
          me.mediaPlayer->stop(started);
          me.failItem("the player never started the item");
        });
      }
    });
  }

  void failItem(const std::string& reason) {
    acsdkWarn(LogEntry("AudioPlayer", "itemFailed").d("reason", reason));
    Json::Value payload;
    // The token has to be read before next(), which resets current.
    payload["token"] = current ? current->token : "";
    payload["error"]["type"] = "MEDIA_ERROR_INTERNAL_DEVICE_ERROR";
    payload["error"]["message"] = reason;
    sendEvent(*messageSender, kNamespace, "PlaybackFailed", payload);
    next();
  }

  void focusChanged(FocusState newFocus) {
    focus = newFocus;
    switch (newFocus) {
      case FocusState::FOREGROUND:
        // With no item there is nothing to start or resume; the new focus is still stored above
        // for next() to use.
        if (!current) return;
        // No source yet means the item was waiting for the channel, so this is its first start
        // rather than a resume.
        if (source == MediaPlayerInterface::ERROR) {
          startSource();
        } else if (pausedForFocus) {
          pausedForFocus = false;
          mediaPlayer->resume(source);
        }
        break;
      case FocusState::BACKGROUND:
        // Keeps the result of pause(), so the foreground case resumes only what was paused here
        // for focus. A pause that was refused leaves the flag false, and a repeated background
        // change does not pause twice.
        if (source != MediaPlayerInterface::ERROR && !pausedForFocus) pausedForFocus = mediaPlayer->pause(source);
        break;
      case FocusState::NONE:
        // The channel is already lost, so it is only marked as gone and not released again.
        holdsChannel = false;
        queue.clear();
        stopCurrent();
        // Other activities stay as they are: if focus goes after the last item has finished,
        // FINISHED is not overwritten by STOPPED.
        if (activity == PlayerActivity::PLAYING || activity == PlayerActivity::PAUSED) {
          setActivity(PlayerActivity::STOPPED);
        }
        break;
    }
  }

  void started(SourceId id) {
    // A start reported late by a replaced source must not stop the timer that watches the new one.
    if (id != source) return;
    startTimer.stop();
    sendPlaybackEvent("PlaybackStarted", current ? current->token : "");
    setActivity(PlayerActivity::PLAYING);
  }

  void ended(SourceId id, const char* eventName) {
    const bool wasStopped = stopping.erase(id) > 0;
    if (id != source) {
      if (wasStopped) sendPlaybackEvent("PlaybackStopped", "");
      return;
    }
    const bool finished = std::string(eventName) == "PlaybackFinished";
    // The event and the activity both read current and source for the token and offset, so they
    // come before either branch below clears them.
    sendPlaybackEvent(eventName, current ? current->token : "");
    setActivity(finished ? PlayerActivity::FINISHED : PlayerActivity::STOPPED);
    if (finished) {
      next();
    } else {
      // The source stopped without having been replaced through stopCurrent(). This ends the whole
      // session: waiting items are dropped instead of being played next.
      source = MediaPlayerInterface::ERROR;
      current.reset();
      queue.clear();
      releaseChannel();
    }
  }

  void failed(SourceId id, const std::string& reason) {
    // An error also ends a source, so its id is forgotten here. If that source was already
    // replaced, no failure is sent and the queue does not advance.
    stopping.erase(id);
    if (id != source) return;
    failItem(reason);
  }

  void stopAll() {
    queue.clear();
    // Must be read before stopCurrent() clears source. An item still waiting for focus has no
    // source, so dropping it does not change the activity.
    const bool wasActive = source != MediaPlayerInterface::ERROR;
    stopCurrent();
    if (wasActive) setActivity(PlayerActivity::STOPPED);
    releaseChannel();
  }

  void releaseChannel() {
    if (!holdsChannel) return;
    holdsChannel = false;
    // Focus is reset along with the channel. Left at FOREGROUND, it would make next() start a
    // later item without acquiring the channel again.
    focus = FocusState::NONE;
    focusManager->releaseChannel(FocusManagerInterface::CONTENT_CHANNEL_NAME, shared_from_this());
  }

  void sendPlaybackEvent(const char* name, const std::string& token) {
    Json::Value payload;
    payload["token"] = token;
    // The offset is that of the current source, and 0 when there is none.
    payload["offsetInMilliseconds"] =
        Json::Int64(source != MediaPlayerInterface::ERROR ? mediaPlayer->getOffset(source).count() : 0);
    sendEvent(*messageSender, kNamespace, name, payload);
  }

  void setActivity(PlayerActivity next) {
    // An unchanged activity is not reported again, so the stored state and the observers see
    // transitions only.
    if (activity == next) return;
    activity = next;
    AudioPlayerObserverInterface::Context context;
    context.audioItemId = current ? current->token : "";
    context.offset = source != MediaPlayerInterface::ERROR ? mediaPlayer->getOffset(source) : std::chrono::milliseconds(0);
    Json::Value state;
    state["token"] = context.audioItemId;
    state["offsetInMilliseconds"] = Json::Int64(context.offset.count());
    state["playerActivity"] = playerActivityName(next);
    contextManager->setState({kNamespace, "PlaybackState"}, compactJson(state));
    // The lambda captures locals by reference, which relies on notify() finishing its calls before
    // it returns.
    observers.notify([&](AudioPlayerObserverInterface& observer) { observer.onPlayerActivityChanged(next, context); });
  }

  std::shared_ptr<MediaPlayerInterface> mediaPlayer;
  std::shared_ptr<MessageSenderInterface> messageSender;
  std::shared_ptr<FocusManagerInterface> focusManager;
  std::shared_ptr<ContextManager> contextManager;
  std::shared_ptr<PlaybackRouter> playbackRouter;

  ObserverSet<AudioPlayerObserverInterface> observers;

  // The executor's only.
  std::deque<Item> queue;
  std::unique_ptr<Item> current;
  // ERROR doubles as "no source": nothing has been handed to the player, though current may
  // already hold an item that waits for focus.
  SourceId source = MediaPlayerInterface::ERROR;
  std::set<SourceId> stopping;  // stopped by us; their end is no news
  FocusState focus = FocusState::NONE;
  bool holdsChannel = false;
  bool pausedForFocus = false;
  PlayerActivity activity = PlayerActivity::IDLE;

  // Members are destroyed in reverse order, so the timer goes first and the executor next, while
  // the fields their jobs use still exist. Keep these two last.
  Executor executor;
  Timer startTimer;
};

std::shared_ptr<AudioPlayer> AudioPlayer::create(std::shared_ptr<MediaPlayerInterface> mediaPlayer,
                                                 std::shared_ptr<MessageSenderInterface> messageSender,
                                                 std::shared_ptr<FocusManagerInterface> focusManager,
                                                 std::shared_ptr<ContextManager> contextManager,
                                                 std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                                                 std::shared_ptr<PlaybackRouter> playbackRouter) {
  if (refuseCreate("AudioPlayer", firstMissing({{mediaPlayer.get(), "nullMediaPlayer"},
                                                 {messageSender.get(), "nullMessageSender"},
                                                 {focusManager.get(), "nullFocusManager"},
                                                 {contextManager.get(), "nullContextManager"},
                                                 {exceptionSender.get(), "nullExceptionSender"},
                                                 {playbackRouter.get(), "nullPlaybackRouter"}}))) {
    return nullptr;
  }
  std::shared_ptr<AudioPlayer> player(new AudioPlayer(std::move(exceptionSender)));
  // Created with make_shared because post() and the channel request need weak_from_this() and
  // shared_from_this() to work.
  auto impl = std::make_shared<Impl>();
  impl->mediaPlayer = std::move(mediaPlayer);
  impl->messageSender = std::move(messageSender);
  impl->focusManager = std::move(focusManager);
  impl->contextManager = std::move(contextManager);
  impl->playbackRouter = std::move(playbackRouter);
  player->_impl = impl;
  // Comes last, as callbacks can arrive from here on and need every field of impl filled in.
  impl->mediaPlayer->setObserver(std::make_shared<MediaPlayerObserverForwarder>(impl));
  return player;
}

AudioPlayer::AudioPlayer(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
    : CapabilityAgent(kNamespace, std::move(exceptionSender)), RequiresShutdown("AudioPlayer") {}

AudioPlayer::~AudioPlayer() { shutdown(); }

void AudioPlayer::doShutdown() {
  auto impl = _impl;
  impl->startTimer.stop();
  // Waiting jobs are discarded so that no queued directive starts a new item; the stop then runs
  // on the executor like any other change of state, and is waited for.
  impl->executor.dropPending();
  auto done = impl->executor.submit([impl] { impl->stopAll(); });
  // Waiting on a future that is not valid is undefined behaviour, hence the test.
  if (done.valid()) done.wait();
  // Stopped a second time because a job already running during the first stop could have started
  // an item, and with it the timer.
  impl->startTimer.stop();
  impl->executor.shutdown();
  impl->observers.clear();
}

void AudioPlayer::addObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) {
  if (!_impl->observers.add(observer)) return;
  // Tells the newcomer the present activity, read on the executor to avoid a race. It is already
  // registered by now, so a change in between can make it hear the same activity twice.
  _impl->post([observer](Impl& self) {
    AudioPlayerObserverInterface::Context context;
    context.audioItemId = self.current ? self.current->token : "";
    observer->onPlayerActivityChanged(self.activity, context);
  });
}

void AudioPlayer::removeObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) {
  _impl->observers.remove(observer);
}

DirectiveHandlerConfiguration AudioPlayer::getConfiguration() const {
  // Play and Stop use the audio medium without blocking later directives; ClearQueue only edits
  // the queue and uses no medium.
  const BlockingPolicy nonBlocking(BlockingPolicy::MEDIUM_AUDIO, false);
  return {{{kNamespace, "Play"}, nonBlocking},
          {{kNamespace, "Stop"}, nonBlocking},
          {{kNamespace, "ClearQueue"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

void AudioPlayer::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  // Takes the same path as other directives; a null directive is caught by the check at the top of
  // handleDirective().
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void AudioPlayer::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void AudioPlayer::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  const auto& directive = *info->directive;
  Payload payload;
  // The result is kept rather than acted on at once: Stop needs no payload and works even when
  // parsing fails, while Play and ClearQueue refuse.
  const bool parsed = payload.parse(directive);
  if (directive.getName() == "Play") {
    Impl::Item item;
    std::string behaviour = "REPLACE_ALL";
    // A missing playBehavior is fine and leaves REPLACE_ALL in place; one that is present must be
    // a string among the three known values.
    const bool behaviourOk = !payload.has("playBehavior") ||
                             (payload.getString("playBehavior", &behaviour) &&
                              (behaviour == "REPLACE_ALL" || behaviour == "ENQUEUE" || behaviour == "REPLACE_ENQUEUED"));
    const bool tokenOk = !payload.has("token") || payload.getString("token", &item.token);
    if (!parsed || !payload.getString("url", &item.url) || item.url.empty() || !behaviourOk || !tokenOk) {
      sendExceptionEncounteredAndReportFailed(info, "Play needs a url (and a known playBehavior)",
                                              ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
      return;
    }
    // Gives an item without a token the message id instead, so its events can still be told apart.
    if (item.token.empty()) item.token = directive.getMessageId();
    _impl->post([item, behaviour](Impl& self) { self.play(item, behaviour); });
  } else if (directive.getName() == "Stop") {
    _impl->post([](Impl& self) { self.stopAll(); });
  } else if (directive.getName() == "ClearQueue") {
    std::string behaviour = "CLEAR_ENQUEUED";
    if (!parsed || (payload.has("clearBehavior") &&
                    (!payload.getString("clearBehavior", &behaviour) ||
                     (behaviour != "CLEAR_ENQUEUED" && behaviour != "CLEAR_ALL")))) {
      sendExceptionEncounteredAndReportFailed(info, "ClearQueue takes CLEAR_ENQUEUED or CLEAR_ALL",
                                              ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
      return;
    }
    _impl->post([behaviour](Impl& self) {
      if (behaviour == "CLEAR_ALL") {
        self.stopAll();
      } else {
        // CLEAR_ENQUEUED leaves the current item alone, whether it is playing or waiting for
        // focus.
        self.queue.clear();
      }
      // Sent for both behaviours, even if the queue was already empty, and from the job so that it
      // follows the clearing.
      sendEvent(*self.messageSender, kNamespace, "PlaybackQueueCleared", Json::Value(Json::objectValue));
    });
  } else {
    sendExceptionEncounteredAndReportFailed(info, "unknown directive", ErrorKind::UNSUPPORTED_OPERATION);
    return;
  }
  // Completed here means checked and posted; playback itself may start much later or fail, which
  // is reported through events instead.
  if (info->result) info->result->setCompleted();
  removeDirective(directive.getMessageId());
}

void AudioPlayer::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::set<std::shared_ptr<CapabilityConfiguration>> AudioPlayer::getCapabilityConfigurations() {
  return {interfaceConfiguration(kNamespace, "1.0")};
}

}  // namespace alexaClientSDK
