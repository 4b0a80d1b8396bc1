/*
 * Checks the tagged datagrams that pass between engine and robot: which bytes each of the two
 * message families accepts, and which bytes a built message becomes. On the receiving side a test
 * makes a byte vector, Receive hands it to SetFromDatagram, and the test compares the returned
 * status or reads the member back. On the building side a member is filled through the reference
 * its Set_ method returns, and the message's buffer is compared with expected bytes. Offsets
 * written as 1 + n count n within the payload, since byte 0 holds the tag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace Drel::Zorvel::ProcessLink;
using Drel::Voro::DatagramStatus;

namespace {

// Each datagram gets a heap block of exactly its length, and the message
// object a heap block of its own, so that AddressSanitizer catches any read
// past the datagram or write past the object.
template <typename Family>
DatagramStatus Receive(const std::vector<uint8_t>& datagram, Family* into = nullptr) {
  // An empty datagram still gets a one-byte block, and the copy is skipped because data() of an
  // empty vector may be null.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size() + (datagram.empty() ? 1 : 0)]);
  if (!datagram.empty()) std::memcpy(exact.get(), datagram.data(), datagram.size());
  auto message = std::make_unique<Family>();
  const DatagramStatus status = message->SetFromDatagram(exact.get(), datagram.size());
  // Copied out whatever the status, so a caller must check the status before reading the member.
  if (into) *into = *message;
  return status;
}

// Pads head with 'x' up to length, so Datagram({214, 3, 4}, 7) is 214, 3, 4 and four 'x'. A length
// below head's own would cut head, as resize shortens too.
std::vector<uint8_t> Datagram(std::initializer_list<uint8_t> head, size_t length) {
  std::vector<uint8_t> bytes(head);
  bytes.resize(length, 'x');
  return bytes;
}

// Lets a failed comparison print the status by name instead of as a raw value.
const char* Name(DatagramStatus status) {
  switch (status) {
    case DatagramStatus::Ok: return "Ok";
    case DatagramStatus::InvalidSize: return "InvalidSize";
    case DatagramStatus::Invalid: return "Invalid";
  }
  return "?";
}

}  // namespace

TEST(ProcessLinkFraming, AcceptsOnlyMemberTagsOfTheDatagramsOwnSize) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    DatagramStatus engineToRobot;
    DatagramStatus robotToEngine;
  };
  // Each row is offered to both families. A single byte with a foreign tag is Invalid, while a
  // longer datagram with one is InvalidSize: 18 bytes under tag 21 are Ok for the engine's family
  // and InvalidSize for the robot's. Members with variable data must match their length byte
  // exactly: PlayAnim has 12 bytes before its name, so length 9 needs 21 bytes, and length 10 in
  // those 21 is refused.
  const Case cases[] = {
      {"empty BodyCommand2", {0x02}, DatagramStatus::Ok, DatagramStatus::Invalid},
      {"tag 0 is no member", {0x00}, DatagramStatus::Invalid, DatagramStatus::Invalid},
      {"tag 1 is no member", {0x01}, DatagramStatus::Invalid, DatagramStatus::Invalid},
      {"tag 47 is no member", {0x2F}, DatagramStatus::Invalid, DatagramStatus::Invalid},
      {"tag 58 is no member", {0x3A}, DatagramStatus::Invalid, DatagramStatus::Invalid},
      {"tag 255 is the empty tag", {0xFF}, DatagramStatus::Invalid, DatagramStatus::Invalid},
      {"non-member with a payload fails on size", {91, 1, 2}, DatagramStatus::InvalidSize,
       DatagramStatus::InvalidSize},
      {"empty datagram", {}, DatagramStatus::InvalidSize, DatagramStatus::InvalidSize},
      {"BodyDisconnect", {205}, DatagramStatus::Invalid, DatagramStatus::Ok},
      {"tag 244 is past the last member", {244}, DatagramStatus::Invalid, DatagramStatus::Invalid},
      {"HeadAngleCommand of 18 bytes", Datagram({21}, 18), DatagramStatus::Ok, DatagramStatus::InvalidSize},
      {"HeadAngleCommand one byte short", Datagram({21}, 17), DatagramStatus::InvalidSize,
       DatagramStatus::InvalidSize},
      {"HeadAngleCommand one byte long", Datagram({21}, 19), DatagramStatus::InvalidSize,
       DatagramStatus::InvalidSize},
      {"PlayAnim 12 + 9 with length byte 9", Datagram({80, 1, 0, 0, 0, 0, 0, 0, 0, 7, 1, 9}, 21),
       DatagramStatus::Ok, DatagramStatus::InvalidSize},
      {"PlayAnim 12 + 9 with length byte 10", Datagram({80, 1, 0, 0, 0, 0, 0, 0, 0, 7, 1, 10}, 21),
       DatagramStatus::InvalidSize, DatagramStatus::InvalidSize},
      {"PlayAnim too short for its length byte", Datagram({80, 1, 0, 0, 0}, 5),
       DatagramStatus::InvalidSize, DatagramStatus::InvalidSize},
      {"PlayAnim whose length byte claims more than arrived", Datagram({80, 1, 0, 0, 0, 0, 0, 0, 0, 7, 1, 255}, 12),
       DatagramStatus::InvalidSize, DatagramStatus::InvalidSize},
      {"SetMicStreamOption kind 0, length 3, 7 bytes", Datagram({175, 0, 1, 3}, 7), DatagramStatus::Ok,
       DatagramStatus::InvalidSize},
      {"SetMicStreamOption kind 0, length 3, 4 bytes", Datagram({175, 0, 1, 3}, 4), DatagramStatus::InvalidSize,
       DatagramStatus::InvalidSize},
      {"AnimationStarted with a 4-byte name", Datagram({214, 3, 4}, 7), DatagramStatus::InvalidSize,
       DatagramStatus::Ok},
      {"RobotState of 219 bytes", Datagram({240}, 219), DatagramStatus::InvalidSize, DatagramStatus::Ok},
      {"MicData of 1293 bytes", Datagram({242}, 1293), DatagramStatus::InvalidSize, DatagramStatus::Ok},
      {"2048 bytes fit no member", Datagram({103}, 2048), DatagramStatus::InvalidSize,
       DatagramStatus::InvalidSize},
      {"3000 bytes are cut to the buffer and refused", Datagram({240}, 3000), DatagramStatus::InvalidSize,
       DatagramStatus::InvalidSize},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Name(Receive<EngineToRobot>(c.datagram)), Name(c.engineToRobot)) << c.what;
    EXPECT_STREQ(Name(Receive<RobotToEngine>(c.datagram)), Name(c.robotToEngine)) << c.what;
  }
}

// The counts and the boundary at 175/176 are fixed here, so adding or removing a member means
// changing the expected numbers too.
TEST(ProcessLinkFraming, TheTwoFamiliesSplitTheTagSpace) {
  int engineMembers = 0;
  int robotMembers = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int tag = 0; tag < 256; ++tag) {
    const bool engine = EngineToRobot::IsMemberTag(static_cast<uint8_t>(tag));
    const bool robot = RobotToEngine::IsMemberTag(static_cast<uint8_t>(tag));
    EXPECT_FALSE(engine && robot) << tag;
    if (engine) {
      EXPECT_LE(tag, 175);
      ++engineMembers;
    }
    if (robot) {
      EXPECT_GE(tag, 176);
      EXPECT_LE(tag, 243);
      ++robotMembers;
    }
  }
  EXPECT_EQ(engineMembers, 112);
  EXPECT_EQ(robotMembers, 58);
}

TEST(ProcessLinkFraming, BuiltMembersAreTheirPackedLittleEndianBytes) {
  EngineToRobot message;
  // play refers into message, so the assignments below change the message's own bytes.
  PlayAnim& play = message.Set_playAnim();
  play.numLoops = 0x01020304;
  play.startAt_ms = 500;
  play.tag = 7;
  play.renderInEyeHue = true;
  ASSERT_TRUE(play.AssignAnimName("anim_wave"));
  // One tag byte, two 4-byte numbers, then tag, renderInEyeHue and the name's length at one byte
  // each make 12; the 9 letters of the name bring it to 21.
  ASSERT_EQ(message.Size(), 21u);
  // 500 is 0x01F4 and goes out as F4 01 00 00. The copy also keeps these bytes for the receiving
  // checks below.
  const std::vector<uint8_t> sent(message.GetBuffer(), message.GetBuffer() + message.Size());
  EXPECT_EQ(sent, (std::vector<uint8_t>{80, 4, 3, 2, 1, 0xF4, 1, 0, 0, 7, 1, 9,
                                        'a', 'n', 'i', 'm', '_', 'w', 'a', 'v', 'e'}));

  EngineToRobot received;
  ASSERT_EQ(Receive(sent, &received), DatagramStatus::Ok);
  EXPECT_EQ(received.GetTag(), 80);
  // A packed field is compared by value (+): a reference to it may be misaligned.
  EXPECT_EQ(+received.Get_playAnim().numLoops, 0x01020304u);
  EXPECT_TRUE(received.Get_playAnim().renderInEyeHue);
  EXPECT_EQ(received.Get_playAnim().GetAnimName(), "anim_wave");

  // 256 letters exceed what the one-byte length can hold (255), so the name is refused and the
  // earlier one stays.
  EXPECT_FALSE(play.AssignAnimName(std::string(256, 'a')));
  EXPECT_EQ(play.GetAnimName(), "anim_wave");

  // A payload bool is any byte; only 0 is false.
  std::vector<uint8_t> odd = sent;
  // Index 10 is renderInEyeHue, after the message tag (0), numLoops (1 to 4), startAt_ms (5 to 8)
  // and the member's own tag field (9).
  odd[10] = 2;
  ASSERT_EQ(Receive(odd, &received), DatagramStatus::Ok);
  EXPECT_TRUE(received.Get_playAnim().renderInEyeHue);
}

TEST(ProcessLinkFraming, FixedLayoutsSitAtTheirOffsets) {
  BodyMotionCommand motion{};
  motion.speed = 1.5f;
  motion.curvatureRadius_mm = 32767;
  EngineToRobot message(motion);
  EXPECT_EQ(message.Size(), 11u);
  float speed = 0;
  std::memcpy(&speed, message.GetBuffer() + 1, 4);
  EXPECT_EQ(speed, 1.5f);
  // 32767 is 0x7FFF, so the low byte FF comes first and 7F ends the 11-byte message.
  EXPECT_EQ(message.GetBuffer()[9], 0xFF);
  EXPECT_EQ(message.GetBuffer()[10], 0x7F);

  // The robot state's lift angle at payload offset 48 and status at 180.
  std::vector<uint8_t> state(219, 0);
  state[0] = 240;
  const float lift = 0.25f;
  const uint32_t status = 0x1000;
  // Copied with memcpy because payload offset 48 is buffer index 49, which need not be aligned for
  // a float.
  std::memcpy(&state[1 + 48], &lift, 4);
  std::memcpy(&state[1 + 180], &status, 4);
  RobotToEngine robot;
  ASSERT_EQ(Receive(state, &robot), DatagramStatus::Ok);
  EXPECT_EQ(+robot.Get_robotState().liftAngle, 0.25f);
  EXPECT_EQ(+robot.Get_robotState().status, 0x1000u);

  EngineToRobot lights;
  BackpackLightsCommand& command = lights.Set_backpackLightsCommand();
  // 0xFF0000FF is expected at payload bytes 40 to 43 as FF 00 00 FF, and trailing at index 61, the
  // last of the 62 bytes.
  command.lights[2].onColor = 0xFF0000FF;
  command.trailing = 1;
  EXPECT_EQ(lights.Size(), 62u);
  EXPECT_EQ(lights.GetBuffer()[1 + 40], 0xFF);  // back light, low byte first
  EXPECT_EQ(lights.GetBuffer()[1 + 43], 0xFF);
  EXPECT_EQ(lights.GetBuffer()[61], 1);
}

TEST(ProcessLinkFraming, FixedTextsStopAtNulOrTheArrayEnd) {
  // A tag and sixteen letters with no NUL: GetVersion must stop at the end of the array by itself.
  std::vector<uint8_t> version(17, 'v');
  version[0] = 176;
  RobotToEngine robot;
  ASSERT_EQ(Receive(version, &robot), DatagramStatus::Ok);
  EXPECT_EQ(robot.Get_bodyVersion().GetVersion(), std::string(16, 'v'));

  EngineToRobot message;
  SetDebugConsoleVarMessage& set = message.Set_setDebugConsoleVarMessage();
  set.AssignVarName("kEnableBackpackLightsTrack");
  // Unlike AssignAnimName, which refuses a text that is too long, this one cuts it: the first 16
  // characters are kept, with no NUL among them.
  set.AssignTryValue("a value longer than sixteen");
  EXPECT_EQ(set.GetVarName(), "kEnableBackpackLightsTrack");
  EXPECT_EQ(set.GetTryValue(), "a value longer t");
  EXPECT_EQ(message.Size(), 81u);
}

TEST(ProcessLinkFraming, TagNames) {
  EXPECT_STREQ(EngineToRobotTagToString(EngineToRobotTag::playAnim), "playAnim");
  EXPECT_STREQ(EngineToRobotTagToString(EngineToRobotTag::setDebugConsoleVarMessage), "setDebugConsoleVarMessage");
  EXPECT_STREQ(EngineToRobotTagToString(static_cast<EngineToRobotTag>(91)), "INVALID");
  EXPECT_STREQ(RobotToEngineTagToString(RobotToEngineTag::robotState), "robotState");
  // Tag 80 is playAnim in the engine's family, yet the robot's family has no name for it: each
  // lookup knows only its own tags.
  EXPECT_STREQ(RobotToEngineTagToString(static_cast<RobotToEngineTag>(80)), "INVALID");
  EXPECT_EQ(static_cast<int>(PlayAnim::kTag), 80);
}
