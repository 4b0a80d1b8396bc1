/*
 * Keeps alerts set by directives, rings them when due and reports their fate. Directives, focus
 * changes, renderer reports and the scheduler's wake-ups are all posted to the agent's executor,
 * which owns the alert state, so that state needs no lock. A due alert waits in pending, becomes
 * the active one, asks for the alerts channel and starts ringing on foreground focus. The renderer
 * has an executor of its own, plays URLs or the local sound in a loop and reports back one final
 * state, upon which the agent finishes the alert and turns to the next.
 */
#include "alexaClientSDK/alerts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "agentSupport.h"
#include "alexaClientSDK/certifiedSender.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/speakerManager.h"
#include "alexaClientSDK/transport.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kNamespace = "Alerts";
using ErrorKind = ExceptionEncounteredSenderInterface::ExceptionErrorType;
using AlertState = AlertObserverInterface::State;
using RendererState = RendererObserverInterface::State;
using WallTime = std::chrono::system_clock::time_point;
using SourceId = MediaPlayerInterface::SourceId;

// "YYYY-MM-DDTHH:MM:SS" then "Z", "+0000" or "+00:00"; false for anything
// else, a date that does not exist included.
bool parseIso8601Utc(const std::string& text, int64_t* unixSeconds) {
  int year, month, day, hour, minute, second, used = 0;
  // %n stores how many characters were read and is not counted in the 6. The full form has 19
  // characters; "2024-5-1T8:30:00" also yields six numbers but only 16 characters, so it is
  // refused. The check also makes substr(19) valid.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      used != 19) {
    return false;
  }
  const std::string zone = text.substr(19);
  // Only spellings of UTC pass. "+02:00" is refused rather than converted.
  if (zone != "Z" && zone != "+0000" && zone != "+00:00") return false;
  // The checks below zero are needed because %2d reads "-1" as a number of two characters, which
  // keeps the length at 19.
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59 || hour < 0 || minute < 0 || second < 0) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, whatever the device's time zone, and carries days that do not
  // exist into the next month.
  const time_t seconds = timegm(&tm);
  std::tm check{};
  // Converting back exposes such a carry: 2023-02-30 becomes March 2, whose day 2 is not 30. The
  // value -1 marks an error here, as the second it would stand for lies before 1970.
  if (seconds == static_cast<time_t>(-1) || !gmtime_r(&seconds, &check) || check.tm_mday != day ||
      check.tm_mon != month - 1) {
    return false;
  }
  *unixSeconds = seconds;
  return true;
}

// Gives the one form the agent stores and reports, for example 1970-01-01T00:00:00Z for 0. That is
// 20 characters, which fits the buffer with its end mark.
std::string iso8601(int64_t unixSeconds) {
  const time_t seconds = static_cast<time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The match is exact, case included. SetAlert with another type is answered with SetAlertFailed.
bool isKnownType(const std::string& type) { return type == "ALARM" || type == "TIMER" || type == "REMINDER"; }

}  // namespace

// ---- renderer

