// The light component in this process, driven by the tick clock, with the
// bundled light files, a fake microphone system and a fake robot body on
// the real robot link: what the body gets (30 backpack, 31 system light)
// tick by tick.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/animComms.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/backpackLights/test/bundledLights.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/test/datagramPeer.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "sysState/sysState.h"
#include "webServerProcess/src/webService.h"

using namespace DrelTest;

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

// Holds the callbacks the light component registers, for the test to call.
class FakeMicDataSystem : public MicData::MicDataSystem {
 public:
  void Init(const RobotDataLoader*) override {}
  void Update(uint64_t) override {}
  void UpdateLocale(const Util::Locale&) override {}
  float GetCurrentMicLevel() const override { return 0.0f; }
  // Only stored, never called from here, so a wake word happens exactly when a step calls the
  // member. A second registration would replace the first.
  void AddTriggerWordDetectedCallback(TriggerWordDetectedCallback callback) override {
    triggerWordDetected = std::move(callback);
  }
  void AddStreamUpdatedCallback(StreamUpdatedCallback callback) override { streamUpdated = std::move(callback); }

  // Empty until a callback has been registered; calling an empty std::function throws.
  TriggerWordDetectedCallback triggerWordDetected;
  StreamUpdatedCallback streamUpdated;
};

// Replaces the data loader, the microphone system and the web service; whatever else the context
// asks for comes from the base factory.
class LightsFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    return std::make_unique<BundledLightsLoader>();
  }
  std::unique_ptr<MicData::MicDataSystem> CreateMicDataSystem(Util::Data::DataPlatform*, AnimContext*) override {
    auto mic = std::make_unique<FakeMicDataSystem>();
    // Noted before ownership leaves with the return. The pointer is good only while the new owner
    // keeps the object alive.
    this->mic = mic.get();
    return mic;
  }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return nullptr; }

  FakeMicDataSystem* mic = nullptr;
};

// Borrowed pointers, good for one row only: the context behind them is built again for the next.
struct Rig {
  BackpackLightComponent* lights;
  FakeMicDataSystem* mic;
};

// One Update and its surroundings. The order is: call before, set the clock to at_ms, Update, read
// the socket. So before still runs under the previous step's time.
struct Step {
  uint32_t at_ms;                     // the tick clock of this Update
  std::function<void(Rig&)> before;  // may be empty
  std::vector<std::string> sent;      // what the body gets from this Update, the system light first
};

// One scenario, run on a component of its own; steps go in order and later ones build on the state
// left by earlier ones.
struct Row {
  const char* what;
  std::vector<Step> steps;
  const char* cmdline = nullptr;  // the root's "/proc/cmdline"
  const char* ipAddress = nullptr;  // null: the real Wi-Fi address
};

const std::string kOff = "30 lights_off";
// On colour, off colour, then the on and off periods. Colours are red, green, blue, alpha from the
// left, so this is green on and white off, both with alpha 0.
const std::string kNormal = "31 00ff0000/ffffff00 960/960";

