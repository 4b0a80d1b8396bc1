// The SDK's reports reach the implementation's callbacks on the main loop
// only, with the console client's lines, and the service's exception text
// can be anything without ending the process.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "animProcess/alexa/alexaObserver.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace {

using namespace alexaClientSDK;
using Dialog = AlexaObserver::DialogState;
using Connection = AlexaObserver::ConnectionStatus;
using Reason = AlexaObserver::ConnectionReason;
using AuthState = AlexaObserver::AuthState;
using AuthError = AlexaObserver::AuthError;
using CapState = AlexaObserver::CapabilitiesState;
using CapError = AlexaObserver::CapabilitiesError;

// Every callback, written down as text.
struct Callbacks {
  // Each entry starts with the position of the callback in Init's argument list, 1 to 11, so a
  // report routed to the wrong callback shows in the text. Enum values are written as their
  // numbers.
  std::vector<std::string> calls;
  void InitOn(AlexaObserver& observer) {
    // The lambda keeps a pointer to this struct, and every callback holds a copy of the lambda.
    // The struct must therefore stay where it is for as long as the observer can still run
    // callbacks.
    auto add = [this](std::string call) { calls.push_back(std::move(call)); };
    observer.Init([add](Dialog state) { add("1 dialog " + std::to_string(static_cast<int>(state))); },
                  [add](const std::string& url, const std::string& code) { add("2 auth " + url + " " + code); },
                  [add](AuthState state, AuthError error) {
                    add("3 authState " + std::to_string(static_cast<int>(state)) + " " +
                        std::to_string(static_cast<int>(error)));
                  },
                  [add](uint64_t id, bool playing) { add("4 source " + std::to_string(id) + (playing ? " on" : " off")); },
                  [add](bool connected) { add(std::string("5 internet ") + (connected ? "on" : "off")); },
                  [add](Connection status, Reason reason) {
                    add("6 service " + std::to_string(static_cast<int>(status)) + " " +
                        std::to_string(static_cast<int>(reason)));
                  },
                  [add](AlexaObserver::SendStatus status) { add("7 sent " + std::to_string(static_cast<int>(status))); },
                  [add] { add("8 logout"); },
                  [add](IndicatorState state) { add("9 indicator " + std::to_string(static_cast<int>(state))); },
                  [add](const std::string& token, AlexaObserver::AlertState state) {
                    add("10 alert " + token + " " + std::to_string(static_cast<int>(state)));
                  },
                  [add](PlayerActivity activity) { add("11 player " + std::to_string(static_cast<int>(activity))); });
  }
};

// Picks the lines of one event in the order they were logged, so entries under other event names
// do not disturb an exact comparison.
std::vector<std::string> LinesOf(const Testing::CaptureLogger& log, const std::string& eventName) {
  std::vector<std::string> lines;
  for (const auto& entry : log.Logs()) {
    if (entry.eventName == eventName) lines.push_back(entry.text);
  }
  return lines;
}