class Renderer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // Work on the renderer's fields goes through here, so it runs on the executor, and a job is
  // dropped if the Impl is gone by its turn.
  template <typename Job>
  void post(Job job) {
    postIfAlive(executor, weak_from_this(), job);
  }

  void start(std::shared_ptr<RendererObserverInterface> newObserver, AudioSource sound, std::vector<std::string> newUrls,
             std::chrono::milliseconds ringLimit) {
    // Must come before the new observer is stored, so that STOPPED for the old ring reaches the
    // old observer.
    if (active) end(RendererState::STOPPED, "replaced");
    observer = std::move(newObserver);
    localSound = std::move(sound);
    urls = std::move(newUrls);
    nextUrl = 0;
    usingLocal = urls.empty();
    startedReported = false;
    active = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    // Marks this ring. If the limit of ring 1 fires just as ring 2 starts, its job carries 1,
    // finds 2 and leaves the new ring alone.
    const uint64_t generation = ++ringGeneration;
    // The task runs on the timer's thread, so it only posts; the ring itself is ended on the
    // executor.
    limitTimer.start(ringLimit, [weak, generation] {
      if (auto self = weak.lock()) {
        self->post([generation](Impl& me) {
          if (me.active && me.ringGeneration == generation) me.end(RendererState::COMPLETED, "ring limit reached");
        });
      }
    });
    playNext();
  }

  void playNext() {
    // With two URLs nextUrl goes 0, 1, 2 and is then set back to 0. An empty list never gets here,
    // because start sets usingLocal for it.
    if (!usingLocal && nextUrl >= urls.size()) nextUrl = 0;  // the URLs loop like the local sound
    if (!usingLocal) {
      source = mediaPlayer->setSource(urls[nextUrl++]);
      if (source != MediaPlayerInterface::ERROR && mediaPlayer->play(source)) return;
      // Stays set until the next start, so one refused URL moves the rest of this ring to the
      // local sound.
      usingLocal = true;  // a URL the player cannot take: the device's own sound
    }
    // The sound function may be empty, and it may return no stream. Both end the ring with ERROR
    // below.
    std::shared_ptr<std::istream> stream = localSound ? std::shared_ptr<std::istream>(localSound()) : nullptr;
    source = stream ? mediaPlayer->setSource(stream, true) : MediaPlayerInterface::ERROR;
    if (source == MediaPlayerInterface::ERROR || !mediaPlayer->play(source)) {
      end(RendererState::ERROR, "the alerts player refused the sound");
    }
  }

  void started(SourceId id) {
    // A report from an earlier source carries another id and is ignored. Each pass of the loop
    // starts playback anew, and startedReported lets only the first one through.
    if (!active || id != source || startedReported) return;
    startedReported = true;
    report(RendererState::STARTED, "");
  }

  void finished(SourceId id) {
    if (!active || id != source) return;
    // The end of one sound is not the end of the ring: it goes on until it is stopped, replaced,
    // fails or reaches the limit.
    playNext();
  }

  void failed(SourceId id, const std::string& reason) {
    if (!active || id != source) return;
    // A failing URL costs only the URL: the ring goes on with the local sound. A failure of the
    // local sound has nothing left to fall back on and ends the ring.
    if (!usingLocal) {
      acsdkWarn(LogEntry("AlertRenderer", "urlFailed").d("reason", reason));
      usingLocal = true;
      playNext();
      return;
    }
    end(RendererState::ERROR, reason);
  }

  // The ringing ends now: a player that never reports cannot hold it.
  void end(RendererState state, const std::string& reason) {
    // Makes a second end do nothing, so an observer hears one final state for each ring.
    if (!active) return;
    active = false;
    // stop waits for a limit task that is already running. That task only posts and never waits
    // for this executor, so the two cannot block each other.
    limitTimer.stop();
    if (source != MediaPlayerInterface::ERROR) mediaPlayer->stop(source);
    source = MediaPlayerInterface::ERROR;
    report(state, reason);
    // The agent's Impl is the observer and owns the renderer. Keeping it here after the ring would
    // leave a cycle of shared pointers.
    observer.reset();
  }

  void report(RendererState state, const std::string& reason) {
    if (observer) observer->onRendererStateChange(state, reason);
  }

  std::shared_ptr<MediaPlayerInterface> mediaPlayer;
  std::shared_ptr<RendererObserverInterface> observer;
  AudioSource localSound;
  std::vector<std::string> urls;
  size_t nextUrl = 0;
  bool usingLocal = true;
  bool active = false;
  bool startedReported = false;
  uint64_t ringGeneration = 0;
  SourceId source = MediaPlayerInterface::ERROR;
  // Members are destroyed in reverse order, so the timer and the executor go before the fields
  // their jobs use.
  Executor executor;
  Timer limitTimer;
};

std::shared_ptr<Renderer> Renderer::create(std::shared_ptr<MediaPlayerInterface> mediaPlayer) {
  if (!mediaPlayer) {
    acsdkError(LogEntry("AlertRenderer", "createFailed").d("reason", "nullMediaPlayer"));
    return nullptr;
  }
  std::shared_ptr<Renderer> renderer(new Renderer(mediaPlayer));
  // The player gets a forwarder with a weak link, so registering does not keep the renderer alive.
  mediaPlayer->setObserver(std::make_shared<MediaPlayerObserverForwarder>(renderer));
  return renderer;
}

Renderer::Renderer(std::shared_ptr<MediaPlayerInterface> mediaPlayer) : _impl(std::make_shared<Impl>()) {
  _impl->mediaPlayer = std::move(mediaPlayer);
}

