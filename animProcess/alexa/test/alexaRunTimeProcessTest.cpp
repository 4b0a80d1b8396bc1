// What the signed-in voice assistant does with what the service pushes: the
// real qnr-anim between a fake robot body and a fake engine, its voice client
// signed in at a real fakeVoiceService on loopback, directives pushed down
// through the service's control route.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "fakeServiceProcess.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kAuthTag = 236;
constexpr uint8_t kUXTag = 237;
constexpr uint8_t kUsageTag = 157;
constexpr uint8_t kEngineLoadedTag = 173;
constexpr uint8_t kButtonTag = 128;  // the engine's fake trigger, as the back button gives it

constexpr uint8_t kAuthorized = 4;
constexpr uint8_t kUninitialized = 1;
constexpr uint8_t kSpeaking = 2;
constexpr uint8_t kIdle = 4;

std::string Iso8601UtcIn(int seconds) {
  const time_t at = time(nullptr) + seconds;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class AlexaRunTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.port() > 0);
    fifo = std::make_unique<FaultCodeReader>(root.Path("/run/fault_code"));
    root.WriteFile("/etc/os-version", "1.2.3.4\n");
    const std::string resources =
        ResourcesWithVoiceService(DREL_RESOURCE_TREE, root.Root() + "/run", service.endpoint());
    ASSERT_FALSE(resources.empty());
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    IgnoreOwnStartMessages(robot->Socket());
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"),
                                          root.Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({243, 233});
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources);
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << anim->Output();
    ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
    ASSERT_NO_FATAL_FAILURE(SignIn());
  }

  void TearDown() override {
    if (anim) {
      EXPECT_EQ(anim->Terminate(), 0);
    }
    if (HasFailure() && anim) std::cerr << anim->Output();
  }

  std::string Folder() const { return root.Root() + "/data/persistent/alexa/"; }

  // The first assistant report that `match` accepts, with the ones before it.
  std::vector<Bytes> ReportsUntil(const std::function<bool(const Bytes&)>& match,
                                  milliseconds deadline = milliseconds(30000)) {
    std::vector<Bytes> reports;
    const auto end = Clock::now() + deadline;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (bytes.size() < 2 || (bytes[0] != kAuthTag && bytes[0] != kUXTag)) continue;
      reports.push_back(bytes);
      if (match(bytes)) break;
    }
    return reports;
  }
  bool ReachesUX(uint8_t state) {
    const auto reports = ReportsUntil([state](const Bytes& b) { return b[0] == kUXTag && b[1] == state; });
    return !reports.empty() && reports.back() == (Bytes{kUXTag, state});
  }
  bool ReachesAuth(uint8_t state) {
    const auto reports = ReportsUntil([state](const Bytes& b) { return b[0] == kAuthTag && b[1] == state; });
    return !reports.empty() && reports.back()[1] == state;
  }

  void SignIn() {
    ASSERT_TRUE(ReachesAuth(kUninitialized));
    ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 1}));
    std::string code;
    ASSERT_TRUE(PollUntil([&] {
      const Json::Value codes = service.getJson("/control/codes");
      if (codes.isArray() && !codes.empty()) code = codes[0]["code"].asString();
      return !code.empty();
    }));
    Json::Value link;
    link["code"] = code;
    ASSERT_EQ(service.post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
    ASSERT_TRUE(ReachesAuth(kAuthorized));
  }

  void Push(const std::string& ns, const std::string& name, const Json::Value& payload) {
    Json::Value directive;
    directive["namespace"] = ns;
    directive["name"] = name;
    directive["payload"] = payload;
    ASSERT_EQ(service.post("/control/directive", alexaClientSDK::compactJson(directive)).code, 200);
  }

  // The names of the events the service received from the device.
  std::vector<std::string> ServiceEvents() {
    std::vector<std::string> names;
    const Json::Value events = service.getJson("/control/events");
    for (const auto& event : events) names.push_back(event["namespace"].asString() + "." + event["name"].asString());
    return names;
  }
  bool ServiceReceived(const std::string& name) {
    return PollUntil([&] {
      for (const auto& received : ServiceEvents()) {
        if (received == name) return true;
      }
      return false;
    });
  }

  Drel::Testing::ScopedSysRoot root;
  alexaClientSDK::FakeServiceProcess service{{}};
  std::unique_ptr<FaultCodeReader> fifo;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
};

TEST_F(AlexaRunTime, ARingingAlertSpeaksUntilTheButtonStopsIt) {
  Json::Value alert;
  alert["token"] = "timer-1";
  alert["type"] = "TIMER";
  alert["at"] = Iso8601UtcIn(3);
  ASSERT_NO_FATAL_FAILURE(Push("Alerts", "SetAlert", alert));
  ASSERT_TRUE(ServiceReceived("Alerts.SetAlertSucceeded")) << ::testing::PrintToString(ServiceEvents());
  ASSERT_TRUE(ReachesUX(kSpeaking));
  ASSERT_TRUE(ServiceReceived("Alerts.AlertStarted")) << ::testing::PrintToString(ServiceEvents());

  ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonTag}));
  EXPECT_TRUE(ReachesUX(kIdle));
  EXPECT_TRUE(ServiceReceived("Alerts.AlertStopped")) << ::testing::PrintToString(ServiceEvents());
}

// The backpack lights' notification pattern is the only one that is on and
// off for 800 ms on all three lights.
bool IsNotificationLights(const Bytes& bytes) {
  constexpr size_t kLightSize = 20, kOnPeriodAt = 8;
  if (bytes.size() != 1 + 3 * kLightSize + 1 || bytes[0] != 30) return false;
  for (size_t light = 0; light < 3; ++light) {
    const size_t at = 1 + light * kLightSize + kOnPeriodAt;
    const unsigned onPeriod = bytes[at] | (bytes[at + 1] << 8), offPeriod = bytes[at + 2] | (bytes[at + 3] << 8);
    if (onPeriod != 800 || offPeriod != 800) return false;
  }
  return true;
}

TEST_F(AlexaRunTime, APushedVolumeIsKeptAndAPushedIndicatorLightsTheBackpack) {
  Json::Value volume;
  volume["volume"] = 30;
  ASSERT_NO_FATAL_FAILURE(Push("Speaker", "SetVolume", volume));
  const std::string settings = Folder() + "speaker_TTS_settings.json";
  Json::Value written;
  EXPECT_TRUE(PollUntil([&] {
    const std::string text = Drel::Util::FileUtils::ReadFile(settings);
    return alexaClientSDK::parseJson(text, &written) && written.isObject() && written["volume"].asInt() == 30;
  })) << Drel::Util::FileUtils::ReadFile(settings);

  Json::Value indicator;
  indicator["audio"] = false;
  indicator["visual"] = true;
  robot->Socket().IgnoreTags({});
  ASSERT_NO_FATAL_FAILURE(Push("Notifications", "SetIndicator", indicator));
  bool lit = false;
  const auto end = Clock::now() + std::chrono::seconds(20);
  Bytes bytes;
  while (!lit && Clock::now() < end) {
    if (!robot->Socket().Receive(bytes, milliseconds(500))) continue;
    lit = IsNotificationLights(bytes);
  }
  EXPECT_TRUE(lit);
}

}  // namespace
