// The real qnr-anim on the bundled resources, flooded by a fake engine with
// changes (162) for a time far into the streaming animation: the queue stops
// at its bound, and the log tells of the flood twice, not once per message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;
using Drel::Zorvel::ProcessLink::EngineToRobot;

namespace {

constexpr uint8_t kPostAudioEventTag = 112;

Bytes DatagramOf(const EngineToRobot& message) { return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()); }

Bytes FarOffSound(uint32_t event) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::AlterStreamingAnimation& alter = message.Set_alterStreamingAnimation();
  alter.relativeStreamTime_ms = 33 * 100000;
  alter.applyBeforeTick = 1;
  alter.messageTag = kPostAudioEventTag;
  alter.audioGameObject = 4;
  alter.audioEvent = event;
  return DatagramOf(message);
}

Bytes PlayAnim(const char* name) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::PlayAnim& play = message.Set_playAnim();
  play.numLoops = 1;
  play.tag = 9;
  play.AssignAnimName(name);
  return DatagramOf(message);
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A ten-minute animation: it streams on, so nothing but the next animation
// discards what waits, however long the flood takes.
void WriteLongAnimation(const std::string& resources, const std::string& name) {
  Drel::Util::FileUtils::CreateDirectory(resources + "/assets/animations", false, true);
  std::ofstream(resources + "/assets/animations/" + name + ".json") << R"({ ")" << name << R"(": [
    { "Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 33, "angle_deg": 10,
      "angleVariability_deg": 0 },
    { "Name": "HeadAngleKeyFrame", "triggerTime_ms": 599967, "durationTime_ms": 33, "angle_deg": 0,
      "angleVariability_deg": 0 } ] })";
}

TEST(QnrAnimAlterStream, AFloodOfFarOffChangesStopsAtTheBoundAndIsToldOfTwice) {
  Drel::Testing::ScopedSysRoot root;
  const std::string resources = root.Root() + "/resources";
  WriteLongAnimation(resources, "anim_long_01");
  WriteLongAnimation(resources, "anim_long_02");
  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_TRUE(robot.IsOpen() && engine.Socket().IsOpen());
  IgnoreOwnStartMessages(robot.Socket());
  QnrAnimUnderTest anim(QNR_ANIM_BINARY, root.Root(), resources);
  ASSERT_TRUE(anim.Started());
  ASSERT_TRUE(ExchangeHellos(robot, engine)) << anim.Output();

  ASSERT_TRUE(SendAndAwaitAtBody(engine, robot, {PlayAnim("anim_long_01")})) << anim.Output();
  // The queue holds the thousand changes it was asked to hold; the rest are refused.
  constexpr size_t kHeld = 1000;
  constexpr size_t kRefused = 250;
  std::vector<Bytes> flood;
  for (uint32_t event = 1; event <= kHeld + kRefused; ++event) {
    flood.push_back(FarOffSound(event));
  }
  ASSERT_TRUE(SendAndAwaitAtBody(engine, robot, flood)) << anim.Output();
  // A new animation discards what waits, and the count of the refused is told.
  ASSERT_TRUE(SendAndAwaitAtBody(engine, robot, {PlayAnim("anim_long_02")})) << anim.Output();
  EXPECT_EQ(anim.Terminate(), 0) << anim.Output();

  const std::string log = anim.Output();
  EXPECT_EQ(Occurrences(log, "StreamingAnimationModifier.HandleMessage.QueueFull"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "StreamingAnimationModifier.QueueEmptied.Refused"), 1u) << log;
  EXPECT_NE(log.find(std::to_string(kRefused) + " alterations were refused"), std::string::npos) << log;
}

}  // namespace
