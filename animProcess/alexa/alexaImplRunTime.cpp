/*
 * Keeps the assistant's state on the main loop and turns what the voice client reports into one
 * interaction state for the facade. The On... handlers record dialog, playback, alert and player
 * reports, and those that can alter the visible state call UpdateUXState, which works it out
 * afresh from all of them and calls back only on a change. UpdateRunTime runs once a tick: it
 * drains requests left by other threads, updates the observer and the players, then handles clock
 * jumps, the delayed idle, and a watchdog for a speaking state that nothing is playing for. The
 * microphone thread and the SDK thread enter through a few methods and hand over through atomics,
 * because the rest of the state has no lock here.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/alexaAudioInput.h"
#include "animProcess/alexa/alexaClient.h"
#include "animProcess/alexa/alexaImpl.h"
#include "animProcess/alexa/alexaKeywordObserver.h"
#include "animProcess/alexa/alexaObserver.h"
#include "animProcess/alexa/media/alexaMediaPlayer.h"
#include "animProcess/animContext.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "sysState/sysState.h"
#include "sysState/wallTime.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Counted from the last directive, not from the moment the dialog ended. Zero turns the hold off,
// and UpdateUXState then goes idle at once.
CONSOLE_VAR_RANGED(float, kAlexaIdleDelay_s, "Alexa", 2.0f, 0.0f, 10.0f);
// A directive older than this no longer holds the state, so UpdateUXState goes idle without arming
// the timer.
CONSOLE_VAR_RANGED(float, kAlexaMaxIdleDelay_s, "Alexa", 3.0f, 0.0f, 10.0f);
// Besides the log line, this switches on the directive file and the web view, so payloads are
// neither parsed nor stored while it is off.
CONSOLE_VAR(bool, kLogAlexaDirectives, "Alexa", false);
// Zero or less disables the check for clock jumps.
CONSOLE_VAR(float, kAlexaHackCheckForSystemClockSyncPeriod_s, "Alexa", 5.0f);

namespace {

constexpr const char* kLogChannel = "Alexa";
constexpr const char* kWebVizModule = "alexa";
constexpr const char* kDirectiveLogFile = "directives.txt";
// The log and the dumps hold what the user said and asked: owner only.
constexpr mode_t kPrivateFileMode = 0600;

// Bridges short gaps between two audio items: the player still counts as active this long after
// its last change.
constexpr float kRecentAudioActivity_s = 1.0f;
// Must stay longer than kRecentAudioActivity_s. A player that stops at 50.0 s counts as active up
// to 51.0 s, so the look at 51.1 s falls just outside the window.
constexpr float kAudioActivityRecheck_s = 1.1f;
// Failures that come later than this after a tap or wake word are logged but not reported to the
// user.
constexpr int64_t kRecentUserTrigger_ms = 60 * 1000;
constexpr float kWatchdogPeriod_s = 1.0f;
constexpr float kWatchdogTimeout_s = 5.0f;
// With the default period of 5 s, a measured step of 0 to 10 s passes, while 11 s, or -1 s for a
// clock set back, differs by 6 and refreshes the timers.
constexpr int64_t kClockJumpTolerance_s = 5;

// Counted in samples, not bytes: 1 MiB over 2 bytes makes 524288 samples a read.
constexpr size_t kDumpReadSamples = 1024 * 1024 / sizeof(int16_t);
// Keeps a stream that goes on delivering data from holding the trigger thread in the dump loop
// forever.
constexpr int kMaxDumpReads = 1000;

// The console's fake sources, queued for the main loop; 0 is none.
std::atomic<uint64_t> sFakeSourceToAdd{0};
// Each slot holds a single request, so a second one made before the next tick replaces the first.
std::atomic<uint64_t> sFakeSourceToRemove{0};
// Starts from zero in each process, so a new run uses the same file names again.
std::atomic<uint32_t> sTriggerDumpCount{0};

// Only stores the id; UpdateRunTime applies it, which keeps _playingSources to the main loop. A
// negative argument is sign-extended, so -1 becomes the largest 64-bit id, and 0 has no effect.
void AddFakePlayingSource(Util::ConsoleFunctionContextRef context) {
  sFakeSourceToAdd = static_cast<uint64_t>(Util::ConsoleArg_Get_Int32(context, "source"));
}
void RemoveFakePlayingSource(Util::ConsoleFunctionContextRef context) {
  sFakeSourceToRemove = static_cast<uint64_t>(Util::ConsoleArg_Get_Int32(context, "source"));
}
Util::IConsoleFunction sAddFakePlayingSource("AddFakePlayingSource", AddFakePlayingSource, "Alexa.ImplWatchdog",
                                             "int source");
Util::IConsoleFunction sRemoveFakePlayingSource("RemoveFakePlayingSource", RemoveFakePlayingSource,
                                                "Alexa.ImplWatchdog", "int source");

float Now() { return BaseStationTimer::getInstance()->GetCurrentTimeInSeconds(); }

// Steady time, so that setting the wall clock can neither stretch nor cut the window in which a
// failure counts as the user's.
int64_t SteadyNow_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// UpdateRunTime takes this count as microseconds, so the time point must tick in microseconds.
int64_t WallNow_us() { return WallTime::getInstance()->GetApproximateTime().time_since_epoch().count(); }

// The SDK's name while the value is one it knows, our own text otherwise.
template <typename Enum>
const char* NameOr(Enum value, Enum last, const char* (*name)(Enum), const char* unknown) {
  // `last` has to be the enum's final enumerator: values beyond it are never passed to `name` and
  // get the fallback text instead.
  const auto number = static_cast<int>(value);
  return number >= 0 && number <= static_cast<int>(last) ? name(value) : unknown;
}

const char* DialogName(alexaClientSDK::DialogUXStateObserverInterface::DialogUXState state) {
  using State = alexaClientSDK::DialogUXStateObserverInterface::DialogUXState;
  return NameOr(state, State::FINISHED, alexaClientSDK::dialogUXStateName, "Unknown State");
}

const char* SendStatusName(alexaClientSDK::MessageRequestObserverInterface::Status status) {
  using Status = alexaClientSDK::MessageRequestObserverInterface::Status;
  return NameOr(status, Status::SERVER_OTHER_ERROR, alexaClientSDK::messageStatusName,
                "Unknown MessageRequestObserverInterface::Status");
}

const char* AlertStateName(alexaClientSDK::AlertObserverInterface::State state) {
  using State = alexaClientSDK::AlertObserverInterface::State;
  return NameOr(state, State::ERROR, alexaClientSDK::alertStateName, "unknown State");
}

const char* PlayerActivityName(alexaClientSDK::PlayerActivity activity) {
  return NameOr(activity, alexaClientSDK::PlayerActivity::FINISHED, alexaClientSDK::playerActivityName,
                "unknown PlayerActivity");
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return Util::FileUtils::FullFilePath({folder, name});
}

// Appends to a file that only its owner may read, whatever mode an older
// copy had; a link in its place is refused.
bool AppendPrivate(const std::string& path, const std::string& text) {
  // The mode given here counts only when the call creates the file, which is why fchmod follows.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return false;
  // The order matters: if the mode can't be set, && skips the write and no text reaches a file
  // others might read.
  const bool ok = fchmod(fd, kPrivateFileMode) == 0 && Util::FileUtils::WriteAll(fd, text.data(), text.size());
  close(fd);
  return ok;
}

}  // namespace

void AlexaImpl::UpdateRunTime() {
  // The exchange takes the request and empties the slot in one step, so a request stored meanwhile
  // waits for the next tick instead of being lost.
  if (const uint64_t source = sFakeSourceToAdd.exchange(0); source != 0) {
    LOG_WARNING("AlexaImpl.Update.AddingFakePlayingSource", "Adding source %llu from console var request",
                static_cast<unsigned long long>(source));
    // Goes straight into the set without UpdateUXState, so the interaction state follows only at
    // the next evaluation. The removal below works the same way, which can leave a speaking state
    // behind for the watchdog to find.
    _playingSources.insert(source);
  }
  if (const uint64_t source = sFakeSourceToRemove.exchange(0); source != 0) {
    LOG_WARNING("AlexaImpl.Update.RemovingFakePlayingSource", "Removing source %llu from console var request",
                static_cast<unsigned long long>(source));
    _playingSources.erase(source);
  }

  // Set by NotifyOfWakeWord on the microphone's thread. Several failed wake words between two
  // ticks merge into one report.
  if (_networkErrorPending.exchange(false)) SetNetworkConnectionError();

  // The observer and the players go before the timers, so anything these calls change already
  // counts for the idle timer and the watchdog of the same tick.
  if (_observer != nullptr) _observer->Update();
  // The braced list copies the shared pointers, so each player stays alive for the length of the
  // loop. All of them may be null.
  for (const auto& player : {_ttsMediaPlayer, _alertsMediaPlayer, _audioMediaPlayer, _notificationsMediaPlayer}) {
    if (player != nullptr) player->Update();
  }

  const float now = Now();
  const float clockCheckPeriod_s = kAlexaHackCheckForSystemClockSyncPeriod_s;
  if (clockCheckPeriod_s > 0.0f && now >= _lastClockCheckTime_s + clockCheckPeriod_s) {
    const int64_t wallNow_us = WallNow_us();
    const auto elapsed_s = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::microseconds(wallNow_us) - std::chrono::microseconds(_lastWallTime))
                               .count();
    // The tick clock is monotonic; a wall clock that moved by much more or
    // less than it did was set (time sync), and the alerts' timers, which
    // count to wall-clock times, must be armed again.
    if (std::abs(static_cast<double>(elapsed_s) - clockCheckPeriod_s) > kClockJumpTolerance_s) {
      LOG_WARNING("AlexaImpl.Update.TimeJumpDetected.ResetTimers",
                  "Detected a time jump of %lld seconds (in %f BS seconds), refreshing timers",
                  static_cast<long long>(elapsed_s), clockCheckPeriod_s);
      if (_client != nullptr) _client->RefreshAlertTimers();
    }
    // Both reference times move together, also after a jump, so the next check measures only its
    // own period and one jump is not reported again.
    _lastWallTime = wallNow_us;
    _lastClockCheckTime_s = now;
  }

  bool reevaluated = false;
  // A source that was added without an evaluation leaves the timer armed, hence the test for an
  // empty set.
  if (_timeToSetIdle_s >= 0.0f && now >= _timeToSetIdle_s && _playingSources.empty()) {
    // Only the recorded dialog state changes here. Whether the result is idle is still up to
    // UpdateUXState, which also weighs alerts and recent audio.
    if (_dialogState != DialogState::IDLE) {
      _dialogState = DialogState::IDLE;
      LOG_INFO(kLogChannel, "AlexaImpl.Update.SetDialogStateIdle",
               "the timer to set idle elapsed, updating dialog state to idle");
    }
    UpdateUXState();
    reevaluated = true;
  }
  // Armed by OnPlayerActivity; 0 means no look is due. It is cleared even when the idle timer has
  // just caused an evaluation, since one per tick is enough.
  if (_uxRecheckTime_s > 0.0f && now >= _uxRecheckTime_s) {
    _uxRecheckTime_s = 0.0f;
    if (!reevaluated) UpdateUXState();
  }

  // Last, so that it judges the state this tick has settled on.
  CheckStateWatchdog();
}

// Derives the state from scratch, with the dialog first: while it listens, thinks or speaks,
// playing audio and alerts make no difference. They count only once the dialog is idle or
// finished. Must run on the main loop, because it calls the facade directly.
void AlexaImpl::UpdateUXState() {
  const float now = Now();
  // The time of the last change keeps the player active for a moment after it stops, so a switch
  // between two items doesn't show as idle.
  const bool audioRecentlyActive = _audioPlayerPlaying || now - _lastPlayerActivityTime_s <= kRecentAudioActivity_s;
  const bool somethingPlaying =
      _alertActive || _backgroundAlertActive || audioRecentlyActive || !_playingSources.empty();

  // Every evaluation disarms the idle timer, and only the hold at the end arms it again. A timer
  // from an earlier directive therefore can't cut into a new dialog.
  _timeToSetIdle_s = -1.0f;
  const AlexaUXState oldState = _uxState;
  switch (_dialogState) {
    case DialogState::LISTENING:
    case DialogState::EXPECTING:
      _uxState = AlexaUXState::Listening;
      break;
    case DialogState::THINKING:
      _uxState = AlexaUXState::Thinking;
      break;
    case DialogState::SPEAKING:
      _uxState = AlexaUXState::Speaking;
      break;
    case DialogState::IDLE:
    case DialogState::FINISHED: {
      if (somethingPlaying) {
        _uxState = AlexaUXState::Speaking;
        break;
      }
      const float lastDirective_s = _lastDirectiveTime_s.load();
      // A negative time means that none of the directives OnDirective looks for has come yet, so
      // there is nothing to wait for.
      if (lastDirective_s < 0.0f || now > lastDirective_s + kAlexaMaxIdleDelay_s || kAlexaIdleDelay_s <= 0.0f) {
        _uxState = AlexaUXState::Idle;
      } else {
        // A directive usually starts something; hold the state a moment so
        // the face does not flicker to idle before it does.
        _timeToSetIdle_s = lastDirective_s + kAlexaIdleDelay_s;
      }
      break;
    }
  }
  // Compared with the state on entry, so repeated evaluations stay silent, as does a hold, which
  // leaves the state as it was.
  if (_uxState != oldState && _callbacks.uxStateChanged) _callbacks.uxStateChanged(_uxState);
}

void AlexaImpl::OnDialogUXStateChanged(DialogState state) {
  LOG_INFO(kLogChannel, "AlexaImpl.OnDialogUXStateChanged", "from '%s' to '%s'", DialogName(_dialogState),
           DialogName(state));
  _dialogState = state;
  // Leaving LISTENING means the capture is over, whoever ended it, so the next tap starts a new
  // one instead of stopping one that is gone.
  if (state != DialogState::LISTENING) _isTapToTalkCapturing = false;
  UpdateUXState();
}

void AlexaImpl::OnSourcePlaybackChange(uint64_t sourceId, bool playing) {
  const auto id = static_cast<unsigned long long>(sourceId);
  if (playing) {
    const auto res = _playingSources.insert(sourceId);
    // A source reported twice is kept once and causes no new evaluation. One stop report therefore
    // removes it, however often its start was reported.
    if (DREL_VERIFY(res.second, "AlexaImpl.OnSourcePlaybackChange.Exists", "Source %llu was already playing",
                    "res.second", id)) {
      UpdateUXState();
    }
  } else if (_playingSources.erase(sourceId) == 0) {
    LOG_WARNING("AlexaImpl.OnSourcePlaybackChange.NotFound", "Source %llu not found", id);
  } else {
    UpdateUXState();
  }
  std::string sources;
  for (uint64_t source : _playingSources) sources += std::to_string(source) + ", ";
  LOG_INFO(kLogChannel, "AlexaImpl.OnSourcePlaybackChange", "Source %llu set to %s, %zu are now playing: %s", id,
           playing ? "playing" : "not playing", _playingSources.size(), sources.c_str());
}

void AlexaImpl::OnInternetConnectionChanged(bool connected) {
  LOG_INFO(kLogChannel, "AlexaImpl.OnInternetConnectionChanged", "Connected=%d", connected);
  _isInternetConnected = connected;
}

void AlexaImpl::OnAVSConnectionChanged(ConnectionStatus status, ConnectionReason reason) {
  LOG_INFO(kLogChannel, "AlexaImpl.OnAVSConnectionChanged", "status=%d, reason=%d", static_cast<int>(status),
           static_cast<int>(reason));
  // A later disconnect leaves this set. SetNetworkConnectionError needs it to tell a lost
  // connection from one that never came up.
  if (status == ConnectionStatus::CONNECTED) _avsEverConnected = true;
}

void AlexaImpl::OnSendComplete(SendStatus status) {
  const char* name = SendStatusName(status);
  LOG_INFO(kLogChannel, "AlexaImpl.OnSendComplete", "status '%s'", name);
  Util::TlmMsg event("alexa.response_to_request");
  event.s1 = name;
  Util::sLogInfo(event);

  // Only a failure close to what the user did is theirs to hear about; the
  // client's own background requests fail silently.
  const bool recent = SteadyNow_ms() <= _lastUserTriggerTime_ms.load() + kRecentUserTrigger_ms;
  switch (status) {
    case SendStatus::PENDING:
    case SendStatus::SUCCESS:
    case SendStatus::SUCCESS_NO_CONTENT:
      break;
    case SendStatus::NOT_CONNECTED:
    case SendStatus::TIMEDOUT:
      // Runs whether or not the user is waiting, and has to come before the report: with the flag
      // down, SetNetworkConnectionError picks a lost or never made connection instead of trouble
      // thinking.
      if (_isInternetConnected) OnInternetConnectionChanged(false);
      [[fallthrough]];
    // A cancelled request says nothing about the network, so it leaves the connection flag alone
    // and lets SetNetworkConnectionError decide.
    case SendStatus::CANCELED:
      if (recent) SetNetworkConnectionError();
      break;
    case SendStatus::INVALID_AUTH:
      if (recent) ReportNetworkError(AlexaNetworkErrorType::AuthRevoked);
      break;
    case SendStatus::NOT_SYNCHRONIZED:
    case SendStatus::PROTOCOL_ERROR:
    case SendStatus::INTERNAL_ERROR:
    case SendStatus::SERVER_INTERNAL_ERROR_V2:
    case SendStatus::REFUSED:
    case SendStatus::THROTTLED:
    case SendStatus::BAD_REQUEST:
    case SendStatus::SERVER_OTHER_ERROR:
      if (recent) ReportNetworkError(AlexaNetworkErrorType::HavingTroubleThinking);
      break;
  }
}

void AlexaImpl::OnNotificationsIndicator(IndicatorState indicator) {
  LOG_INFO(kLogChannel, "AlexaImpl.OnNotificationsIndicator", "Indicator: %d", static_cast<int>(indicator));
  // The indicator starts as UNDEFINED, so a first report of OFF counts as a change and the facade
  // is told false. Anything but ON is passed on as off.
  if (indicator != _notificationIndicator && _callbacks.notificationsChanged) {
    _callbacks.notificationsChanged(indicator == IndicatorState::ON);
  }
  _notificationIndicator = indicator;
}

void AlexaImpl::OnAlertState(const std::string& alertToken, AlertState state) {
  _alertStates[alertToken] = state;

  const bool wasActive = _alertActive;
  const bool wasBackgroundActive = _backgroundAlertActive;
  // Both flags are recomputed over every tracked alert, not just set from this one, so an alert
  // that stops doesn't clear the flag while another still sounds.
  _alertActive = false;
  _backgroundAlertActive = false;
  for (const auto& entry : _alertStates) {
    _alertActive |= entry.second == AlertState::STARTED || entry.second == AlertState::FOCUS_ENTERED_FOREGROUND;
    _backgroundAlertActive |= entry.second == AlertState::FOCUS_ENTERED_BACKGROUND;
  }
  LOG_INFO(kLogChannel, "AlexaImpl.OnAlertState",
           "alert '%s' changed to state '%s', _alertActive=%d, _backgroundAlertActive=%d, %zu alerts tracked",
           alertToken.c_str(), AlertStateName(state), _alertActive, _backgroundAlertActive, _alertStates.size());
  // A background alert that ends must let the state go idle as well, not
  // only a foreground one.
  if (_alertActive != wasActive || _backgroundAlertActive != wasBackgroundActive) UpdateUXState();

  // An alert in one of these states is over, and keeping it would let the map grow. The erase can
  // wait until after the loop because none of these states raises a flag.
  if (state == AlertState::STOPPED || state == AlertState::COMPLETED || state == AlertState::PAST_DUE ||
      state == AlertState::ERROR) {
    const size_t numErased = _alertStates.erase(alertToken);
    DREL_VERIFY(numErased == 1, "AlexaImpl.OnAlertState.BadAlertRemove", "Erase of alert %s removed %zu elements",
                "numErased == 1", alertToken.c_str(), numErased);
  }
}

void AlexaImpl::OnPlayerActivity(alexaClientSDK::PlayerActivity activity) {
  const bool playing = activity == alexaClientSDK::PlayerActivity::PLAYING;
  // Only the step into or out of PLAYING matters. A move from paused to stopped, say, returns here
  // and does not restart the recent-activity window.
  if (playing == _audioPlayerPlaying) return;
  const float now = Now();
  _audioPlayerPlaying = playing;
  _lastPlayerActivityTime_s = now;
  LOG_INFO(kLogChannel, "AlexaImpl.OnPlayerActivity", "new state = %s", PlayerActivityName(activity));
  UpdateUXState();
  // The window of recent audio activity closes without a report: look again then.
  _uxRecheckTime_s = std::max(_uxRecheckTime_s, now + kAudioActivityRecheck_s);
}

void AlexaImpl::OnDirective(const std::string& name, const std::string& payload, const std::string& unparsed) {
  // These directives are taken as likely to start or change something audible, so they alone hold
  // off the idle state. The time is atomic because the main loop reads it while this runs on the
  // SDK's thread, and it is stored before the logging switch can end the method.
  if (name == "Play" || name == "Speak" || name == "SetAlert" || name == "DeleteAlert") {
    _lastDirectiveTime_s = Now();
  }
  if (!kLogAlexaDirectives) return;

  LOG_INFO(kLogChannel, "AlexaImpl.OnDirective.Full", "%s", unparsed.c_str());
  // The SDK's own reader: a payload nested past its limit fails to parse
  // instead of throwing on the SDK's thread.
  Json::Value parsed;
  if (!alexaClientSDK::parseJson(payload, &parsed)) return;

  Json::StreamWriterBuilder writerBuilder;
  writerBuilder["indentation"] = "   ";
  char tickTime[64];
  std::snprintf(tickTime, sizeof(tickTime), "%.6f", BaseStationTimer::getInstance()->GetCurrentTimeInSecondsDouble());
  const std::string entry = std::string(tickTime) + " " + name + ": " + Json::writeString(writerBuilder, parsed) + "\n";
  if (!AppendPrivate(InFolder(_alexaCacheFolder, kDirectiveLogFile), entry)) {
    LOG_WARNING("AlexaImpl.OnDirective.LogFailed", "could not append to '%s' in '%s'", kDirectiveLogFile,
                _alexaCacheFolder.c_str());
  }

  WebService::WebService* web = _context != nullptr ? _context->GetWebService() : nullptr;
  // The message is built only when someone is watching, which saves copying the payload otherwise.
  if (web != nullptr && web->IsWebVizClientSubscribed(kWebVizModule)) {
    Json::Value message;
    message["type"] = "directive";
    message["data"] = parsed;
    web->SendToWebSockets(kWebVizModule, message);
  }
}

// Looks for a speaking state with no active player behind it, as when a stop report got lost. One
// such look only arms the timer, since there are normal gaps before a player starts or after it
// ends; the repair needs the condition to last for kWatchdogTimeout_s.
void AlexaImpl::CheckStateWatchdog() {
  const float now = Now();
  // Looks at most about once a second, so the timeout is met at the first look after it: armed at
  // 10.0 s, it expires at the first look from 15.0 s on.
  if (now <= _lastWatchdogCheckTime_s + kWatchdogPeriod_s) return;
  _lastWatchdogCheckTime_s = now;

  // Any other state proves that it was not stuck, so a later speaking state gets the full timeout
  // again.
  if (_uxState != AlexaUXState::Speaking) {
    if (_watchdogStartTime_s > 0.0f) {
      LOG_INFO(kLogChannel, "AlexaImpl.CheckStateWatchdog.Cleared", "State changed to '%s' to clearing possibly stuck state",
               EnumToString(_uxState));
      _watchdogStartTime_s = -1.0f;
    }
    return;
  }

  bool playerActive = false;
  for (const auto& player : {_ttsMediaPlayer, _alertsMediaPlayer, _audioMediaPlayer, _notificationsMediaPlayer}) {
    if (player != nullptr && player->IsActive()) playerActive = true;
  }
  const bool armed = _watchdogStartTime_s >= 0.0f;
  // Tested before the timeout, so a player that became active in the last second still prevents
  // the repair.
  if (armed && playerActive) {
    LOG_INFO(kLogChannel, "AlexaImpl.CheckStateWatchdog.NotStuck",
             "previously thought we might be stuck, but a player is active so we aren't stuck (here at least)");
    _watchdogStartTime_s = -1.0f;
  } else if (armed && now >= _watchdogStartTime_s + kWatchdogTimeout_s) {
    LOG_ERROR("AlexaImpl.CheckStateWatchdog.FAIL", "-------------------- Watchdog timer expired --------------------");
    AttemptToFixStuckInSpeakingBug();
    _watchdogStartTime_s = -1.0f;
  } else if (!armed && !playerActive) {
    _watchdogStartTime_s = now;
    LOG_INFO(kLogChannel, "AlexaImpl.CheckStateWatchdog.WatchdogActive",
             "At t=%f detected that no players are active, so we might be stuck (but probably not)", now);
  }
}

// Works in two steps: first it drops the sources and alerts, whose end may have gone unreported,
// and lets UpdateUXState decide. If that doesn't give idle, it forces the state.
void AlexaImpl::AttemptToFixStuckInSpeakingBug() {
  LOG_ERROR("AlexaImpl.WatchdogFailure.AttempToFix", "Attempting to fix watchdog state failure");
  Util::TlmMsg event("alexa.watchdog_failure_recovery");
  // The counts are taken before the clearing below, or the event would show only zeros.
  event.i1 = _playingSources.size();
  event.i2 = _alertStates.size();
  event.i3 = static_cast<int>(_alertActive);
  event.i4 = static_cast<int>(_backgroundAlertActive);

  _playingSources.clear();
  _alertStates.clear();
  _alertActive = false;
  _backgroundAlertActive = false;
  UpdateUXState();

  // Fails when the dialog itself is still SPEAKING, when the audio player counts as active, or
  // when a recent directive holds the old state.
  const bool fixed = DREL_VERIFY(_uxState == AlexaUXState::Idle, "AlexaImple.WatchdogFailFail",
                                 "Failed to reset state properly (still %s), force setting ux state....",
                                 "_uxState == AlexaUXState::Idle", EnumToString(_uxState));
  event.s1 = fixed ? "SUCCESS" : "FAILURE";
  event.s2 = EnumToString(_uxState);
  Util::sLogInfo(event);
  if (fixed) return;

  // Resets the inputs together with the result, because a dialog or player left as it was would
  // bring the speaking state back at the next evaluation.
  _uxState = AlexaUXState::Idle;
  _dialogState = DialogState::IDLE;
  _audioPlayerPlaying = false;
  _lastPlayerActivityTime_s = 0.0f;
  // Called directly, since UpdateUXState would find the state already idle and stay silent.
  if (_callbacks.uxStateChanged) _callbacks.uxStateChanged(AlexaUXState::Idle);
}

// Chooses which of three errors the user hears. It calls the facade, so it belongs on the main
// loop; NotifyOfWakeWord leaves a flag instead of calling it.
void AlexaImpl::SetNetworkConnectionError() {
  if (_isInternetConnected) {
    const std::string& ip = SysState::getInstance()->GetIPAddress(true);
    LOG_INFO(kLogChannel, "AlexaImpl.SetNetworkConnectionError.IPCheck", "ip addr: '%s'", ip.c_str());
    // An empty address disproves the connected flag, which may lag behind, and moves the choice to
    // the lost or never made connection below.
    if (ip.empty()) OnInternetConnectionChanged(false);
  }
  if (_isInternetConnected) {
    LOG_INFO(kLogChannel, "AlexaImpl.SetNetworkConnectionError.Unconnected.HavingTrouble",
             "AVS not conntected, but internet reported as being connected");
    ReportNetworkError(AlexaNetworkErrorType::HavingTroubleThinking);
  } else if (_avsEverConnected) {
    LOG_INFO(kLogChannel, "AlexaImpl.SetNetworkConnectionError.Unconnected.LostConnection",
             "AVS not conntected, internet was but is no longer");
    ReportNetworkError(AlexaNetworkErrorType::LostConnection);
  } else {
    LOG_INFO(kLogChannel, "AlexaImpl.SetNetworkConnectionError.Unconnected.NoInitialConnection",
             "AVS not conntected, internet never was");
    ReportNetworkError(AlexaNetworkErrorType::NoInitialConnection);
  }
}

void AlexaImpl::ReportNetworkError(AlexaNetworkErrorType type) {
  if (_callbacks.networkError) _callbacks.networkError(type);
}

void AlexaImpl::StopAlerts() {
  // The alert's own STOPPED report clears `_alertActive`, so the flag keeps
  // following the tracked alerts.
  if (_client != nullptr) _client->StopAlerts();
}

void AlexaImpl::NotifyOfTapToTalk(bool /*fromUnmute*/) {
  // Stored before any early return, so that failures following this press count as the user's even
  // when no capture starts.
  _lastUserTriggerTime_ms = SteadyNow_ms();
  if (_client == nullptr) return;

  if (_isTapToTalkCapturing) {
    // A second press ends the capture.
    _client->StopCapture();
    _isTapToTalkCapturing = false;
    return;
  }
  // Comes before the connection check, so a press silences what is playing even when the assistant
  // can't be reached.
  _client->StopForegroundActivity();
  if (!_client->IsConnected()) {
    SetNetworkConnectionError();
    return;
  }
  // A press during a foreground alert ends here without opening a capture. An alert in the
  // background does not prevent one.
  if (_alertActive) return;
  // get() blocks the main loop until the client has answered, and a missing provider counts as not
  // started.
  const bool started = _tapToTalkAudioProvider != nullptr &&
                       _client
                           ->NotifyOfTapToTalk(*_tapToTalkAudioProvider, std::numeric_limits<uint64_t>::max(),
                                               std::chrono::steady_clock::now())
                           .get();
  DREL_VERIFY(started, "AlexaImpl.NotifyOfTapToTalk.Failed", "Failed to notify tap to talk",
              "_client->NotifyOfTapToTalk( *_tapToTalkAudioProvider ).get()");
  _isTapToTalkCapturing = true;
}

