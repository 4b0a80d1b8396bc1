// The fixture of the info-screen tests: the manager in this process with the
// tick clock driven by the test. What the screens send leaves over the real
// process links to a fake robot body and engine; the factory record is a real
// file, mapped once.
//
// The links open once per process, so they and the factory record belong to
// the whole program (LinksAndRecord below): include this in one source file
// of a test program.
#pragma once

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
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "animProcess/faceDisplay/testing/infoScreenRoot.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/data/dataPlatform.h"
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
// Radians per degree: Lift() counts in degrees, but the robot state carries radians.
constexpr float kDegree = 3.14159265f / 180.0f;
// Masks for RobotState::status: bit 4 is 0x10 and bit 12 is 0x1000.
constexpr uint32_t kButton = 1u << 4, kOnCharger = 1u << 12;
constexpr const char* kEmrPath = "/dev/block/bootdevice/by-name/emr";

// ---- The program's links and factory record ----

class LinksAndRecord : public ::testing::Environment {
 public:
  // The order matters: the root comes first, the record file before it is mapped, and both peers
  // before Init, whose hello the robot then waits for. The engine says hello last, and the loop
  // below runs until that link carries a message.
  void SetUp() override {
    root = std::make_unique<ScopedSysRoot>();
    root->WriteFile(kEmrPath, std::string(Drel::Zorvel::kEMRSize, '\0'));
    // Maps the record while its file already has the full size. Later version changes go into this
    // same file, so it must not be replaced.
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
    // Sending to the engine fails until the link is up, so each try first runs Update, with its
    // clock moved on by 33 ms, and then sends again.
    ASSERT_TRUE(PollUntil([&] {
      Drel::Zorvel::Anim::AnimProcessMessages::Update(now_ns += 33'000'000);
      return Drel::Zorvel::Anim::AnimProcessMessages::SendAnimToEngine(Drel::Zorvel::ProcessLink::RobotToEngine(
          Drel::Zorvel::ProcessLink::BodyAlive{}));
    }));
    Bytes alive;
    // Takes the message that got through off the socket, so that no test finds it there.
    ASSERT_TRUE(engine->Socket().Receive(alive));
  }
  void TearDown() override {
    // The peers go before the root because their sockets live at paths inside it.
    engine.reset();
    robot.reset();
    root.reset();
  }

  // Word 1 of the mapped record; the mapping shares the file's pages.
  void SetHardwareVersion(uint32_t version) {
    const int fd = open(root->Path(kEmrPath).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Overwrites four bytes at offset 4 in host byte order. Word 0 and the file's length stay as
    // they were, so the existing mapping remains valid.
    ASSERT_EQ(pwrite(fd, &version, sizeof(version), 4), static_cast<ssize_t>(sizeof(version)));
    close(fd);
  }

  std::unique_ptr<ScopedSysRoot> root;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
};

// GoogleTest owns the environment and runs its SetUp before the first test. Until then the members
// behind this pointer are null.
LinksAndRecord* gLinks = static_cast<LinksAndRecord*>(::testing::AddGlobalTestEnvironment(new LinksAndRecord));

// The zero timeout collects only what is already queued and never waits, so call it after the
// sender has run.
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
    // The state and the count are kept apart: two toggles leave muted false but toggles at 2,
    // which tells them from no call at all.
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
  // Keeps the reasons in call order, so a test can check both how often and why a cancel came.
  void CancelPendingAlexaAuth(const std::string& reason) override { cancels.push_back(reason); }
  std::vector<std::string> cancels;
};

