// The info-screen manager in this process with the tick clock driven by the
// test: the screen table, the button, menu and gesture handling, and the
// actions. What the screens send leaves over the real process links to a
// fake robot body and engine; the factory record is a real file, mapped once.
//
// The links open once per process, so they and the factory record belong to
// the whole program (LinksAndRecord below).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "animProcess/faceDisplay/testing/infoScreenRoot.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/vision/sprites/spriteWrapper.h"
#include "drel/testing/captureLogger.h"
#include "sysState/sysState.h"
#include "webServerProcess/src/webService.h"

using namespace DrelTest;
using Drel::BaseStationTimer;
using Drel::Testing::ScopedSysRoot;
using Drel::Zorvel::ScreenName;
using Drel::Zorvel::Anim::AnimationStreamer;
using Drel::Zorvel::Anim::AnimComponentFactory;
using Drel::Zorvel::Anim::AnimContext;
using Drel::Zorvel::Anim::FaceInfoScreen;
using Drel::Zorvel::Anim::FaceInfoScreenManager;
using Drel::Zorvel::Anim::InMemoryDataLoader;
using Drel::Zorvel::ProcessLink::RobotState;

namespace {

// What the screens send: to the robot body and to the engine.
constexpr uint8_t kBodyFlag = 4, kBodyMode = 27, kBodyReset = 28;
constexpr uint8_t kSelfTestStart = 203, kShutdownAnim = 208, kEnterPairing = 220, kExitPairing = 221,
                  kCameraShown = 222, kDebugMode = 223, kToFShown = 234;
constexpr float kDegree = 3.14159265f / 180.0f;
constexpr uint32_t kButton = 1u << 4, kOnCharger = 1u << 12;
constexpr const char* kEmrPath = "/dev/block/bootdevice/by-name/emr";

// ---- The program's links and factory record ----

class LinksAndRecord : public ::testing::Environment {
 public:
  void SetUp() override {
    root = std::make_unique<ScopedSysRoot>();
    root->WriteFile(kEmrPath, std::string(Drel::Zorvel::kEMRSize, '\0'));
    ASSERT_NE(Drel::Zorvel::GetEMR(), nullptr);
    robot = std::make_unique<FakeRobotBody>(root->Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root->Path("/tmp/engine_client"),
                                          root->Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({212, 243});
    ASSERT_EQ(Drel::Zorvel::Anim::AnimProcessMessages::Init(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::string clientPath;
    ASSERT_TRUE(robot->AwaitHello(clientPath));
    ASSERT_TRUE(engine->SayHello());
    uint64_t now_ns = 0;
    ASSERT_TRUE(PollUntil([&] {
      Drel::Zorvel::Anim::AnimProcessMessages::Update(now_ns += 33'000'000);
      return Drel::Zorvel::Anim::AnimProcessMessages::SendAnimToEngine(Drel::Zorvel::ProcessLink::RobotToEngine(
          Drel::Zorvel::ProcessLink::BodyAlive{}));
    }));
    Bytes alive;
    ASSERT_TRUE(engine->Socket().Receive(alive));
  }
  void TearDown() override {
    engine.reset();
    robot.reset();
    root.reset();
  }

  // Word 1 of the mapped record; the mapping shares the file's pages.
  void SetHardwareVersion(uint32_t version) {
    const int fd = open(root->Path(kEmrPath).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &version, sizeof(version), 4), static_cast<ssize_t>(sizeof(version)));
    close(fd);
  }

  std::unique_ptr<ScopedSysRoot> root;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
};

LinksAndRecord* gLinks = static_cast<LinksAndRecord*>(::testing::AddGlobalTestEnvironment(new LinksAndRecord));

std::vector<Bytes> Drain(DatagramPeer& peer) {
  std::vector<Bytes> got;
  Bytes bytes;
  while (peer.Receive(bytes, std::chrono::milliseconds(0))) got.push_back(bytes);
  return got;
}

// ---- Doubles of the components the screens call ----

class FakeMic : public Drel::Zorvel::MicData::MicDataSystem {
 public:
  void Init(const Drel::Zorvel::Anim::RobotDataLoader*) override {}
  void Update(uint64_t) override {}
  void UpdateLocale(const Drel::Util::Locale&) override {}
  float GetCurrentMicLevel() const override { return 0.0f; }
  void ToggleMicMute() override {
    muted = !muted;
    ++toggles;
  }
  bool IsMicMuted() const override { return muted; }
  void FakeTriggerWordDetection() override { ++triggers; }
  void RequestConnectionStatus() override { ++statusRequests; }

  bool muted = false;
  int toggles = 0;
  int triggers = 0;
  int statusRequests = 0;
};

class FakeAlexa : public Drel::Zorvel::Anim::Alexa {
 public:
  void Init(const AnimContext*) override {}
  void Update() override {}
  void UpdateLocale(const Drel::Util::Locale&) override {}
  void CancelPendingAlexaAuth(const std::string& reason) override { cancels.push_back(reason); }
  std::vector<std::string> cancels;
};

// Animations of one face keyframe under the names the screens play.
class Loader : public InMemoryDataLoader {
 public:
  Loader() {
    for (const char* name : {"anim_neutral_eyes_01", "anim_micstate_micoff_01", "anim_micstate_micon_01",
                             "anim_avs_notification_loop_01", "anim_other"}) {
      Json::Value frames;
      std::istringstream text(R"([{"Name": "ProceduralFaceKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 5000,
        "faceAngle": 0, "faceCenterX": 0, "faceCenterY": 0, "faceScaleX": 1, "faceScaleY": 1}])");
      std::string errors;
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &frames, &errors)) << errors;
      Drel::Zorvel::Animation animation(name);
      EXPECT_EQ(animation.DefineFromJson(name, frames, nullptr), Drel::Zorvel::RESULT_OK);
      Add(animation);
    }
  }
};

