// The movement sounds from sequences of robot body messages, and the ambient
// volume from the noise floor, on a controller that writes down what it is
// given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "animProcess/audio/microphoneAudioClient.h"
#include "animProcess/audio/proceduralAudioClient.h"
#include "animProcess/audio/test/recordingController.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace {

using ProcessLink::RobotToEngine;
using Testing::RecordingController;
using Joint = ProceduralAudioClient::Joint;
using JointState = ProceduralAudioClient::JointState;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Until this message has come, state messages have no effect: the first case below sends two
// states without it and expects silence.
RobotToEngine BodyVersion() {
  RobotToEngine message;
  message.Set_bodyVersion();
  return message;
}

// Time stamps turn differences into rates, so most cases step by 33 ms. Head and lift default to 0
// and so stay still in the tread cases.
RobotToEngine State(uint32_t timestamp_ms, float left, float right, float head = 0.f, float lift = 0.f) {
  RobotToEngine message;
  ProcessLink::RobotState& state = message.Set_robotState();
  state.timestamp = timestamp_ms;
  state.leftWheelSpeed_mmps = left;
  state.rightWheelSpeed_mmps = right;
  state.headAngle = head;
  state.liftAngle = lift;
  return message;
}

// Sets the variable through its text parser. A failed ASSERT leaves this helper, not the test that
// called it.
void SetConsoleVariable(const char* name, const char* value) {
  Util::IConsoleVariable* variable = Util::ConsoleSystem::Instance().FindVariable(name);
  ASSERT_NE(variable, nullptr) << name;
  ASSERT_TRUE(variable->ParseText(value)) << name;
}

// These texts must match what RecordingController writes, where a space parts the parameter's name
// from its value.
const std::string kTreadSpeed = "Robot_Qnr_Tread_Speed ", kTreadAccel = "Robot_Qnr_Tread_Accelerate ",
                  kSpin = "Robot_Qnr_Tread_Spin_Speed ";
