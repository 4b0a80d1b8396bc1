// Alerts against the real fakeVoiceService: set, rung with the device's own
// looping sound, stopped, kept over a restart, moved with the wall clock,
// pushed to the background by speech, and refused when malformed.
#include <gtest/gtest.h>

#include <ctime>

#include "alexaClientSDK/configuration.h"
#include "voiceStack.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;
using AlertState = AlertObserverInterface::State;
using Kind = testing::TestMediaPlayer::Report::Kind;
using Behaviour = testing::TestMediaPlayer::Behaviour;

// Gives a UTC time in whole seconds, so with a truncating to_time_t an alert may be due up to a
// second sooner than asked: at 09:00:00.9, isoIn(2s) yields 09:00:02, only 1.1 s away. A negative
// argument gives a time in the past.
std::string isoIn(std::chrono::seconds fromNow) {
  const time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + fromNow);
  std::tm tm{};
  // UTC is needed because the format ends in a literal Z; local time here would shift every alert
  // by the zone's offset.
  gmtime_r(&at, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The time is passed on as plain text and not checked, so a test can hand over malformed times as
// well.
Json::Value setAlert(const std::string& token, const std::string& type, const std::string& at) {
  Json::Value payload;
  payload["token"] = token;
  payload["type"] = type;
  payload["at"] = at;
  return payload;
}

Json::Value tokenOnly(const std::string& token) {
  Json::Value payload;
  payload["token"] = token;
  return payload;
}

class Alerts : public ::testing::Test {
 protected:
  // The recorder keeps the states it has heard, so a state that was already left again still
  // counts. For the same reason this cannot tell a second ring from the first; use count() for
  // that.
  bool heard(VoiceStack& stack, const std::string& token, AlertState state) {
    return waitUntil([&] { return stack.alertStates->contains({token, state}); });
  }
  // Asks the service what it received, where heard() asks the device's own observer. Tests use
  // both, since a state change on the device does not prove that its event arrived.
  bool serviceHas(const char* name, const std::string& token) {
    return waitUntil([&] { return session.hasEvent("Alerts", name, "token", token); });
  }
  // A fixture member outlives the VoiceStack local to a test body, so the service is still there
  // while the device is torn down, and stays up when a test builds a second device.
  VoiceServiceSession session;
};

TEST_F(Alerts, AnAlarmRingsLoopsAndALocalStopEndsItAtTheService) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("wake", "ALARM", isoIn(2s))));
  ASSERT_TRUE(serviceHas("SetAlertSucceeded", "wake"));
  ASSERT_TRUE(heard(stack, "wake", AlertState::STARTED));
  EXPECT_TRUE(serviceHas("AlertStarted", "wake"));

  // Read after STARTED was heard, so there is a report to take the id from. The id is the key for
  // loopsOf and bytesOf below.
  const auto source = stack.alertsPlayer->reports().front().id;
  // One full loop before the stop also ensures that the whole sound has been played, which the
  // byte comparison at the end depends on.
  ASSERT_TRUE(waitUntil([&] { return stack.alertsPlayer->loopsOf(source) >= 1; })) << "the sound loops";
  stack.alerts->onLocalStop();
  ASSERT_TRUE(heard(stack, "wake", AlertState::STOPPED));
  EXPECT_TRUE(serviceHas("AlertStopped", "wake"));
  // The alert's state and the sound are checked apart: the player itself must report the stop too.
  EXPECT_TRUE(stack.alertsPlayer->waitFor(Kind::STOPPED, 1, 5s));

  // What played is the device's alarm sound, from its start.
  std::string alarm;
  {
    // The first call picks the sound, the second opens a new stream on it, so reading begins at
    // the first byte.
    auto stream = stack.audioFactory->alerts()->alarmDefault()();
    alarm.assign(std::istreambuf_iterator<char>(*stream), {});
  }
  // A looping source can hold more than one round of the sound, so only the first alarm.size()
  // bytes are compared.
  EXPECT_EQ(stack.alertsPlayer->bytesOf(source).substr(0, alarm.size()), alarm);
}

TEST_F(Alerts, AStoredAlertRingsAfterARestart) {
  ASSERT_TRUE(session.ready());
  {
    VoiceStack before(session);
    ASSERT_TRUE(waitUntil([&] { return before.connected(); }));
    // Four seconds leave time for the restart. If it takes longer the alert should still ring, as
    // one that is ten minutes late does in the next test.
    ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("kept", "TIMER", isoIn(4s))));
    // Without this wait the scope could end before the device had accepted the alert, and there
    // would be nothing to restore.
    ASSERT_TRUE(serviceHas("SetAlertSucceeded", "kept"));
  }
  VoiceStack after(session);
  // The second stack has its own recorder, so this STARTED cannot come from the device before the
  // restart.
  EXPECT_TRUE(heard(after, "kept", AlertState::STARTED));
  after.alerts->onLocalStop();
  EXPECT_TRUE(heard(after, "kept", AlertState::STOPPED));
}

