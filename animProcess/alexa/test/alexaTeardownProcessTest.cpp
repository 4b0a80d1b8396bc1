// Tearing the voice assistant down never stalls qnr-anim, and a teardown
// does not run the work a storm of directives left queued: the signed-in
// assistant of the real qnr-anim gets 3,000 directives in one answer from
// the stand-in service, then the engine turns it off and on again and again
// (or the process ends) while the robot body's states keep coming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "animProcess/alexa/testing/alexaProcessFixture.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr int kStormDirectives = 3000;

// The service answers the state synchronisation of a new connection with
// 3,000 alerts to set; each one the assistant takes writes its storages
// (the alert, then the certified answer), tens of milliseconds apiece.
std::vector<std::string> StormScript(const std::string& root) {
  std::ofstream script(root + "/storm.json");
  script << R"({"System.SynchronizeState": {"reply": [)";
  for (int n = 0; n < kStormDirectives; ++n) {
    script << (n ? "," : "") << R"({"namespace": "Alerts", "name": "SetAlert", "payload": {"token": "storm-)" << n
           << R"(", "type": "TIMER", "at": "2099-01-01T00:00:00Z"}})";
  }
  script << "]}}";
  return {"--script", root + "/storm.json"};
}

// The durations the process reports for its teardowns, in order.
std::vector<long> TeardownDurations_ms(const std::string& output) {
  std::vector<long> durations;
  const std::string event = "Alexa.DestroyImpl.Done took ";
  for (size_t at = output.find(event); at != std::string::npos; at = output.find(event, at + 1)) {
    durations.push_back(std::strtol(output.c_str() + at + event.size(), nullptr, 10));
  }
  return durations;
}

class AlexaTeardown : public AlexaProcessFixture {
 protected:
  explicit AlexaTeardown(const ServiceArguments& arguments) : AlexaProcessFixture(arguments) {}

  // Signed in, with the storm queued: the service has had the first answer
  // to one of its alerts.
  void StartStormed() {
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_TRUE(ServiceReceives("Alerts.SetAlertSucceeded")) << ::testing::PrintToString(ServiceEvents());
  }
};

class AlexaTeardownBehindASlowOne : public AlexaTeardown {
 protected:
  // The service answers the device's internet check only after 10 s, as
  // long as the device waits for it: the first client's teardown waits for
  // that check to end, so it is slow on any machine, and every later
  // teardown is handed off while it still runs.
  AlexaTeardownBehindASlowOne()
      : AlexaTeardown([](const std::string& root) {
          auto arguments = StormScript(root);
          arguments.insert(arguments.end(), {"--ping-delay-ms", "10000"});
          return arguments;
        }) {}
};

TEST_F(AlexaTeardownBehindASlowOne, TogglingAfterADirectiveStormKeepsTheRobotStatesFlowing) {
  ASSERT_NO_FATAL_FAILURE(StartStormed());

  // The body reports every 30 ms, the engine toggles the assistant every
  // 10 ms (off first), and every report that reaches the engine is timed.
  // A teardown on the main loop held it for over 30 s; the bound of 3 s is
  // far below that and above what a loaded machine takes from this loop and
  // from qnr-anim (about 1 s beside four busy loops per core).
  std::vector<Clock::time_point> forwarded;
  auto lastState = Clock::now() - milliseconds(100);
  auto nextToggle = Clock::now();
  int toggles = 0;
  const auto start = Clock::now(), until = start + std::chrono::seconds(15);
  Bytes bytes;
  while (Clock::now() < until) {
    if (Clock::now() - lastState >= milliseconds(30)) {
      robot->Socket().Send(Datagram({kRobotStateTag}, kRobotStateSize));  // refused once the link is dropped
      lastState = Clock::now();
    }
    if (toggles < 40 && Clock::now() >= nextToggle) {
      ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, static_cast<uint8_t>(toggles % 2)}));
      ++toggles;
      nextToggle += milliseconds(10);
    }
    if (engine->Socket().Receive(bytes, milliseconds(5)) && !bytes.empty() && bytes[0] == kRobotStateTag) {
      forwarded.push_back(Clock::now());
    }
  }
  ASSERT_GE(forwarded.size(), 2u);
  auto longest = std::max(forwarded.front() - start, until - forwarded.back());
  for (size_t i = 1; i < forwarded.size(); ++i) longest = std::max(longest, forwarded[i] - forwarded[i - 1]);
  EXPECT_LT(longest, std::chrono::seconds(3)) << std::chrono::duration_cast<milliseconds>(longest).count() << " ms";

  const std::string output = anim->Output();
  EXPECT_EQ(output.find("AnimProcessMessages.Update.RobotStateTimeout"), std::string::npos);
  // Twenty turned off, each torn down in turn; the first one slowly, or this
  // run did not show what it is for (a machine so slow that signing in took
  // the whole 10 s of the check).
  const std::vector<long> durations = TeardownDurations_ms(output);
  ASSERT_EQ(durations.size(), 20u) << output;
  std::cout << "longest gap " << std::chrono::duration_cast<milliseconds>(longest).count() << " ms, first teardown "
            << durations.front() << " ms\n";
  if (durations.front() < 1000) std::cout << "note: the first teardown was not slow\n";
}

class AlexaTeardownOfAStorm : public AlexaTeardown {
 protected:
  AlexaTeardownOfAStorm() : AlexaTeardown(StormScript) {}
};

TEST_F(AlexaTeardownOfAStorm, EndingTheProcessDropsTheQueuedDirectivesWork) {
  ASSERT_NO_FATAL_FAILURE(StartStormed());
  // Thousands of alerts are still queued: the teardown at the end drops
  // them instead of storing and answering each one.
  ASSERT_NO_FATAL_FAILURE(Stop());
  const std::vector<long> durations = TeardownDurations_ms(anim->Output());
  ASSERT_EQ(durations.size(), 1u) << anim->Output();
  EXPECT_LT(durations.front(), 2000);
  std::cout << "the teardown took " << durations.front() << " ms\n";
  EXPECT_LT(ServiceEvents().size(), static_cast<size_t>(kStormDirectives) / 2) << "the storm's work ran";
}

}  // namespace