// Animations of one face keyframe under the names the screens play.
class Loader : public InMemoryDataLoader {
 public:
  // Defines the animations in the constructor, so they can be found as soon as the factory returns
  // the loader. EXPECT is used because GoogleTest's ASSERT macros cannot be used in a constructor.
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

// ---- The fixture: a fresh manager on a fresh root ----

struct Options {
  uint32_t hardwareVersion = 6;
  bool withMic = true;
  bool recoveryMode = false;
  // Set: the real data loader and the screens' settings over this resource
  // tree; else the animations above and no data platform.
  std::string resources;
  // A real web service (started by the test).
  bool withWeb = false;
};

class Factory : public AnimComponentFactory {
 public:
  explicit Factory(const Options& options) : _options(options) {}
  std::unique_ptr<Drel::Zorvel::Anim::RobotDataLoader> CreateRobotDataLoader(AnimContext* context) override {
    // Without a resource tree nothing is read from disk. With one, the configuration is loaded
    // before the rest.
    if (_options.resources.empty()) return std::make_unique<Loader>();
    auto loader = std::make_unique<Drel::Zorvel::Anim::RobotDataLoader>(context);
    loader->LoadConfigData();
    loader->LoadNonConfigData();
    return loader;
  }
  std::unique_ptr<Drel::Zorvel::Audio::MoxetAudioController> CreateAudioController(AnimContext*) override {
    return nullptr;
  }
  std::unique_ptr<Drel::Zorvel::Anim::Alexa> CreateAlexa() override {
    auto alexa = std::make_unique<FakeAlexa>();
    // The returned unique_ptr owns the fake, and this plain pointer only lets tests look at it. It
    // is valid until Stop() destroys the context; the same holds for mic below.
    this->alexa = alexa.get();
    return alexa;
  }
  std::unique_ptr<Drel::Zorvel::MicData::MicDataSystem> CreateMicDataSystem(Drel::Util::Data::DataPlatform*,
                                                                           AnimContext*) override {
    // Leaves mic null as well, so tests without a microphone must not use factory->mic.
    if (!_options.withMic) return nullptr;
    auto mic = std::make_unique<FakeMic>();
    this->mic = mic.get();
    return mic;
  }
  std::unique_ptr<Drel::Zorvel::WebService::WebService> CreateWebService() override {
    return _options.withWeb ? std::make_unique<Drel::Zorvel::WebService::WebService>() : nullptr;
  }
  std::unique_ptr<Drel::Zorvel::Audio::AudioPlaybackSystem> CreateAudioPlaybackSystem(AnimContext*) override {
    return nullptr;
  }

  FakeAlexa* alexa = nullptr;
  FakeMic* mic = nullptr;

 private:
  // A copy, because SetUp passes a temporary and the factory outlives that call.
  Options _options;
};

class InfoScreens : public ::testing::Test {
 protected:
  void SetUp() override { Start(Options{}); }

  // Tests that need other options call this again after SetUp; the Stop() at the top makes that
  // possible. Files, hardware version and the recovery marker are all in place before the
  // manager's Init, so it starts with them present.
  void Start(const Options& options) {
    Stop();
    root = std::make_unique<ScopedSysRoot>();
    lcd = std::make_unique<Drel::Testing::FakeFaceLcd>(*root);
    ASSERT_TRUE(Drel::Testing::InstallFakeSystemctl(*root));
    if (options.recoveryMode) root->WriteFile("/data/unbrick", "");
    gLinks->SetHardwareVersion(options.hardwareVersion);
    factory = std::make_shared<Factory>(options);
    if (!options.resources.empty()) {
      platform = std::make_unique<Drel::Util::Data::DataPlatform>(root->Path("/persistent"), root->Path("/cache"),
                                                                   options.resources);
    }
    context = std::make_unique<AnimContext>(platform.get(), factory);
    streamer = std::make_unique<AnimationStreamer>(context.get());
    streamer->Init(nullptr);
    // A static setting that outlives the streamer, so it is set again on every start.
    AnimationStreamer::SetKeepFaceAliveEnabled(true);
    FaceInfoScreenManager::removeInstance();
    screens = FaceInfoScreenManager::getInstance();
    // Sets the clock before Init, so that each start begins from the same time whatever ran
    // before.
    At(1.0);
    screens->Init(context.get(), streamer.get());
    // The sockets belong to the program, not the fixture. This drops what Init sent along with
    // leftovers of earlier tests.
    Drain(Body());
    Drain(Engine());
  }