Renderer::~Renderer() {
  // The timer goes first because its task posts to the executor that is shut down next.
  _impl->limitTimer.stop();
  _impl->executor.shutdown();
}

// Returns before anything plays. The arguments are copied into the job, and the outcome, a refusal
// by the player included, comes through the observer.
void Renderer::start(std::shared_ptr<RendererObserverInterface> observer, AudioSource localSound,
                     const std::vector<std::string>& urls, std::chrono::milliseconds ringLimit) {
  _impl->post([observer, localSound, urls, ringLimit](Impl& self) { self.start(observer, localSound, urls, ringLimit); });
}

// Without a ring this does nothing, as end checks active when the job runs.
void Renderer::stop() {
  _impl->post([](Impl& self) { self.end(RendererState::STOPPED, "stopped"); });
}

void Renderer::onPlaybackStarted(SourceId id) {
  _impl->post([id](Impl& self) { self.started(id); });
}
void Renderer::onPlaybackFinished(SourceId id) {
  _impl->post([id](Impl& self) { self.finished(id); });
}
void Renderer::onPlaybackError(SourceId id, const ErrorType& type, std::string error) {
  const std::string reason = std::string(errorTypeName(type)) + ": " + error;
  _impl->post([id, reason](Impl& self) { self.failed(id, reason); });
}
// Nothing to do: end has already reported the final state without waiting for the player.
void Renderer::onPlaybackStopped(SourceId) {}

// ---- agent

