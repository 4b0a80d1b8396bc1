/*
 * Checks typed console variables through globals declared with the macros, through short-lived
 * fixtures that pair a value with its variable, and through one variable built by hand. The
 * table-driven tests pass text to ParseText and look at both its result and the bound value, since
 * rejected text must leave that value alone. Others write the bound value directly and read it
 * back through the conversion and text methods. The last test looks the macro-declared variables
 * up by name in the process-wide ConsoleSystem and applies an overrides file to them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "coretech/common/console/consoleVar.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"

using Drel::Util::ConsoleSystem;
using Drel::Util::ConsoleVar;

// Declared the way components declare them: at static initialisation.
CONSOLE_VAR_ENUM(int32_t, kTestCVar_Mode, "Test", 1, "Off,On,Auto");
// The bounds are cast to the variable's own type and are only reported, so a stored value may lie
// outside 500..15000.
CONSOLE_VAR_RANGED(uint32_t, kTestCVar_ClipTime_ms, "Test", 5000, 500, 15000);
// 0.25 has an exact binary form, so the last test can compare this global with EXPECT_EQ.
CONSOLE_VAR(float, kTestCVar_Gain, "Test", 0.25f);

namespace {

// The counter advances on each call, giving TestLocal_Var0, TestLocal_Var1 and so on, so fixtures
// alive at the same time have different names.
std::string UniqueName() {
  static int counter = 0;
  return "TestLocal_Var" + std::to_string(counter++);
}

// Test variables unregister themselves: they die before the registry does.
template <typename T>
struct Fixture {
  // Must stay declared before var: members are initialised in declaration order, and the
  // ConsoleVar constructor reads *variable to capture the default.
  T value;
  ConsoleVar<T> var;
  explicit Fixture(T initial) : value(initial), var(UniqueName().c_str(), "Test", &value, true) {}
  Fixture(T initial, const char* names) : value(initial), var(UniqueName().c_str(), "Test", &value, names, true) {}
};

}  // namespace

TEST(ConsoleVar, EnumeratedVariableFromOffOnAuto) {
  Fixture<int32_t> f(0, "Off,On,Auto");
  EXPECT_TRUE(f.var.IsEnumType());
  EXPECT_EQ(f.var.EnumValues(), (std::vector<std::string>{"Off", "On", "Auto"}));
  EXPECT_EQ(f.var.GetMinAsInt64(), 0);
  EXPECT_EQ(f.var.GetMaxAsInt64(), 3);  // the number of names, not the last index
  EXPECT_EQ(f.var.GetMaxAsDouble(), 3.0);

  struct Case {
    const char* text;
    bool ok;
    int32_t stored;
  } cases[] = {
      {"Auto", true, 2},   {"Off", true, 0},  {"auto", false, 0},  // names are case-sensitive
      {"On", true, 1},     {"7", true, 7},                         // range shown, not enforced
      {"2xyz", true, 2},   {" On", false, 2},                      // whole text, then numeric
      {"Autox", false, 2},
  };
  // One fixture serves all rows, so row order matters: a rejected text must show the value left by
  // the row before it. "auto" keeps the 0 from "Off", and " On" keeps the 2 from "2xyz".
  for (const Case& c : cases) {
    EXPECT_EQ(f.var.ParseText(c.text), c.ok) << c.text;
    EXPECT_EQ(f.value, c.stored) << c.text;
  }
  // The text form is the stored index, not the name: index 2 prints as "2" although "Auto" is its
  // name.
  EXPECT_EQ(f.var.ToString(), "2");
  EXPECT_EQ(f.var.GetDefaultAsString(), "0");
}

TEST(ConsoleVar, EnumeratedUInt8AndValueNameSplitting) {
  uint8_t mode = 0;
  ConsoleVar<uint8_t> var("TestLocal_U8Mode", "Test", &mode, "Low,High", true);
  EXPECT_EQ(var.GetMaxAsUInt64(), 2u);
  EXPECT_TRUE(var.ParseText("High"));
  EXPECT_EQ(mode, 1);
  // std::to_string takes the uint8_t as an int, so this is the digit "1" and not the character
  // with code 1.
  EXPECT_EQ(var.ToString(), "1");

  struct Case {
    const char* names;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {"Off, On", {"Off", " On"}},  // blanks kept
  };
  // Empty pieces count as names. Even an empty list text yields one empty name, so the maximum is
  // 1 and the variable still counts as enumerated.
  for (const Case& c : cases) {
    Fixture<int32_t> f(0, c.names);
    EXPECT_EQ(f.var.EnumValues(), c.expected) << c.names;
    EXPECT_EQ(f.var.GetMaxAsInt64(), static_cast<int64_t>(c.expected.size())) << c.names;
    EXPECT_TRUE(f.var.IsEnumType());
  }
  Fixture<int32_t> withEmptyName(5, "a,,b");
  // Names are compared before any number is read, so empty text matches index 1 here; on a
  // variable without names the same text is rejected.
  EXPECT_TRUE(withEmptyName.var.ParseText(""));  // the empty name is a name
  EXPECT_EQ(withEmptyName.value, 1);
}

TEST(ConsoleVar, NumericTextIsStreamExtraction) {
  struct Case {
    const char* text;
    bool ok;
    int32_t stored;  // value afterwards; starts at 99
  } int32Cases[] = {
      {"12abc", true, 12},        {"abc", false, 99},         {"", false, 99},
      {"  -5", true, -5},         {"12345678901", false, 99}, {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()}, {"2147483648", false, 99},
      {"3.9", true, 3},
  };
  // Each row gets a fresh fixture, so 99 afterwards means nothing was written. Extract reads into
  // a local and copies it out only on success, which keeps the clamped result of an overflow such
  // as 2147483648 away from the variable. "3.9" gives 3 because integer extraction stops at the
  // point.
  for (const Case& c : int32Cases) {
    Fixture<int32_t> f(99);
    EXPECT_EQ(f.var.ParseText(c.text), c.ok) << c.text;
    EXPECT_EQ(f.value, c.stored) << c.text;
  }

  struct UCase {
    const char* text;
    bool ok;
    uint32_t stored;
  } uint32Cases[] = {
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 99},
      {"-1", false, 99},  // not wrapped to the largest value
      {"-0", true, 0},
      {"42 ms", true, 42},
  };
  // The text is read as 64 bits first, so 4294967296 is read without error and then fails the
  // comparison with the type's maximum. A leading minus takes a signed path that accepts nothing
  // but zero.
  for (const UCase& c : uint32Cases) {
    Fixture<uint32_t> f(99);
    EXPECT_EQ(f.var.ParseText(c.text), c.ok) << c.text;
    EXPECT_EQ(f.value, c.stored) << c.text;
  }

  struct U8Case {
    const char* text;
    bool ok;
    uint8_t stored;
  } uint8Cases[] = {
      {"7", true, 7},  // a number, not the character '7'
      {"255", true, 255}, {"256", false, 99}, {"-3", false, 99}, {"x", false, 99},
  };
  // Streaming straight into a uint8_t would store the character code, 55 for "7". Reading a wide
  // integer and then checking it against 255 gives the number and also rejects 256.
  for (const U8Case& c : uint8Cases) {
    Fixture<uint8_t> f(99);
    EXPECT_EQ(f.var.ParseText(c.text), c.ok) << c.text;
    EXPECT_EQ(f.value, c.stored) << c.text;
  }

  struct FCase {
    const char* text;
    bool ok;
    float stored;
  } floatCases[] = {
      {"1.5abc", true, 1.5f}, {"-0.25", true, -0.25f}, {"1e50", false, 99.0f}, {"nope", false, 99.0f},
  };
  // 1e50 is above the largest float, about 3.4e38, so the extraction fails instead of storing
  // infinity.
  for (const FCase& c : floatCases) {
    Fixture<float> f(99.0f);
    EXPECT_EQ(f.var.ParseText(c.text), c.ok) << c.text;
    EXPECT_EQ(f.value, c.stored) << c.text;
  }
}

TEST(ConsoleVar, BoolTextAndToggle) {
  struct Case {
    const char* text;
    bool ok;
    bool stored;  // starts false
  } cases[] = {
      {"1", true, true},      {"0", true, false},  {"true", true, true}, {"FALSE", true, false},
      {" True ", true, true}, {"yes", false, false}, {"2", false, false}, {"", false, false},
  };
  // The whole trimmed, lower-cased word has to match, unlike numbers, where trailing text is
  // ignored. "2" is therefore rejected and not taken as true. Rows that store false are told apart
  // only by the returned result.
  for (const Case& c : cases) {
    Fixture<bool> f(false);
    EXPECT_EQ(f.var.ParseText(c.text), c.ok) << c.text;
    EXPECT_EQ(f.value, c.stored) << c.text;
  }
  Fixture<bool> f(false);
  EXPECT_EQ(f.var.ToString(), "0");
  f.var.ToggleValue();
  EXPECT_TRUE(f.value);
  EXPECT_EQ(f.var.ToString(), "1");
  EXPECT_EQ(f.var.GetAsDouble(), 1.0);
  EXPECT_EQ(f.var.GetMaxAsUInt64(), 1u);
  // The default is the false captured at construction, so the toggle above makes the variable
  // differ from it.
  EXPECT_FALSE(f.var.IsDefaultValue());
  f.var.ResetToDefault();
  EXPECT_FALSE(f.value);
}

TEST(ConsoleVar, TypeTraitsAndToggle) {
  Fixture<int32_t> i(-4);
  Fixture<float> fl(3.5f);
  Fixture<bool> b(true);
  Fixture<uint32_t> u(0);
  Fixture<uint8_t> u8(9);
  // Rows refer to the variables through the base interface, so the checks go through the virtual
  // methods the console system sees.
  struct Row {
    const Drel::Util::IConsoleVariable& var;
    bool toggleable, integer, isSigned;
  } rows[] = {
      {i.var, false, true, true},   {fl.var, false, false, true}, {b.var, true, true, false},
      {u.var, false, true, false},  {u8.var, false, true, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.var.IsToggleable(), r.toggleable);
    EXPECT_EQ(r.var.IsIntegerType(), r.integer);
    EXPECT_EQ(r.var.IsSignedType(), r.isSigned);
    EXPECT_FALSE(r.var.IsEnumType());
  }

  // IsToggleable is false for these types, yet ToggleValue still works on them: nonzero becomes 0
  // and zero becomes 1. The original 3.5 is not remembered, so a second toggle gives 1.
  fl.var.ToggleValue();
  EXPECT_EQ(fl.value, 0.0f);
  fl.var.ToggleValue();
  EXPECT_EQ(fl.value, 1.0f);
  i.var.ToggleValue();
  EXPECT_EQ(i.value, 0);
  u.var.ToggleValue();
  EXPECT_EQ(u.value, 1u);
  u8.var.ToggleValue();
  EXPECT_EQ(u8.value, 0);
}

TEST(ConsoleVar, ConversionsSaturate) {
  // 1e30 exceeds both 2^63 and 2^64. Casting such a float to an integer is undefined in C++, so
  // the conversions compare against the limits before they cast.
  Fixture<float> f(1e30f);
  EXPECT_EQ(f.var.GetAsInt64(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(f.var.GetAsUInt64(), std::numeric_limits<uint64_t>::max());
  // The variable keeps a pointer to this value, so a direct write shows up at the next read.
  f.value = -1e30f;
  EXPECT_EQ(f.var.GetAsInt64(), std::numeric_limits<int64_t>::min());
  f.value = -2.5f;
  EXPECT_EQ(f.var.GetAsUInt64(), 0u);
  // The cast drops the fraction toward zero, so -2.5 gives -2 and not -3.
  EXPECT_EQ(f.var.GetAsInt64(), -2);
  f.value = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(f.var.GetAsInt64(), 0);
  EXPECT_EQ(f.var.GetAsUInt64(), 0u);
  // Full float range: lowest and highest finite values.
  EXPECT_EQ(f.var.GetMinAsDouble(), static_cast<double>(std::numeric_limits<float>::lowest()));
  EXPECT_EQ(f.var.GetMaxAsDouble(), static_cast<double>(std::numeric_limits<float>::max()));
  EXPECT_EQ(f.var.GetMinAsInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(f.var.GetMinAsUInt64(), 0u);

  Fixture<int32_t> i(-7);
  // A negative integer clamps to 0; a plain cast would wrap -7 to 2^64 - 7.
  EXPECT_EQ(i.var.GetAsUInt64(), 0u);
  EXPECT_EQ(i.var.GetAsInt64(), -7);
  EXPECT_EQ(i.var.GetMinAsInt64(), std::numeric_limits<int32_t>::min());
  Fixture<uint32_t> u(4000000000u);
  // 4000000000 is beyond int32_t but fits int64_t exactly, so no clamping applies.
  EXPECT_EQ(u.var.GetAsInt64(), 4000000000);
  EXPECT_EQ(u.var.GetMaxAsUInt64(), 4294967295u);
}

TEST(ConsoleVar, TextFormsAndDefault) {
  Fixture<float> f(1.0f / 3.0f);
  // Default stream formatting keeps six significant digits, and by the same rule 2.0f prints as
  // "2" below.
  EXPECT_EQ(f.var.ToString(), "0.333333");
  EXPECT_TRUE(f.var.IsDefaultValue());  // whatever the global held at construction
  ASSERT_TRUE(f.var.ParseText("2"));
  EXPECT_EQ(f.var.ToString(), "2");
  EXPECT_EQ(f.var.GetDefaultAsString(), "0.333333");
  EXPECT_FALSE(f.var.IsDefaultValue());
  f.var.ResetToDefault();
  // Reset copies the stored float, so the full precision returns; parsing the text "0.333333"
  // would give a slightly different value.
  EXPECT_EQ(f.value, 1.0f / 3.0f);
  EXPECT_TRUE(f.var.IsDefaultValue());

  Fixture<uint8_t> u8(200);
  EXPECT_EQ(u8.var.ToString(), "200");
  Fixture<int32_t> i(-12);
  EXPECT_EQ(i.var.ToString(), "-12");
}

TEST(ConsoleVar, DeclaredVariablesAreRegisteredAndTakeOverrides) {
  ConsoleSystem& console = ConsoleSystem::Instance();
  Drel::Util::IConsoleVariable* mode = console.FindVariable("kTestCVar_Mode");
  Drel::Util::IConsoleVariable* clip = console.FindVariable("kTestCVar_ClipTime_ms");
  // ASSERT stops the test here, because the lines below dereference these pointers.
  ASSERT_NE(mode, nullptr);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(console.FindVariable("kTestCVar_Gain"), nullptr);
  EXPECT_EQ(mode->GetCategory(), "Test");
  EXPECT_EQ(mode->GetMaxAsInt64(), 3);
  EXPECT_EQ(clip->GetMinAsUInt64(), 500u);
  EXPECT_EQ(clip->GetMaxAsUInt64(), 15000u);

  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  root.WriteFile("/overrides.ini",
                 "kTestCVar_Mode = Auto\nkTestCVar_ClipTime_ms = 20000\nkTestCVar_Gain = loud\n");
  // Auto is matched as a name and stores index 2, while "loud" is neither a name nor a number and
  // accounts for the single BadValue event.
  console.FinishInitialization(root.Path("/overrides.ini"));
  EXPECT_EQ(kTestCVar_Mode, 2);
  EXPECT_EQ(kTestCVar_ClipTime_ms, 20000u);  // beyond the range, stored anyway
  EXPECT_EQ(kTestCVar_Gain, 0.25f);          // rejected text leaves the value
  EXPECT_EQ(logs.Count("ConsoleSystem.FinishInitialization.BadValue"), 1u);

  // These globals outlive the test, so the changed ones go back to their declared values. The gain
  // was never changed and needs no reset.
  mode->ResetToDefault();
  clip->ResetToDefault();
  EXPECT_EQ(kTestCVar_Mode, 1);
  EXPECT_EQ(kTestCVar_ClipTime_ms, 5000u);
}