class Factory : public AnimComponentFactory {
 public:
  explicit Factory(bool withMic) : _withMic(withMic) {}
  std::unique_ptr<Drel::Zorvel::Anim::RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    return std::make_unique<Loader>();
  }
  std::unique_ptr<Drel::Zorvel::Anim::Alexa> CreateAlexa() override {
    auto alexa = std::make_unique<FakeAlexa>();
    this->alexa = alexa.get();
    return alexa;
  }
  std::unique_ptr<Drel::Zorvel::MicData::MicDataSystem> CreateMicDataSystem(Drel::Util::Data::DataPlatform*,
                                                                           AnimContext*) override {
    if (!_withMic) return nullptr;
    auto mic = std::make_unique<FakeMic>();
    this->mic = mic.get();
    return mic;
  }
  std::unique_ptr<Drel::Zorvel::WebService::WebService> CreateWebService() override { return nullptr; }
  std::unique_ptr<Drel::Zorvel::Audio::AudioPlaybackSystem> CreateAudioPlaybackSystem(AnimContext*) override {
    return nullptr;
  }

  FakeAlexa* alexa = nullptr;
  FakeMic* mic = nullptr;

 private:
  bool _withMic;
};

// ---- The fixture: a fresh manager on a fresh root ----

struct Options {
  uint32_t hardwareVersion = 6;
  bool withMic = true;
  bool recoveryMode = false;
};

class InfoScreens : public ::testing::Test {
 protected:
  void SetUp() override { Start(Options{}); }

  void Start(const Options& options) {
    Stop();
    root = std::make_unique<ScopedSysRoot>();
    lcd = std::make_unique<Drel::Testing::FakeFaceLcd>(*root);
    ASSERT_TRUE(Drel::Testing::InstallFakeSystemctl(*root));
    if (options.recoveryMode) root->WriteFile("/data/unbrick", "");
    gLinks->SetHardwareVersion(options.hardwareVersion);
    factory = std::make_shared<Factory>(options.withMic);
    context = std::make_unique<AnimContext>(nullptr, factory);
    streamer = std::make_unique<AnimationStreamer>(context.get());
    streamer->Init(nullptr);
    AnimationStreamer::SetKeepFaceAliveEnabled(true);
    FaceInfoScreenManager::removeInstance();
    screens = FaceInfoScreenManager::getInstance();
    At(1.0);
    screens->Init(context.get(), streamer.get());
    Drain(Body());
    Drain(Engine());
  }

  void Stop() {
    FaceInfoScreenManager::removeInstance();
    Drel::Zorvel::FaceDisplay::removeInstance();
    streamer.reset();
    context.reset();
    lcd.reset();
    root.reset();
  }
  void TearDown() override { Stop(); }

  DatagramPeer& Body() { return gLinks->robot->Socket(); }
  DatagramPeer& Engine() { return gLinks->engine->Socket(); }