void AlexaImpl::AddMicrophoneSamples(const int16_t* samples, size_t count) {
  // Both inputs must be fed the same samples: DumpTriggerAudio places the wake word's indices by
  // the debug input's own total.
  if (_microphone != nullptr) _microphone->AddSamples(samples, count);
  if (_debugMicrophone != nullptr) _debugMicrophone->AddSamples(samples, count);
}

void AlexaImpl::NotifyOfWakeWord(uint64_t fromSampleIndex, uint64_t toSampleIndex) {
  _lastUserTriggerTime_ms = SteadyNow_ms();
  // No audio is handed over without a connection; the wake word is dropped, not kept for later.
  if (_client == nullptr || !_client->IsConnected()) {
    // This is the microphone's thread: the main loop reports it.
    _networkErrorPending = true;
    return;
  }
  // Dumped before the client is told, so the file's range and the detection describe the same
  // moment.
  if (_debugMicrophone != nullptr) DumpTriggerAudio(fromSampleIndex, toSampleIndex);
  if (_keywordObserver != nullptr && _wakeWordAudioProvider != nullptr) {
    _keywordObserver->onKeyWordDetected(_wakeWordAudioProvider->stream, "ALEXA", fromSampleIndex, toSampleIndex,
                                        nullptr);
  }
}

