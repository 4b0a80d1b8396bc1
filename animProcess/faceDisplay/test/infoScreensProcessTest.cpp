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
#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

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

// The last whole frame the panel received, 96 rows of 184 pixels; empty
// before the first.
std::vector<uint16_t> LastFrame(const Drel::Testing::FakeFaceLcd& lcd) {
  namespace PanelStream = Drel::Testing::PanelStream;
  constexpr size_t kFrameBytes = 1 + 184 * 96 * 2;
  const std::string stream = Drel::Testing::ReadFileText(lcd.SpiPath());
  const std::string startUp = PanelStream::Init() + PanelStream::BlackFrame() + PanelStream::DisplayOn();
  if (stream.size() < startUp.size() + kFrameBytes || stream.compare(0, startUp.size(), startUp) != 0) return {};
  const size_t at = startUp.size() + ((stream.size() - startUp.size()) / kFrameBytes - 1) * kFrameBytes;
  if (stream[at] != '\x2C') return {};
  std::vector<uint16_t> pixels(184 * 96);
  std::memcpy(pixels.data(), stream.data() + at + 1, kFrameBytes - 1);
  return pixels;
}

// Columns lit (any colour but black) in rows [y0, y1) left of x1: first and
// last, or -1. The streamer's system overlays may light the top corners.
std::pair<int, int> LitColumns(const std::vector<uint16_t>& frame, int y0, int y1, int x1 = 184) {
  int first = -1, last = -1;
  for (int x = 0; x < x1 && !frame.empty(); ++x) {
    for (int y = y0; y < y1; ++y) {
      if (frame[y * 184 + x] == 0) continue;
      if (first < 0) first = x;
      last = x;
      break;
    }
  }
  return {first, last};
}

