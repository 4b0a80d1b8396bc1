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
#include "animProcess/alexa/testing/robotStateFlow.h"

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

size_t Count(const std::string& output, const std::string& event) {
  size_t count = 0;
  for (size_t at = output.find(event); at != std::string::npos; at = output.find(event, at + 1)) ++count;
  return count;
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
  AlexaTeardownBehindASlowOne() : AlexaTeardown(StormScript) {}

  // qnr-anim runs with every close of a storage slowed (see
  // slowStorageClose.cpp): the first client's teardown closes its storages,
  // so it is slow on any machine, and every later teardown is handed off
  // while it still runs.
  void StartStormedWithSlowTeardowns() {
    setenv("LD_PRELOAD", ANIM_ALEXA_SLOW_STORAGE_CLOSE, 1);
    StartStormed();
    unsetenv("LD_PRELOAD");
  }
};

TEST_F(AlexaTeardownBehindASlowOne, TogglingAfterADirectiveStormKeepsTheRobotStatesFlowing) {
  ASSERT_NO_FATAL_FAILURE(StartStormedWithSlowTeardowns());

  // The body reports every 30 ms, the engine toggles the assistant every
  // 10 ms (off first), and every report that reaches the engine is timed by
  // the kernel as qnr-anim sends it. A teardown on the main loop held the
  // tick for over 30 s; it must never hold it for a second.
  robot->StopKeepingAlive();
  RobotStateFlow flow(engine->Socket());
  ASSERT_TRUE(flow.Stamping());
  auto nextState = Clock::now();
  auto nextToggle = Clock::now();
  int toggles = 0;
  const auto until = Clock::now() + std::chrono::seconds(15);
  Bytes bytes;
  while (Clock::now() < until) {
    if (Clock::now() >= nextState) {
      flow.Send(robot->Socket());
      nextState = Clock::now() + milliseconds(30);
    }
    if (toggles < 40 && Clock::now() >= nextToggle) {
      ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, static_cast<uint8_t>(toggles % 2)}));
      ++toggles;
      nextToggle += milliseconds(10);
    }
    flow.Receive(bytes, milliseconds(5));
  }
  robot->KeepAlive();
  ASSERT_GE(flow.Forwarded(), flow.Sent() / 2) << flow.Sent() << " states sent";
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(flow.LongestHold()).count(), 1000) << "ms the tick was held";

  // The last toggle opts in: the assistant starts once the slow teardown
  // has ended.
  std::string output;
  EXPECT_TRUE(PollUntil([&] {
    output = anim->Output();
    return output.find("Alexa.Update.StartingDeferred") != std::string::npos;
  })) << "the deferred opt-in never started";
  EXPECT_EQ(output.find("AnimProcessMessages.Update.RobotStateTimeout"), std::string::npos);
  // What makes the run mean anything: the first teardown was still running
  // when each of the twenty opt-ins came, so each one waited for it...
  EXPECT_EQ(Count(output, "Alexa.SetAlexaActive.Deferred"), 20u) << output;
  const std::vector<long> durations = TeardownDurations_ms(output);
  ASSERT_EQ(durations.size(), 1u) << output;
  EXPECT_GE(durations.front(), 1000) << "the first teardown was not slow";
  // ...and no client piled up behind it.
  EXPECT_EQ(Count(output, "Alexa.Update.DtorThreadExists"), 0u);
  EXPECT_EQ(Count(output, "Alexa.DeleteImpl.Leak"), 0u);
  std::cout << "longest hold " << std::chrono::duration_cast<milliseconds>(flow.LongestHold()).count()
            << " ms, longest gap " << std::chrono::duration_cast<milliseconds>(flow.LongestGap()).count()
            << " ms, first teardown " << durations.front() << " ms\n";
}

class AlexaTeardownOfAStorm : public AlexaTeardown {
 protected:
  AlexaTeardownOfAStorm() : AlexaTeardown(StormScript) {}
};

TEST_F(AlexaTeardownOfAStorm, EndingTheProcessDropsTheQueuedDirectivesWork) {
  ASSERT_NO_FATAL_FAILURE(StartStormed());
  ASSERT_NO_FATAL_FAILURE(Stop());
  const std::string output = anim->Output();
  const std::vector<long> durations = TeardownDurations_ms(output);
  ASSERT_EQ(durations.size(), 1u) << output;
  EXPECT_LT(durations.front(), 2000);
  // The client's storage takes a few alerts; every later one is refused,
  // each with a line in the log. Until the teardown has the alerts drop
  // their queued work the client works through the storm; from there the
  // alert in hand may finish and the rest is dropped, so at most one
  // refusal follows.
  const size_t teardownStart = output.find("AlertsCapabilityAgent:droppingQueuedWork");
  ASSERT_NE(teardownStart, std::string::npos);
  const std::string refused = "AlertsCapabilityAgent:setAlertFailed";
  const size_t handledBefore = Count(output.substr(0, teardownStart), refused);
  const size_t handledAfter = Count(output.substr(teardownStart), refused);
  std::cout << "the teardown took " << durations.front() << " ms; " << handledBefore
            << " alerts refused before the drop, " << handledAfter << " after\n";
  // What makes the run mean anything: work was still queued when it began.
  ASSERT_LT(ServiceEvents().size(), static_cast<size_t>(kStormDirectives)) << "the storm was over before the stop";
  EXPECT_LE(handledAfter, 1u) << "the storm's queued work ran in the teardown";
}

}  // namespace
