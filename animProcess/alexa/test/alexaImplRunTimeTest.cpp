// The implementation's run time: what the voice client reports, played as
// its observer would on the main loop, turned into the interaction state and
// the facade's callbacks, with the tick clock moved by hand.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/message.h"
#include "animProcess/alexa/alexaAudioInput.h"
#include "animProcess/alexa/alexaImpl.h"
#include "animProcess/alexa/testing/alexaImplTestPeer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Plays the voice client's reports into an AlexaImpl through its test peer, then compares the
// interaction state, the recorded callbacks, and the log and analytics events. A test builds a
// Rig, which owns the implementation and sets the tick clock, sends reports and moves time on with
// At or TickAt. No client is created, so calls that would reach one leave just their own
// bookkeeping behind. The clock and the console variables declared here are shared by the whole
// process, so changed settings are put back and each rig starts at a later time.
extern float kAlexaIdleDelay_s;
extern float kAlexaMaxIdleDelay_s;
extern bool kLogAlexaDirectives;
extern float kAlexaHackCheckForSystemClockSyncPeriod_s;

namespace {

using Peer = AlexaImplTestPeer;
using Dialog = Peer::DialogState;
using Send = Peer::SendStatus;
using AlertState = Peer::AlertState;
using alexaClientSDK::PlayerActivity;

// Far enough from 0 that no player activity counts as recent.
constexpr double kStart_s = 1000.0;

// An implementation with its callbacks recorded, at a fresh tick time.
struct Rig {
  AlexaImpl impl;
  std::vector<AlexaUXState> uxStates;
  std::vector<AlexaNetworkErrorType> networkErrors;
  std::vector<bool> indicators;
  // Declared after impl, so it is destroyed first and does not outlive the implementation it was
  // built on.
  std::unique_ptr<Peer> peer;
  double now = kStart_s;

  // The callbacks capture this, so a rig has to stay where it was built. Tests that look at the
  // directive log or the audio dump pass a folder of their own; the others leave it empty.
  explicit Rig(const std::string& cacheFolder = std::string()) {
    // Shared by all rigs and raised before use: the first rig starts at 2000, the next at 3000. A
    // test may therefore move its rig forward by less than 1000 s before it would overlap the next
    // one's start.
    static double sNextStart_s = kStart_s;
    // Every rig starts later than the last one ended, so no clock goes back.
    sNextStart_s += 1000.0;
    now = sNextStart_s;
    Peer::SetTime(now);
    AlexaImpl::Callbacks callbacks;
    callbacks.uxStateChanged = [this](AlexaUXState state) { uxStates.push_back(state); };
    callbacks.networkError = [this](AlexaNetworkErrorType type) { networkErrors.push_back(type); };
    callbacks.notificationsChanged = [this](bool on) { indicators.push_back(on); };
    impl.SetCallbacks(std::move(callbacks));
    peer = std::make_unique<Peer>(impl, cacheFolder);
  }
  // Moves the clock without a tick, so that a report can be given its own time before the
  // implementation next updates.
  void At(double time) {
    now = time;
    Peer::SetTime(now);
  }
  // The clock is set before the tick, which therefore sees the new time. Because now is updated
  // too, repeated calls with rig.now + 0.03 keep moving forward.
  void TickAt(double time) {
    At(time);
    peer->Tick();
  }
};

// Restores the old value in its destructor, so a console variable is put back even when a failed
// ASSERT returns from the test early. It keeps a reference, so the variable must outlive it.
struct ScopedFloat {
  float& value;
  float saved;
  ScopedFloat(float& v, float newValue) : value(v), saved(v) { value = newValue; }
  ~ScopedFloat() { value = saved; }
};

// Declare it before the Rig that uses it: the rig is then destroyed first, and the folder is
// removed after the implementation has finished with it.
struct TempFolder {
  std::string path;
  TempFolder() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/alexa-run-time-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// The mask drops the file type bits, so a regular file with mode 0100600 compares equal to 0600. A
// missing file gives 0 and cannot pass for a private one.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(AlexaImplRunTime, ADirectiveHoldsTheStateUntilTheIdleDelayAndGivesUpAtTheLongestDelay) {
  struct Step {
    double after_s;  // since the directive; 0 is before any tick
    AlexaUXState expected;
  };
  struct Case {
    const char* directive;
    float idleDelay_s;
    float maxIdleDelay_s;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"Speak", 0.0f, 3.0f, {{0.0, AlexaUXState::Idle}}},
      // The timer keeps re-arming between the idle delay and the longest one.
      {"Speak",
       2.0f,
       3.0f,
       {{0.0, AlexaUXState::Speaking},
        {1.9, AlexaUXState::Speaking},
        {2.1, AlexaUXState::Speaking},
        {2.5, AlexaUXState::Speaking},
        {2.95, AlexaUXState::Speaking},
        {3.05, AlexaUXState::Idle}}},
      {"SetAlert", 2.0f, 1.0f, {{0.0, AlexaUXState::Speaking}, {1.5, AlexaUXState::Speaking}, {2.05, AlexaUXState::Idle}}},
      // Only the four directives that start something hold the state.
      {"SetVolume", 2.0f, 3.0f, {{0.0, AlexaUXState::Idle}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directive) + " idle " + std::to_string(c.idleDelay_s));
    ScopedFloat idle(kAlexaIdleDelay_s, c.idleDelay_s);
    ScopedFloat maxIdle(kAlexaMaxIdleDelay_s, c.maxIdleDelay_s);
    Rig rig;
    // The dialog speaks first so that each case records a change to Speaking, even those whose
    // directive holds nothing. Going back to IDLE after the directive then leaves the directive as
    // the one possible reason to stay in Speaking.
    rig.peer->Dialog(Dialog::SPEAKING);
    const double directiveAt = rig.now;
    rig.peer->Directive(c.directive, "{}");
    rig.peer->Dialog(Dialog::IDLE);
    for (const Step& step : c.steps) {
      // Step 0 is checked without a tick: it shows the state that the dialog's own IDLE report
      // left, before any timer had a chance to run.
      if (step.after_s > 0.0) rig.TickAt(directiveAt + step.after_s);
      EXPECT_EQ(rig.peer->UXState(), step.expected) << "at " << step.after_s;
    }
    // No flicker on the way: one change to Speaking, one to Idle.
    EXPECT_EQ(rig.uxStates, (std::vector<AlexaUXState>{AlexaUXState::Speaking, AlexaUXState::Idle}));
  }
}