// qnr-anim in its own root, with the body sending states from a thread.
class Robot {
 public:
  explicit Robot(bool recoveryMode, const std::string& robotName = "") {
    lcd = std::make_unique<Drel::Testing::FakeFaceLcd>(root);
    EXPECT_TRUE(Drel::Testing::InstallFakeSystemctl(root));
    if (recoveryMode) root.WriteFile("/data/unbrick", "");
    if (!robotName.empty()) root.WriteFile("/data/property/drel.robot.name", robotName);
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

  // The process sees each press when it reads the body's states, a tick or
  // more late on a loaded machine: the presses lie well away from either
  // side of the 700 ms that tells a double press from two singles.
  robot.Hold(0, 100, 1200);
  robot.Hold(0, 100, 1200);
  // Presses 1.3 s apart: two singles (counted in the log at the end, which
  // the process writes out when it exits).
  EXPECT_TRUE(robot.EngineGot({kEnterPairing, kShutdownAnim}).empty());

  robot.Hold(kOnCharger, 100, 200);
  robot.Hold(kOnCharger, 100, 1200);
  EXPECT_EQ(robot.EngineGot({kEnterPairing, kShutdownAnim}), (std::vector<Bytes>{{kEnterPairing}}))
      << "presses 300 ms apart on the charger: one double press";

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
  // Two singles from the presses 1.3 s apart; none from the double press,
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

// ---- The connection flow ----

constexpr uint8_t kShowUrlFace = 129, kPairingStatus = 160, kBLEPin = 161, kPlayAnim = 80;
constexpr uint8_t kHeadAngle = 21, kAnimStarted = 214, kAnimEnded = 215;
enum : uint8_t { NONE, START_PAIRING, SHOW_PRE_PIN, SHOW_PIN, SETTING_WIFI, SHOW_URL_FACE = 8, END_PAIRING = 9 };

Bytes PlayForever(const std::string& name) {
  Drel::Zorvel::ProcessLink::EngineToRobot play;
  Drel::Zorvel::ProcessLink::PlayAnim& fields = play.Set_playAnim();
  fields.numLoops = 0;
  fields.tag = 5;
  fields.AssignAnimName(name);
  return Bytes(play.GetBuffer(), play.GetBuffer() + play.Size());
}

// What the engine heard of animations and screens: "+name" for a start,
// "-name" for an end ("-!name" aborted), "debug" and "no debug" for 223.
std::vector<std::string> News(Robot& robot) {
  // A start or end goes out in the tick after the message that caused it.
  std::this_thread::sleep_for(milliseconds(200));
  std::vector<std::string> news;
  for (const Bytes& bytes : robot.EngineGot({kAnimStarted, kAnimEnded, kDebugMode})) {
    Drel::Zorvel::ProcessLink::RobotToEngine message;
    EXPECT_EQ(message.SetFromDatagram(bytes.data(), bytes.size()), Drel::Voro::DatagramStatus::Ok);
    if (bytes[0] == kDebugMode) {
      EXPECT_EQ(bytes, (Bytes{kDebugMode, bytes[1], 0, 0}));
      news.push_back(bytes[1] != 0 ? "debug" : "no debug");
    } else if (bytes[0] == kAnimStarted) {
      news.push_back("+" + std::string(message.Get_animationStarted().GetAnimName()));
    } else {
      const auto& ended = message.Get_animationEnded();
      news.push_back(std::string(ended.wasAborted ? "-!" : "-") + std::string(ended.GetAnimName()));
    }
  }
  return news;
}

std::vector<Bytes> Only(const std::vector<Bytes>& all, std::initializer_list<uint8_t> tags) {
  std::vector<Bytes> wanted;
  for (const Bytes& bytes : all) {
    if (std::find(tags.begin(), tags.end(), bytes[0]) != tags.end()) wanted.push_back(bytes);
  }
  return wanted;
}

Bytes HeadUp() {
  Bytes head{kHeadAngle};
  for (float value : {0.7853982f, 1.0471976f, 6.2831855f, 0.0f}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    head.insert(head.end(), bytes, bytes + 4);
  }
  head.push_back(0);
  return head;
}

// Waits for a frame whose bottom text spans the width of text at the key
// face's scale, centred; gives that frame.
std::vector<uint16_t> AwaitKeyFace(Robot& robot, const std::string& text) {
  const int width = static_cast<int>(Drel::Vision::ImageRGBA::GetTextSize(text, 0.8f, 1).x);
  std::vector<uint16_t> frame;
  PollUntil([&] {
    robot.EngineGot({});  // keeps the engine's socket from filling up
    frame = LastFrame(*robot.lcd);
    const auto [first, last] = LitColumns(frame, 76, 96);
    return first >= 0 && std::abs(first - (184 - width) / 2) <= 3 && std::abs(last - (184 + width) / 2) <= 3;
  }, std::chrono::seconds(10));
  return frame;
}

TEST(QnrAnimConnectionFlow, ThePinGoesUnderTheKeyWithTheHeadUpAndThePairingScreenHeld) {
  Robot robot(false, "Drel Q7A2");
  ASSERT_TRUE(robot.anim->Started());
  robot.BodyGot();
  robot.EngineGot({});

  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kBLEPin, 0x39, 0x30, 0x00, 0x00}));  // 12345
  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kPairingStatus, SHOW_PIN}));
  EXPECT_EQ(Only(robot.BodyGot(), {kBodyFlag, kBodyMode, kHeadAngle, kBLEPin, kPairingStatus}),
            (std::vector<Bytes>{{kBodyFlag, 0}, {kBodyMode, 2, 0}, HeadUp()}))
      << "None left for Pairing, then the head goes up; nothing else of 161 or 160 reaches the body";
  EXPECT_EQ(robot.EngineGot({kDebugMode}), (std::vector<Bytes>{{kDebugMode, 1, 0, 0}}));

  const std::vector<uint16_t> pin = AwaitKeyFace(robot, "12345");
  ASSERT_FALSE(pin.empty()) << robot.anim->Output();
  const auto [nameFirst, nameLast] = LitColumns(pin, 0, 17, 150);
  const int nameWidth = static_cast<int>(Drel::Vision::ImageRGBA::GetTextSize("Drel Q7A2", 0.6f, 1).x);
  EXPECT_NEAR(nameFirst, (184 - nameWidth) / 2, 3) << "the name on top";
  EXPECT_NEAR(nameLast, (184 + nameWidth) / 2, 3);
  const auto [keyFirst, keyLast] = LitColumns(pin, 28, 68);
  EXPECT_NEAR(keyFirst, 56, 2) << "the key icon, 72 px wide, in the middle";
  EXPECT_NEAR(keyLast, 127, 2);

  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kPairingStatus, SHOW_PRE_PIN}));
  const std::vector<uint16_t> prePin = AwaitKeyFace(robot, "######");
  ASSERT_FALSE(prePin.empty()) << robot.anim->Output();
  EXPECT_TRUE(std::equal(pin.begin(), pin.begin() + 184 * 70, prePin.begin())) << "only the text changed";
  EXPECT_TRUE(robot.EngineGot({kDebugMode}).empty()) << "still on Pairing";

  // The name face: the name on top, the support address as wide as the face allows.
  ASSERT_TRUE(robot.engine->Socket().Send(Bytes{kShowUrlFace, 1}));
  std::vector<uint16_t> nameFace;
  EXPECT_TRUE(PollUntil([&] {
    robot.EngineGot({});
    nameFace = LastFrame(*robot.lcd);
    const auto [first, last] = LitColumns(nameFace, 25, 76);
    return first >= 0 && first <= 16 && last >= 167 && LitColumns(nameFace, 76, 96).first < 0;
  }, std::chrono::seconds(10))) << "the address fills the width; nothing under it";
  EXPECT_EQ(LitColumns(nameFace, 0, 17, 150), LitColumns(pin, 0, 17, 150)) << "the same name on top";

  EXPECT_EQ(robot.anim->Terminate(), 0);
  EXPECT_EQ(robot.anim->Output().find("12345"), std::string::npos) << "the PIN is never logged";
}