  // The tick clock at t seconds.
  void At(double t_s) {
    now_s = t_s;
    BaseStationTimer::getInstance()->UpdateTime(static_cast<uint64_t>(t_s * 1e9));
  }
  // One robot-state message, 10 ms after the last.
  void Send(const RobotState& state) {
    At(now_s + 0.01);
    screens->Update(state);
  }
  void SendFor(double seconds, const RobotState& state) {
    const double until = now_s + seconds;
    while (now_s + 0.01 <= until + 1e-9) Send(state);
  }
  RobotState State(uint32_t status = 0) const {
    RobotState state{};
    state.status = status | extraStatus;
    return state;
  }
  // Down for 100 ms, then up for the rest of period.
  void Press(double period_s = 0.3) {
    SendFor(0.1, State(kButton));
    SendFor(period_s - 0.1, State());
  }
  void Wheels(float left, float right, int messages) {
    RobotState state = State();
    state.leftWheelSpeed_mmps = left;
    state.rightWheelSpeed_mmps = right;
    for (int i = 0; i < messages; ++i) Send(state);
    Send(State());
  }
  // The lift raised from 0 by degrees in steps, then lowered back to 0.
  void Lift(float degrees) {
    RobotState state = State();
    for (float a = 0.0f; a <= degrees; a += 5.0f) {
      state.liftAngle = a * kDegree;
      Send(state);
    }
    for (float a = degrees; a >= 0.0f; a -= 5.0f) {
      state.liftAngle = a * kDegree;
      Send(state);
    }
    state.liftAngle = 0.0f;
    Send(state);
  }
  void Head(float radians) {
    RobotState state = State();
    for (float a : {0.0f, radians / 2, radians, radians / 2, 0.0f}) {
      state.headAngle = a;
      Send(state);
    }
  }
  // Moves the cursor down to item and selects it with the lift.
  void Choose(int item) {
    for (int i = 0; i < item; ++i) Wheels(10.0f, 0.0f, 10);
    Lift(50.0f);
  }
  ScreenName Current() const { return screens->GetCurrScreenName(); }
  std::vector<Bytes> Tagged(DatagramPeer& peer, uint8_t tag) {
    std::vector<Bytes> found;
    for (const Bytes& bytes : Drain(peer)) {
      if (bytes[0] == tag) found.push_back(bytes);
    }
    return found;
  }

  std::unique_ptr<ScopedSysRoot> root;
  std::unique_ptr<Drel::Testing::FakeFaceLcd> lcd;
  std::shared_ptr<Factory> factory;
  std::unique_ptr<AnimContext> context;
  std::unique_ptr<AnimationStreamer> streamer;
  FaceInfoScreenManager* screens = nullptr;
  double now_s = 0.0;
  uint32_t extraStatus = 0;
};

std::string Name(ScreenName screen) { return Drel::Zorvel::EnumToString(screen); }