const std::string kTreadPlay = "Play__Robot_Qnr_Sfx__Tread_Loop_Play on 3";
const std::string kTreadStop = "Stop__Robot_Qnr_Sfx__Tread_Loop_Stop on 3";
// At rest the spin is -0.010, not 0; the same value is expected whenever the wheels do not turn
// against each other.
const std::vector<std::string> kTreadsAtRest = {kTreadSpeed + "0.000", kTreadAccel + "0.000", kSpin + "-0.010"};

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Wheel speeds are averaged and set against 220 mm/s: 300 and -200 give 50 / 220 = 0.227. Gaining
// 50 mm/s in 33 ms is 1515 mm/s per second, 0.303 of a top 5000. The wheels' difference, 500 / 220
// = 2.27, is the spin, capped at 1.
TEST(ProceduralAudioClient, RobotStateSequencesMakeTheirSoundsFromTheLastMessage) {
  struct Case {
    const char* name;
    bool headEnabled;
    bool liftEnabled;
    // The time stamps decide the cool-down cases: treads that stop at 66 ms and start again at 99
    // ms, 33 ms later, wait, while the message at 131 ms, 65 ms after the stop, plays the loop.
    std::vector<RobotToEngine> messages;
    // The calls made for the last message alone, in order. In the repeated time stamp case the
    // speed is 0.500, as at 33 ms, not the 1.000 that 220 mm/s would give.
    std::vector<std::string> lastMessageCalls;
    // Looks at the treads alone, which is why the head and lift cases expect Idle even while those
    // joints play.
    JointState treads;
  };
  const RobotToEngine version = BodyVersion();
  // 110 mm/s is half the top tread speed; from rest in 33 ms it is 2/3 of
  // the top acceleration.
  const Case cases[] = {
      {"nothing happens before the body's version message", true, true,
       {State(0, 0, 0), State(33, 110, 110, 0.1f, 0.1f)}, {}, JointState::Idle},
      {"treads start: three parameters, then the loop", false, false,
       {version, State(0, 0, 0), State(33, 110, 110)},
       {kTreadSpeed + "0.500", kTreadAccel + "0.667", kSpin + "-0.010", kTreadPlay}, JointState::Playing},
      {"treads that go on moving: the parameters only", false, false,
       {version, State(0, 0, 0), State(33, 110, 110), State(66, 110, 110)},
       {kTreadSpeed + "0.500", kTreadAccel + "0.000", kSpin + "-0.010"}, JointState::Playing},
      {"backwards: the acceleration's sign is flipped", false, false,
       {version, State(0, 0, 0), State(33, -110, -110)},
       {kTreadSpeed + "-0.500", kTreadAccel + "0.667", kSpin + "-0.010", kTreadPlay}, JointState::Playing},
      {"treads stop: the stop, then the rest values", false, false,
       {version, State(0, 0, 0), State(33, 110, 110), State(66, 0, 0)},
       Join({kTreadSpeed + "0.000", kTreadAccel + "-0.667", kSpin + "-0.010", kTreadStop}, kTreadsAtRest),
       JointState::Idle},
      {"a restart within the cool-down waits", false, false,
       {version, State(0, 0, 0), State(33, 110, 110), State(66, 0, 0), State(99, 110, 110)}, {},
       JointState::WaitingForCoolDown},
      {"and plays once it has passed", false, false,
       {version, State(0, 0, 0), State(33, 110, 110), State(66, 0, 0), State(99, 110, 110), State(131, 110, 110)},
       {kTreadSpeed + "0.500", kTreadAccel + "0.000", kSpin + "-0.010", kTreadPlay}, JointState::Playing},
      {"a repeated time stamp divides by nothing and keeps that slot's values", false, false,
       {version, State(0, 0, 0), State(33, 110, 110), State(66, 220, 220), State(66, 220, 220)},
       {kTreadSpeed + "0.500", kTreadAccel + "0.667", kSpin + "-0.010"}, JointState::Playing},
      {"wheels against each other spin", false, false,
       {version, State(0, 0, 0), State(33, 55, -55)},
       {kTreadSpeed + "0.000", kTreadAccel + "0.000", kSpin + "0.500", kTreadPlay}, JointState::Playing},
      {"a fast spin is capped at 1", false, false,
       {version, State(0, 0, 0), State(33, 300, -200)},
       {kTreadSpeed + "0.227", kTreadAccel + "0.303", kSpin + "1.000", kTreadPlay}, JointState::Playing},
      {"one wheel only: no spin", false, false,
       {version, State(0, 0, 0), State(33, 0, -110)},
       {kTreadSpeed + "-0.250", kTreadAccel + "0.333", kSpin + "-0.010", kTreadPlay}, JointState::Playing},
      {"speeds that are not numbers stand still", false, false,
       {version, State(0, 0, 0), State(33, kNaN, kInfinity, kNaN, -kInfinity)}, {}, JointState::Idle},
      {"and stop a moving robot", false, false,
       {version, State(0, 0, 0), State(33, 110, 110), State(66, kNaN, -kInfinity)},
       Join({kTreadSpeed + "0.000", kTreadAccel + "-0.667", kSpin + "-0.010", kTreadStop}, kTreadsAtRest),
       JointState::Idle},
      {"head and lift are silent until enabled", false, false,
       {version, State(0, 0, 0), State(33, 0, 0, 0.1f, 0.05f)}, {}, JointState::Idle},
      // 0.1 rad in 33 ms from rest is 0.606 of the head's top speed and 0.918
      // of its top acceleration; the lift's top speed is half the head's.
      {"an enabled head plays before the lift", true, true,
       {version, State(0, 0, 0), State(33, 0, 0, 0.1f, 0.05f)},
       {"Robot_Qnr_Head_Speed 0.606", "Robot_Qnr_Head_Accelerate 0.918",
        "Play__Robot_Qnr_Sfx__Head_Loop_Play on 3", "Robot_Qnr_Lift_Speed 0.606", "Robot_Qnr_Lift_Accelerate 0.459",
        "Play__Robot_Qnr_Sfx__Lift_Loop_Play on 3"},
       JointState::Idle},
      {"a head that stops", true, false,
       {version, State(0, 0, 0), State(33, 0, 0, 0.1f), State(66, 0, 0, 0.1f)},
       {"Robot_Qnr_Head_Speed 0.000", "Robot_Qnr_Head_Accelerate -0.918", "Stop__Robot_Qnr_Sfx__Head_Loop_Stop on 3",
        "Robot_Qnr_Head_Speed 0.000", "Robot_Qnr_Head_Accelerate 0.000"},
       JointState::Idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetConsoleVariable("kEnableHeadProceduralMovement", c.headEnabled ? "true" : "false");
    SetConsoleVariable("kEnableLiftProceduralMovement", c.liftEnabled ? "true" : "false");
    // A new controller and client per case, since the client carries speeds and cool-down over
    // from message to message. The controller is declared first so that it outlives the client
    // pointing to it.
    RecordingController controller;
    ProceduralAudioClient client(&controller);
    for (const RobotToEngine& message : c.messages) {
      // Clearing before each message leaves the last one's calls for the comparison; the earlier
      // messages just bring the client into the state the case needs.
      controller.calls.clear();
      client.ProcessMessage(message);
    }
    EXPECT_EQ(controller.calls, c.lastMessageCalls);
    EXPECT_EQ(client.GetJointState(Joint::Treads), c.treads);
  }
  // Puts the process-wide variables back to the silent setting, so that later tests get no head or
  // lift calls.
  SetConsoleVariable("kEnableHeadProceduralMovement", "false");
  SetConsoleVariable("kEnableLiftProceduralMovement", "false");
}

TEST(ProceduralAudioClient, WithoutAControllerItReadsAndPostsNothing) {
  ProceduralAudioClient client(nullptr);
  for (const RobotToEngine& message : {BodyVersion(), State(0, 0, 0), State(33, 110, 110)}) {
    client.ProcessMessage(message);
  }
  // Playing shows that the tread state moves on without a controller; what falls away is the calls
  // to it.
  EXPECT_EQ(client.GetJointState(Joint::Treads), JointState::Playing);
}

// The expected values fit (log10(x) - 1.5) / 5.5, held between 0 and 1: 1e4 gives 2.5 / 5.5, 1e7
// gives exactly 1, and 10 would give -0.09 and so becomes 0. Zero, negative numbers and NaN are
// expected as 0, infinity as 1.
TEST(MicrophoneAudioClient, AmbientVolumeFollowsTheNoiseFloorsLogarithm) {
  const struct {
    float noiseFloor;
    float volume;
  } cases[] = {{0.f, 0.f},     {-5.f, 0.f},       {kNaN, 0.f},       {10.f, 0.f},        {1e4f, 2.5f / 5.5f},
               {1e7f, 1.f},    {1e9f, 1.f},       {kInfinity, 1.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noiseFloor);
    EXPECT_NEAR(MicrophoneAudioClient::AmbientVolume(c.noiseFloor), c.volume, 1e-5f);
  }
}

TEST(MicrophoneAudioClient, UpdateSetsTheAmbientVolumeOnEveryGameObject) {
  RecordingController controller;
  MicrophoneAudioClient client(&controller);
  client.Update(1e4f);
  // A noise floor that is not a number must reach the controller as a finite 0.
  client.Update(kNaN);
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"Robot_Qnr_Environment_Ambient_Volume 0.455",
                                                        "Robot_Qnr_Environment_Ambient_Volume 0.000"}));
  // With no controller the update has nowhere to send its value and must simply return.
  MicrophoneAudioClient silent(nullptr);
  silent.Update(1e4f);
}

}  // namespace
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