class AlertsCapabilityAgent::Impl : public ChannelObserverInterface,
                                    public RendererObserverInterface,
                                    public std::enable_shared_from_this<Impl> {
 public:
  using Alert = SQLiteAlertStorage::Alert;

  // Jobs hold only a weak link while they wait, so queued work does not keep the agent's Impl
  // alive.
  template <typename Job>
  void post(Job job) {
    postIfAlive(executor, weak_from_this(), job);
  }

  void onFocusChanged(FocusState focus) override { post([focus](Impl& self) { self.focusChanged(focus); }); }
  void onRendererStateChange(RendererObserverInterface::State state, const std::string& reason) override {
    post([state, reason](Impl& self) { self.rendererChanged(state, reason); });
  }

  // The test clock, when set, replaces the system clock for every decision on what is due or too
  // late.
  WallTime now() const { return wallClock ? wallClock() : std::chrono::system_clock::now(); }
  int64_t nowUnix() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }

  void notify(const std::string& token, AlertState state, const std::string& reason = "") {
    observers.notify([&](AlertObserverInterface& observer) { observer.onAlertStateChange(token, state, reason); });
  }

  // Starts, stops and answers to directives go through the certified sender, while the focus
  // events go straight to the message sender.
  void sendCertified(const char* name, const std::string& token) {
    Json::Value payload;
    payload["token"] = token;
    certifiedSender->sendJSONMessage(eventJson(kNamespace, name, payload));
  }

  void load() {
    std::vector<Alert> stored;
    if (!storage->load(&stored)) {
      acsdkError(LogEntry("AlertsCapabilityAgent", "loadFailed"));
      return;
    }
    // std::move is only a cast here, so the token is still whole when the map copies it as the
    // key.
    for (auto& alert : stored) alerts[alert.token] = std::move(alert);
    // Runs before schedule, which would otherwise put alerts that are too late in line to ring.
    checkPastDue();
    updateContext();
    schedule();
  }

  // Alerts too late to ring any more go, with PAST_DUE.
  void checkPastDue() {
    const int64_t limit = nowUnix() - std::chrono::duration_cast<std::chrono::seconds>(kPastDueLimit).count();
    // Collected first, since erasing from the map inside the loop would break its iterator.
    std::vector<std::string> gone;
    for (const auto& [token, alert] : alerts) {
      // The active alert is spared however old it is. An alert exactly at the limit is kept too,
      // the same rule setAlert applies to new ones.
      if (token != activeToken && alert.scheduledTimeUnix < limit) gone.push_back(token);
    }
    if (gone.empty()) return;
    storage->erase(gone);
    for (const auto& token : gone) {
      alerts.erase(token);
      pending.erase(std::remove(pending.begin(), pending.end(), token), pending.end());
      acsdkInfo(LogEntry("AlertsCapabilityAgent", "pastDue").d("token", token));
      notify(token, AlertState::PAST_DUE);
    }
  }

  // Arms the timer for the earliest alert not yet due; due ones wait in line.
  void schedule() {
    const int64_t current = nowUnix();
    const Alert* next = nullptr;
    for (const auto& [token, alert] : alerts) {
      // Skips tokens already active or in line, so repeated passes never queue an alert twice.
      if (token == activeToken || std::find(pending.begin(), pending.end(), token) != pending.end()) continue;
      if (alert.scheduledTimeUnix <= current) {
        // Alerts found due in one pass join the line in the map's order, by token. Those from
        // earlier passes stay ahead of them.
        pending.push_back(token);
        continue;
      }
      if (!next || alert.scheduledTimeUnix < next->scheduledTimeUnix) next = &alert;
    }
    if (next) {
      const auto due = std::chrono::system_clock::from_time_t(static_cast<time_t>(next->scheduledTimeUnix));
      std::weak_ptr<Impl> weak = weak_from_this();
      // The delay is worked out once from the wall clock and then runs on the timer's steady
      // clock. The wake-up only starts another pass, so one that comes early arms the timer again
      // for the rest.
      scheduler.start(due - now(), [weak] {
        if (auto self = weak.lock()) self->post([](Impl& me) { me.schedule(); });
      });
    } else {
      scheduler.stop();
    }
    startPending();
  }

  void startPending() {
    // One alert is active at a time. The others wait until finishActive calls schedule again.
    if (!activeToken.empty() || pending.empty()) return;
    activeToken = pending.front();
    pending.erase(pending.begin());
    ringing = false;
    // Only asks for the channel; the sound starts when focusChanged hears FOREGROUND. A refusal
    // finishes the alert, which tries the next in line, and since each try removes an alert this
    // comes to an end.
    if (!focusManager->acquireChannel(FocusManagerInterface::ALERTS_CHANNEL_NAME, shared_from_this(), kNamespace)) {
      finishActive(AlertState::ERROR, "no alerts channel");
    }
  }

  AudioSource soundFor(const Alert& alert) const {
    if (!audioFactory) return nullptr;
    if (alert.type == "TIMER") return audioFactory->timerDefault();
    if (alert.type == "REMINDER") return audioFactory->reminderDefault();
    // ALARM ends up here, as setAlert is reached only with one of the three known types.
    return audioFactory->alarmDefault();
  }

  void focusChanged(FocusState focus) {
    // A focus change can arrive after the alert was finished, because it waits its turn on the
    // executor.
    if (activeToken.empty()) return;
    auto it = alerts.find(activeToken);
    if (it == alerts.end()) return;
    switch (focus) {
      case FocusState::FOREGROUND: {
        // The first FOREGROUND starts the ring. Later ones only report a return from the
        // background.
        if (!ringing) {
          ringing = true;
          std::vector<std::string> urls;
          for (const auto& asset : it->second.assets) urls.push_back(asset.url);
          renderer->start(shared_from_this(), soundFor(it->second), urls, ringLimit);
        } else if (inBackground) {
          inBackground = false;
          sendEvent(*messageSender, kNamespace, "AlertEnteredForeground", tokenPayload(activeToken));
          notify(activeToken, AlertState::FOCUS_ENTERED_FOREGROUND);
        }
        break;
      }
      case FocusState::BACKGROUND:
        // Before the ring has started, BACKGROUND changes nothing and the alert waits for the
        // foreground. Once it rings, the service and the observers are told but the renderer is
        // not.
        if (ringing && !inBackground) {
          inBackground = true;
          sendEvent(*messageSender, kNamespace, "AlertEnteredBackground", tokenPayload(activeToken));
          notify(activeToken, AlertState::FOCUS_ENTERED_BACKGROUND);
        }
        break;
      case FocusState::NONE:
        // The channel is already gone, so finishActive must not release it. The flag has to last
        // until then, as the renderer's STOPPED comes back in a later job.
        holdsChannelLost = true;
        if (ringing) {
          renderer->stop();
        } else {
          finishActive(AlertState::STOPPED, "focus lost");
        }
        break;
    }
  }

  static Json::Value tokenPayload(const std::string& token) {
    Json::Value payload;
    payload["token"] = token;
    return payload;
  }

  void rendererChanged(RendererObserverInterface::State state, const std::string& reason) {
    if (activeToken.empty()) return;
    switch (state) {
      case RendererState::STARTED:
        // Sent when the player has really started, not when the channel was given.
        sendCertified("AlertStarted", activeToken);
        notify(activeToken, AlertState::STARTED);
        break;
      case RendererState::STOPPED: finishActive(AlertState::STOPPED, reason); break;
      case RendererState::COMPLETED: finishActive(AlertState::COMPLETED, reason); break;
      case RendererState::ERROR: finishActive(AlertState::ERROR, reason); break;
      case RendererState::UNSET: break;
    }
  }

  // The active alert is over: it leaves the storage and the channel.
  void finishActive(AlertState state, const std::string& reason) {
    // A copy, because activeToken is cleared next and the token is still needed for storage, event
    // and observers.
    const std::string token = activeToken;
    activeToken.clear();
    ringing = false;
    inBackground = false;
    // Touches the storage only if the alert was still in the map; clearData may have emptied both
    // already.
    if (alerts.erase(token)) storage->erase({token});
    // An alert that ended in ERROR may never have sounded, so no AlertStopped goes out and only
    // the observers hear of it.
    if (state != AlertState::ERROR) sendCertified("AlertStopped", token);
    notify(token, state, reason);
    if (!holdsChannelLost) focusManager->releaseChannel(FocusManagerInterface::ALERTS_CHANNEL_NAME, shared_from_this());
    holdsChannelLost = false;
    updateContext();
    // Comes last: with activeToken empty, this pass can start the next alert in line.
    schedule();
  }

  // A ringing alert stays active after this returns, until the renderer's STOPPED arrives in a
  // later job. One still waiting for focus is finished at once.
  void stopActive() {
    if (activeToken.empty()) return;
    if (ringing) {
      renderer->stop();
    } else {
      finishActive(AlertState::STOPPED, "stopped before it rang");
    }
  }

  // SetAlert: false gives SetAlertFailed.
  bool setAlert(Alert alert) {
    auto existing = alerts.find(alert.token);
    // The cap applies to new tokens only, so an alert already held can still be changed when the
    // list is full.
    if (existing == alerts.end() && alerts.size() >= kMaxAlerts) {
      acsdkWarn(LogEntry("AlertsCapabilityAgent", "setAlertFailed").d("reason", "tooManyAlerts"));
      return false;
    }
    // An alert that is late but within the limit is accepted and goes in line at once.
    if (alert.scheduledTimeUnix < nowUnix() - std::chrono::duration_cast<std::chrono::seconds>(kPastDueLimit).count()) {
      acsdkWarn(LogEntry("AlertsCapabilityAgent", "setAlertFailed").d("reason", "pastDue"));
      return false;
    }
    if (existing != alerts.end()) {
      // A known token moves to its new time (a ringing one stops first).
      if (alert.token == activeToken) stopActive();
      pending.erase(std::remove(pending.begin(), pending.end(), alert.token), pending.end());
      storage->erase({alert.token});
    }
    if (!storage->store(alert)) return false;
    alerts[alert.token] = alert;
    notify(alert.token, AlertState::READY);
    updateContext();
    schedule();
    return true;
  }

  // False means the token is unknown, which the caller answers with DeleteAlertFailed. For a
  // ringing alert true means that its stop was asked for.
  bool deleteAlert(const std::string& token) {
    if (!alerts.count(token)) return false;
    if (token == activeToken) {
      stopActive();
    } else {
      alerts.erase(token);
      pending.erase(std::remove(pending.begin(), pending.end(), token), pending.end());
      storage->erase({token});
      notify(token, AlertState::STOPPED, "deleted");
      updateContext();
      schedule();
    }
    return true;
  }

  void removeAll() {
    // Copied out because deleteAlert erases from the map. The active alert is left for last:
    // finishing it earlier could start another one that is about to be deleted.
    std::vector<std::string> tokens;
    for (const auto& [token, alert] : alerts) {
      if (token != activeToken) tokens.push_back(token);
    }
    for (const auto& token : tokens) {
      deleteAlert(token);
      sendCertified("DeleteAlertSucceeded", token);
    }
    // A copy, since stopActive may clear activeToken before the event is sent.
    const std::string active = activeToken;
    if (!active.empty()) {
      stopActive();
      sendCertified("DeleteAlertSucceeded", active);
    }
  }

  void updateContext() {
    Json::Value state;
    // Set as arrays explicitly, so that without alerts the context shows [] and not null.
    state["allAlerts"] = Json::Value(Json::arrayValue);
    state["activeAlerts"] = Json::Value(Json::arrayValue);
    for (const auto& [token, alert] : alerts) {
      Json::Value entry;
      entry["token"] = token;
      entry["type"] = alert.type;
      entry["scheduledTime"] = alert.scheduledTimeISO8601;
      state["allAlerts"].append(entry);
      // Active means taken from the line, so an alert still waiting for focus is listed here too.
      if (token == activeToken) state["activeAlerts"].append(entry);
    }
    contextManager->setState({kNamespace, "AlertsState"}, compactJson(state));
  }

  std::shared_ptr<MessageSenderInterface> messageSender;
  std::shared_ptr<CertifiedSender> certifiedSender;
  std::shared_ptr<FocusManagerInterface> focusManager;
  std::shared_ptr<SpeakerManager> speakerManager;
  std::shared_ptr<ContextManager> contextManager;
  std::shared_ptr<SQLiteAlertStorage> storage;
  std::shared_ptr<AlertsAudioFactoryInterface> audioFactory;
  std::shared_ptr<Renderer> renderer;
  std::chrono::milliseconds ringLimit{kDefaultRingLimit};
  WallClock wallClock;

  ObserverSet<AlertObserverInterface> observers;

  // The executor's only.
  std::map<std::string, Alert> alerts;
  // Holds tokens only; the alerts stay in the map, so erasing one there must also take its token
  // out of this list.
  std::vector<std::string> pending;  // due, waiting for the one that rings
  // Empty when no alert is active.
  std::string activeToken;
  bool ringing = false;
  bool inBackground = false;
  bool holdsChannelLost = false;

  // The scheduler and then the executor are destroyed before the state above, which their jobs
  // use.
  Executor executor;
  Timer scheduler;
};

