// The real qnr-anim on the bundled resources with a fake robot body, which
// sends robot states every 20 ms (button, lift), and a fake engine: the
// button's presses and holds, mirror mode and the engine flag it holds back,
// and a recovery-mode root whose exit reboots through the fake system manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "animProcess/faceDisplay/testing/infoScreenRoot.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"

// The fake screen's layout comes with the driver, whose programs each give it
// this hook; qnr-anim has its own.
void lcd_error_hook() {}

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kBodyFlag = 4, kBodyMode = 27, kEnableMirrorMode = 105, kEngineLoaded = 173;
constexpr uint8_t kShutdownAnim = 208, kEnterPairing = 220, kDebugMode = 223;
constexpr uint8_t kBodyReport = 178, kDriveWheels = 16;
constexpr uint32_t kButton = 1u << 4, kOnCharger = 1u << 12;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// qnr-anim in its own root, with the body sending states from a thread.
class Robot {
 public:
  explicit Robot(bool recoveryMode) {
    lcd = std::make_unique<Drel::Testing::FakeFaceLcd>(root);
    EXPECT_TRUE(Drel::Testing::InstallFakeSystemctl(root));
    if (recoveryMode) root.WriteFile("/data/unbrick", "");
    body = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    IgnoreOwnLights(body->Socket());
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE);
    std::string clientPath;
    EXPECT_TRUE(body->AwaitHello(clientPath)) << anim->Output();
    EXPECT_TRUE(engine->SayHello()) << anim->Output();
    _states = std::thread([this] {
      while (!_stop) {
        Bytes state(219, 0);
        state[0] = 240;
        const float lift = liftAngle.load();
        const uint32_t bits = status.load();
        std::memcpy(&state[1 + 48], &lift, 4);
        std::memcpy(&state[1 + 180], &bits, 4);
        body->Socket().Send(state);
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
  }
  ~Robot() {
    _stop = true;
    _states.join();
  }

  // What reached the engine up to now (a body report passed on after
  // everything sent before it), of the given tags.
  std::vector<Bytes> EngineGot(std::initializer_list<uint8_t> tags) {
    const Bytes marker{kBodyReport, ++_marker};
    std::vector<Bytes> all, wanted;
    EXPECT_TRUE(body->Socket().Send(marker));
    EXPECT_TRUE(engine->Socket().ReceiveUntil(marker, all)) << anim->Output();
    for (const Bytes& bytes : all) {
      if (std::find(tags.begin(), tags.end(), bytes[0]) != tags.end()) wanted.push_back(bytes);
    }
    return wanted;
  }
  // What reached the body up to now, behind a passed-on engine command.
  std::vector<Bytes> BodyGot() {
    const Bytes marker = Datagram({kDriveWheels}, 17, ++_marker);
    std::vector<Bytes> all;
    EXPECT_TRUE(engine->Socket().Send(marker));
    EXPECT_TRUE(body->Socket().ReceiveUntil(marker, all)) << anim->Output();
    return all;
  }
  void Hold(uint32_t bits, int down_ms, int up_ms) {
    status = bits | kButton;
    std::this_thread::sleep_for(milliseconds(down_ms));
    status = bits;
    std::this_thread::sleep_for(milliseconds(up_ms));
  }

  Drel::Testing::ScopedSysRoot root;
  std::unique_ptr<Drel::Testing::FakeFaceLcd> lcd;
  std::unique_ptr<FakeRobotBody> body;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::atomic<uint32_t> status{0};
  std::atomic<float> liftAngle{0.0f};

 private:
  std::thread _states;
  std::atomic<bool> _stop{false};
  uint8_t _marker = 0;
};

TEST(QnrAnimInfoScreens, TheButtonMirrorModeAndTheHeldBackEngineFlag) {
  Robot robot(false);
  ASSERT_TRUE(robot.anim->Started());
  EXPECT_EQ(robot.BodyGot(), (std::vector<Bytes>{{kBodyMode, 2, 1}, {kBodyFlag, 0}})) << "None at start";
  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kEngineLoaded}));
  // The presses are timed by the process's clock: first let it catch up
  // with the states that queued while it started.
  std::this_thread::sleep_for(milliseconds(500));
  robot.EngineGot({});

  robot.Hold(0, 100, 700);
  robot.Hold(0, 100, 1200);
  // Presses 800 ms apart: two singles (counted in the log at the end, which
  // the process writes out when it exits).
  EXPECT_TRUE(robot.EngineGot({kEnterPairing, kShutdownAnim}).empty());

  robot.Hold(kOnCharger, 100, 500);
  robot.Hold(kOnCharger, 100, 1200);
  EXPECT_EQ(robot.EngineGot({kEnterPairing, kShutdownAnim}), (std::vector<Bytes>{{kEnterPairing}}))
      << "presses 600 ms apart on the charger: one double press";

  robot.Hold(0, 1500, 300);
  EXPECT_EQ(robot.EngineGot({kShutdownAnim}), (std::vector<Bytes>{{kShutdownAnim}})) << "one per hold on None";

  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kEnableMirrorMode, 1}));
  EXPECT_EQ(robot.BodyGot(), (std::vector<Bytes>{{kBodyFlag, 0}, {kBodyMode, 2, 0}}));
  EXPECT_EQ(robot.EngineGot({kDebugMode}), (std::vector<Bytes>{{kDebugMode, 1, 0, 0}}));
  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kBodyFlag, 7}));
  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kEnableMirrorMode, 1}));
  EXPECT_TRUE(robot.BodyGot().empty()) << "the flag is held back; the screen shown already changes nothing";
  robot.Hold(0, 1500, 300);
  EXPECT_TRUE(robot.EngineGot({kShutdownAnim, kDebugMode}).empty()) << "a hold on MirrorMode";

  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kEnableMirrorMode, 0}));
  EXPECT_EQ(robot.BodyGot(), (std::vector<Bytes>{{kBodyMode, 2, 1}, {kBodyFlag, 7}}));
  EXPECT_EQ(robot.EngineGot({kDebugMode}), (std::vector<Bytes>{{kDebugMode, 0, 0, 0}}));
  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kBodyFlag, 8}));
  EXPECT_EQ(robot.BodyGot(), (std::vector<Bytes>{{kBodyFlag, 8}})) << "on None the flag goes on at once";

  EXPECT_EQ(robot.anim->Terminate(), 0);
  EXPECT_EQ(Drel::Testing::SystemctlCalls(robot.root), "");
  // Two singles from the presses 800 ms apart; none from the double press,
  // the holds or the press on MirrorMode.
  EXPECT_EQ(CountOf(robot.anim->Output(), "Triggering wake word"), 2u) << robot.anim->Output();
}

