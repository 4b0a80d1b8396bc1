/*
 * Carries out the Notifications directives: an indicator that is stored across restarts, and a
 * sound. The agent checks each directive on the caller's thread and posts the work to its
 * executor, where the indicator state is changed, stored, put in the context and told to
 * observers, in that order. Sounds go to the renderer, which plays one at a time through the media
 * player, with a URL's sound replaced by the local one if it fails. The renderer has its own mutex
 * because player reports can come from other threads. The stored state is loaded by the first job,
 * ahead of directives and observers.
 */
#include "alexaClientSDK/notifications.h"

#include "agentSupport.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kNamespace = "Notifications";
using ErrorKind = ExceptionEncounteredSenderInterface::ExceptionErrorType;
using SourceId = MediaPlayerInterface::SourceId;

}  // namespace

// ---- renderer

class NotificationRenderer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // Under the mutex.
  bool playLocal() {
    // Without a sound factory or a stream the source becomes ERROR, and the method returns false
    // without asking the player to play.
    std::shared_ptr<std::istream> stream = localSound ? std::shared_ptr<std::istream>(localSound()) : nullptr;
    source = stream ? mediaPlayer->setSource(stream, false) : MediaPlayerInterface::ERROR;
    // Tells failed() that the fallback is already in use, so a broken local sound is not started
    // over and over.
    usingLocal = true;
    return source != MediaPlayerInterface::ERROR && mediaPlayer->play(source);
  }

  void done(SourceId id) {
    std::set<std::shared_ptr<NotificationRendererObserverInterface>> targets;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      // Reports about an earlier source, or a second report about the same one, are ignored;
      // observers hear one finish for a rendering.
      if (!rendering || id != source) return;
      rendering = false;
      source = MediaPlayerInterface::ERROR;
      // Copied under the mutex and called after its release, so an observer may start the next
      // notification from its call.
      targets = observers;
    }
    for (const auto& observer : targets) observer->onNotificationRenderingFinished();
  }

  void failed(SourceId id) {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      if (!rendering || id != source) return;
      // A URL that fails gives way to the device's own sound.
      if (!usingLocal && playLocal()) return;
    }
    done(id);
  }

  std::shared_ptr<MediaPlayerInterface> mediaPlayer;
  // Recursive: a player may report on the calling thread from setSource or stop.
  std::recursive_mutex mutex;
  std::set<std::shared_ptr<NotificationRendererObserverInterface>> observers;
  bool rendering = false;
  bool usingLocal = false;
  // Kept for the whole rendering, since a URL may fail long after renderNotification() has
  // returned.
  AudioSource localSound;
  SourceId source = MediaPlayerInterface::ERROR;
};

std::shared_ptr<NotificationRenderer> NotificationRenderer::create(std::shared_ptr<MediaPlayerInterface> mediaPlayer) {
  if (!mediaPlayer) {
    acsdkError(LogEntry("NotificationRenderer", "createFailed").d("reason", "nullMediaPlayer"));
    return nullptr;
  }
  std::shared_ptr<NotificationRenderer> renderer(new NotificationRenderer(mediaPlayer));
  // Done after construction because the forwarder needs the renderer's shared_ptr, which does not
  // exist yet inside the constructor.
  mediaPlayer->setObserver(std::make_shared<MediaPlayerObserverForwarder>(renderer));
  return renderer;
}

NotificationRenderer::NotificationRenderer(std::shared_ptr<MediaPlayerInterface> mediaPlayer)
    : _impl(std::make_shared<Impl>()) {
  _impl->mediaPlayer = std::move(mediaPlayer);
}

NotificationRenderer::~NotificationRenderer() = default;

void NotificationRenderer::addObserver(std::shared_ptr<NotificationRendererObserverInterface> observer) {
  if (!observer) return;
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  _impl->observers.insert(std::move(observer));
}

bool NotificationRenderer::renderNotification(AudioSource localSound, const std::string& url) {
  // Held until the new source and the rendering flag are set, so a report from another thread
  // waits and then finds both in place.
  std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
  // Notifications are not queued: while one plays, another is refused and the caller decides what
  // to do.
  if (_impl->rendering) return false;
  _impl->localSound = std::move(localSound);
  _impl->usingLocal = url.empty();
  if (!url.empty()) {
    _impl->source = _impl->mediaPlayer->setSource(url);
    // The player may refuse a URL at once, as here, or report an error later, which failed()
    // handles. Both lead to the local sound.
    if (_impl->source == MediaPlayerInterface::ERROR || !_impl->mediaPlayer->play(_impl->source)) {
      if (!_impl->playLocal()) return false;
    }
  } else if (!_impl->playLocal()) {
    return false;
  }
  _impl->rendering = true;
  return true;
}