TEST(QnrAnimConnectionFlow, EachStatusAbortsLeavesPairingAndPlaysAsItShould) {
  Robot robot(false);  // no robot name
  ASSERT_TRUE(robot.anim->Started());
  robot.BodyGot();
  const std::string idle = "anim_neutral_eyes_01";  // face only: nothing for the body
  const auto send = [&](Bytes message) { EXPECT_TRUE(robot.engine->Socket().Send(message)); };
  const auto play = [&] {
    send(PlayForever(idle));
    EXPECT_EQ(News(robot), (std::vector<std::string>{"+" + idle}));
    robot.BodyGot();
  };
  using News_ = std::vector<std::string>;
  // Let the process catch up with what queued while it started.
  std::this_thread::sleep_for(milliseconds(500));
  News(robot);

  play();
  send({kShowUrlFace, 0});
  send({kPairingStatus, 12});  // no status: only logged
  EXPECT_EQ(News(robot), News_{}) << "129 with 0 and status 12 change nothing";
  EXPECT_TRUE(Only(robot.BodyGot(), {kHeadAngle, kBodyMode, kBodyFlag, kShowUrlFace, kPairingStatus}).empty());

  // START_PAIRING without a name: Pairing, the abort and the head, no face.
  send({kPairingStatus, START_PAIRING});
  EXPECT_EQ(News(robot), (News_{"debug", "-!" + idle}));
  EXPECT_EQ(Only(robot.BodyGot(), {kHeadAngle}), (std::vector<Bytes>{HeadUp()}));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(LitColumns(LastFrame(*robot.lcd), 0, 17, 150).first, -1) << "no name face";

  // END_PAIRING with no pairing face up aborts nothing, but leaves Pairing.
  play();
  send({kPairingStatus, END_PAIRING});
  EXPECT_EQ(News(robot), (News_{"no debug"}));

  // SHOW_URL_FACE (tag 129) leaves Pairing, and still aborts and raises the head.
  send({kPairingStatus, START_PAIRING});
  News(robot);
  play();
  send({kShowUrlFace, 1});
  EXPECT_EQ(News(robot), (News_{"no debug", "-!" + idle}));
  EXPECT_EQ(Only(robot.BodyGot(), {kHeadAngle}), (std::vector<Bytes>{HeadUp()}));

  // NONE only leaves Pairing.
  send({kPairingStatus, START_PAIRING});
  News(robot);
  play();
  send({kPairingStatus, NONE});
  EXPECT_EQ(News(robot), (News_{"no debug"}));
  EXPECT_TRUE(Only(robot.BodyGot(), {kHeadAngle}).empty());

  // SETTING_WIFI streams its icon until END_PAIRING aborts it.
  send({kPairingStatus, SETTING_WIFI});
  EXPECT_EQ(News(robot), (News_{"debug", "-!" + idle, "+anim_pairing_icon_wifi"}));
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(News(robot), News_{}) << "it loops";
  send({kPairingStatus, END_PAIRING});
  EXPECT_EQ(News(robot), (News_{"no debug", "-!anim_pairing_icon_wifi"}));

  EXPECT_EQ(robot.anim->Terminate(), 0);
  EXPECT_NE(robot.anim->Output().find("Ignoring pairing status 12"), std::string::npos) << robot.anim->Output();
}

}  // namespace
