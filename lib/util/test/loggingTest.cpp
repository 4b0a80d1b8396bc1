/*
 * Follows log calls from the macros to the places that receive them: the installed provider,
 * played by CaptureLogger, the process-wide error flag, and the trace hook that mirrors macro
 * events. Flag and hook are global, so tests clear the flag before they look at it and remove the
 * hook when done. The last test feeds JSON settings to a channel filter and watches which messages
 * still reach the capture.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/util/logging/channelFilter.h"
#include "drel/util/logging/logging.h"

using namespace Drel;
using Drel::Util::LogLevel;
using Drel::Util::TraceDebugWanted;
using Drel::Util::TraceLogHook;

namespace {
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}
}  // namespace

TEST(Logging, MacrosCarryLevelChannelEventAndText) {
  Testing::CaptureLogger logs;
  Util::sClearErrG();
  LOG_WARNING("Comp.Method.Warn", "value %d", 7);
  // Checked between the warning and the error, so that only LOG_ERROR can account for the raised
  // flag further down.
  EXPECT_FALSE(Util::sGetErrG());
  LOG_INFO("Chan", "Comp.Method.Info", "%s", "hello");
  LOG_DEBUG("Chan", "Comp.Method.Debug", "not printed");
  LOG_ERROR("Comp.Method.Err", "bad %s", "thing");
  EXPECT_TRUE(Util::sGetErrG());

  const auto all = logs.Logs();
  ASSERT_EQ(all.size(), 3u);  // debug goes to the trace log only
  EXPECT_EQ(all[0].level, LogLevel::Warning);
  EXPECT_EQ(all[0].text, "value 7");
  EXPECT_EQ(all[1].channel, "Chan");
  EXPECT_EQ(all[1].text, "hello");
  EXPECT_EQ(all[2].eventName, "Comp.Method.Err");
  EXPECT_EQ(all[2].text, "bad thing");
}

TEST(Logging, PlainErrorFormDoesNotRaiseTheErrorFlag) {
  Testing::CaptureLogger logs;
  Util::sClearErrG();
  // Calling the function directly sends the message at error level but, unlike LOG_ERROR, leaves
  // the flag alone.
  Util::sErrorF("Transport.Fail", {}, "%s", "x");
  EXPECT_FALSE(Util::sGetErrG());
  EXPECT_EQ(logs.Count("Transport.Fail", LogLevel::Error), 1u);
}

TEST(Logging, TextIsCutTo1024Bytes) {
  Testing::CaptureLogger logs;
  const std::string longText(5000, 'x');
  LOG_WARNING("Long", "%s", longText.c_str());
  // The limit includes the terminator, so one character less than kMaxLogTextLength remains of the
  // 5000.
  EXPECT_EQ(logs.TextOf("Long").size(), Util::kMaxLogTextLength - 1);
}

TEST(Logging, VerifyLogsTheExpressionAndGoesOn) {
  Testing::CaptureLogger logs;
  const int answer = 41;
  // The macro yields the value of the condition and logs its source text, so the message shows
  // "answer", not 41.
  const bool ok = DREL_VERIFY_EXPR(answer == 42, "Test.Verify");
  EXPECT_FALSE(ok);
  EXPECT_EQ(logs.TextOf("Test.Verify"), "VERIFY(answer == 42)");
  EXPECT_TRUE(DREL_VERIFY_EXPR(answer == 41, "Test.Verify"));
  // Still one: the check that held has logged nothing.
  EXPECT_EQ(logs.Count("Test.Verify"), 1u);
}

TEST(Logging, TraceHookSeesEveryMacroEventWithItsLocation) {
  // Static, so that the hook's lambda can reach them without a capture. They are set again below
  // because statics keep their values if the test is repeated in one process.
  static int calls = 0;
  static LogLevel lastLevel;
  static std::string lastFile;
  calls = 0;
  Util::SetTraceLogHook([](LogLevel level, const char* file, int line, const char*, const char*, const char*) {
    ++calls;
    lastLevel = level;
    lastFile = file;
    EXPECT_GT(line, 0);
  });
  Testing::CaptureLogger logs;
  LOG_DEBUG("Chan", "Trace.Debug", "x");
  Util::sErrorF("Trace.Plain", {}, "not mirrored");
  // The hook is global and would otherwise go on receiving events from later tests.
  Util::SetTraceLogHook(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastLevel, LogLevel::Debug);
  EXPECT_NE(lastFile.find("loggingTest.cpp"), std::string::npos);
}

// A debug event nobody records costs a check: its arguments are not even
// evaluated without a mirror, nor while the mirror records no debug events.
TEST(Logging, DebugEventsAreMadeOnlyWhenTheMirrorRecordsThem) {
  static int mirrored = 0;
  static bool debugRecorded = false;
  const TraceLogHook hook = [](LogLevel, const char*, int, const char*, const char*, const char*) { ++mirrored; };
  const TraceDebugWanted recording = [] { return debugRecorded; };
  struct Case {
    const char* name;
    TraceLogHook hook;
    TraceDebugWanted wanted;
    bool recorded;
    bool made;
  };
  // A hook without a query counts as wanting debug events, so only a query that answers false, or
  // having no hook, suppresses them.
  const Case cases[] = {
      {"no mirror", nullptr, nullptr, false, false},
      {"mirror without a debug query", hook, nullptr, false, true},
      {"mirror not recording debug", hook, recording, false, false},
      {"mirror recording debug", hook, recording, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mirrored = 0;
    debugRecorded = c.recorded;
    Util::SetTraceLogHook(c.hook, c.wanted);
    int evaluated = 0;
    // The increment sits in the arguments, so evaluated shows whether the macro touched them at
    // all.
    LOG_DEBUG("Chan", "Trace.Debug", "%d", ++evaluated);
    EXPECT_EQ(evaluated, c.made ? 1 : 0);
    EXPECT_EQ(mirrored, c.made ? 1 : 0);
    // The other levels are made and mirrored whatever the query says.
    Testing::CaptureLogger logs;
    LOG_INFO("Chan", "Trace.Info", "i");
    // mirrored still holds the debug event: a mirror recording debug reaches 1 + 1 = 2, one not
    // recording it 0 + 1 = 1, and no mirror stays at 0.
    EXPECT_EQ(mirrored, (c.made ? 1 : 0) + (c.hook != nullptr ? 1 : 0));
    EXPECT_EQ(logs.Count("Trace.Info"), 1u);
  }
  Util::SetTraceLogHook(nullptr);
}

TEST(ChannelFilter, PicksPrintedChannels) {
  // Settings that are not an object let everything through. An unlisted channel follows
  // defaultEnabled, which counts as true when absent. In the last row the entry without "enabled"
  // is printed, and neither the 5 nor the nameless entry does harm.
  struct Case {
    const char* json;
    const char* channel;
    bool printed;
  } cases[] = {
      {"null", "Any", true},
      {"[1,2]", "Any", true},
      {R"({"channels":[{"channel":"Audio","enabled":false}]})", "Audio", false},
      {R"({"channels":[{"channel":"Audio","enabled":false}]})", "Mic", true},
      {R"({"defaultEnabled":false,"channels":[{"channel":"Mic","enabled":true}]})", "Mic", true},
      {R"({"defaultEnabled":false,"channels":[{"channel":"Mic","enabled":true}]})", "Audio", false},
      {R"({"channels":[{"channel":"Audio"}, 5, {"enabled":false}]})", "Audio", true},
  };
  for (const Case& c : cases) {
    auto filter = std::make_shared<Util::ChannelFilter>();
    filter->Initialize(ParseJson(c.json));
    Testing::CaptureLogger logs;
    logs.SetFilter(filter);
    LOG_INFO(c.channel, "Filter.Info", "x");
    LOG_WARNING("Filter.Warn", "warnings are never filtered");
    EXPECT_EQ(logs.Count("Filter.Info"), c.printed ? 1u : 0u) << c.json << " " << c.channel;
    EXPECT_EQ(logs.Count("Filter.Warn"), 1u);
  }
}