TEST_F(InfoScreens, TheTableGivesEachScreenItsNextScreenAndTimeout) {
  constexpr float kNever = 0.0f;
  const struct Row {
    ScreenName screen;
    ScreenName next;
    float timeout_s;  // kNever: never times out
    ScreenName timeoutScreen;
  } rows[] = {
      {ScreenName::None, ScreenName::None, kNever, ScreenName::None},
      {ScreenName::Recovery, ScreenName::Recovery, kNever, ScreenName::Recovery},
      {ScreenName::Pairing, ScreenName::Pairing, kNever, ScreenName::Pairing},
      {ScreenName::Main, ScreenName::Network, 180.0f, ScreenName::None},
      {ScreenName::ClearUserData, ScreenName::Main, 180.0f, ScreenName::None},
      {ScreenName::ClearUserDataFail, ScreenName::Main, 2.0f, ScreenName::Main},
      {ScreenName::Rebooting, ScreenName::Rebooting, 180.0f, ScreenName::None},
      {ScreenName::SelfTest, ScreenName::Main, 180.0f, ScreenName::None},
      {ScreenName::SelfTestRunning, ScreenName::SelfTestRunning, kNever, ScreenName::SelfTestRunning},
      {ScreenName::Network, ScreenName::SensorInfo, 180.0f, ScreenName::None},
      {ScreenName::SensorInfo, ScreenName::IMUInfo, 180.0f, ScreenName::None},
      {ScreenName::IMUInfo, ScreenName::MotorInfo, 180.0f, ScreenName::None},
      {ScreenName::MotorInfo, ScreenName::MicInfo, 180.0f, ScreenName::None},
      {ScreenName::MicInfo, ScreenName::MicDirection, 180.0f, ScreenName::None},
      {ScreenName::MicDirection, ScreenName::Camera, 180.0f, ScreenName::None},
      {ScreenName::Camera, ScreenName::Main, 180.0f, ScreenName::None},
      {ScreenName::CameraMotorTest, ScreenName::Camera, 300.0f, ScreenName::None},
      {ScreenName::CustomText, ScreenName::None, 180.0f, ScreenName::None},
      {ScreenName::MirrorMode, ScreenName::MirrorMode, kNever, ScreenName::MirrorMode},
      {ScreenName::AlexaNotification, ScreenName::AlexaNotification, 2.0f, ScreenName::None},
      {ScreenName::AlexaPairing, ScreenName::AlexaPairing, kNever, ScreenName::AlexaPairing},
      {ScreenName::AlexaPairingSuccess, ScreenName::AlexaPairingSuccess, 5.0f, ScreenName::None},
      {ScreenName::AlexaPairingExpired, ScreenName::AlexaPairingExpired, 5.0f, ScreenName::None},
      {ScreenName::AlexaPairingFailed, ScreenName::AlexaPairingFailed, 5.0f, ScreenName::None},
      {ScreenName::ToggleMute, ScreenName::ToggleMute, 1.2f, ScreenName::None},
  };
  EXPECT_EQ(screens->GetScreen(ScreenName::ToF), nullptr) << "hardware 6 has no time-of-flight sensor";
  for (const Row& row : rows) {
    SCOPED_TRACE(Name(row.screen));
    const FaceInfoScreen* screen = screens->GetScreen(row.screen);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetNextScreen(), row.next);

    // The timeout, seen from the tick clock: entered at t, still there just
    // before t + timeout, gone to the timeout screen just after.
    screens->SetScreen(row.screen == ScreenName::None ? ScreenName::Main : ScreenName::None);
    At(100.0);
    screens->SetScreen(row.screen);
    const float wait_s = row.timeout_s == kNever ? 10000.0f : row.timeout_s;
    At(100.0 + wait_s - 0.05);
    screens->Update(State());
    EXPECT_EQ(Current(), row.screen);
    At(100.0 + wait_s + 0.05);
    screens->Update(State());
    EXPECT_EQ(Current(), row.timeout_s == kNever ? row.screen : row.timeoutScreen);
  }
}

TEST_F(InfoScreens, TheTimeoutStartsAfreshOnEveryEntry) {
  At(10.0);
  screens->SetScreen(ScreenName::Main);
  At(100.0);
  screens->SetScreen(ScreenName::Network);
  At(150.0);
  screens->SetScreen(ScreenName::Main);
  At(150.0 + 179.0);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::Main) << "armed at the second entry, not the first";
  At(150.0 + 180.5);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::None);
}

TEST_F(InfoScreens, ReleasesStepTheChainOnlyOnceTheHeadHasUnlockedIt) {
  for (const uint32_t hardware : {6u, 7u}) {
    SCOPED_TRACE("hardware " + std::to_string(hardware));
    Start(Options{hardware});
    screens->SetScreen(ScreenName::Main);
    Press(1.0);
    Press(1.0);
    EXPECT_EQ(Current(), ScreenName::Main) << "locked";
    Head(0.80f);
    EXPECT_FALSE(screens->IsDebugUnlocked()) << "a swing short of the unlock range";
    Head(FaceInfoScreenManager::kDebugUnlockHeadRange_rad + 0.01f);
    ASSERT_TRUE(screens->IsDebugUnlocked());
    // The unlocked mark in the top right corner of Main.
    EXPECT_EQ(screens->GetScratchImage()(0, 183).GetValue(), 0xFFFF);

    std::vector<ScreenName> chain = {ScreenName::Network,   ScreenName::SensorInfo,   ScreenName::IMUInfo,
                                     ScreenName::MotorInfo, ScreenName::MicInfo,      ScreenName::MicDirection,
                                     ScreenName::Camera};
    if (hardware >= 7) chain.push_back(ScreenName::ToF);
    chain.push_back(ScreenName::Main);
    for (ScreenName expected : chain) {
      Press(1.0);
      EXPECT_EQ(Current(), expected);
    }
  }
}

