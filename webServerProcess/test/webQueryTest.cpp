#include <gtest/gtest.h>

#include "webServerProcess/src/webQuery.h"

namespace Drel {
namespace Zorvel {
namespace WebService {
namespace {

TEST(WebQuery, KeyParamKeepsEverythingAfterKey) {
  EXPECT_EQ(ParseKeyParam("key=kFoo&bar"), "kFoo&bar");
  EXPECT_EQ(ParseKeyParam("key="), "");
  EXPECT_EQ(ParseKeyParam("name=kFoo"), "");
  EXPECT_EQ(ParseKeyParam(""), "");
}

TEST(WebQuery, ConsoleVarAssignmentTable) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"key=a&value=1", {{"a", "1"}}},
      {"key=a&value=1&key=b&value=2", {{"a", "1"}, {"b", "2"}}},
      {"key=kName", {{"key=kName", ""}}},
      // A pair cut short after its "&" gives an empty value, not an exception.
      {"key=x&", {{"x", ""}}},
      {"key=x&val", {{"x", ""}}},
      {"key=&value=", {{"", ""}}},
      {"key=a&value=1&junk", {{"a", "1"}}},
      {"nokey=a", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, std::string>> got;
    for (const ConsoleVarAssignment& a : ParseConsoleVarAssignments(c.text)) got.emplace_back(a.name, a.value);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(WebQuery, ConsoleFuncCallTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {"func=play&args=anim+1", true, "play", "anim 1"},
      {"func=play", true, "play", ""},
      {"func=x&", true, "x", ""},
      {"func=x&ar", true, "x", ""},
      {"func=f&args=a+b\\+c", true, "f", "a b+c"},
      {"func=f&args=say+\\\"hi\\\"", true, "f", "say \"hi\""},
      {"func=f&args=\\", true, "f", "\\"},
      {"fun=play", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConsoleFuncCall call;
    EXPECT_EQ(ParseConsoleFuncCall(c.text, call), c.ok);
    if (c.ok) {
      EXPECT_EQ(call.name, c.name);
      EXPECT_EQ(call.arguments, c.arguments);
    }
  }
}

TEST(WebQuery, PerfStatsFlagsReadTwelveCharacters) {
  auto flags = ParsePerfStatsFlags("1");
  EXPECT_TRUE(flags[0]);
  for (size_t i = 1; i < kNumPerfStatsItems; ++i) EXPECT_FALSE(flags[i]);
  flags = ParsePerfStatsFlags("0000000100001111");
  for (size_t i = 0; i < kNumPerfStatsItems; ++i) EXPECT_EQ(flags[i], i == 7) << i;
  flags = ParsePerfStatsFlags("x1y");
  EXPECT_FALSE(flags[0]);
  EXPECT_TRUE(flags[1]);
}

TEST(WebQuery, SystemCtlAndItsAllowList) {
  SystemCtlCommand command;
  ASSERT_TRUE(ParseSystemCtl("proc=qnr-anim.service&restart", command));
  EXPECT_EQ(command.unit, "qnr-anim.service");
  EXPECT_EQ(command.action, "restart");
  EXPECT_FALSE(ParseSystemCtl("proc=qnr-anim", command));
  EXPECT_FALSE(ParseSystemCtl("unit=a&stop", command));

  for (const char* action : {"start", "stop", "restart", "status"}) EXPECT_TRUE(IsAllowedSystemCtlAction(action));
  for (const char* action : {"", "enable", "mask", "restart "}) EXPECT_FALSE(IsAllowedSystemCtlAction(action));
  for (const char* name : {"qnr-anim", "getty@tty1.service", "a_b.c"}) EXPECT_TRUE(IsSafeUnitOrProcessName(name));
  for (const char* name : {"", "--now", "a b", "../x", "a;rm", "a/b", "$(id)"}) {
    EXPECT_FALSE(IsSafeUnitOrProcessName(name)) << name;
  }
}

TEST(WebQuery, AmpersandListsKeepInnerEmptyPieces) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitAmpersandList(""), List{});
  EXPECT_EQ(SplitAmpersandList("a&b"), (List{"a", "b"}));
  EXPECT_EQ(SplitAmpersandList("a&&b&"), (List{"a", "", "b"}));
  List names;
  EXPECT_FALSE(ParseProcessNames("a&b", names));
  ASSERT_TRUE(ParseProcessNames("proc=qnr-anim&qnr-engine&", names));
  EXPECT_EQ(names, (List{"qnr-anim", "qnr-engine"}));
}

TEST(WebQuery, EscapeHtmlEscapesMarkup) {
  EXPECT_EQ(EscapeHtml("<script>\"x\"&'y'</script>"),
            "&lt;script&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;/script&gt;");
}

}  // namespace
}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
