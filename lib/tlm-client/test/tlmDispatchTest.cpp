// The library's process-wide state is what is tested, so each case runs in
// a fresh child process with its standard output and error captured.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tlm/tlmApi.h"
#include "tlmChild.h"

namespace {

using namespace TlmTest;

// Records what reaches the local output: an appender cannot be installed from
// outside, so the lines on standard output are the observation.
const std::regex kLine(R"((\d+) \(t:(\d+)\) \[(\d\d):(\d\d):(\d\d):(\d\d\d)\] (\w*) - (.*) = (.*) \n)");

TEST(TlmDispatch, TheLocalLineHasTheNumberThreadTimeLevelNameAndValue) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    ConfigureAllLocal(folder);
    // The typed null ends the variadic list of keys and values; this event carries no pairs.
    _TLM_Log(2, "app.launch", "5", __FILE__, __func__, __LINE__, static_cast<const char*>(nullptr));
    // Threads 2 and 3 log once each, one after the other.
    for (int i = 0; i < 2; ++i) {
      // The trailing white space must be cut: left in, its line feed would split each of the two
      // events over two lines, giving 5 lines instead of 3.
      std::thread([] { _TLM_Log(4, "app.crash", "value \t\n", nullptr, nullptr, 0, static_cast<const char*>(nullptr)); })
          .join();
    }
  });
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  std::istringstream lines(child.out);
  std::string line;
  std::vector<std::smatch> matches;
  std::vector<std::string> kept;
  while (std::getline(lines, line)) kept.push_back(line + "\n");
  // getline takes the line feed off; it is put back because kLine ends in one.
  ASSERT_EQ(kept.size(), 3u) << child.out;
  const char* const expected[][5] = {{"1", "01", "event", "app.launch", "5"},
                                     {"2", "02", "error", "app.crash", "value"},
                                     {"3", "03", "error", "app.crash", "value"}};
  for (size_t i = 0; i < kept.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(kept[i], match, kLine)) << kept[i];
    EXPECT_EQ(match[1], expected[i][0]);
    EXPECT_EQ(match[2], expected[i][1]);
    EXPECT_EQ(match[7], expected[i][2]);
    EXPECT_EQ(match[8], expected[i][3]);
    EXPECT_EQ(match[9], expected[i][4]);
  }
}

TEST(TlmDispatch, EventsBelowTheLevelsAreDroppedAndBeforeConfigurationNothingIsWritten) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    _TLM_Log(4, "early", "x", nullptr, nullptr, 0, static_cast<const char*>(nullptr));  // not configured
    // An override reaches names below it at the dots, not its parent: chatty.sub.deeper passes at
    // level 0, while chatty stays at warn (3). The number 7 is no level name, so bad falls back to
    // 3 as well.
    Configure(R"({ "tlmConfig": { "localMinLogLevel": "warn",
        "localMinLogLevelOverrides": { "chatty.sub": "debug", "bad": 7 } } })", folder);
    _TLM_Log(2, "quiet", "dropped", nullptr, nullptr, 0, static_cast<const char*>(nullptr));
    _TLM_Log(3, "quiet", "kept", nullptr, nullptr, 0, static_cast<const char*>(nullptr));
    _TLM_Log(0, "chatty.sub.deeper", "kept", nullptr, nullptr, 0, static_cast<const char*>(nullptr));
    _TLM_Log(2, "chatty", "dropped", nullptr, nullptr, 0, static_cast<const char*>(nullptr));
    EXPECT_EQ(_TLM_GetLevel("chatty.sub.x"), 0);
    EXPECT_EQ(_TLM_GetLevel("chatty"), 3);
    EXPECT_EQ(_TLM_GetLevel("bad"), 3);  // the malformed override was skipped
    _TLM_ClearSetLevels();
    // Even an error is expected to vanish here, so the clearing takes the configured warn minimum
    // away along with the overrides, instead of falling back to it.
    _TLM_Log(4, "anything", "dropped", nullptr, nullptr, 0, static_cast<const char*>(nullptr));
  });
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  // One search covers the three events logged with this value: two below warn and the error after
  // the clearing.
  EXPECT_EQ(child.out.find("dropped"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("early"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("quiet = kept"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("chatty.sub.deeper = kept"), std::string::npos) << child.out;
  EXPECT_NE(child.err.find("'bad'"), std::string::npos) << child.out << child.err;
}

TEST(TlmDispatch, IsEventEnabledConfiguresAndTestsTheThreeMinimums) {
  const ChildOutput child = RunInChild([](const std::string&) {
    // One minimum that lets the level through is enough: the remote one starts at 2 in TlmState
    // and would refuse level 1.
    EXPECT_TRUE(_TLM_IsEventEnabledForLevel("any.name", 1));  // the game minimum is 1
    EXPECT_FALSE(_TLM_IsEventEnabledForLevel("x", 0));
    _TLM_SetLevel("x", 0);
    EXPECT_TRUE(_TLM_IsEventEnabledForLevel("x.y", 0));
    EXPECT_FALSE(_TLM_IsEventEnabledForLevel("z", 0));
  });
  EXPECT_EQ(child.status, 0) << child.out << child.err;
}

TEST(TlmDispatch, BlankNamesAreReportedAndLoggedAsNoname) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    ConfigureAllLocal(folder);
    _TLM_Log(2, "", "v", "f.cpp", "fn", 12, static_cast<const char*>(nullptr));
    _TLM_Log(2, nullptr, nullptr, nullptr, nullptr, 0, static_cast<const char*>(nullptr));
  });
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  EXPECT_EQ(child.err,
            "TLM ERROR: EVENT WITH A NULL OR BLANK NAME PASSED (value=v file=f.cpp funct=fn line=12)\n"
            "TLM ERROR: EVENT WITH A NULL OR BLANK NAME PASSED (value= file= funct= line=0)\n");
  EXPECT_NE(child.out.find("event - noname = v \n"), std::string::npos) << child.out;
  // Two spaces: the one after the equals sign and the one that closes the line, with the empty
  // value between.
  EXPECT_NE(child.out.find("event - noname =  \n"), std::string::npos) << child.out;
}

