// The real qnr-anim on the bundled resources with a fake robot body and
// engine: the lights it sends the body (30 backpack, 31 system light) at
// start and as the engine asks for lights, triggers, battery states and
// pairing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "animProcess/backpackLights/test/bundledLights.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kDriveWheels = 16;

Bytes Message(uint8_t tag, std::initializer_list<uint8_t> payload) {
  Bytes bytes(1 + payload.size(), tag);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 1);
  return bytes;
}

Bytes Trigger(uint32_t value) {
  Bytes bytes(5, 172);
  std::memcpy(&bytes[1], &value, 4);
  return bytes;
}

// Three lights of the engine's own: on colours 0x11..., 0x22..., 0x33...
Bytes EngineLights() {
  Bytes bytes(62, 0);
  bytes[0] = 30;
  for (int light = 0; light < 3; ++light) {
    const uint32_t on = 0x11111100u * static_cast<uint32_t>(light + 1);
    std::memcpy(&bytes[1 + 20 * light], &on, 4);
  }
  bytes[61] = 0x5A;  // not read: sent on as 0
  return bytes;
}

std::vector<std::string> Describe(const std::vector<Bytes>& datagrams) {
  std::vector<std::string> lights;
  for (const Bytes& datagram : datagrams) lights.push_back(DescribeLights(datagram));
  return lights;
}

TEST(QnrAnimBackpackLights, TheBodyGetsTheLightsOfStartTriggersBatteryAndPairing) {
  Drel::Testing::ScopedSysRoot root;
  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_TRUE(robot.IsOpen() && engine.Socket().IsOpen());
  QnrAnimUnderTest anim(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE);
  std::string clientPath;
  ASSERT_TRUE(robot.AwaitHello(clientPath)) << anim.Output();
  ASSERT_TRUE(engine.SayHello()) << anim.Output();

  // What the body gets while the engine's message is handled: everything up
  // to a second marker. The first one is passed on in the tick that handles
  // the message, whose lights go out at its end; the second is sent once
  // that tick is surely over.
  uint8_t markerFill = 0;
  auto lightsFor = [&](const Bytes& message) {
    std::vector<Bytes> got;
    if (!message.empty()) {
      EXPECT_TRUE(engine.Socket().Send(message));
    }
    for (int round = 0; round < 2; ++round) {
      if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const Bytes marker = Datagram({kDriveWheels}, 17, ++markerFill);
      EXPECT_TRUE(engine.Socket().Send(marker));
      EXPECT_TRUE(robot.Socket().ReceiveUntil(marker, got)) << anim.Output();
    }
    std::vector<Bytes> lights;
    for (const Bytes& datagram : got) {
      if (datagram[0] == 30 || datagram[0] == 31) lights.push_back(datagram);
    }
    return lights;
  };
  auto bodyGetsFor = [&](const Bytes& message) { return Describe(lightsFor(message)); };

  // The root has no "/proc/cmdline" with "dm=": the system light's off
  // colour is white.
  EXPECT_EQ(bodyGetsFor({}), (std::vector<std::string>{"31 00ff0000/ffffff00 960/960", "30 lights_off"}));

  struct Row {
    const char* what;
    Bytes message;
    std::vector<std::string> sent;
  };
  const std::vector<Row> rows = {
      {"battery low on the charger: no low-battery light", Message(171, {1, 0, 1, 0, 0}), {}},
      {"charging", Message(171, {0, 1, 1, 0, 0}), {"30 lights_charging"}},
      {"battery low while charging: still charging", Message(171, {1, 1, 1, 0, 0}), {}},
      {"battery low off the charger", Message(171, {1, 0, 0, 0, 0}), {"30 lights_low_battery"}},
      {"battery fine: the lights of Off", Message(171, {0, 0, 0, 0, 0}), {"30 lights_off"}},
      {"the engine's trigger", Trigger(26), {"30 lights_working"}},
      {"a trigger without a name", Trigger(99), {}},
      {"a trigger without an animation", Trigger(3), {}},
      {"pairing", Message(160, {1}), {"31 ffff0000/ffffff00 960/960"}},
      {"pairing over", Message(160, {0}), {"31 00ff0000/ffffff00 960/960"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(bodyGetsFor(row.message), row.sent);
  }
  {
    SCOPED_TRACE("the engine's own lights, passed on byte for byte but the last");
    Bytes expected = EngineLights();
    expected[61] = 0;
    EXPECT_EQ(lightsFor(EngineLights()), std::vector<Bytes>{expected});
  }

  EXPECT_EQ(anim.Terminate(), 0);
  const std::string log = anim.Output();
  EXPECT_NE(log.find("Lights of Off"), std::string::npos) << log;
  EXPECT_NE(log.find("Trigger 99 is not a backpack animation trigger"), std::string::npos) << log;
  EXPECT_NE(log.find("Voro enum 'Idle_09' does not map to file"), std::string::npos) << log;
  EXPECT_NE(log.find("Animation requested for unknown animation ''."), std::string::npos) << log;
  EXPECT_NE(log.find("Could not find animation for trigger Idle_09"), std::string::npos) << log;
}

}  // namespace