TEST_F(Alerts, AtStartAnAlertLongOverdueIsPastDueAndARecentOneRings) {
  ASSERT_TRUE(session.ready());
  {
    // The rows are written straight into the storage because SetAlert refuses a time this far in
    // the past, as the "longAgo" case below shows.
    auto storage = SQLiteAlertStorage::create(ConfigurationNode::getRoot(), nullptr);
    ASSERT_TRUE(storage->open());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    SQLiteAlertStorage::Alert overdue;
    overdue.token = "overdue";
    overdue.type = "ALARM";
    // This is no readable time, so the outcomes below have to come from scheduledTimeUnix.
    overdue.scheduledTimeISO8601 = "then";
    // The two alerts lie on either side of the overdue limit: 31 minutes is now - 1860 and must
    // not ring, 10 minutes is now - 600 and must.
    overdue.scheduledTimeUnix = now - 31 * 60;
    ASSERT_TRUE(storage->store(overdue));
    SQLiteAlertStorage::Alert late = overdue;
    late.token = "late";
    late.scheduledTimeUnix = now - 10 * 60;
    ASSERT_TRUE(storage->store(late));
  }
  // Built only after the block has released its storage object, so both rows are in place when the
  // device loads its alerts.
  VoiceStack stack(session);
  EXPECT_TRUE(heard(stack, "overdue", AlertState::PAST_DUE));
  EXPECT_TRUE(heard(stack, "late", AlertState::STARTED));
  // A plain check, as waiting for something that must not happen would use up the whole timeout.
  // It comes after both alerts have been dealt with.
  EXPECT_FALSE(stack.alertStates->contains({"overdue", AlertState::STARTED}));
}

TEST_F(Alerts, AClockMoveAndRefreshTimersRingTheAlertOnceAtItsNewTime) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  // Atomic because the device may read the clock on its own threads while the test moves it.
  std::atomic<int64_t> offsetSeconds{0};
  stack.alerts->setWallClockForTest(
      [&] { return std::chrono::system_clock::now() + std::chrono::seconds(offsetSeconds.load()); });
  // isoIn uses the real clock, so the alert is 62 s away until the offset moves; with 60 s added
  // about 2 s remain.
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("moved", "REMINDER", isoIn(62s))));
  ASSERT_TRUE(serviceHas("SetAlertSucceeded", "moved"));

  // The clock moves first and the refresh follows, so that the new waiting time is worked out from
  // the moved clock.
  offsetSeconds = 60;
  stack.alerts->refreshTimers();
  ASSERT_TRUE(heard(stack, "moved", AlertState::STARTED));
  stack.alerts->onLocalStop();
  ASSERT_TRUE(heard(stack, "moved", AlertState::STOPPED));
  // A refresh after the stop would ring the alert again if it were still kept. The pause gives
  // such a ring time to show before the count.
  stack.alerts->refreshTimers();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stack.alertStates->count({"moved", AlertState::STARTED}), 1u) << "rung once";
}

TEST_F(Alerts, ARingingAlertGoesToTheBackgroundDuringSpeechAndComesBack) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("under", "ALARM", isoIn(1s))));
  ASSERT_TRUE(heard(stack, "under", AlertState::STARTED));

  Json::Value speak;
  speak["format"] = "AUDIO_MPEG";
  ASSERT_TRUE(session.sendDirective("SpeechSynthesizer", "Speak", speak, "speech.mp3"));
  ASSERT_TRUE(heard(stack, "under", AlertState::FOCUS_ENTERED_BACKGROUND));
  ASSERT_TRUE(stack.speechPlayer->waitFor(Kind::FINISHED, 1, 20s));
  ASSERT_TRUE(heard(stack, "under", AlertState::FOCUS_ENTERED_FOREGROUND));
  // One copy is searched twice, because iterators can only be compared within the same vector.
  // find returns the first match, so a foreground entry before the speech would fail the
  // comparison as well.
  const auto states = stack.alertStates->values();
  const auto background = std::find(states.begin(), states.end(), std::make_pair(std::string("under"),
                                                                                 AlertState::FOCUS_ENTERED_BACKGROUND));
  const auto foreground = std::find(states.begin(), states.end(), std::make_pair(std::string("under"),
                                                                                 AlertState::FOCUS_ENTERED_FOREGROUND));
  EXPECT_LT(background, foreground);
  stack.alerts->onLocalStop();
  EXPECT_TRUE(heard(stack, "under", AlertState::STOPPED));
}

