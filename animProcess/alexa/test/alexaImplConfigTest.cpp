// What the bring-up hands the voice client: the configuration text with its
// placeholders filled in and the firmware number made from the OS build.
#include <gtest/gtest.h>

#include <json/value.h>

#include <string>
#include <vector>

#include "animProcess/alexa/alexa.h"
#include "animProcess/alexa/alexaImpl.h"
#include "drel/testing/jsonText.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

// Checks three static helpers of AlexaImpl by value, each with a table of inputs and expected
// results, so no implementation is created. Two depend on their arguments alone, while the locale
// also follows two process-wide country switches. That shared state is why its test saves both
// switches first and restores them after the loop.
TEST(AlexaImplConfig, PlaceholdersTakeTheirValuesAsJsonStringsAndNothingElseChanges) {
  const std::string config =
      R"({"serial": "<SERIAL_NUMBER>", "db": "<ALEXA_STORAGE_PATH>auth.db", "locale": "<INITIAL_LOCALE>",)"
      R"( "again": "<SERIAL_NUMBER>"})";
  struct Case {
    const char* what;
    // The serial is read as hexadecimal and written in decimal: "000000ff" gives "255", an empty
    // one "0", and "FFFFFFFF" gives 4294967295, which needs all 32 bits unsigned.
    std::string serial, folder, locale;
    std::string wantSerial, wantDb;
  };
  const std::vector<Case> cases = {
      {"hexadecimal serial", "000000ff", "/data/alexa/", "en-US", "255", "/data/alexa/auth.db"},
      {"no serial", "", "/data/alexa/", "en-US", "0", "/data/alexa/auth.db"},
      {"largest serial", "FFFFFFFF", "/a/", "en-GB", "4294967295", "/a/auth.db"},
      {"a folder with a quote and a backslash", "1", "/data/a\"b\\c/", "en-AU", "1", "/data/a\"b\\c/auth.db"},
      {"a folder that tries to close the string", "1", "/x\", \"serial\": \"666", "en-US", "1",
       "/x\", \"serial\": \"666auth.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading the result back as JSON tests the escaping. Pasted in raw, the last folder would end
    // the "db" string early and add a second "serial" member; escaped, it stays one odd path and
    // the serial remains "1".
    const Json::Value filled =
        Drel::Testing::ParseJsonText(AlexaImpl::FillConfigPlaceholders(config, c.serial, c.folder, c.locale));
    EXPECT_EQ(filled.size(), 4u);
    EXPECT_EQ(filled["serial"].asString(), c.wantSerial);
    EXPECT_EQ(filled["again"].asString(), c.wantSerial);
    EXPECT_EQ(filled["db"].asString(), c.wantDb);
    EXPECT_EQ(filled["locale"].asString(), c.locale);
  }
  // "<SERIAL" lacks the rest of its placeholder, so the text must come back byte for byte, spacing
  // and final newline included.
  const std::string plain = "{ \"a\": \"<SERIAL\", \"b\": [1, 2] }\n";
  EXPECT_EQ(AlexaImpl::FillConfigPlaceholders(plain, "ff", "/f/", "en-US"), plain);
}

TEST(AlexaImplConfig, TheInitialLocaleIsTheCountrysEnglishWhileItsSwitchIsOnElseUsEnglish) {
  const bool uk = kAlexaEnabledInUK, au = kAlexaEnabledInAU;
  // Both switches are on unless the console turns them off.
  EXPECT_TRUE(uk);
  EXPECT_TRUE(au);
  struct Case {
    const char* country;
    bool ukOn, auOn;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"GB", true, true, "en-GB"}, {"AU", true, true, "en-AU"}, {"GB", false, true, "en-US"},
      {"AU", true, false, "en-US"}, {"US", false, false, "en-US"}, {"CA", true, true, "en-US"},
      {"DE", true, true, "en-US"},  {"", true, true, "en-US"},
  };
  for (const Case& c : cases) {
    kAlexaEnabledInUK = c.ukOn;
    kAlexaEnabledInAU = c.auOn;
    EXPECT_EQ(AlexaImpl::InitialLocale(c.country), c.want) << c.country << " " << c.ukOn << c.auOn;
  }
  // A failed EXPECT does not leave the test, so this restore still runs; an ASSERT inside the loop
  // would skip it.
  kAlexaEnabledInUK = uk;
  kAlexaEnabledInAU = au;
}

TEST(AlexaImplConfig, TheFirmwareNumberIsTheJoinedBuildCutToNineCharacters) {
  struct Case {
    int32_t build[4];
    // The four parts are joined without separators or padding: 1, 7, 0, 3050 gives 1703050. Nine
    // digits reach at most 999999999, which fits int32_t, so 2147483647 followed by zeros is cut
    // to 214748364.
    int32_t want;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, 1234},
      {{1, 7, 0, 3050}, 1703050},
      {{12, 345, 678, 9012}, 123456789},  // "12345678" "9012" cut after 9
      {{2147483647, 0, 0, 0}, 214748364},
      {{-1, -1, -1, -1}, -1},  // never read: refused by the client
      {{0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlexaImpl::FirmwareVersionFromBuild(c.build), c.want)
        << c.build[0] << "." << c.build[1] << "." << c.build[2] << "." << c.build[3];
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