TEST(QnrAnimInfoScreens, ARecoveryRootStartsOnRecoveryAndItsExitRebootsThroughTheSystemManager) {
  Robot robot(true);
  ASSERT_TRUE(robot.anim->Started());
  EXPECT_EQ(robot.BodyGot(), (std::vector<Bytes>{{kBodyMode, 2, 0}})) << "Recovery at start";
  for (float degrees = 0.0f; degrees <= 50.0f; degrees += 10.0f) {
    robot.liftAngle = degrees * 3.14159265f / 180.0f;
    std::this_thread::sleep_for(milliseconds(60));
  }
  robot.liftAngle = 0.0f;
  ASSERT_TRUE(PollUntil([&] { return Drel::Testing::SystemctlCalls(robot.root) == "reboot 1\n"; }))
      << Drel::Testing::SystemctlCalls(robot.root) << robot.anim->Output();
  EXPECT_EQ(robot.anim->Terminate(), 0);
  const std::string output = robot.anim->Output();
  EXPECT_NE(output.find("Going into recovery mode"), std::string::npos) << output;
  EXPECT_NE(output.find("FaceInfoScreenManager.Recovery.Rebooting"), std::string::npos) << output;
  EXPECT_NE(output.find("FaceInfoScreenManager.Reboot.Rebooting"), std::string::npos) << output;
  EXPECT_EQ(CountOf(output, "PostFaultCode: 990"), 0u) << "the fake screen came up";
}

}  // namespace