TEST_F(Alerts, MalformedOrExcessAlertsAreRefusedAndAKnownTokenReschedules) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  const auto later = isoIn(3600s);
  // Each case starts from a valid payload and spoils one thing, so the refusal can be put down to
  // that.
  Json::Value noTime = setAlert("noTime", "ALARM", later);
  noTime.removeMember("at");
  Json::Value numberType = setAlert("numberType", "ALARM", later);
  numberType["type"] = 3;
  // Every payload keeps a readable token, by which SetAlertFailed is matched. "noSuchDay" has the
  // right shape but names 30 February, and "localTime" is a real time with an offset in place of
  // Z.
  const std::vector<std::pair<std::string, Json::Value>> refused = {
      {"noTime", noTime},
      {"words", setAlert("words", "ALARM", "tomorrow at nine")},
      {"noSuchDay", setAlert("noSuchDay", "ALARM", "2031-02-30T09:00:00Z")},
      {"localTime", setAlert("localTime", "ALARM", "2031-02-03T09:00:00+0100")},
      {"beep", setAlert("beep", "BEEP", later)},
      {"numberType", numberType},
      {"longAgo", setAlert("longAgo", "TIMER", isoIn(-3600s))},
  };
  for (const auto& [token, payload] : refused) {
    ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", payload));
    EXPECT_TRUE(serviceHas("SetAlertFailed", token)) << token;
  }

  // Fills the list with a0 to a29. Had one of the refused alerts been kept, a29 would be the 31st
  // and fail.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("a" + std::to_string(i), "TIMER", later)));
  }
  ASSERT_TRUE(serviceHas("SetAlertSucceeded", "a29"));
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("a30", "TIMER", later)));
  EXPECT_TRUE(serviceHas("SetAlertFailed", "a30")) << "a 31st alert";
  // A known token is no new alert: it moves, even with 30 kept.
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("a0", "TIMER", isoIn(1s))));
  EXPECT_TRUE(heard(stack, "a0", AlertState::STARTED));
  stack.alerts->onLocalStop();
  EXPECT_TRUE(heard(stack, "a0", AlertState::STOPPED));

  ASSERT_TRUE(session.sendDirective("Alerts", "DeleteAlert", tokenOnly("nobody")));
  EXPECT_TRUE(serviceHas("DeleteAlertFailed", "nobody"));
  // a1 is still an hour away, so it is there to be deleted.
  ASSERT_TRUE(session.sendDirective("Alerts", "DeleteAlert", tokenOnly("a1")));
  EXPECT_TRUE(serviceHas("DeleteAlertSucceeded", "a1"));

  // Without a token there is nobody to answer: the directive itself is refused.
  const size_t exceptionsBefore = session.countEvents("System", "ExceptionEncountered");
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", Json::Value(Json::objectValue)));
  // Compared with the count taken before, so exceptions from earlier steps do not matter.
  EXPECT_TRUE(waitUntil([&] { return session.countEvents("System", "ExceptionEncountered") == exceptionsBefore + 1; }));
}

// A fixture of its own, because the ring limit has to be in the configuration when the session is
// constructed.
class AlertsWithARingLimit : public ::testing::Test {
 protected:
  static Json::Value config() {
    Json::Value value;
    value["alertsCapabilityAgent"]["ringLimit_s"] = 2;
    return value;
  }
  VoiceServiceSession session{"", config()};
};

TEST_F(AlertsWithARingLimit, AnAlertEndsAtItsLimitEvenWhenThePlayerNeverReports) {
  ASSERT_TRUE(session.ready());
  VoiceStack stack(session);
  ASSERT_TRUE(waitUntil([&] { return stack.connected(); }));
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("limited", "ALARM", isoIn(1s))));
  ASSERT_TRUE(waitUntil([&] { return stack.alertStates->contains({"limited", AlertState::STARTED}); }));
  // Nobody stops this alert: it completes by itself after 2 s of ringing, and the service hears
  // the same AlertStopped as after a local stop.
  ASSERT_TRUE(waitUntil([&] { return stack.alertStates->contains({"limited", AlertState::COMPLETED}); }));
  EXPECT_TRUE(waitUntil([&] { return session.hasEvent("Alerts", "AlertStopped", "token", "limited"); }));

  // With no report from the player the alert never reaches STARTED, so its end has to come from
  // the alert's own limit.
  stack.alertsPlayer->setBehaviour(Behaviour::NEVER_REPORT);
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("silent", "TIMER", isoIn(1s))));
  // Due once the silent one has run to its limit (and the player plays again).
  ASSERT_TRUE(session.sendDirective("Alerts", "SetAlert", setAlert("next", "TIMER", isoIn(6s))));
  EXPECT_TRUE(waitUntil([&] { return stack.alertStates->contains({"silent", AlertState::COMPLETED}); }));
  EXPECT_FALSE(stack.alertStates->contains({"silent", AlertState::STARTED}));
  // The silent alert is due after 1 s and ends about 2 s later, which leaves roughly 3 s to switch
  // the player back before "next" is due at 6 s.
  stack.alertsPlayer->setBehaviour(Behaviour::PLAY);
  EXPECT_TRUE(waitUntil([&] { return stack.alertStates->contains({"next", AlertState::STARTED}); }))
      << "the next alert is not held up";
}

}  // namespace
}  // namespace alexaClientSDK