TEST(AlexaImplRunTime, DialogStatesMapOntoTheInteractionState) {
  const std::vector<std::pair<Dialog, AlexaUXState>> cases = {
      {Dialog::LISTENING, AlexaUXState::Listening}, {Dialog::EXPECTING, AlexaUXState::Listening},
      {Dialog::THINKING, AlexaUXState::Thinking},   {Dialog::SPEAKING, AlexaUXState::Speaking},
      {Dialog::FINISHED, AlexaUXState::Idle},       {static_cast<Dialog>(42), AlexaUXState::Thinking},
  };
  Testing::CaptureLogger logs;
  Rig rig;
  rig.peer->Dialog(Dialog::THINKING);
  for (const auto& c : cases) {
    // Each case starts from THINKING. That fixes the "from" half of the logged text for the
    // unknown value 42, which leaves the state at Thinking. FINISHED goes to Idle without a wait
    // because no directive came before it.
    rig.peer->Dialog(Dialog::THINKING);
    rig.peer->Dialog(c.first);
    EXPECT_EQ(rig.peer->UXState(), c.second) << static_cast<int>(c.first);
  }
  EXPECT_TRUE(logs.HasText("AlexaImpl.OnDialogUXStateChanged", "from 'THINKING' to 'Unknown State'"));
}

// Sources are held by id, so a repeated start adds nothing. In the last case 5 and 9 start, 5
// stops, and 9 starts again: one source is left and one report counts as already playing. Stopping
// an id that is not held counts as not found and leaves the state Idle.
TEST(AlexaImplRunTime, PlaybackSourcesAreCountedOnceAndEveryChangeIsLogged) {
  struct Case {
    std::vector<std::pair<uint64_t, bool>> reports;
    size_t playing;
    size_t alreadyPlaying;
    size_t notFound;
    AlexaUXState state;
    const char* lastLog;
  };
  const std::vector<Case> cases = {
      {{{5, true}, {5, true}}, 1, 1, 0, AlexaUXState::Speaking, "Source 5 set to playing, 1 are now playing: 5, "},
      {{{5, true}, {5, false}}, 0, 0, 0, AlexaUXState::Idle, "Source 5 set to not playing, 0 are now playing: "},
      {{{5, false}}, 0, 0, 1, AlexaUXState::Idle, "Source 5 set to not playing, 0 are now playing: "},
      {{{5, true}, {9, true}, {5, false}, {9, true}},
       1,
       1,
       0,
       AlexaUXState::Speaking,
       "Source 9 set to playing, 1 are now playing: 9, "},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Testing::CaptureLogger logs;
    Rig rig;
    for (const auto& report : cases[i].reports) rig.peer->Source(report.first, report.second);
    EXPECT_EQ(rig.peer->PlayingSources(), cases[i].playing);
    EXPECT_EQ(logs.Count("AlexaImpl.OnSourcePlaybackChange.Exists"), cases[i].alreadyPlaying);
    EXPECT_EQ(logs.Count("AlexaImpl.OnSourcePlaybackChange.NotFound"), cases[i].notFound);
    // Repeated and unknown reports are logged here too, besides their own .Exists or .NotFound
    // event. The count is of the exact event name; with those suffixes included the first case
    // would give 3 instead of 2.
    EXPECT_EQ(logs.Count("AlexaImpl.OnSourcePlaybackChange"), cases[i].reports.size());
    EXPECT_EQ(rig.peer->UXState(), cases[i].state);
    const auto all = logs.Logs();
    std::string last;
    for (const auto& log : all) {
      if (log.eventName == "AlexaImpl.OnSourcePlaybackChange") last = log.text;
    }
    // The text lists the sources after the change, each id followed by a comma and a space, so the
    // list is empty once the last one stops.
    EXPECT_EQ(last, cases[i].lastLog);
  }
}