TEST(BackpackLightComponent, WhatTheBodyGetsTickByTick) {
  Testing::ScopedSysRoot root;
  // The body's socket is opened before the link starts. The hello is taken off it here, or the
  // first step would read it as an extra datagram.
  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  ASSERT_EQ(AnimComms::InitRobotComms(), AnimComms::kCommsResultOk);
  std::string clientPath;
  ASSERT_TRUE(robot.AwaitHello(clientPath));
  // Rows without an address of their own need wlan0 to have none, or their offline lights would
  // not come.
  const bool wlanHasAddress = !GetIPV4AddressForInterface("wlan0").empty();

  // In the offline row the check at 5001 starts the wait: 125001 is exactly 120000 ms later and
  // still dark, 125034 is past it. In the wake word row the light is there at 120002, when the
  // plain offline row would still be dark.
  const std::vector<Row> rows = {
      {"at start: the lights of Off once, and the normal system light once",
       {{33, {}, {kNormal, kOff}}, {66, {}, {}}, {99, {}, {}}}},
      {"with \"dm=\" on the kernel's command line the off colour is green",
       {{33, {}, {"31 00ff0000/00ff0000 960/960", kOff}}},
       "console=ttyMSM0 dm=\"system none ro,0 1 android-verity\" root=/dev/dm-0\n"},
      {"the engine's WorkingOnIt holds over a notification, not over streaming",
       {{33, [](Rig& r) { r.lights->SetBackpackAnimation(26);
                // Both requests come before one Update, so the body gets a single backpack
                // message, the engine's. The notification stays hidden after streaming ends too.
                r.lights->SetAlexaNotification(true); },
         {kNormal, "30 lights_working"}},
        {66, [](Rig& r) { r.mic->streamUpdated(true); }, {"31 00ffff00/ffffff00 960/960", "30 lights_streaming"}},
        {99, [](Rig& r) { r.mic->streamUpdated(false); }, {kNormal, "30 lights_working"}}}},
      {"a notification over no engine lights",
       {{33, [](Rig& r) { r.lights->SetAlexaNotification(true); }, {kNormal, "30 lights_alexa_notification"}}}},
      {"muted", {{33, [](Rig& r) { r.lights->SetMuted(true); }, {kNormal, "30 lights_muted"}}}},
      {"self-test: white, and no critical light",
       {{33, [](Rig& r) { r.lights->SetSelfTest(true);
                // Muted is remembered though self-test hides it: its light goes out at 66, when
                // self-test ends, with no second call.
                r.lights->SetMuted(true); },
         {"31 ffffff00/ffffff00 960/960", kOff}},
        {66, [](Rig& r) { r.lights->SetSelfTest(false); }, {kNormal, "30 lights_muted"}}}},
      {"offline: nothing 120000 ms after the check that found it, the light a tick later",
       {{33, {}, {kNormal, kOff}},
        {5000, {}, {}},
        {5001, {}, {}},  // the first check
        {125001, {}, {}},
        {125034, {}, {"30 lights_offline"}}}},
      {"online: never the offline light",
       {{33, {}, {kNormal, kOff}}, {5001, {}, {}}, {125034, {}, {}}, {250000, {}, {}}},
       nullptr,
       "192.168.40.2"},
      {"a wake word while offline: streaming at once, then the offline light without the usual wait",
       {{33, [](Rig& r) { r.mic->triggerWordDetected(true); },
         {"31 00ffff00/ffffff00 960/960", "30 lights_streaming"}},
        {66, [](Rig& r) { r.mic->streamUpdated(false); }, {kNormal, kOff}},
        {120002, {}, {"30 lights_offline"}}}},
      {"pairing", {{33, [](Rig& r) { r.lights->SetPairingLight(true); }, {"31 ffff0000/ffffff00 960/960", kOff}}}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Reported as a failure and not skipped silently; the loop then goes on, so a row with its own
    // address still runs.
    if (row.ipAddress == nullptr && wlanHasAddress) {
      ADD_FAILURE() << "needs a machine whose wlan0 has no address";
      continue;
    }
    ::unlink(root.Path("/proc/cmdline").c_str());
    if (row.cmdline != nullptr) root.WriteFile("/proc/cmdline", row.cmdline);
    // Both singletons outlive a row. Without this a row would inherit the state of the one before,
    // such as a clock at 250000 ms when its own first step is at 33.
    SysState::removeInstance();
    BaseStationTimer::removeInstance();

    // Held here as well as by the context, because the fake microphone is fetched through it
    // below.
    auto factory = std::make_shared<LightsFactory>();
    AnimContext context(nullptr, factory);
    BackpackLightComponent* lights = context.GetBackpackLightComponent();
    ASSERT_NE(lights, nullptr);
    if (row.ipAddress != nullptr) {
      // Copied into the lambda, which is called long after this block has ended. The source is set
      // before Init and the first Update, so no check in this row asks the real interface.
      const std::string address = row.ipAddress;
      lights->SetIpAddressSource([address] { return address; });
    }
    lights->Init();
    Rig rig{lights, factory->mic};
    for (const Step& step : row.steps) {
      SCOPED_TRACE("at " + std::to_string(step.at_ms) + " ms");
      if (step.before) step.before(rig);
      // Milliseconds to nanoseconds. The widening matters: 5000 ms is 5000000000 ns, more than 32
      // bits hold.
      BaseStationTimer::getInstance()->UpdateTime(uint64_t{step.at_ms} * 1000000u);
      lights->Update();
      // Reads until 50 ms pass without a datagram. A step that expects nothing therefore also
      // catches unwanted lights, and nothing is left over for the next step.
      std::vector<std::string> sent;
      Bytes bytes;
      while (robot.Socket().Receive(bytes, std::chrono::milliseconds(50))) sent.push_back(DescribeLights(bytes));
      EXPECT_EQ(sent, step.sent);
    }
  }
  // Leaves no clock or system state of the last row to later tests in this process.
  SysState::removeInstance();
  BaseStationTimer::removeInstance();
}

TEST(BackpackLightComponent, EveryCriticalTriggerHasABundledAnimation) {
  BundledLightsLoader loader;
  BackpackLightAnimationContainer container(loader.GetBackpackLightAnimations());
  for (const BackpackAnimationTrigger trigger :
       {BackpackAnimationTrigger::Off, BackpackAnimationTrigger::Streaming, BackpackAnimationTrigger::LowBattery,
        BackpackAnimationTrigger::Offline, BackpackAnimationTrigger::Muted, BackpackAnimationTrigger::AlexaNotification,
        BackpackAnimationTrigger::Charging}) {
    SCOPED_TRACE(EnumToString(trigger));
    // Checks two links at once, from trigger to name in the map and from name to a readable file;
    // a break in either gives null.
    EXPECT_NE(container.GetAnimation(loader.GetBackpackTriggerMap().GetValue(trigger)), nullptr);
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
