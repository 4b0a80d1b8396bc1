/*
 * Builds small JSON configurations from text pieces, loads them with MicTriggerConfig::Init and
 * checks which model directory, net file and search file a locale resolves to. Model texts nest in
 * Locale texts, which Config wraps in the list under "key", the name passed to Init. The tests
 * cover lookups with defaults, malformed items that are logged and skipped while the rest loads,
 * whole configurations that add nothing, and a replay of kept fuzz inputs. Init must come before a
 * lookup, and a new Init discards what the previous one loaded.
 */
#include "animProcess/micData/micTriggerConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "animProcess/micData/fuzz/micTriggerConfigFuzzInput.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/fuzzReplay.h"
#include "drel/testing/jsonText.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

using ModelType = MicTriggerConfig::ModelType;
using Paths = MicTriggerConfig::TriggerDataPaths;

using Testing::ParseJsonText;

// One locale item holding the given models; search files 0 and 1 unless a
// model brings its own list.
std::string Locale(const std::string& locale, const std::string& defaultType, const std::string& models) {
  return R"({"locale": ")" + locale + R"(", "defaultModelType": ")" + defaultType + R"(", "modelList": [)" + models +
         "]}";
}

// Directory and net names are derived from the type, so an expected path shows which model was
// picked: "size_1mb" gives "dir_size_1mb" and "net_size_1mb". The default index and the search
// list are spliced in as raw JSON, not quoted, which lets a case pass "0.5", "10000000000" or
// "[]".
std::string Model(const std::string& type, const std::string& defaultIndex = "0",
                  const std::string& searchFiles = R"([{"searchFileIndex": 0, "searchFileName": "s0"},
                                                       {"searchFileIndex": 1, "searchFileName": "s1"}])") {
  return R"({"modelType": ")" + type + R"(", "dataDirectory": "dir_)" + type + R"(", "netFileName": "net_)" + type +
         R"(", "defaultSearchFileIndex": )" + defaultIndex + R"(, "searchFileList": )" + searchFiles + "}";
}

// Takes the locale items as comma-separated text, so a test can list several, or put a bad one
// beside a good one.
Json::Value Config(const std::string& locales) { return ParseJsonText(R"({"key": [)" + locales + "]}"); }

TEST(MicTriggerConfigTest, LookupsPickTheDefaultsAndFindNothingElseSilently) {
  MicTriggerConfig config;
  // The locale's default is the second model, and that model's default search index is 1 while the
  // other's is 0. A lookup that just took the first model or the first search file would therefore
  // give wrong paths.
  ASSERT_TRUE(config.Init("key", Config(Locale("en-US", "size_500kb", Model("size_1mb") + "," + Model("size_500kb", "1")))));
  const Util::Locale us("en", "US");
  struct Case {
    Util::Locale locale;
    ModelType type;
    int32_t index;
    Paths expected;
  };
  // ModelType::INVALID asks for the locale's default type and index -1 for the model's own default
  // index. A concrete request that has no match gives empty paths rather than the default: index 7
  // is not in the list, size_250kb is not configured, and en-GB does not fall back to en-US.
  const Case cases[] = {
      {us, ModelType::INVALID, -1, {"dir_size_500kb", "net_size_500kb", "s1"}},
      {us, ModelType::Size_1mb, -1, {"dir_size_1mb", "net_size_1mb", "s0"}},
      {us, ModelType::Size_1mb, 1, {"dir_size_1mb", "net_size_1mb", "s1"}},
      {us, ModelType::Size_1mb, 7, {}},
      {us, ModelType::Size_250kb, -1, {}},
      {Util::Locale("en", "GB"), ModelType::INVALID, -1, {}},
  };
  for (const Case& c : cases) {
    const Paths paths = config.GetTriggerModelDataPaths(c.locale, c.type, c.index);
    EXPECT_EQ(paths, c.expected) << c.locale.ToString() << " " << static_cast<int>(c.type) << " " << c.index;
  }
  // The base folder is given once without and once with a trailing slash; the joined path must
  // hold exactly one slash either way.
  EXPECT_EQ(MicTriggerConfig::GetNetFilePath("/base", cases[0].expected), "/base/dir_size_500kb/net_size_500kb");
  EXPECT_EQ(MicTriggerConfig::GetSearchFilePath("/base/", cases[0].expected), "/base/dir_size_500kb/s1");
}