// A report matters when it switches between playing and not playing. PAUSED then STOPPED switches
// nothing and logs nothing, while BUFFER_UNDERRUN counts as not playing, so the last case logs
// three changes. After a stop at 5.0 the state is still Speaking at 6.0, exactly one second later,
// and Idle at 6.2.
TEST(AlexaImplRunTime, PlayerActivityCountsOnlyAsPlayingOrNotAndLingersForASecond) {
  struct Case {
    std::vector<std::pair<double, PlayerActivity>> reports;  // time since start
    size_t logged;
    std::vector<std::pair<double, AlexaUXState>> ticks;
  };
  const std::vector<Case> cases = {
      // Neither is playing: nothing at all.
      {{{0.0, PlayerActivity::PAUSED}, {0.5, PlayerActivity::STOPPED}}, 0, {{0.6, AlexaUXState::Idle}}},
      // The state lingers the second of recent audio, and is looked at again
      // after it without any other report.
      {{{0.0, PlayerActivity::PLAYING}, {5.0, PlayerActivity::STOPPED}},
       2,
       {{5.5, AlexaUXState::Speaking}, {6.0, AlexaUXState::Speaking}, {6.2, AlexaUXState::Idle}}},
      {{{0.0, PlayerActivity::PLAYING}, {1.0, PlayerActivity::BUFFER_UNDERRUN}, {1.5, PlayerActivity::PLAYING}},
       3,
       {{4.0, AlexaUXState::Speaking}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Testing::CaptureLogger logs;
    Rig rig;
    const double start = rig.now;
    for (const auto& report : cases[i].reports) {
      // At is used instead of TickAt, so the report alone records the time of the change and no
      // update runs between reports.
      rig.At(start + report.first);
      rig.peer->Player(report.second);
    }
    EXPECT_EQ(logs.Count("AlexaImpl.OnPlayerActivity"), cases[i].logged);
    for (const auto& tick : cases[i].ticks) {
      rig.TickAt(start + tick.first);
      EXPECT_EQ(rig.peer->UXState(), tick.second) << "at " << tick.first;
    }
    if (cases[i].logged == 0) {
      EXPECT_TRUE(rig.uxStates.empty());
    }
  }
}

// Alerts are tracked from READY on, yet a ready alert neither counts as active nor changes the
// state. One in the background clears the active flag and sets the background flag instead, and
// either flag is enough to keep Speaking.
TEST(AlexaImplRunTime, AlertsInTheBackgroundKeepSpeakingWithoutCountingAsActive) {
  Testing::CaptureLogger logs;
  Rig rig;
  rig.peer->Alert("alarm", AlertState::READY);
  rig.peer->Alert("timer", AlertState::READY);
  EXPECT_EQ(rig.peer->UXState(), AlexaUXState::Idle);

  struct Step {
    const char* token;
    AlertState state;
    bool active, background;
    size_t tracked;
    AlexaUXState ux;
  };
  const std::vector<Step> steps = {
      {"alarm", AlertState::STARTED, true, false, 2, AlexaUXState::Speaking},
      {"alarm", AlertState::FOCUS_ENTERED_BACKGROUND, false, true, 2, AlexaUXState::Speaking},
      {"alarm", AlertState::FOCUS_ENTERED_FOREGROUND, true, false, 2, AlexaUXState::Speaking},
      {"alarm", AlertState::FOCUS_ENTERED_BACKGROUND, false, true, 2, AlexaUXState::Speaking},
      // A background alert that ends lets the state go idle at once.
      {"alarm", AlertState::STOPPED, false, false, 1, AlexaUXState::Idle},
      {"timer", AlertState::STARTED, true, false, 1, AlexaUXState::Speaking},
      {"timer", AlertState::COMPLETED, false, false, 0, AlexaUXState::Idle},
      // Ending one that was never tracked still leaves nothing behind.
      {"reminder", AlertState::PAST_DUE, false, false, 0, AlexaUXState::Idle},
  };
  // The steps build on each other, so their order matters. The two READY alerts give 2 tracked;
  // stopping the alarm leaves 1, the timer, which still has to start before the state speaks
  // again.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.token) + " " + std::to_string(static_cast<int>(step.state)));
    rig.peer->Alert(step.token, step.state);
    EXPECT_EQ(rig.peer->AlertActive(), step.active);
    EXPECT_EQ(rig.impl.IsAlertActive(), step.active);
    EXPECT_EQ(rig.peer->BackgroundAlertActive(), step.background);
    EXPECT_EQ(rig.peer->TrackedAlerts(), step.tracked);
    EXPECT_EQ(rig.peer->UXState(), step.ux);
  }
  // The unknown "reminder" is added by its own report before its end removes it, so the removal
  // finds its entry and logs no bad remove.
  EXPECT_EQ(logs.Count("AlexaImpl.OnAlertState.BadAlertRemove"), 0u);
  EXPECT_TRUE(logs.HasText("AlexaImpl.OnAlertState",
                           "alert 'alarm' changed to state 'FOCUS_ENTERED_BACKGROUND', _alertActive=0, "
                           "_backgroundAlertActive=1, 2 alerts tracked"));

  // Without a client there is nothing to stop, and the flag keeps following
  // the alerts' own reports.
  rig.peer->Alert("timer", AlertState::STARTED);
  rig.impl.StopAlerts();
  EXPECT_TRUE(rig.impl.IsAlertActive());
  rig.peer->Alert("timer", AlertState::STOPPED);
  EXPECT_FALSE(rig.impl.IsAlertActive());
}

// Two questions decide the outcome: whether the user triggered something within the last minute,
// and which prompt fits. A canceled request 59 s after the trigger is reported, and at 61 s it is
// not. Without internet, the prompt is LostConnection if the service was ever connected and
// NoInitialConnection otherwise. Refused authorisation and a throttling service have prompts of
// their own, and THROTTLED keeps its prompt even without internet.
TEST(AlexaImplRunTime, AFailedRequestIsReportedOnlyWithinAMinuteOfTheUsersTrigger) {
  using E = AlexaNetworkErrorType;
  struct Case {
    Send status;
    int triggerAge_s;  // < 0: no trigger ever
    bool internet, serviceEverConnected;
    std::vector<E> reported;
  };
  const std::vector<Case> cases = {
      {Send::CANCELED, 59, false, false, {E::NoInitialConnection}},
      {Send::CANCELED, 61, false, false, {}},
      {Send::CANCELED, -1, false, true, {}},
      {Send::CANCELED, 0, false, true, {E::LostConnection}},
      {Send::INVALID_AUTH, 1, true, true, {E::AuthRevoked}},
      {Send::INVALID_AUTH, 61, true, true, {}},
      {Send::THROTTLED, 1, false, false, {E::HavingTroubleThinking}},
      {Send::SERVER_OTHER_ERROR, 30, true, true, {E::HavingTroubleThinking}},
      {Send::NOT_SYNCHRONIZED, 61, true, true, {}},
      // The connection is taken as lost before the prompt is chosen.
      {Send::TIMEDOUT, 1, true, true, {E::LostConnection}},
      {Send::NOT_CONNECTED, 1, true, false, {E::NoInitialConnection}},
      {Send::SUCCESS, 1, true, true, {}},
      {Send::SUCCESS_NO_CONTENT, 1, true, true, {}},
      {Send::PENDING, 1, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.status)) + " after " + std::to_string(c.triggerAge_s) + " s");
    Testing::CaptureLogger logs;
    Rig rig;
    rig.peer->Internet(c.internet);
    // Connecting and then disconnecting leaves the service down but remembered as once connected,
    // which is what separates LostConnection from NoInitialConnection.
    if (c.serviceEverConnected) {
      rig.peer->Service(Peer::ConnectionStatus::CONNECTED);
      rig.peer->Service(Peer::ConnectionStatus::DISCONNECTED);
    }
    if (c.triggerAge_s >= 0) {
      rig.impl.NotifyOfTapToTalk(false);  // no client: only the trigger time
      // The trigger is made older through the peer, as the rig's tick clock stays where it is. An
      // age of 0 leaves a trigger from this moment, while a negative age skips the trigger
      // altogether.
      rig.peer->AgeUserTrigger(std::chrono::seconds(c.triggerAge_s));
    }
    rig.peer->SendComplete(c.status);
    EXPECT_EQ(rig.networkErrors, c.reported);
    // These two statuses clear the internet flag themselves. A timeout with internet reported and
    // a service once connected therefore gives LostConnection, not the prompt for a service in
    // trouble.
    const bool dropsInternet = c.status == Send::TIMEDOUT || c.status == Send::NOT_CONNECTED;
    EXPECT_EQ(rig.peer->InternetConnected(), c.internet && !dropsInternet);
    ASSERT_EQ(logs.Count("AlexaImpl.OnSendComplete"), 1u);
    std::vector<std::string> analytics;
    for (const auto& event : logs.Events()) {
      if (event.eventName == "alexa.response_to_request") analytics.push_back(event.slots.at(0));
    }
    // Analytics get one event for each completed request, also for successes and for failures too
    // old to be reported to the user.
    EXPECT_EQ(analytics, std::vector<std::string>{alexaClientSDK::messageStatusName(c.status)});
  }
}