std::shared_ptr<AlertsCapabilityAgent> AlertsCapabilityAgent::create(
    std::shared_ptr<MessageSenderInterface> messageSender, std::shared_ptr<AVSConnectionManager> connectionManager,
    std::shared_ptr<CertifiedSender> certifiedMessageSender, std::shared_ptr<FocusManagerInterface> focusManager,
    std::shared_ptr<SpeakerManager> speakerManager, std::shared_ptr<ContextManager> contextManager,
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::shared_ptr<SQLiteAlertStorage> alertStorage, std::shared_ptr<AlertsAudioFactoryInterface> alertsAudioFactory,
    std::shared_ptr<Renderer> alertRenderer, std::shared_ptr<CustomerDataManager> dataManager) {
  const char* reason = firstMissing({{messageSender.get(), "nullMessageSender"},
                                      {connectionManager.get(), "nullConnectionManager"},
                                      {certifiedMessageSender.get(), "nullCertifiedMessageSender"},
                                      {focusManager.get(), "nullFocusManager"},
                                      {speakerManager.get(), "nullSpeakerManager"},
                                      {contextManager.get(), "nullContextManager"},
                                      {exceptionEncounteredSender.get(), "nullExceptionEncounteredSender"},
                                      {alertStorage.get(), "nullAlertStorage"},
                                      {alertsAudioFactory.get(), "nullAlertsAudioFactory"},
                                      {alertRenderer.get(), "nullAlertRenderer"},
                                      {dataManager.get(), "nullDataManager"}});
  // The storage is opened only when no argument is missing, so the pointer is known to be set
  // here.
  if (!reason && !alertStorage->isOpened() && !alertStorage->open()) reason = "alertStorageNotOpened";
  if (refuseCreate("AlertsCapabilityAgent", reason)) return nullptr;
  std::shared_ptr<AlertsCapabilityAgent> agent(
      new AlertsCapabilityAgent(std::move(exceptionEncounteredSender), std::move(dataManager)));
  auto impl = std::make_shared<Impl>();
  impl->messageSender = std::move(messageSender);
  impl->certifiedSender = std::move(certifiedMessageSender);
  impl->focusManager = std::move(focusManager);
  impl->speakerManager = std::move(speakerManager);
  impl->contextManager = std::move(contextManager);
  impl->storage = std::move(alertStorage);
  impl->audioFactory = std::move(alertsAudioFactory);
  impl->renderer = std::move(alertRenderer);
  int ringLimitSeconds = static_cast<int>(kDefaultRingLimit.count());
  ConfigurationNode::getRoot()["alertsCapabilityAgent"].getInt("ringLimit_s", &ringLimitSeconds, ringLimitSeconds);
  // A configured 0 or negative number falls back to the default instead of ending each ring at
  // once.
  if (ringLimitSeconds < 1) ringLimitSeconds = static_cast<int>(kDefaultRingLimit.count());
  impl->ringLimit = std::chrono::seconds(ringLimitSeconds);
  agent->_impl = impl;
  // Posted before the agent is handed out, so stored alerts are queued for loading ahead of any
  // directive's work.
  impl->post([](Impl& self) { self.load(); });
  return agent;
}