TEST_F(InfoScreens, PressesMakeSingleAndDoublePressesAndHoldsOnNoneAskForShutdown) {
  screens->SetEngineLoaded();
  FakeMic& mic = *factory->mic;
  extraStatus = kOnCharger;
  {
    SCOPED_TRACE("600 ms apart: one double press on the second release, no single");
    Press(0.6);
    Press(1.0);
    EXPECT_EQ(Tagged(Engine(), kEnterPairing).size(), 1u);
    EXPECT_EQ(mic.triggers, 0);
  }
  extraStatus = 0;
  {
    SCOPED_TRACE("800 ms apart: two singles, each 700 ms after its press");
    for (int press = 0; press < 2; ++press) {
      const double pressed_s = now_s + 0.01;
      SendFor(0.1, State(kButton));
      while (now_s - pressed_s < 0.685) {
        Send(State());
        ASSERT_EQ(mic.triggers, press) << "at " << now_s - pressed_s;
      }
      SendFor(0.02, State());
      EXPECT_EQ(mic.triggers, press + 1);
      SendFor(0.8 - (now_s - pressed_s), State());
    }
    EXPECT_EQ(mic.toggles, 0);
  }
  {
    SCOPED_TRACE("holds on None: one shutdown request each");
    for (int hold = 0; hold < 2; ++hold) {
      SendFor(1.5, State(kButton));
      SendFor(1.0, State());
    }
    EXPECT_EQ(Tagged(Engine(), kShutdownAnim).size(), 2u);
  }
  {
    SCOPED_TRACE("a hold and a double press elsewhere do nothing more");
    screens->SetScreen(ScreenName::Main);
    Drain(Engine());
    SendFor(1.5, State(kButton));
    SendFor(1.0, State());
    extraStatus = kOnCharger;
    Press(0.3);
    Press(1.0);
    extraStatus = 0;
    Press(0.3);
    Press(1.0);
    EXPECT_TRUE(Drain(Engine()).empty());
    EXPECT_EQ(mic.toggles, 0);
    EXPECT_EQ(Current(), ScreenName::Main);
  }
}

TEST_F(InfoScreens, WheelsMoveTheCursorOncePerTurnAndTheLiftSelects) {
  screens->SetScreen(ScreenName::Main);
  const FaceInfoScreen& main = *screens->GetScreen(ScreenName::Main);
  ASSERT_EQ(main.GetMenuItemCount(), 3u);
  const struct {
    const char* what;
    float left, right;
    int messages;
    int selected;
  } turns[] = {
      {"right wheel, 30 messages: up once, from the first item to the last", 0, 10, 30, 2},
      {"again after a stop", 0, 10, 30, 1},
      {"slower than 3 mm/s moves nothing", 2.5f, 2.5f, 30, 1},
      {"9 messages are not enough", 0, -10, 9, 1},
      {"left wheel: down", -10, 0, 10, 2},
      {"down from the last item to the first", 10, 0, 10, 0},
  };
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.what);
    Wheels(turn.left, turn.right, turn.messages);
    EXPECT_EQ(main.GetSelectedItem(), turn.selected);
  }
  Lift(40.0f);
  EXPECT_EQ(Current(), ScreenName::Main) << "40 degrees select nothing";

  // Angles that are not numbers neither arm the lift nor spoil its range.
  RobotState odd = State();
  for (float angle : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
    odd.liftAngle = angle;
    odd.headAngle = angle;
    Send(odd);
    Send(State());
  }
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_FALSE(screens->IsDebugUnlocked());
  Lift(50.0f);
  EXPECT_EQ(Current(), ScreenName::None) << "50 degrees select EXIT";

  screens->SetScreen(ScreenName::Pairing);
  Drain(Engine());
  Lift(50.0f);
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_EQ(Tagged(Engine(), kExitPairing).size(), 1u);
}