  // Takes things down in reverse: the manager was given plain pointers to the context and
  // streamer, so it goes first, and the files go last. Everything here may be empty, as on the
  // first Start(). The screens pointer is not cleared and must not be used until the next Start().
  void Stop() {
    FaceInfoScreenManager::removeInstance();
    Drel::Zorvel::FaceDisplay::removeInstance();
    streamer.reset();
    context.reset();
    platform.reset();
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
    // The clock moves before Update, so the manager handles the state at its new time.
    At(now_s + 0.01);
    screens->Update(state);
  }
  void SendFor(double seconds, const RobotState& state) {
    // The small slack absorbs rounding in the repeated additions of 0.01; without it the last
    // message could be lost. 0.1 s gives 10 messages.
    const double until = now_s + seconds;
    while (now_s + 0.01 <= until + 1e-9) Send(state);
  }
  RobotState State(uint32_t status = 0) const {
    RobotState state{};
    // extraStatus is added to every state, so a test can hold a bit such as kOnCharger through
    // Press, Wheels, Lift and Head.
    state.status = status | extraStatus;
    return state;
  }
  // Down for 100 ms, then up for the rest of period.
  void Press(double period_s = 0.3) {
    // The default gives 10 messages down and 20 up. A period of 0.1 s or less sends no release and
    // leaves the button down.
    SendFor(0.1, State(kButton));
    SendFor(period_s - 0.1, State());
  }
  void Wheels(float left, float right, int messages) {
    RobotState state = State();
    state.leftWheelSpeed_mmps = left;
    state.rightWheelSpeed_mmps = right;
    for (int i = 0; i < messages; ++i) Send(state);
    // Ends with both wheels stopped, so that the next call is a separate movement.
    Send(State());
  }
  // The lift raised from 0 by degrees in steps, then lowered back to 0.
  void Lift(float degrees) {
    // Lift(50) sends 11 messages up, 11 down and a final 0. That last one matters when degrees is
    // not a multiple of 5: Lift(12) goes 0, 5, 10, then 12, 7, 2, and only then 0.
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
    // Five messages, out and back through the halfway point; a negative angle tilts the other way.
    for (float a : {0.0f, radians / 2, radians, radians / 2, 0.0f}) {
      state.headAngle = a;
      Send(state);
    }
  }
  // Moves the cursor down to item and selects it with the lift.
  void Choose(int item) {
    // One burst of the left wheel per item, counted from where the cursor stands, so 0 selects the
    // current entry. Choose(2) sends 2 x 11 wheel and 23 lift messages, 0.45 s in all.
    for (int i = 0; i < item; ++i) Wheels(10.0f, 0.0f, 10);
    Lift(50.0f);
  }
  ScreenName Current() const { return screens->GetCurrScreenName(); }
  std::vector<Bytes> Tagged(DatagramPeer& peer, uint8_t tag) {
    std::vector<Bytes> found;
    // Empties the whole socket and discards other tags, so a second call for a different tag finds
    // only what arrived since. To check several tags at once, use Drain().
    for (const Bytes& bytes : Drain(peer)) {
      if (bytes[0] == tag) found.push_back(bytes);
    }
    return found;
  }

  std::unique_ptr<ScopedSysRoot> root;
  std::unique_ptr<Drel::Testing::FakeFaceLcd> lcd;
  std::shared_ptr<Factory> factory;
  std::unique_ptr<Drel::Util::Data::DataPlatform> platform;
  std::unique_ptr<AnimContext> context;
  std::unique_ptr<AnimationStreamer> streamer;
  FaceInfoScreenManager* screens = nullptr;
  double now_s = 0.0;
  // Start() leaves this alone, so it carries over a restart within a test; GoogleTest builds a new
  // fixture, with 0 here, for the next one.
  uint32_t extraStatus = 0;
};

std::string Name(ScreenName screen) { return Drel::Zorvel::EnumToString(screen); }

}  // namespace