bool NotificationRenderer::cancelNotificationRendering() {
  SourceId source;
  {
    std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
    if (!_impl->rendering) return false;
    source = _impl->source;
  }
  // Called without the mutex. The rendering is not over yet: it ends when the player reports the
  // stop and done() clears the flag, so true only means that a stop was requested.
  _impl->mediaPlayer->stop(source);
  return true;
}

void NotificationRenderer::onPlaybackStarted(SourceId) {}
void NotificationRenderer::onPlaybackFinished(SourceId id) { _impl->done(id); }
// A stopped sound counts as finished, so observers hear the end of a cancelled notification too.
void NotificationRenderer::onPlaybackStopped(SourceId id) { _impl->done(id); }
void NotificationRenderer::onPlaybackError(SourceId id, const ErrorType&, std::string) { _impl->failed(id); }

// ---- agent

class NotificationsCapabilityAgent::Impl : public std::enable_shared_from_this<Impl> {
 public:
  template <typename Job>
  void post(Job job) {
    // weak_from_this() gives an empty pointer unless a shared_ptr already owns the Impl, so
    // nothing may be posted from its constructor.
    postIfAlive(executor, weak_from_this(), job);
  }

  void load() {
    IndicatorState stored = IndicatorState::OFF;
    // A failed read and an undefined stored value both count as OFF, so UNDEFINED is never
    // published from here.
    if (!storage->getIndicatorState(&stored) || stored == IndicatorState::UNDEFINED) stored = IndicatorState::OFF;
    setState(stored, true);
  }

  void setState(IndicatorState next, bool force = false) {
    // A second SetIndicator while the indicator is on writes nothing and tells no observer.
    if (next == state && !force) return;
    state = next;
    // A failed write is only logged. The context and the observers still get the new state, which
    // then lasts as long as the process.
    if (!storage->setIndicatorState(next)) acsdkError(LogEntry("NotificationsCapabilityAgent", "storeFailed"));
    Json::Value context;
    context["isEnabled"] = true;
    // ON gives {"isEnabled":true,"isVisualIndicatorPersisted":true}; with OFF the second value is
    // false.
    context["isVisualIndicatorPersisted"] = next == IndicatorState::ON;
    contextManager->setState({kNamespace, "IndicatorState"}, compactJson(context));
    observers.notify([next](NotificationsObserverInterface& observer) { observer.onSetIndicator(next); });
  }

  void setIndicator(bool audio, bool visual, const std::string& url) {
    // A directive without visual leaves an indicator that is on as it is; turning it off takes
    // clearIndicator().
    if (visual) setState(IndicatorState::ON);
    // The directive has been answered by the time this runs, so a sound that does not start is
    // logged and not reported as a failure.
    if (audio && !renderer->renderNotification(audioFactory->notificationDefault(), url)) {
      acsdkInfo(LogEntry("NotificationsCapabilityAgent", "soundSkipped").d("reason", "anotherSoundPlays"));
    }
  }

  void clearIndicator() {
    renderer->cancelNotificationRendering();
    setState(IndicatorState::OFF);
  }

  std::shared_ptr<SQLiteNotificationsStorage> storage;
  std::shared_ptr<NotificationRenderer> renderer;
  std::shared_ptr<ContextManager> contextManager;
  std::shared_ptr<NotificationsAudioFactoryInterface> audioFactory;
  ObserverSet<NotificationsObserverInterface> observers;
  IndicatorState state = IndicatorState::UNDEFINED;  // the executor's only
  Executor executor;
};

std::shared_ptr<NotificationsCapabilityAgent> NotificationsCapabilityAgent::create(
    std::shared_ptr<SQLiteNotificationsStorage> notificationsStorage, std::shared_ptr<NotificationRenderer> renderer,
    std::shared_ptr<ContextManager> contextManager, std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<NotificationsAudioFactoryInterface> notificationsAudioFactory,
    std::shared_ptr<CustomerDataManager> dataManager) {
  const char* reason = firstMissing({{notificationsStorage.get(), "nullNotificationsStorage"},
                                      {renderer.get(), "nullRenderer"},
                                      {contextManager.get(), "nullContextManager"},
                                      {exceptionSender.get(), "nullExceptionSender"},
                                      {notificationsAudioFactory.get(), "nullNotificationsAudioFactory"},
                                      {dataManager.get(), "nullDataManager"}});
  // Opened only when nothing is missing: with a reason set, the storage pointer may be null.
  if (!reason && !notificationsStorage->isOpened() && !notificationsStorage->open()) reason = "storageNotOpened";
  if (refuseCreate("NotificationsCapabilityAgent", reason)) return nullptr;
  std::shared_ptr<NotificationsCapabilityAgent> agent(
      new NotificationsCapabilityAgent(std::move(exceptionSender), std::move(dataManager)));
  auto impl = std::make_shared<Impl>();
  impl->storage = std::move(notificationsStorage);
  impl->renderer = std::move(renderer);
  impl->contextManager = std::move(contextManager);
  impl->audioFactory = std::move(notificationsAudioFactory);
  agent->_impl = impl;
  // Posted before anyone else can reach the agent, so it comes first in the queue.
  impl->post([](Impl& self) { self.load(); });
  return agent;
}