TEST(MicTriggerConfigTest, MalformedItemsAreLoggedAndSkipped) {
  // One broken configuration with the log event it must raise. The usLoads flag serves twice: as
  // Init's expected result and as whether the en-US default paths are valid afterwards.
  struct Case {
    const char* what;
    std::string locales;
    const char* event;
    const char* text;          // part of the logged text
    bool usLoads;              // en-US still yields its default paths
  };
  const std::string good = Model("size_500kb");
  // A bad item costs only itself: the unknown type, the repeated type, the repeated locale and the
  // 1e18 search index leave a usable default behind. Where the only model is the bad one, nothing
  // loads. "en_US" parses to the same locale as "en-US" and so counts as its duplicate.
  // 10000000000 is above the 32-bit maximum of 2147483647 and 0.5 is no integer, so both are
  // reported as a missing default index.
  const Case cases[] = {
      {"an unknown model type", Locale("en-US", "size_500kb", Model("size_2mb") + "," + good),
       "MicTriggerConfig.InitModelData.ModelType", "Model type 3(INVALID)not valid or already used", true},
      {"a duplicate model type", Locale("en-US", "size_500kb", good + "," + good),
       "MicTriggerConfig.InitModelData.ModelType", "Model type 1(size_500kb)not valid or already used", true},
      {"a duplicate locale", Locale("en-US", "size_500kb", good) + "," + Locale("en_US", "size_1mb", good),
       "MicTriggerConfig.LocaleTypeUnique", "Data for locale en-US already added. Ignoring.", true},
      {"a locale that does not parse", Locale("english", "size_500kb", good) + "," + Locale("en-US", "size_500kb", good),
       "MicTriggerConfig.LocaleJsonData", "Locale data item does not contain locale type.", true},
      {"an index too large for an int",
       Locale("en-US", "size_500kb", Model("size_500kb", "10000000000")),
       "MicTriggerConfig.InitModelData.DefaultSearchFileIndex", "does not contain DefaultSearchFileIndex", false},
      {"a search index of 1e18",
       Locale("en-US", "size_500kb",
              Model("size_500kb", "0", R"([{"searchFileIndex": 1e18, "searchFileName": "big"},
                                           {"searchFileIndex": 0, "searchFileName": "s0"}])")),
       "MicTriggerConfig.InitModelData.SearchFileIndex", "Search file data item does not contain index.", true},
      {"a fractional index", Locale("en-US", "size_500kb", Model("size_500kb", "0.5")),
       "MicTriggerConfig.InitModelData.DefaultSearchFileIndex", "does not contain DefaultSearchFileIndex", false},
      {"a used search index",
       Locale("en-US", "size_500kb",
              Model("size_500kb", "0", R"([{"searchFileIndex": 0, "searchFileName": "s0"},
                                           {"searchFileIndex": 0, "searchFileName": "again"}])")),
       "MicTriggerConfig.InitModelData.SearchFileIndex", "SearchFileIndex 0 already used", true},
      {"no search files", Locale("en-US", "size_500kb", Model("size_500kb", "0", "[]")),
       "MicTriggerConfig.InitModelData.SearchFiles", "Model data item does not contain SearchFiles.", false},
      {"a model list of nothing usable", Locale("en-US", "size_500kb", "3"), "MicTriggerConfig.InitModelData.JsonData",
       "Model data is not an object.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must exist before Init runs, since the events are logged during loading. Being made anew for
    // each case, it holds no text from the case before.
    Testing::CaptureLogger logs;
    MicTriggerConfig config;
    EXPECT_EQ(config.Init("key", Config(c.locales)), c.usLoads);
    EXPECT_NE(logs.TextOf(c.event).find(c.text), std::string::npos) << logs.TextOf(c.event);
    // Leaving out type and index asks for the defaults, so the paths are valid only if the default
    // model and its default search file both loaded.
    const Paths paths = config.GetTriggerModelDataPaths(Util::Locale("en", "US"));
    EXPECT_EQ(paths.IsValid(), c.usLoads);
  }
}

TEST(MicTriggerConfigTest, ADefaultSearchIndexOutsideTheListGivesEmptyPathsForTheDefault) {
  MicTriggerConfig config;
  // Default index 5 is not among search files 0 and 1, yet Init still succeeds: the index is
  // resolved at lookup. Only the default lookup comes out empty, and asking for index 1 outright
  // works.
  ASSERT_TRUE(config.Init("key", Config(Locale("en-US", "size_500kb", Model("size_500kb", "5")))));
  EXPECT_FALSE(config.GetTriggerModelDataPaths(Util::Locale("en", "US")).IsValid());
  EXPECT_TRUE(config.GetTriggerModelDataPaths(Util::Locale("en", "US"), ModelType::INVALID, 1).IsValid());
}

TEST(MicTriggerConfigTest, AConfigurationThatIsNotAnObjectOrLacksTheMemberAddsNothing) {
  // The texts cover a root that is an array or null, an object without "key", and a "key" whose
  // value is an object instead of a list.
  for (const char* text : {"[]", "{}", R"({"key": {}})", R"({"other": []})", "null"}) {
    MicTriggerConfig config;
    EXPECT_FALSE(config.Init("key", ParseJsonText(text))) << text;
    EXPECT_FALSE(config.GetTriggerModelDataPaths(Util::Locale("en", "US")).IsValid()) << text;
  }
  // Init starts afresh.
  MicTriggerConfig config;
  // The same object is loaded twice on purpose. The failed second Init must also drop the en-US
  // data of the first, or the last lookup would still find valid paths.
  ASSERT_TRUE(config.Init("key", Config(Locale("en-US", "size_500kb", Model("size_500kb")))));
  EXPECT_FALSE(config.Init("key", ParseJsonText("{}")));
  EXPECT_FALSE(config.GetTriggerModelDataPaths(Util::Locale("en", "US")).IsValid());
}

TEST(MicTriggerConfigTest, TheFuzzersKeptInputsReadWithoutHarm) {
  // Only runs the fuzz entry point over the stored inputs; no result is compared here.
  Testing::ReplayKeptFuzzInputs(DREL_TRIGGER_CONFIG_FUZZ_REGRESSIONS, FuzzMicTriggerConfig);
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