// The wake word call merely leaves a note, which the next tick turns into the callback. The second
// tick shows that the note is used up. The service has connected once but internet was never
// reported, so the error is LostConnection.
TEST(AlexaImplRunTime, AWakeWordWhileDisconnectedIsReportedOnTheNextTickOnce) {
  Rig rig;
  rig.peer->Service(Peer::ConnectionStatus::CONNECTED);
  rig.impl.NotifyOfWakeWord(100, 200);
  EXPECT_TRUE(rig.networkErrors.empty());  // not on the microphone's thread
  rig.TickAt(rig.now + 0.03);
  rig.TickAt(rig.now + 0.03);
  EXPECT_EQ(rig.networkErrors, (std::vector<AlexaNetworkErrorType>{AlexaNetworkErrorType::LostConnection}));
}

TEST(AlexaImplRunTime, TheIndicatorIsPassedOnWhenItChanges) {
  Testing::CaptureLogger logs;
  Rig rig;
  using I = Peer::IndicatorState;
  // Repeats are logged but not passed on, so six reports give four callbacks. UNDEFINED after ON
  // counts as off and produces the last false.
  for (I indicator : {I::ON, I::ON, I::OFF, I::OFF, I::ON, I::UNDEFINED}) rig.peer->Indicator(indicator);
  EXPECT_EQ(rig.indicators, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(logs.Count("AlexaImpl.OnNotificationsIndicator"), 6u);
}

// Each case holds the state in Speaking by a different route and then sends no further report, so
// what ends it is the watchdog. It first clears sources and alerts and looks at the state again.
// If that gives Idle the recovery is a SUCCESS; if the dialog still says speaking it is a FAILURE,
// and the state is forced to Idle.
TEST(AlexaImplRunTime, TheWatchdogRecoversAStuckSpeakingStateAfterFiveSecondsWithoutAPlayer) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> stick;
    const char* result;
    // The state found after clearing but before any forcing, so the dialog case reports "Speaking"
    // although its test ends in Idle.
    const char* stateAfterClearing;
    std::vector<std::string> counts;  // sources, alerts, active, background
  };
  const std::vector<Case> cases = {
      {"alert", [](Peer& p) { p.Alert("alarm", AlertState::STARTED); }, "SUCCESS", "Idle", {"0", "1", "1", "0"}},
      {"background alert",
       [](Peer& p) {
         p.Alert("alarm", AlertState::STARTED);
         p.Alert("timer", AlertState::FOCUS_ENTERED_BACKGROUND);
       },
       "SUCCESS",
       "Idle",
       {"0", "2", "1", "1"}},
      {"sources",
       [](Peer& p) {
         p.Source(3, true);
         p.Source(4, true);
       },
       "SUCCESS",
       "Idle",
       {"2", "0", "0", "0"}},
      // The dialog itself says speaking: clearing the sources cannot help,
      // so the state is forced.
      {"dialog", [](Peer& p) { p.Dialog(Dialog::SPEAKING); }, "FAILURE", "Speaking", {"0", "0", "0", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::CaptureLogger logs;
    Rig rig;
    const double start = rig.now;
    c.stick(*rig.peer);
    ASSERT_EQ(rig.peer->UXState(), AlexaUXState::Speaking);
    double t = start;
    // Steps of 0.25 s are exact in binary, so the last tick here is at 4.75 s and the next loop
    // begins at exactly 5.0 s. These 20 ticks arm the watchdog once, not once per tick.
    for (; t < start + 4.9; t += 0.25) {
      rig.TickAt(t);
      ASSERT_EQ(rig.peer->UXState(), AlexaUXState::Speaking) << t - start;
    }
    EXPECT_EQ(logs.Count("AlexaImpl.CheckStateWatchdog.WatchdogActive"), 1u);
    // Ticks run on to 7.75 s, well past the recovery, to show that it happens once and that the
    // state does not return to Speaking.
    for (; t < start + 8.0; t += 0.25) rig.TickAt(t);
    EXPECT_EQ(rig.peer->UXState(), AlexaUXState::Idle);
    EXPECT_EQ(rig.uxStates.back(), AlexaUXState::Idle);
    EXPECT_EQ(logs.Count("AlexaImpl.CheckStateWatchdog.FAIL"), 1u);
    // The event name must match the logged one letter for letter, including its "AlexaImple"
    // prefix; a corrected spelling here would count 0.
    EXPECT_EQ(logs.Count("AlexaImple.WatchdogFailFail"), std::string(c.result) == "FAILURE" ? 1u : 0u);
    EXPECT_EQ(rig.peer->PlayingSources(), 0u);
    EXPECT_FALSE(rig.impl.IsAlertActive());
    std::vector<std::vector<std::string>> recoveries;
    for (const auto& event : logs.Events()) {
      if (event.eventName == "alexa.watchdog_failure_recovery") recoveries.push_back(event.slots);
    }
    ASSERT_EQ(recoveries.size(), 1u);
    // The counts are those from before the clearing: the sources case reports "2" although no
    // source is left by the end of the test. The two empty slots between the state and the counts
    // are part of the event's fixed order.
    const std::vector<std::string> expected = {c.result, c.stateAfterClearing, "", "", c.counts[0], c.counts[1], c.counts[2],
                                               c.counts[3]};
    EXPECT_EQ(recoveries[0], expected);
  }
}

// The source stops after the tick at 2.75 s, before the five seconds are up. Ticks then continue
// to 11.75 s, so a watchdog left armed would have had ample time to fail.
TEST(AlexaImplRunTime, TheWatchdogDisarmsWhenTheStateLeavesSpeaking) {
  Testing::CaptureLogger logs;
  Rig rig;
  const double start = rig.now;
  rig.peer->Source(3, true);
  for (double t = start; t < start + 3.0; t += 0.25) rig.TickAt(t);
  rig.peer->Source(3, false);
  for (double t = start + 3.0; t < start + 12.0; t += 0.25) rig.TickAt(t);
  EXPECT_EQ(logs.Count("AlexaImpl.CheckStateWatchdog.WatchdogActive"), 1u);
  EXPECT_EQ(logs.Count("AlexaImpl.CheckStateWatchdog.Cleared"), 1u);
  EXPECT_EQ(logs.Count("AlexaImpl.CheckStateWatchdog.FAIL"), 0u);
  EXPECT_EQ(rig.uxStates, (std::vector<AlexaUXState>{AlexaUXState::Speaking, AlexaUXState::Idle}));
}

// The console call just queues the source, and the tick moves it into the playing set without
// looking at the state again, which is why one source and Idle can be true together.
TEST(AlexaImplRunTime, ConsoleFakeSourcesArriveOnTheNextTickWithoutReevaluating) {
  Testing::CaptureLogger logs;
  Rig rig;
  char out[256] = {};
  ASSERT_NE(NativeDrelUtilConsoleCallFunction("AddFakePlayingSource", "7", sizeof(out), out), 0) << out;
  EXPECT_EQ(rig.peer->PlayingSources(), 0u);
  rig.TickAt(rig.now + 0.03);
  EXPECT_EQ(rig.peer->PlayingSources(), 1u);
  EXPECT_EQ(logs.TextOf("AlexaImpl.Update.AddingFakePlayingSource"), "Adding source 7 from console var request");
  EXPECT_EQ(rig.peer->UXState(), AlexaUXState::Idle);
  // The next report re-evaluates with it.
  rig.peer->Source(8, true);
  // Source 8 has come and gone, yet the state is Speaking: its report made the implementation look
  // again, and the fake source 7 was still in the set.
  rig.peer->Source(8, false);
  EXPECT_EQ(rig.peer->UXState(), AlexaUXState::Speaking);

  ASSERT_NE(NativeDrelUtilConsoleCallFunction("RemoveFakePlayingSource", "7", sizeof(out), out), 0) << out;
  rig.TickAt(rig.now + 0.03);
  EXPECT_EQ(rig.peer->PlayingSources(), 0u);
  EXPECT_EQ(logs.Count("AlexaImpl.Update.RemovingFakePlayingSource"), 1u);
  // One more tick shows that the add request was used up when it was handled; a request left in
  // place would add source 7 again and log a second time.
  rig.TickAt(rig.now + 0.03);
  EXPECT_EQ(logs.Count("AlexaImpl.Update.AddingFakePlayingSource"), 1u);
}

TEST(AlexaImplRunTime, AWallClockJumpBetweenTwoChecksRefreshesTheAlertTimersOnce) {
  char out[256] = {};
  // Clears the fake wall time however the test ends, so that later tests see the real one. A local
  // struct cannot use the enclosing function's buffer, so its destructor has its own.
  struct ClearFake {
    ~ClearFake() {
      char out[64];
      NativeDrelUtilConsoleCallFunction("ClearFakeWallTime", "", sizeof(out), out);
    }
  } clearFake;
  ASSERT_NE(NativeDrelUtilConsoleCallFunction("SetFakeWallTime24HourUTC", "1200", sizeof(out), out), 0) << out;
  struct Case {
    // A period of zero or less switches the check off, so the same jump then causes no refresh.
    float period_s;
    size_t refreshes;
  };
  for (const Case c : {Case{5.0f, 1u}, Case{0.0f, 0u}, Case{-1.0f, 0u}}) {
    SCOPED_TRACE(c.period_s);
    // The case before this one left the fake clock at 12:01. Back at 12:00, each case makes the
    // same jump of one minute.
    ASSERT_NE(NativeDrelUtilConsoleCallFunction("SetFakeWallTime24HourUTC", "1200", sizeof(out), out), 0) << out;
    ScopedFloat period(kAlexaHackCheckForSystemClockSyncPeriod_s, c.period_s);
    Testing::CaptureLogger logs;
    Rig rig;
    const double start = rig.now;
    // The fake wall clock stands still, 5 s off the tick clock's 5 s: no jump.
    rig.TickAt(start + 5.0);
    rig.TickAt(start + 7.0);
    ASSERT_NE(NativeDrelUtilConsoleCallFunction("SetFakeWallTime24HourUTC", "1201", sizeof(out), out), 0) << out;
    rig.TickAt(start + 9.0);  // not yet due
    EXPECT_EQ(logs.Count("AlexaImpl.Update.TimeJumpDetected.ResetTimers"), 0u);
    // The check is due every 5 s, at 5, 10, 15 and 20. Between the first two the wall clock went
    // from 12:00 to 12:01, which is 60 s of wall time in 5 s of ticks. By the later checks it
    // stands still again, and 12:01 is the new point of comparison, so no second refresh follows.
    rig.TickAt(start + 10.0);
    rig.TickAt(start + 15.0);
    rig.TickAt(start + 20.0);
    EXPECT_EQ(logs.Count("AlexaImpl.Update.TimeJumpDetected.ResetTimers"), c.refreshes);
    if (c.refreshes > 0) {
      EXPECT_EQ(logs.TextOf("AlexaImpl.Update.TimeJumpDetected.ResetTimers"),
                "Detected a time jump of 60 seconds (in 5.000000 BS seconds), refreshing timers");
    }
  }
}

// An entry is added when logging is on and the payload can be read as JSON. Text that is not JSON,
// an empty payload and one nested 5000 deep leave the file as it was, which the test sees by
// comparing its size before and after.
TEST(AlexaImplRunTime, TheDirectiveLogIsPrivateAndKeptOnlyWhenAsked) {
  TempFolder folder;
  const std::string log = folder.File("directives.txt");
  struct Case {
    bool logging;
    const char* name;
    std::string payload;
    bool appended;
  };
  const std::vector<Case> cases = {
      {false, "Speak", "{\"token\":\"a\"}", false},
      {true, "Speak", "{\"token\":\"a\",\"format\":\"AUDIO_MPEG\"}", true},
      {true, "SetAlert", "not json {", false},
      {true, "SetVolume", "{\"volume\":30}", true},
      {true, "Play", "", false},
      // Nested past the reader's limit: not logged, and nothing thrown on
      // the SDK's thread.
      {true, "Speak", std::string(5000, '[') + std::string(5000, ']'), false},
  };
  Testing::CaptureLogger logs;
  Rig rig(folder.path);
  size_t entries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    kLogAlexaDirectives = c.logging;
    const std::string before = Util::FileUtils::ReadFile(log);
    rig.peer->Directive(c.name, c.payload);
    const std::string after = Util::FileUtils::ReadFile(log);
    EXPECT_EQ(after.size() > before.size(), c.appended);
    if (c.appended) {
      ++entries;
      const std::string entry = after.substr(before.size());
      char expectedStart[64];
      // An entry begins with the tick time to six decimals and the directive's name, such as
      // "2000.000000 Speak: {". Comparing rfind from position 0 with 0 tests that the entry starts
      // with this text.
      std::snprintf(expectedStart, sizeof(expectedStart), "%.6f %s: {", rig.now, c.name);
      EXPECT_EQ(entry.rfind(expectedStart, 0), 0u) << entry;
      EXPECT_NE(entry.find('\n', entry.find('{')), std::string::npos) << "styled over several lines";
      EXPECT_EQ(ModeOf(log), 0600u);
    }
  }
  kLogAlexaDirectives = false;
  EXPECT_EQ(entries, 2u);
  // Five of the six directives came with logging on. The event is sent for each of them, including
  // the three whose payload could not be written to the file.
  EXPECT_EQ(logs.Count("AlexaImpl.OnDirective.Full"), 5u);

  // A log left readable by an older build is closed to others at the next entry.
  chmod(log.c_str(), 0644);
  kLogAlexaDirectives = true;
  rig.peer->Directive("Speak", "{}");
  kLogAlexaDirectives = false;
  EXPECT_EQ(ModeOf(log), 0600u);
}

