/*
 * Drives a ShowAudioStreamStateManager with hand-built messages and checks its answers about
 * streaming, its table of Alexa responses and its pending requests. SetTriggerWordResponse and
 * SetAlexaUXResponses install the configuration that the queries then read. A pending request is
 * only stored when made; its callback runs in the next Update, with true or false depending on
 * whether a valid trigger response is configured. No controller is set up in these tests.
 */
#include "animProcess/micData/showAudioStreamStateManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

// Only the four parameters vary; object, animation tag and name stay fixed, so a difference
// between cases comes from the arguments.
ProcessLink::SetTriggerWordResponse TriggerResponse(uint32_t audioEvent, int32_t minStreaming_ms, bool startStream,
                                                    bool simulateStream) {
  ProcessLink::SetTriggerWordResponse message{};
  message.postAudioEvent.audioEvent = audioEvent;
  message.postAudioEvent.gameObject = 3;
  message.minStreamingDuration_ms = minStreaming_ms;
  message.startStream = startStream;
  message.simulateStream = simulateStream;
  message.getInAnimTag = 7;
  message.AssignGetInAnimName("anim_greeting_01");
  return message;
}

// The names come as one comma-separated string, the tags one per state. Tags must hold at least
// four entries, since they are indexed without a check.
ProcessLink::SetAlexaUXResponses UXResponses(const std::string& names, std::vector<uint8_t> tags) {
  ProcessLink::SetAlexaUXResponses message{};
  for (size_t i = 0; i < 4; ++i) {
    // Events 100 to 103 are never 0, so an invalid response in these tests is due to its name or
    // tag.
    message.postAudioEvents[i].audioEvent = static_cast<uint32_t>(100 + i);
    message.tags[i] = tags[i];
  }
  message.AssignGetInAnimNames(names);
  return message;
}

TEST(ShowAudioStreamStateManagerTest, TheTriggerResponseAnswersTheStreamQuestions) {
  struct Case {
    uint32_t audioEvent;
    int32_t minStreaming_ms;
    bool startStream;
    bool simulateStream;
    bool valid;
    bool shouldStart;
    bool shouldSimulate;
    int32_t minDuration_ms;
  };
  // A negative minimum, -1 or -7, becomes the default of 4000 ms, while 0 is a real value and
  // stays 0. Event 0 turns off both stream answers, but the duration of 1000 is still reported.
  const Case cases[] = {
      {55, -1, true, false, true, true, false, 4000},
      {55, 0, false, true, true, false, true, 0},
      {55, 2500, true, true, true, true, true, 2500},
      {55, -7, false, false, true, false, false, 4000},
      // Event 0 switches the response off, whatever else the message says.
      {0, 1000, true, true, false, false, false, 1000},
  };
  for (const Case& c : cases) {
    ShowAudioStreamStateManager manager;
    manager.SetTriggerWordResponse(TriggerResponse(c.audioEvent, c.minStreaming_ms, c.startStream, c.simulateStream));
    SCOPED_TRACE(testing::Message() << "event " << c.audioEvent << " min " << c.minStreaming_ms);
    EXPECT_EQ(manager.HasValidTriggerResponse(), c.valid);
    EXPECT_EQ(manager.ShouldStartStream(), c.shouldStart);
    EXPECT_EQ(manager.ShouldSimulateStream(), c.shouldSimulate);
    EXPECT_EQ(manager.GetMinStreamingDuration(), c.minDuration_ms);
  }
}

TEST(ShowAudioStreamStateManagerTest, BeforeAnyMessageThereIsNoResponseAndTheDefaultDuration) {
  ShowAudioStreamStateManager manager;
  EXPECT_FALSE(manager.HasValidTriggerResponse());
  EXPECT_FALSE(manager.ShouldStartStream());
  EXPECT_EQ(manager.GetMinStreamingDuration(), 4000);
  EXPECT_FALSE(manager.HasAnyAlexaUXResponses());
}

