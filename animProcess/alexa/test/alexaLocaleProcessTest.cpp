// The voice assistant in the British and Australian locales, as the engine
// sets them on the real qnr-anim: the assistant takes the locale (its
// setting reaches the stand-in service) and both wake-word recognizers find
// model files for it in the bundled trigger configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animProcess/alexa/testing/alexaProcessFixture.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kSetLocaleTag = 84;

Bytes SetLocale(const std::string& locale) {
  Bytes bytes{kSetLocaleTag, static_cast<uint8_t>(locale.size())};
  bytes.insert(bytes.end(), locale.begin(), locale.end());
  return bytes;
}

class AlexaLocale : public AlexaProcessFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  // The locale settings the service has had from the device.
  std::vector<std::string> LocaleSettings() {
    std::vector<std::string> locales;
    for (const auto& event : service.getJson("/control/events")) {
      if (event["namespace"] != "Settings" || event["name"] != "SettingsUpdated") continue;
      for (const auto& setting : event["payload"]["settings"]) {
        if (setting["key"] == "locale") locales.push_back(setting["value"].asString());
      }
    }
    return locales;
  }
};

TEST_P(AlexaLocale, TheAssistantAndBothWakeWordsServeTheLocale) {
  const std::string locale = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSignedIn());
  ASSERT_TRUE(engine->Socket().Send(SetLocale(locale)));
  EXPECT_TRUE(PollUntil([&] {
    const auto locales = LocaleSettings();
    return !locales.empty() && locales.back() == locale;
  })) << ::testing::PrintToString(LocaleSettings());
  ASSERT_NO_FATAL_FAILURE(Stop());
  const std::string output = anim->Output();
  EXPECT_NE(output.find("Set locale to " + locale), std::string::npos);
  EXPECT_EQ(output.find("NoPathsFoundForLocale"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(BritishAndAustralian, AlexaLocale, ::testing::Values("en-GB", "en-AU"));

}  // namespace