TEST(AlexaObserver, EdgeCases) {
  // The reports run on a separate thread. The calls are what Update must then deliver, in order,
  // and the lines are what must be logged under "AlexaObserver.Log".
  struct Case {
    const char* what;
    std::function<void(AlexaObserver&)> reports;
    std::vector<std::string> calls;
    std::vector<std::string> lines;  // "AlexaObserver.Log"
  };
  const Case cases[] = {
      {"the first idle is no change; a repeated state is passed on once",
       [](AlexaObserver& o) {
         // The observer starts out idle, so this report brings no "1 dialog 0". LISTENING arrives
         // twice but gives one "1 dialog 1", and FINISHED gives "1 dialog 5" without a line of its
         // own.
         o.onDialogUXStateChanged(Dialog::IDLE);
         o.onConnectionStatusChanged(Connection::CONNECTED, Reason::SUCCESS);
         o.onDialogUXStateChanged(Dialog::LISTENING);
         o.onDialogUXStateChanged(Dialog::LISTENING);
         o.onDialogUXStateChanged(Dialog::FINISHED);
       },
       {"6 service 2 1", "1 dialog 1", "1 dialog 5"},
       {"Alexa is currently idle!", "Listening..."}},
      {"an unchanged connection status still reaches callback 6, without a line",
       [](AlexaObserver& o) {
         // DISCONNECTED is the starting status, so no line is written, yet the callback still gets
         // it with its reason. The two PENDING reports below likewise give two calls and one line.
         o.onConnectionStatusChanged(Connection::DISCONNECTED, Reason::ACL_CLIENT_REQUEST);
         o.onConnectionStatusChanged(Connection::PENDING, Reason::NONE);
         o.onConnectionStatusChanged(Connection::PENDING, Reason::NONE);
       },
       {"6 service 0 3", "6 service 1 0", "6 service 1 0"},
       {"Connecting..."}},
      {"an unchanged authorisation state writes no line and still calls back",
       [](AlexaObserver& o) {
         // Unlike dialog states, repeated authorisation states are all passed on: two REFRESHED
         // reports give "3 authState 1 0" twice, but "Authorized!" is logged once.
         o.onAuthStateChange(AuthState::REFRESHED, AuthError::SUCCESS);
         o.onAuthStateChange(AuthState::REFRESHED, AuthError::SUCCESS);
         o.onAuthStateChange(AuthState::UNRECOVERABLE_ERROR, AuthError::AUTHORIZATION_FAILED);
       },
       {"3 authState 1 0", "3 authState 1 0", "3 authState 3 2"},
       {"Authorized!", "UNRECOVERABLE AUTHORIZATION ERROR: AUTHORIZATION_FAILED"}},
      {"capabilities: a change of one of the two is neither recorded nor logged",
       [](AlexaObserver& o) {
         // A report counts only if both state and error differ from the recorded pair. This one
         // repeats the initial UNINITIALIZED error, so it is dropped and FATAL_ERROR is not
         // recorded. That is why the next report still differs in both and is logged, while the
         // third repeats the state and is dropped. None of the eleven callbacks takes
         // capabilities, so no calls are expected.
         o.onCapabilitiesStateChange(CapState::FATAL_ERROR, CapError::UNINITIALIZED);  // error repeated
         o.onCapabilitiesStateChange(CapState::FATAL_ERROR, CapError::FORBIDDEN);      // both differ
         o.onCapabilitiesStateChange(CapState::FATAL_ERROR, CapError::BAD_REQUEST);    // state repeated
       },
       {},
       {"UNRECOVERABLE CAPABILITIES API ERROR: FORBIDDEN"}},
      {"sign-in: the code goes to the callback, never to the log",
       [](AlexaObserver& o) {
         // The log gives the length of the code in place of the code: 8 characters for this one
         // and 6 for the later one. A new request also restarts the check counter, so the last
         // check is logged as (1) again, not (3).
         o.onRequestAuthorization("http://127.0.0.1/link", "SECRET42");
         o.onCheckingForAuthorization();
         o.onCheckingForAuthorization();
         o.onRequestAuthorization("http://127.0.0.1/link", "OTHER7");
         o.onCheckingForAuthorization();
       },
       {"2 auth http://127.0.0.1/link SECRET42", "2 auth http://127.0.0.1/link OTHER7"},
       {"NOT YET AUTHORIZED", "To authorize, browse to: 'http://127.0.0.1/link' and enter the code shown (8 characters)",
        "Checking for authorization (1)...", "Checking for authorization (2)...", "NOT YET AUTHORIZED",
        "To authorize, browse to: 'http://127.0.0.1/link' and enter the code shown (6 characters)",
        "Checking for authorization (1)..."}},
      {"the other reports, in order",
       [](AlexaObserver& o) {
         // Finished, stopped and failed playback all reach the callback as "off". The error type
         // and its text are not passed along.
         o.onPlaybackStarted(7);
         o.onPlaybackFinished(7);
         o.onPlaybackStopped(8);
         o.onPlaybackError(9, ErrorType::MEDIA_ERROR_INVALID_REQUEST, "bad");
         // The overload with a single bool reports the internet connection and goes to callback 5;
         // the one with a status and a reason goes to callback 6.
         o.onConnectionStatusChanged(true);
         o.onLogout();
         o.onSendCompleted(AlexaObserver::SendStatus::CANCELED);
         o.onSetIndicator(IndicatorState::ON);
         o.onAlertStateChange("tok", AlexaObserver::AlertState::STARTED, "reason not passed");
         o.onPlayerActivityChanged(PlayerActivity::PLAYING, {});
         // This report and the speaker one below have no callback and appear as log lines only,
         // with the mute flag written as 1.
         o.onSettingChanged("locale", "en-GB");
         o.onSpeakerSettingsChanged(SpeakerManagerObserverInterface::Source::DIRECTIVE,
                                    SpeakerInterface::Type::AVS_ALERTS_VOLUME, {-5, true});
       },
       {"4 source 7 on", "4 source 7 off", "4 source 8 off", "4 source 9 off", "5 internet on", "8 logout",
        "7 sent 10", "9 indicator 1", "10 alert tok 1", "11 player 1"},
       {"locale set to en-GB", "SOURCE:DIRECTIVE TYPE:AVS_ALERTS_VOLUME VOLUME:-5 MUTE:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made before the observer, so that whatever the observer logs from its construction onward is
    // captured too.
    Testing::CaptureLogger log;
    AlexaObserver observer;
    Callbacks callbacks;
    callbacks.InitOn(observer);
    std::thread sdkThread([&] { c.reports(observer); });
    // Joining before the check fixes the order: every report has been made, and the vector can be
    // read here without a race, yet nothing may have run because Update has not been called.
    sdkThread.join();
    EXPECT_TRUE(callbacks.calls.empty()) << "nothing runs on the SDK's thread";
    observer.Update();
    EXPECT_EQ(callbacks.calls, c.calls);
    EXPECT_EQ(LinesOf(log, "AlexaObserver.Log"), c.lines);
    // Looks through the entries of every event name, not just the compared lines, so the code
    // cannot slip out through another message. It matters for the sign-in case, the one that
    // supplies this code.
    for (const auto& entry : log.Logs()) {
      EXPECT_EQ(entry.text.find("SECRET42"), std::string::npos) << entry.eventName;
    }
  }
}

TEST(AlexaObserver, CapabilitiesReportsAlwaysLogTheirFirstLine) {
  Testing::CaptureLogger log;
  AlexaObserver observer;
  // The error here equals the initial one, so this report does not count as a change, but its
  // first line must be logged all the same. The second report changes both values and logs the
  // same kind of line.
  observer.onCapabilitiesStateChange(CapState::SUCCESS, CapError::UNINITIALIZED);
  observer.onCapabilitiesStateChange(CapState::SUCCESS, CapError::SUCCESS);
  observer.Update();
  EXPECT_EQ(LinesOf(log, "AlexaObserver.onCapabilitiesStateChange"),
            (std::vector<std::string>{"capabilityiesStateChange: newState=1, newError=0",
                                      "capabilityiesStateChange: newState=1, newError=1"}));
}

TEST(AlexaObserver, AClosureQueuedDuringUpdateRunsInIt) {
  AlexaObserver observer;
  std::vector<std::string> calls;
  observer.Init(nullptr, nullptr, nullptr,
                [&](uint64_t id, bool) {
                  calls.push_back(std::to_string(id));
                  // The check on the id ends the chain; without it every call would queue another
                  // and Update might not return. The nested report also needs the queue to accept
                  // new closures while one is running, so a plain mutex held across the callback
                  // would hang here.
                  if (id == 1) observer.onPlaybackStarted(2);  // an SDK report while draining
                },
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  observer.onPlaybackStarted(1);
  // A single Update has to deliver both: 1 from the queue as it stood, and 2 added while 1 was
  // running.
  observer.Update();
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "2"}));
}