TEST(ShowAudioStreamStateManagerTest, UXResponsesTakeAtMostFourNamesInStateOrder) {
  struct Case {
    const char* names;
    std::vector<uint8_t> tags;
    std::vector<bool> valid;  // Listening, Thinking, Speaking, Error
  };
  // A response needs both a name and a nonzero tag. With three names Error stays invalid despite
  // its tag 4, a fifth name is dropped, and tag 0 disables Thinking alone without shifting the
  // states after it.
  const Case cases[] = {
      {"listen,think,speak", {1, 2, 3, 4}, {true, true, true, false}},
      {"listen,think,speak,error,extra", {1, 2, 3, 4}, {true, true, true, true}},
      {"listen,think,speak,error", {1, 0, 3, 4}, {true, false, true, true}},
      {"", {0, 0, 0, 0}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    ShowAudioStreamStateManager manager;
    manager.SetAlexaUXResponses(UXResponses(c.names, c.tags));
    bool any = false;
    for (size_t state = 0; state < 4; ++state) {
      // The cast relies on Listening, Thinking, Speaking and Error having the values 0 to 3, the
      // same order as the message's arrays.
      EXPECT_EQ(manager.HasValidAlexaUXResponse(static_cast<AlexaUXState>(state)), c.valid[state]) << state;
      any = any || c.valid[state];
    }
    EXPECT_EQ(manager.HasAnyAlexaUXResponses(), any);
    // Idle has no slot in the message, so it must be invalid even when all four states are
    // configured.
    EXPECT_FALSE(manager.HasValidAlexaUXResponse(AlexaUXState::Idle));
  }
}

TEST(ShowAudioStreamStateManagerTest, AStateWithoutATagStartsNothing) {
  ShowAudioStreamStateManager manager;
  manager.SetAlexaUXResponses(UXResponses("listen,think,speak,error", {0, 2, 3, 4}));
  // Listening has a name and an event but tag 0, so the start is refused.
  EXPECT_FALSE(manager.StartAlexaResponse(AlexaUXState::Listening, false));
  // Without a controller the sound is refused through a failed check; the response still counts.
  EXPECT_TRUE(manager.StartAlexaResponse(AlexaUXState::Thinking, true));
}

TEST(ShowAudioStreamStateManagerTest, TheLaterOfTwoRequestsInOneTickIsTheOnlyOneAnswered) {
  ShowAudioStreamStateManager manager;
  manager.SetTriggerWordResponse(TriggerResponse(55, -1, true, false));
  // Collects the answers of both callbacks in order, so that an extra, missing or wrong answer
  // shows up in a single comparison.
  std::vector<std::string> answered;
  manager.SetPendingTriggerResponseWithGetIn([&](bool success) { answered.push_back(success ? "first+" : "first-"); });
  // Replaces the request made just before. The first callback is dropped without being called, not
  // even with false.
  manager.SetPendingTriggerResponseWithoutGetIn(
      [&](bool success) { answered.push_back(success ? "second+" : "second-"); });
  EXPECT_TRUE(answered.empty()) << "nothing plays before the tick";
  manager.Update();
  // The second tick must add nothing, since the request was used up by the first.
  manager.Update();
  EXPECT_EQ(answered, std::vector<std::string>{"second+"});
}

TEST(ShowAudioStreamStateManagerTest, WithoutAConfiguredResponseTheRequestHearsFalse) {
  for (const bool withGetIn : {true, false}) {
    ShowAudioStreamStateManager manager;
    // Event 0 makes the response invalid although startStream is true.
    manager.SetTriggerWordResponse(TriggerResponse(0, -1, true, false));
    int calls = 0;
    // Starts as true so that the false checked below can only have come from the callback.
    bool result = true;
    auto callback = [&](bool success) {
      ++calls;
      result = success;
    };
    if (withGetIn) {
      manager.SetPendingTriggerResponseWithGetIn(callback);
    } else {
      manager.SetPendingTriggerResponseWithoutGetIn(callback);
    }
    manager.Update();
    // The caller is still answered exactly once; a request that was silently dropped would leave
    // it waiting.
    EXPECT_EQ(calls, 1) << withGetIn;
    EXPECT_FALSE(result) << withGetIn;
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