AlertsCapabilityAgent::AlertsCapabilityAgent(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                                             std::shared_ptr<CustomerDataManager> dataManager)
    : CapabilityAgent(kNamespace, std::move(exceptionSender)),
      CustomerDataHandler(std::move(dataManager)),
      RequiresShutdown("AlertsCapabilityAgent") {}

AlertsCapabilityAgent::~AlertsCapabilityAgent() { shutdown(); }

void AlertsCapabilityAgent::doShutdown() {
  auto impl = _impl;
  impl->scheduler.stop();
  // Alerts set by directives still queued are never stored or answered.
  acsdkInfo(LogEntry("AlertsCapabilityAgent", "droppingQueuedWork"));
  impl->executor.dropPending();
  // The last cleanup runs as a job because activeToken and holdsChannelLost belong to the
  // executor.
  auto done = impl->executor.submit([impl] {
    if (impl->activeToken.empty()) return;
    impl->renderer->stop();
    // The channel goes now: the focus manager must not keep this agent.
    if (!impl->holdsChannelLost) {
      impl->focusManager->releaseChannel(FocusManagerInterface::ALERTS_CHANNEL_NAME, impl);
    }
    // Keeps a finishActive that still gets its turn from releasing the channel a second time.
    impl->holdsChannelLost = true;
  });
  // A future without a state must not be waited on, hence the check.
  if (done.valid()) done.wait();
  // Stopped again, since a job that was running during the first stop may have armed it through
  // schedule.
  impl->scheduler.stop();
  impl->executor.shutdown();
  impl->observers.clear();
}