NotificationsCapabilityAgent::NotificationsCapabilityAgent(
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender, std::shared_ptr<CustomerDataManager> dataManager)
    : CapabilityAgent(kNamespace, std::move(exceptionSender)),
      CustomerDataHandler(std::move(dataManager)),
      RequiresShutdown("NotificationsCapabilityAgent") {}

NotificationsCapabilityAgent::~NotificationsCapabilityAgent() { shutdown(); }

void NotificationsCapabilityAgent::doShutdown() {
  _impl->renderer->cancelNotificationRendering();
  _impl->executor.shutdown();
  _impl->observers.clear();
}

void NotificationsCapabilityAgent::addObserver(std::shared_ptr<NotificationsObserverInterface> observer) {
  if (!_impl->observers.add(observer)) return;
  // After the stored state is loaded: the executor runs in order.
  _impl->post([observer](Impl& self) { observer->onSetIndicator(self.state); });
}

void NotificationsCapabilityAgent::removeObserver(std::shared_ptr<NotificationsObserverInterface> observer) {
  _impl->observers.remove(observer);
}

void NotificationsCapabilityAgent::clearData() {
  auto impl = _impl;
  // Queued directives must not turn the indicator on again after the data is cleared. If load() is
  // dropped too, the state is still UNDEFINED, which differs from OFF, so clearIndicator() still
  // publishes OFF.
  impl->executor.dropPending();
  auto done = impl->executor.submit([impl] {
    // Has to come before the storage is cleared, because switching to OFF writes to it.
    impl->clearIndicator();
    impl->storage->clearNotificationIndicators();
  });
  // The data is gone when this method returns. It must not be called from a job on the same
  // executor, which would then wait for itself.
  if (done.valid()) done.wait();
}

DirectiveHandlerConfiguration NotificationsCapabilityAgent::getConfiguration() const {
  const BlockingPolicy policy(BlockingPolicy::MEDIUMS_NONE, false);
  return {{{kNamespace, "SetIndicator"}, policy}, {{kNamespace, "ClearIndicator"}, policy}};
}

void NotificationsCapabilityAgent::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  // There is no result object on this path, which is why handleDirective() tests for one before it
  // reports success.
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void NotificationsCapabilityAgent::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void NotificationsCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  const auto& name = info->directive->getName();
  Payload payload;
  // The outcome is judged per directive below, so an unknown name is reported as unsupported
  // whatever its payload looks like.
  const bool parsed = payload.parse(*info->directive);
  if (name == "SetIndicator") {
    bool audio = false, visual = false;
    std::string url;
    // The url may be absent, which leaves it empty and selects the local sound. One that is
    // present but cannot be read as a string fails the whole directive.
    if (!parsed || !payload.getBool("audio", &audio) || !payload.getBool("visual", &visual) ||
        (payload.has("url") && !payload.getString("url", &url))) {
      sendExceptionEncounteredAndReportFailed(info, "SetIndicator needs boolean audio and visual",
                                              ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
      return;
    }
    _impl->post([audio, visual, url](Impl& self) { self.setIndicator(audio, visual, url); });
  } else if (name == "ClearIndicator") {
    if (!parsed) {
      sendExceptionEncounteredAndReportFailed(info, "ClearIndicator's payload is not an object",
                                              ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
      return;
    }
    _impl->post([](Impl& self) { self.clearIndicator(); });
  } else {
    sendExceptionEncounteredAndReportFailed(info, "unknown directive", ErrorKind::UNSUPPORTED_OPERATION);
    return;
  }
  // Success means that the work is queued; it waits neither for the stored state nor for the
  // sound.
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

void NotificationsCapabilityAgent::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  // Only the directive's entry is removed. A job it has already posted still runs, and a sound it
  // started plays on.
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::set<std::shared_ptr<CapabilityConfiguration>> NotificationsCapabilityAgent::getCapabilityConfigurations() {
  return {interfaceConfiguration(kNamespace, "1.0")};
}

}  // namespace alexaClientSDK
