// What the signed-in voice assistant does with what the service pushes:
// directives pushed down through the service's control route to the real
// qnr-anim, their effects read where the engine, the body and the service
// meet them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "animProcess/alexa/testing/alexaProcessFixture.h"
#include "drel/util/fileUtils/fileUtils.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kButtonTag = 128;  // the engine's fake trigger, as the back button gives it
constexpr uint8_t kBackpackLightsTag = 30;

std::string Iso8601UtcIn(int seconds) {
  const time_t at = time(nullptr) + seconds;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The backpack lights' notification pattern is the only one that is on and
// off for 800 ms on all three lights.
bool IsNotificationLights(const Bytes& bytes) {
  constexpr size_t kLightSize = 20, kOnPeriodAt = 8;
  if (bytes.size() != 1 + 3 * kLightSize + 1 || bytes[0] != kBackpackLightsTag) return false;
  for (size_t light = 0; light < 3; ++light) {
    const size_t at = 1 + light * kLightSize + kOnPeriodAt;
    const unsigned onPeriod = bytes[at] | (bytes[at + 1] << 8), offPeriod = bytes[at + 2] | (bytes[at + 3] << 8);
    if (onPeriod != 800 || offPeriod != 800) return false;
  }
  return true;
}

class AlexaRunTime : public AlexaProcessFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AlexaProcessFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
  }
};

TEST_F(AlexaRunTime, ARingingAlertSpeaksUntilTheButtonStopsIt) {
  Json::Value alert;
  alert["token"] = "timer-1";
  alert["type"] = "TIMER";
  alert["at"] = Iso8601UtcIn(3);
  ASSERT_NO_FATAL_FAILURE(PushDirective("Alerts", "SetAlert", alert));
  ASSERT_TRUE(ServiceReceives("Alerts.SetAlertSucceeded")) << ::testing::PrintToString(ServiceEvents());
  ASSERT_TRUE(Reaches(kAlexaUXTag, kUXSpeaking));
  ASSERT_TRUE(ServiceReceives("Alerts.AlertStarted")) << ::testing::PrintToString(ServiceEvents());

  ASSERT_TRUE(engine->Socket().Send(Bytes{kButtonTag}));
  EXPECT_TRUE(Reaches(kAlexaUXTag, kUXIdle));
  EXPECT_TRUE(ServiceReceives("Alerts.AlertStopped")) << ::testing::PrintToString(ServiceEvents());
}

TEST_F(AlexaRunTime, APushedVolumeIsKeptAndAPushedIndicatorLightsTheBackpack) {
  Json::Value volume;
  volume["volume"] = 30;
  ASSERT_NO_FATAL_FAILURE(PushDirective("Speaker", "SetVolume", volume));
  const std::string settings = PersistentFolder() + "speaker_TTS_settings.json";
  Json::Value written;
  EXPECT_TRUE(PollUntil([&] {
    const std::string text = Drel::Util::FileUtils::ReadFile(settings);
    return alexaClientSDK::parseJson(text, &written) && written.isObject() && written["volume"].asInt() == 30;
  })) << Drel::Util::FileUtils::ReadFile(settings);

  Json::Value indicator;
  indicator["audio"] = false;
  indicator["visual"] = true;
  robot->Socket().IgnoreTags({});
  ASSERT_NO_FATAL_FAILURE(PushDirective("Notifications", "SetIndicator", indicator));
  bool lit = false;
  const auto end = Clock::now() + std::chrono::seconds(20);
  Bytes bytes;
  while (!lit && Clock::now() < end) {
    if (robot->Socket().Receive(bytes, milliseconds(500))) lit = IsNotificationLights(bytes);
  }
  EXPECT_TRUE(lit);
}

}  // namespace