TEST_F(InfoScreens, SelfTestStopsTheFaceSetsTheLightsAndEndsWhenTheEngineSaysSo) {
  streamer->SetStreamingAnimationByName("anim_other", 0);
  screens->SetScreen(ScreenName::Main);
  Choose(1);
  ASSERT_EQ(Current(), ScreenName::SelfTest);
  Choose(1);
  ASSERT_EQ(Current(), ScreenName::SelfTestRunning);
  EXPECT_NE(streamer->GetStreamingAnimationName(), "anim_other");
  EXPECT_FALSE(AnimationStreamer::IsKeepFaceAliveEnabled());
  EXPECT_TRUE(context->GetBackpackLightComponent()->IsSelfTestRunning());
  EXPECT_EQ(Tagged(Engine(), kSelfTestStart), (std::vector<Bytes>{{kSelfTestStart}}));

  screens->SelfTestEnd();
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_TRUE(AnimationStreamer::IsKeepFaceAliveEnabled());
  EXPECT_FALSE(context->GetBackpackLightComponent()->IsSelfTestRunning());
  screens->SelfTestEnd();
  EXPECT_EQ(Current(), ScreenName::Main) << "only SelfTestRunning ends";
}

TEST_F(InfoScreens, ClearingUserDataLeavesTheMarkerAndRebootsOrShowsTheFailure) {
  root->Path("/run/wipe-data");  // the folder
  screens->SetScreen(ScreenName::Main);
  Choose(2);
  ASSERT_EQ(Current(), ScreenName::ClearUserData);
  Choose(1);
  EXPECT_EQ(Current(), ScreenName::Rebooting);
  EXPECT_EQ(Drel::Util::FileUtils::ReadFile(root->Path("/run/wipe-data")), "1");
  EXPECT_TRUE(PollUntil([&] { return Drel::Testing::SystemctlCalls(*root) == "reboot 1\n"; }))
      << Drel::Testing::SystemctlCalls(*root);

  // A "/run" that is no folder cannot take the marker.
  Start(Options{});
  root->WriteFile("/run", "");
  screens->SetScreen(ScreenName::ClearUserData);
  Choose(1);
  EXPECT_EQ(Current(), ScreenName::ClearUserDataFail);
  SendFor(1.9, State());
  EXPECT_EQ(Current(), ScreenName::ClearUserDataFail);
  SendFor(0.2, State());
  EXPECT_EQ(Current(), ScreenName::Main);
  EXPECT_EQ(Drel::Testing::SystemctlCalls(*root), "");
}

TEST_F(InfoScreens, CameraAndToFScreensTellTheEngineAndCameraImagesReachTheFace) {
  Start(Options{7});
  screens->SetScreen(ScreenName::Main);
  Drain(Engine());
  screens->SetScreen(ScreenName::Camera);
  EXPECT_EQ(Tagged(Engine(), kCameraShown), (std::vector<Bytes>{{kCameraShown, 1}}));
  EXPECT_TRUE(streamer->IsRedirectingFaceImagesToDebugScreen());

  // An engine face image now lands on the camera page (away from the menu).
  Drel::Vision::ImageRGBA picture(96, 184);
  picture.FillWith(Drel::Vision::PixelRGBA(255, 0, 0, 255));
  streamer->SetFaceImage(std::make_shared<Drel::Vision::SpriteWrapper>(picture), false, 0);
  EXPECT_EQ(screens->GetScratchImage()(10, 100).GetValue(), Drel::Vision::PixelRGB565(255, 0, 0).GetValue());

  Choose(0);
  ASSERT_EQ(Current(), ScreenName::CameraMotorTest);
  EXPECT_EQ(Tagged(Engine(), kCameraShown), (std::vector<Bytes>{{kCameraShown, 0}, {kCameraShown, 1}}));
  Drain(Body());
  screens->SetScreen(ScreenName::ToF);
  EXPECT_EQ(Tagged(Engine(), kToFShown), (std::vector<Bytes>{{kToFShown, 1}}));
  EXPECT_FALSE(streamer->IsRedirectingFaceImagesToDebugScreen());
  EXPECT_EQ(Tagged(Body(), kBodyReset), (std::vector<Bytes>{{kBodyReset}}));
  screens->SetScreen(ScreenName::Main);
  EXPECT_EQ(Tagged(Engine(), kToFShown), (std::vector<Bytes>{{kToFShown, 0}}));

  // Elsewhere camera images are not the screens' business.
  const Drel::Vision::ImageRGB565 before = screens->GetScratchImage();
  screens->DrawCameraImage(Drel::Vision::ImageRGB565(96, 184));
  EXPECT_EQ(screens->GetScratchImage()(10, 100).GetValue(), before(10, 100).GetValue());
}