void AlertsCapabilityAgent::setWallClockForTest(WallClock clock) {
  auto impl = _impl;
  // Set on the executor, where the clock is read, and waited for, so the next call already sees
  // it.
  impl->executor.submit([impl, clock] { impl->wallClock = clock; }).wait();
}

void AlertsCapabilityAgent::addObserver(std::shared_ptr<AlertObserverInterface> observer) {
  _impl->observers.add(std::move(observer));
}

void AlertsCapabilityAgent::removeObserver(std::shared_ptr<AlertObserverInterface> observer) {
  _impl->observers.remove(observer);
}

void AlertsCapabilityAgent::onLocalStop() {
  _impl->post([](Impl& self) { self.stopActive(); });
}

// Needed after the wall clock was set: with an alert 60 seconds away, a jump of 30 seconds forward
// leaves the armed delay at 60 until this pass makes it 30.
void AlertsCapabilityAgent::refreshTimers() {
  _impl->post([](Impl& self) {
    self.checkPastDue();
    self.updateContext();
    self.schedule();
  });
}

void AlertsCapabilityAgent::removeAllAlerts() {
  _impl->post([](Impl& self) { self.removeAll(); });
}

void AlertsCapabilityAgent::clearData() {
  auto impl = _impl;
  // Whatever queued directives would store is wiped here anyway.
  impl->executor.dropPending();
  auto done = impl->executor.submit([impl] {
    if (!impl->activeToken.empty()) impl->renderer->stop();
    impl->alerts.clear();
    impl->pending.clear();
    impl->storage->clearDatabase();
    impl->updateContext();
    impl->scheduler.stop();
  });
  // Waits so that the storage has been cleared when the caller goes on.
  if (done.valid()) done.wait();
}