TEST(TlmDispatch, LogfCutsTheValueAt2047Characters) {
  const ChildOutput child = RunInChild([](const std::string& folder) {
    ConfigureAllLocal(folder);
    const std::string longText(3000, 'q');
    _TLM_Logf(2, "long", "%s", nullptr, nullptr, 0, longText.c_str());
  });
  ASSERT_EQ(child.status, 0) << child.out << child.err;
  // The closing space and line feed right after the 2047th character show the cut; the search for
  // 2048 shows that no longer run is written elsewhere.
  EXPECT_NE(child.out.find("long = " + std::string(2047, 'q') + " \n"), std::string::npos);
  EXPECT_EQ(child.out.find(std::string(2048, 'q')), std::string::npos);
}

TEST(TlmDispatch, LevelNamesAndTheGlobalsAndDataText) {
  struct NameCase {
    const char* name;
    TLMLogLevel level;
  };
  // Names match in either case, and what is not a level name, the empty one and "warning"
  // included, counts as fatal (5).
  for (const NameCase& c : {NameCase{"debug", 0}, NameCase{"Info", 1}, NameCase{"EVENT", 2}, NameCase{"WARN", 3},
                            NameCase{"error", 4}, NameCase{"fatal", 5}, NameCase{"", 5}, NameCase{"warning", 5}}) {
    EXPECT_EQ(TLMLogLevelNameToEnum(c.name), c.level) << c.name;
  }
  // The old text shows that a number without a name, such as 7, empties the string and does not
  // leave it untouched.
  std::string name = "stale";
  getTLMLogLevelName(7, name);
  EXPECT_EQ(name, "");
  getTLMLogLevelName(3, name);
  EXPECT_EQ(name, "warn");

  // $app, $user and $level are left out, and the data's g = 2 wins over the global g = 1, leaving
  // one pair.
  const TLMStringMap globals = {{"$app", "1.0"}, {"$user", "me"}, {"g", "1"}};
  const TLMStringMap data = {{"g", "2"}, {"$level", "event"}};
  std::string text;
  getTLMGlobalsAndDataString(&globals, &data, text);
  EXPECT_EQ(text, "{ g = 2 }");
  const TLMStringMap excludedOnly = {{"$ts", "1"}, {"$unit", "u"}};
  // With nothing left to show, the text is empty, without braces, and replaces the previous
  // result. Either map may be null.
  getTLMGlobalsAndDataString(&excludedOnly, nullptr, text);
  EXPECT_EQ(text, "");
  const TLMStringMap two = {{"a", "1"}, {"b", "2"}};
  getTLMGlobalsAndDataString(nullptr, &two, text);
  EXPECT_EQ(text, "{ a = 1, b = 2 }");

  std::string time;
  getTLMTimeString(time);
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d\d:\d\d:\d\d:\d\d\d)"))) << time;
}

// The data a dispatch builds, seen through _TLM_LogInternal's own map.
TEST(TlmDispatch, DataMapsGetTheLevelAndATimeStampUnlessOneIsThere) {
  // The call writes into the map it is given, so the caller's own map shows what was added.
  TLMStringMap data = {{"k", "v"}};
  _TLM_LogInternal(2, "d", "v", nullptr, nullptr, 0, &data);
  EXPECT_EQ(data["$level"], "event");
  ASSERT_EQ(data.count("$ts"), 1u);
  // A count of seconds since 1970 would be about a thousand times too small; milliseconds pass.
  EXPECT_GT(std::stoull(data["$ts"]), 1600000000000ull);
  // A time stamp already there is kept, while a level is replaced by the one of the call: 4 gives
  // error.
  TLMStringMap stamped = {{"$ts", "42"}, {"$level", "wrong"}};
  _TLM_LogInternal(4, "d", "v", nullptr, nullptr, 0, &stamped);
  EXPECT_EQ(stamped["$ts"], "42");
  EXPECT_EQ(stamped["$level"], "error");

  bool called = false;
  // The flag is read below without waiting, so the callback must have run before the call returns;
  // that also keeps the captured references valid.
  TLMForceFlushWithCallback([&](bool ok, std::string text) {
    called = true;
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");
  });
  EXPECT_TRUE(called);
}

}  // namespace