TEST(AlexaImplRunTime, TheDirectiveHandlerMayRunOnItsOwnThreadWhileTheMainLoopTicks) {
  TempFolder folder;
  Rig rig(folder.path);
  kLogAlexaDirectives = true;
  // Two hundred directives are written on this thread while the main one ticks 200 times. The
  // logging flag is set before the thread starts, so the thread sees it without further locking.
  std::thread sdk([&] {
    for (int i = 0; i < 200; ++i) rig.peer->Directive("Speak", "{\"n\":" + std::to_string(i) + "}");
  });
  for (int i = 0; i < 200; ++i) rig.TickAt(rig.now + 0.001);
  // Join first: clearing the flag or reading the file while directives are still arriving would
  // lose entries from the count.
  sdk.join();
  kLogAlexaDirectives = false;
  const std::string text = Util::FileUtils::ReadFile(folder.File("directives.txt"));
  size_t entries = 0;
  // The name with its surrounding spaces and colon occurs in an entry's heading and not in the
  // payload, which holds just a number, so each match is one entry.
  for (size_t at = text.find(" Speak: "); at != std::string::npos; at = text.find(" Speak: ", at + 1)) ++entries;
  EXPECT_EQ(entries, 200u);
}

// Writes more samples than the ring holds and checks that the dump has what is left, in order,
// with the trigger range counted from the dump's first sample instead of from the start of the
// stream.
TEST(AlexaImplRunTime, TheTriggerDumpHoldsTheStreamFromItsOldestSampleWithTheRangeMovedIntoIt) {
  constexpr size_t kRingSamples = 100;
  auto makeInput = [] {
    auto buffer = std::make_shared<alexaClientSDK::SharedDataStream::Buffer>(
        alexaClientSDK::SharedDataStream::calculateBufferSize(kRingSamples, sizeof(int16_t), 10));
    auto input = AlexaAudioInput::Create(alexaClientSDK::SharedDataStream::create(buffer, sizeof(int16_t), 10));
    if (input != nullptr) input->startStreamingMicrophoneData();
    return input;
  };
  TempFolder folder;
  Testing::CaptureLogger logs;
  Rig rig(folder.path);
  auto microphone = makeInput();
  auto debug = makeInput();
  ASSERT_NE(microphone, nullptr);
  ASSERT_NE(debug, nullptr);
  rig.peer->SetMicrophones(microphone, debug);

  std::vector<int16_t> samples(250);
  // The values rise by 3 from -200 to 547, so no two are alike and a dump that is off by a single
  // sample fails the comparison.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 3 - 200);
  for (size_t at = 0; at < samples.size(); at += 50) rig.impl.AddMicrophoneSamples(samples.data() + at, 50);
  // The index counts all samples added, not those still held, so it goes past the ring's 100.
  EXPECT_EQ(rig.impl.GetMicrophoneSampleIndex(), 250u);

  rig.peer->DumpTriggerAudio(200, 240);
  const auto files = Util::FileUtils::FilesInDirectory(folder.path, true, {"pcm"});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Util::FileUtils::GetFileName(files[0]).rfind("audioInput_", 0), 0u);
  EXPECT_EQ(ModeOf(files[0]), 0600u);
  const std::vector<uint8_t> bytes = Util::FileUtils::ReadFileAsBinary(files[0]);
  // An ASSERT, because the copy below reads this many bytes through a raw pointer and must not run
  // on a shorter file.
  ASSERT_EQ(bytes.size(), kRingSamples * sizeof(int16_t));
  const std::vector<int16_t> dumped(reinterpret_cast<const int16_t*>(bytes.data()),
                                    reinterpret_cast<const int16_t*>(bytes.data()) + kRingSamples);
  // Of 250 samples the ring keeps the last 100, so the dump starts at sample 150. The trigger
  // range 200 to 240 becomes 50 to 90 once that start is taken off.
  EXPECT_EQ(dumped, std::vector<int16_t>(samples.begin() + 150, samples.end()));
  EXPECT_NE(logs.TextOf("AlexaImpl.WroteAudioInput").find("Trigger range 50 to 90"), std::string::npos)
      << logs.TextOf("AlexaImpl.WroteAudioInput");

  // The next dump gets a file of its own.
  rig.peer->DumpTriggerAudio(200, 240);
  // The clock has not moved and the range is the same, so the file name cannot rest on those two
  // alone or the second dump would replace the first.
  EXPECT_EQ(Util::FileUtils::FilesInDirectory(folder.path, true, {"pcm"}).size(), 2u);
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