void AlertsCapabilityAgent::onConnectionStatusChanged(Status, ChangedReason) {}

DirectiveHandlerConfiguration AlertsCapabilityAgent::getConfiguration() const {
  const BlockingPolicy policy(BlockingPolicy::MEDIUMS_NONE, false);
  // The same three names are matched in handleDirective; a new directive needs an entry in both
  // places.
  return {{{kNamespace, "SetAlert"}, policy}, {{kNamespace, "DeleteAlert"}, policy}, {{kNamespace, "StopAlert"}, policy}};
}

void AlertsCapabilityAgent::handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) {
  // No result object comes with this path, which is why handleDirective tests info->result before
  // using it.
  handleDirective(std::make_shared<DirectiveInfo>(std::move(directive), nullptr));
}

void AlertsCapabilityAgent::preHandleDirective(std::shared_ptr<DirectiveInfo>) {}

void AlertsCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
  if (!info || !info->directive) return;
  const auto& name = info->directive->getName();
  Payload payload;
  std::string token;
  // The token is checked before the name, so an unknown directive without one is reported for the
  // missing token.
  if (!payload.parse(*info->directive) || !payload.getString("token", &token) || token.empty()) {
    sendExceptionEncounteredAndReportFailed(info, name + " needs a token", ErrorKind::UNEXPECTED_INFORMATION_RECEIVED);
    return;
  }
  auto impl = _impl;
  if (name == "SetAlert") {
    Impl::Alert alert;
    alert.token = token;
    bool valid = payload.getString("type", &alert.type) && isKnownType(alert.type) &&
                 payload.getString("at", &alert.scheduledTimeISO8601) &&
                 parseIso8601Utc(alert.scheduledTimeISO8601, &alert.scheduledTimeUnix);
    if (valid && payload.has("assets")) {
      const auto& assets = payload.json()["assets"];
      // An empty list is valid and means the local sound; 17 entries make the whole alert invalid.
      valid = assets.isArray() && assets.size() <= 16;
      for (Json::ArrayIndex i = 0; valid && i < assets.size(); ++i) {
        // isObject comes first because looking up "url" in another kind of value is an error in
        // JsonCpp. The loop ends at the first bad entry.
        valid = assets[i].isObject() && assets[i]["url"].isString() && !assets[i]["url"].asString().empty();
        if (valid) alert.assets.push_back({"asset" + std::to_string(i), assets[i]["url"].asString()});
      }
    }
    // "2024-05-01T08:30:00+00:00" is kept as "2024-05-01T08:30:00Z", so storage and context show
    // one form.
    if (valid) alert.scheduledTimeISO8601 = iso8601(alert.scheduledTimeUnix);
    // An invalid alert is posted as well, so that its SetAlertFailed is sent from the executor
    // like the other answers.
    impl->post([alert, valid](Impl& self) {
      const bool stored = valid && self.setAlert(alert);
      self.sendCertified(stored ? "SetAlertSucceeded" : "SetAlertFailed", alert.token);
    });
  } else if (name == "DeleteAlert") {
    impl->post([token](Impl& self) {
      self.sendCertified(self.deleteAlert(token) ? "DeleteAlertSucceeded" : "DeleteAlertFailed", token);
    });
  } else if (name == "StopAlert") {
    impl->post([token](Impl& self) {
      // A token that is not active is ignored without an answer; an alert merely scheduled is not
      // touched.
      if (token == self.activeToken) self.stopActive();
    });
  } else {
    sendExceptionEncounteredAndReportFailed(info, "unknown directive", ErrorKind::UNSUPPORTED_OPERATION);
    return;
  }
  // Completed once the work is queued, not when it is done. Whether an alert was stored or deleted
  // is told by the events sent from the job.
  if (info->result) info->result->setCompleted();
  removeDirective(info->directive->getMessageId());
}

// Only forgets the directive. Work it has already posted still runs.
void AlertsCapabilityAgent::cancelDirective(std::shared_ptr<DirectiveInfo> info) {
  if (info && info->directive) removeDirective(info->directive->getMessageId());
}

std::set<std::shared_ptr<CapabilityConfiguration>> AlertsCapabilityAgent::getCapabilityConfigurations() {
  return {interfaceConfiguration(kNamespace, "1.3")};
}

}  // namespace alexaClientSDK
