/*
 * Drives the console registry the way its callers do: variables and functions are built as locals,
 * values arrive through an overrides file, and calls go through NativeDrelUtilConsoleCallFunction,
 * which takes a name, one argument string and an output buffer. The registry is a single shared
 * instance, so the tests use names of their own and rely on scope to take entries out again.
 * Function bodies fetch arguments by the names given in their declaration string, and a zero
 * result means the call was refused or failed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"

using namespace Drel;

namespace {

// A minimal int variable for exercising the registry.
class IntVar : public Util::IConsoleVariable {
 public:
  // Keeps a reference to the caller's int, so a test can check the plain variable after the
  // registry has changed it. The int has to outlive this object.
  IntVar(const char* name, int& value) : IConsoleVariable(name, "Test", true), _value(value) {}
  bool ParseText(const char* text) override {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // Refuses text with no number at its start ("deep" leaves end at text) and text with something
    // after it ("12abc" stops at 'a'). The return comes before the assignment, so a refused value
    // leaves the old one in place.
    if (end == text || *end != '\0') return false;
    _value = static_cast<int>(v);
    return true;
  }
  std::string ToString() const override { return std::to_string(_value); }
  std::string GetDefaultAsString() const override { return "0"; }
  double GetAsDouble() const override { return _value; }
  int64_t GetAsInt64() const override { return _value; }
  uint64_t GetAsUInt64() const override { return static_cast<uint64_t>(_value); }
  double GetMinAsDouble() const override { return 0; }
  double GetMaxAsDouble() const override { return 0; }
  int64_t GetMinAsInt64() const override { return 0; }
  int64_t GetMaxAsInt64() const override { return 0; }
  uint64_t GetMinAsUInt64() const override { return 0; }
  uint64_t GetMaxAsUInt64() const override { return 0; }
  void ToggleValue() override {}
  void ResetToDefault() override { _value = 0; }
  bool IsDefaultValue() const override { return _value == 0; }
  bool IsToggleable() const override { return false; }
  bool IsIntegerType() const override { return true; }
  bool IsSignedType() const override { return true; }
  bool IsEnumType() const override { return false; }
  const std::vector<std::string>& EnumValues() const override { return _none; }

 private:
  int& _value;
  // EnumValues returns a reference, so even the empty list has to live as long as the variable.
  std::vector<std::string> _none;
};

}  // namespace

TEST(ConsoleSystem, OverridesFileAppliesKnownValuesAndLogsTheRest) {
  Testing::ScopedSysRoot root;
  Testing::CaptureLogger logs;
  int speed = 0, depth = 0;
  IntVar speedVar("kTest_Speed", speed);
  IntVar depthVar("kTest_Depth", depth);
  const std::string path = root.Path("/cache/consoleVarsAnim.ini");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // FinishInitialization opens the file.
  std::ofstream(path) << "# comment\n"
                         "kTest_Speed = 12\n"
                         "kTest_Unknown = 3\n"
                         "kTest_Depth = deep\n"
                         "not a pair\n"
                         "\n";
  Util::ConsoleSystem::Instance().FinishInitialization(path);
  EXPECT_EQ(speed, 12);
  EXPECT_EQ(depth, 0);
  // Three lines fail in three ways: kTest_Unknown has no variable, "deep" is refused by ParseText,
  // and "not a pair" has no equals sign. A BadLine count of one also shows that the comment and
  // the blank line are passed over.
  EXPECT_EQ(logs.Count("ConsoleSystem.FinishInitialization.UnknownVariable"), 1u);
  EXPECT_EQ(logs.Count("ConsoleSystem.FinishInitialization.BadValue"), 1u);
  EXPECT_EQ(logs.Count("ConsoleSystem.FinishInitialization.BadLine"), 1u);

  // A missing file changes nothing and is no error.
  Util::ConsoleSystem::Instance().FinishInitialization(root.Path("/nope.ini"));
  EXPECT_EQ(speed, 12);
}

TEST(ConsoleSystem, VariablesRegisterWhileTheyLive) {
  int value = 0;
  {
    IntVar var("kTest_Scoped", value);
    // Compares addresses: the registry hands back the registered object itself.
    EXPECT_EQ(Util::ConsoleSystem::Instance().FindVariable("kTest_Scoped"), &var);
  }
  // The variable is gone by now, so an entry still found here would be a dangling pointer.
  EXPECT_EQ(Util::ConsoleSystem::Instance().FindVariable("kTest_Scoped"), nullptr);
}

TEST(ConsoleSystem, FunctionsAreCalledByNameWithArgumentReaders) {
  std::string gotName;
  int gotLoops = -1;
  uint32_t gotDelay = 0;
  // The lambda writes to the locals above by reference, so they are declared before the function
  // and outlive it.
  Util::IConsoleFunction play(
      "TestPlay",
      [&](Util::ConsoleFunctionContextRef context) {
        gotName = Util::ConsoleArg_Get_String(context, "animName");
        gotLoops = Util::ConsoleArg_GetOptional_Int(context, "numLoops", 1);
        gotDelay = Util::ConsoleArg_GetOptional_UInt(context, "delay", 5);
        context->channel->WriteLog("playing %s", gotName.c_str());
      },
      "Test", "const char* animName, optional int numLoops, optional uint32_t delay");

  char out[512];
  // The quotes keep spaces and the semicolon inside one argument. The 3 then fills numLoops, and
  // the absent delay falls back to the 5 given in the body.
  EXPECT_NE(NativeDrelUtilConsoleCallFunction("TestPlay", "\"anim with space; rm\" 3", sizeof(out), out), 0);
  EXPECT_EQ(gotName, "anim with space; rm");
  EXPECT_EQ(gotLoops, 3);
  EXPECT_EQ(gotDelay, 5u);
  EXPECT_STREQ(out, "playing anim with space; rm");

  // In order: the required animName is absent, four arguments meet three parameters, numLoops is
  // no number, and a quote is never closed. The last row passes because numLoops is signed and
  // takes -1.
  struct Case {
    const char* args;
    bool ok;
  } cases[] = {{"", false}, {"a b c d", false}, {"a notANumber", false}, {"\"open", false}, {"a -1 7", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(NativeDrelUtilConsoleCallFunction("TestPlay", c.args, sizeof(out), out) != 0, c.ok) << c.args;
  }
  // An unknown name gives the same zero as a refused call.
  EXPECT_EQ(NativeDrelUtilConsoleCallFunction("NoSuchFunction", "", sizeof(out), out), 0);
}

// Integers read as decimal, like console variables; a call with any argument
// that does not parse is refused without running the function.
TEST(ConsoleSystem, ArgumentsAreDecimalAndACallThatDoesNotParseDoesNotRun) {
  int calls = 0;
  int32_t gotValue = 0;
  uint32_t gotCount = 0;
  Util::IConsoleFunction set(
      "TestSetValue",
      [&](Util::ConsoleFunctionContextRef context) {
        ++calls;
        gotValue = Util::ConsoleArg_Get_Int32(context, "value");
        gotCount = Util::ConsoleArg_GetOptional_UInt(context, "count", 1);
      },
      "Test", "int value, optional uint32_t count, optional float gain");
  // In rows with runs false, value and count are only fillers; the loop compares them just for
  // calls that ran.
  struct Case {
    const char* args;
    bool runs;
    int32_t value;
    uint32_t count;
  };
  // Leading zeros do not mean octal: "0045" is 45, not 37, and "010" is 10, not 8. Among the
  // refused rows, "5 -1" fails because count is unsigned, "5 3 loud" because of gain, which the
  // body never reads, "\" 5\"" because of its leading space, and 99999999999 because it is above
  // the int32_t maximum of 2147483647.
  const Case cases[] = {
      {"0045", true, 45, 1},      {"0830", true, 830, 1},   {"08", true, 8, 1},
      {"-0045 010", true, -45, 10}, {"7 3 1.5", true, 7, 3},
      {"0x10", false, 0, 0},      {"12abc", false, 0, 0},   {"5 0x2", false, 0, 0},
      {"5 -1", false, 0, 0},      {"5 3 loud", false, 0, 0}, {"\" 5\"", false, 0, 0},
      {"99999999999", false, 0, 0},
  };
  char out[512];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Reset for each row, so that results of an earlier call cannot pass for this one's. Starting
    // count at 0 also keeps it apart from the default of 1.
    calls = 0;
    gotValue = -1;
    gotCount = 0;
    EXPECT_EQ(NativeDrelUtilConsoleCallFunction("TestSetValue", c.args, sizeof(out), out) != 0, c.runs) << out;
    EXPECT_EQ(calls, c.runs ? 1 : 0);
    if (c.runs) {
      EXPECT_EQ(gotValue, c.value);
      EXPECT_EQ(gotCount, c.count);
    } else {
      EXPECT_NE(std::string(out).find("is not a valid number"), std::string::npos) << out;
    }
  }
}

// The channel's text is shown in the web console's page: a caller's argument
// text comes back escaped, whether the declaration or the body refused it.
TEST(ConsoleSystem, RefusedArgumentTextIsEchoedEscaped) {
  // One function for each place of refusal: here the declared int is checked before the body runs,
  // while the const char* below passes that check and fails in ConsoleArg_Get_Int32.
  Util::IConsoleFunction declared(
      "TestEchoDeclared", [](Util::ConsoleFunctionContextRef) {}, "Test", "int value");
  Util::IConsoleFunction readInBody(
      "TestEchoInBody", [](Util::ConsoleFunctionContextRef context) { Util::ConsoleArg_Get_Int32(context, "text"); },
      "Test", "const char* text");
  for (const char* name : {"TestEchoDeclared", "TestEchoInBody"}) {
    SCOPED_TRACE(name);
    char out[512];
    // Zero is expected for both, so a failed read inside the body has to fail the whole call as
    // well.
    EXPECT_EQ(NativeDrelUtilConsoleCallFunction(name, "<script>alert('x&y')</script>", sizeof(out), out), 0);
    const std::string text(out);
    // The ampersand in x&y becomes &amp; once, and the entities made from the brackets and quotes
    // are not escaped a second time.
    EXPECT_NE(text.find("is not a valid number: '&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;'"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
  }
}

TEST(ConsoleSystem, OutputIsCutToTheBuffer) {
  Util::IConsoleFunction chatty(
      "TestChatty", [](Util::ConsoleFunctionContextRef context) { context->channel->Write(std::string(100, 'y').c_str()); },
      "Test", "");
  // Sixteen bytes hold 15 characters and the terminator. Cutting the 100 characters is not a
  // failure, so the call still returns nonzero.
  char out[16];
  EXPECT_NE(NativeDrelUtilConsoleCallFunction("TestChatty", "", sizeof(out), out), 0);
  EXPECT_EQ(std::string(out), std::string(15, 'y'));
}