TEST(AlexaObserver, StoppedCallbacksDropTheQueueAndMissingCallbacksAreSkipped) {
  Testing::CaptureLogger log;
  AlexaObserver observer;  // no Init: every callback empty
  observer.onConnectionStatusChanged(Connection::PENDING, Reason::NONE);
  observer.onLogout();
  // Calling an empty std::function throws std::bad_function_call, so Update has to check each
  // callback before using it. The connection state is still tracked, as the logged line shows.
  observer.Update();
  EXPECT_EQ(LinesOf(log, "AlexaObserver.Log"), std::vector<std::string>{"Connecting..."})
      << "the state is kept and logged without callbacks";

  Callbacks callbacks;
  callbacks.InitOn(observer);
  observer.onLogout();
  observer.onSetIndicator(IndicatorState::OFF);
  // Two reports are waiting at this point, and the Update that follows must run neither.
  observer.StopCallbacks();
  observer.Update();
  EXPECT_TRUE(callbacks.calls.empty());
  // Covers the other half of stopping: a report made afterwards must not run either, even though
  // Init had supplied callbacks.
  observer.onLogout();
  observer.Update();
  EXPECT_TRUE(callbacks.calls.empty()) << "nothing runs once stopped";
}

TEST(AlexaObserver, ExceptionCodes) {
  struct Case {
    const char* message;
    const char* code;
  };
  // The code falls back in steps: text that does not parse, then a top level without a payload,
  // which includes arrays and plain numbers, then a payload without a code, which includes a
  // number or an array as payload, then a code that is not a string. A string code is passed on as
  // it is.
  const Case cases[] = {
      {"{}", "INVALID_JSON_NO_PAYLOAD"},
      {"{\"payload\":{\"code\":7}}", "INVALID_JSON_CODE_NOT_STRING"},
      {"{\"payload\":{\"code\":\"UNSUPPORTED_OPERATION\"}}", "UNSUPPORTED_OPERATION"},
      {"{\"payload\":{}}", "INVALID_JSON_NO_CODE"},
      {"{\"payload\":3}", "INVALID_JSON_NO_CODE"},
      {"{\"payload\":[1,2]}", "INVALID_JSON_NO_CODE"},
      {"[1]", "INVALID_JSON_NO_PAYLOAD"},
      {"7", "INVALID_JSON_NO_PAYLOAD"},
      {"not json", "INVALID_JSON_CANT_PARSE"},
      {"", "INVALID_JSON_CANT_PARSE"},
  };
  // One observer serves all the cases, so a malformed message must not affect how the next one is
  // handled.
  AlexaObserver observer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Testing::CaptureLogger log;
    // There is no Update here: the log line and the event have to be written during the call
    // itself, not queued for the main loop.
    observer.onExceptionReceived(c.message);
    EXPECT_EQ(log.TextOf("AlexaObserver.onExceptionReceived"), std::string("AVS SDK exception: ") + c.message);
    const auto events = log.Events();
    // This stops the test before events[0] is read from an empty list, and it also rules out a
    // second event for the same message.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventName, "alexa.exception");
    EXPECT_EQ(events[0].slots.at(0), c.code);
  }
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