void AlexaImpl::DumpTriggerAudio(uint64_t fromSampleIndex, uint64_t toSampleIndex) {
  const std::shared_ptr<alexaClientSDK::SharedDataStream>& stream = _debugMicrophone->GetStream();
  if (stream == nullptr) return;
  // Taken before reading, as the position just past the newest sample. It stays valid during the
  // dump because samples are added on this same thread.
  const uint64_t total = _debugMicrophone->GetTotalNumSamples();
  const std::string path =
      InFolder(_alexaCacheFolder, "audioInput_" + std::to_string(sTriggerDumpCount.fetch_add(1)) + ".pcm");
  std::string tempPath;
  const int fd = Util::FileUtils::OpenReplacement(path, tempPath, kPrivateFileMode);
  if (fd < 0) return;

  // Non-blocking, so the loop ends when the stream runs out instead of waiting for samples that
  // this very thread would have to deliver.
  std::unique_ptr<alexaClientSDK::SharedDataStream::Reader> reader =
      stream->createReader(alexaClientSDK::SharedDataStream::ReaderPolicy::NONBLOCKING);
  bool ok = reader != nullptr;
  uint64_t written = 0;
  std::vector<int16_t> block(kDumpReadSamples);
  for (int reads = 0; ok; ++reads) {
    // Giving up here leaves `ok` true, so the part written so far is still finished as a file.
    // Only a missing reader or a failed write clears it.
    if (reads == kMaxDumpReads) {
      LOG_ERROR("LoopBoundOverflow", "trigger dump gave up after %d reads", kMaxDumpReads);
      break;
    }
    const ssize_t got = reader->read(block.data(), block.size());
    if (got <= 0) break;
    // The reader counts in samples and the file in bytes, hence the factor.
    ok = Util::FileUtils::WriteAll(fd, block.data(), static_cast<size_t>(got) * sizeof(int16_t));
    written += static_cast<uint64_t>(got);
  }
  reader.reset();
  if (!Util::FileUtils::FinishReplacement(fd, tempPath, path, ok)) return;

  // The file starts at the oldest sample still in the stream.
  const uint64_t firstInFile = total - written;
  LOG_INFO(kLogChannel, "AlexaImpl.WroteAudioInput", "Wrote mic data to file '%s'. Trigger range %llu to %llu",
           path.c_str(), static_cast<unsigned long long>(fromSampleIndex - firstInFile),
           static_cast<unsigned long long>(toSampleIndex - firstInFile));
}

// The count of samples so far is also the index the next one will get. Without a microphone it is
// 0, the same as before the first sample.
uint64_t AlexaImpl::GetMicrophoneSampleIndex() const {
  return _microphone != nullptr ? _microphone->GetTotalNumSamples() : 0;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