TEST_F(InfoScreens, TheMuteScreenPlaysTheAnimationOfTheMicrophonesState) {
  FakeMic& mic = *factory->mic;
  Drel::Testing::CaptureLogger logs;
  screens->ToggleMute("DOUBLE_PRESS");
  EXPECT_EQ(Current(), ScreenName::ToggleMute);
  EXPECT_EQ(streamer->GetStreamingAnimationName(), "anim_micstate_micoff_01");
  At(now_s + 1.0);
  screens->ToggleMute("DOUBLE_PRESS");
  EXPECT_EQ(streamer->GetStreamingAnimationName(), "anim_micstate_micon_01");
  EXPECT_EQ(mic.toggles, 2);
  At(now_s + 1.0);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::ToggleMute) << "the second toggle restarted the timeout";
  At(now_s + 0.5);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::None);
  std::vector<std::string> events;
  for (const auto& event : logs.Events()) events.push_back(event.eventName + " " + event.slots.at(0));
  EXPECT_EQ(events, (std::vector<std::string>{"robot.microphone_off DOUBLE_PRESS", "robot.microphone_on DOUBLE_PRESS"}));

  // Without a microphone system there is nothing to toggle.
  Start(Options{6, false});
  screens->ToggleMute("DOUBLE_PRESS");
  EXPECT_EQ(Current(), ScreenName::None);
}

TEST_F(InfoScreens, AlexaScreensTakeOnlyTheirOwnNamesAndNotificationsPlay) {
  Drel::Testing::CaptureLogger logs;
  screens->EnableAlexaScreen(ScreenName::Main, "", "");
  EXPECT_EQ(Current(), ScreenName::None);
  EXPECT_EQ(logs.Count("FaceInfoScreenManager.EnableAlexaPairingScreen.Invalid"), 1u);

  factory->alexa->cancels.clear();
  screens->EnableAlexaScreen(ScreenName::AlexaPairing, "CODE12", "example.invalid/code");
  EXPECT_EQ(Current(), ScreenName::AlexaPairing);
  EXPECT_TRUE(factory->alexa->cancels.empty()) << "a code screen keeps the sign-in";
  for (const auto& log : logs.Logs()) EXPECT_EQ(log.text.find("CODE12"), std::string::npos) << log.text;

  // A single press on a code screen ends it, once the engine has loaded.
  screens->SetEngineLoaded();
  Press(1.0);
  EXPECT_EQ(Current(), ScreenName::None);
  EXPECT_EQ(factory->alexa->cancels, (std::vector<std::string>{"BUTTON_PRESS", "LEFT_CODE_SCREEN"}));

  screens->ShowAlexaNotification();
  EXPECT_EQ(Current(), ScreenName::AlexaNotification);
  EXPECT_EQ(streamer->GetStreamingAnimationName(), "anim_avs_notification_loop_01");
}

TEST_F(InfoScreens, AScreenChangeTellsBodyAndEngineOnlyWhatChanged) {
  const struct {
    ScreenName to;
    std::vector<Bytes> body;
    std::vector<Bytes> engine;
  } steps[] = {
      {ScreenName::Network, {{kBodyFlag, 0}, {kBodyMode, 2, 0}}, {{kDebugMode, 1, 0, 0}}},
      {ScreenName::SensorInfo, {{kBodyMode, 2, 0}}, {}},
      {ScreenName::SensorInfo, {}, {}},
      {ScreenName::ToggleMute, {{kBodyMode, 2, 0}}, {{kDebugMode, 1, 1, 0}}},
      {ScreenName::None, {{kBodyMode, 2, 1}, {kBodyFlag, 9}}, {{kDebugMode, 0, 0, 1}}},
  };
  screens->SetInfoScreenBodyFlag(9);
  for (const auto& step : steps) {
    SCOPED_TRACE(Name(step.to));
    screens->SetScreen(step.to);
    EXPECT_EQ(Drain(Body()), step.body);
    EXPECT_EQ(Drain(Engine()), step.engine);
  }
}

TEST_F(InfoScreens, ARecoveryRootStartsOnRecoveryAndItsExitReboots) {
  Start(Options{6, true, true});
  EXPECT_EQ(Current(), ScreenName::Recovery);
  Lift(50.0f);
  EXPECT_EQ(Current(), ScreenName::Rebooting);
  EXPECT_TRUE(PollUntil([&] { return Drel::Testing::SystemctlCalls(*root) == "reboot 1\n"; }));
}

}  // namespace
