/*
 * Runs the JSON readers over tables of small documents and compares the result, the output
 * variable and the number of log entries for each row. Outputs start with recognisable values, so
 * a refused read shows up as those values still being in place. A capturing logger is created per
 * case or block, which keeps the counts of one row apart from the next. The tables fix where
 * conversions truncate, wrap, clip or refuse, and which failures stay silent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "coretech/common/json/jsonTools.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/logging/logging.h"

namespace JsonTools = Drel::JsonTools;
using Drel::ColorRGBA;
using Drel::Testing::CaptureLogger;

namespace {

// Bad test JSON fails the running test through EXPECT_TRUE but does not stop it; the value is
// still returned and the checks after it go on.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << ": " << errors;
  return value;
}

::testing::AssertionResult Channels(const ColorRGBA& c, int r, int g, int b, int a) {
  if (c.r() == r && c.g() == g && c.b() == b && c.alpha() == a) return ::testing::AssertionSuccess();
  // The channels are cast to int because a byte streamed directly would print as a character.
  return ::testing::AssertionFailure() << "got (" << int(c.r()) << ", " << int(c.g()) << ", " << int(c.b()) << ", "
                                       << int(c.alpha()) << ")";
}

// For one T: each JSON text is read into a variable holding `sentinel`; a
// null expected means the value must be refused.
template <typename T>
struct ValueCase {
  const char* json;
  // Decides the row: expected is compared only when this is true. A refused value is checked
  // against the sentinel or T{} instead, so the expected entry of such a row has no effect.
  bool ok;
  T expected;
};

// Puts each text through all three ways of reading, TryGetValue, GetValue and GetValueOptional, so
// one row states their shared conversion and the differences in what they do on failure.
template <typename T>
void CheckValues(const T& sentinel, std::initializer_list<ValueCase<T>> cases) {
  for (const ValueCase<T>& c : cases) {
    const Json::Value value = Parse(std::string("[") + c.json + "]")[0];
    T out = sentinel;
    EXPECT_EQ(JsonTools::TryGetValue(value, out), c.ok) << c.json;
    EXPECT_EQ(out, c.ok ? c.expected : sentinel) << c.json;

    CaptureLogger logs;
    EXPECT_EQ(JsonTools::GetValue<T>(value), c.ok ? c.expected : T{}) << c.json;
    EXPECT_EQ(logs.Count("JsonTools.GetValue", Drel::Util::LogLevel::Warning), c.ok ? 0u : 1u) << c.json;

    // The same value as a member.
    const Json::Value object = Parse(std::string("{\"k\": ") + c.json + "}");
    out = sentinel;
    // Null is where the readers part: as a plain value it converts to zero, but as a member it
    // counts as absent, giving false with the sentinel kept.
    EXPECT_EQ(JsonTools::GetValueOptional(object, "k", out), c.ok && !value.isNull()) << c.json;
    EXPECT_EQ(out, c.ok && !value.isNull() ? c.expected : sentinel) << c.json;
    // Depends on ok alone, so a null member has to be refused without a warning.
    EXPECT_EQ(logs.Count("JsonTools.GetValueOptional"), c.ok ? 0u : 1u) << c.json;
  }
}

}  // namespace

TEST(JsonTools, ValuesOfEveryTypeConvertOrAreRefused) {
  // 300 fits 32 bits and wraps to 44, whereas 5000000000 is beyond 32 bits and is refused before
  // any narrowing.
  CheckValues<uint8_t>(7, {{"300", true, 44}, {"255", true, 255}, {"2.9", true, 2}, {"true", true, 1},
                           {"-1", false, 0}, {"\"12\"", false, 0}, {"5000000000", false, 0}, {"[1]", false, 0},
                           {"null", true, 0}});
  // 70000 - 65536 = 4464.
  CheckValues<uint16_t>(7, {{"70000", true, 4464}, {"-3", false, 0}, {"{}", false, 0}});
  // 200 - 256 = -56; 3000000000 does not fit a signed 32-bit integer and is refused.
  CheckValues<int8_t>(7, {{"200", true, -56}, {"-128", true, -128}, {"\"x\"", false, 0}, {"3000000000", false, 0}});
  // 40000 - 65536 = -25536, and -2.5 is cut toward zero.
  CheckValues<int16_t>(7, {{"40000", true, -25536}, {"-2.5", true, -2}, {"[]", false, 0}});
  // Both ends of the range are read and one past the top is refused. The minimum is written as
  // -2147483647 - 1 because the literal 2147483648 does not fit an int.
  CheckValues<int32_t>(7, {{"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
                           {"2147483648", false, 0}, {"1e10", false, 0}, {"2.7", true, 2}, {"\"5\"", false, 0}});
  // -0.5 is refused although cutting its fraction would give 0: the range is checked on the number
  // as written.
  CheckValues<uint32_t>(7, {{"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"-1", false, 0},
                            {"-0.5", false, 0}, {"\"1\"", false, 0}});
  // 1e300 is finite as a double but above the float range, so it must be refused instead of
  // becoming infinity.
  CheckValues<float>(7.0f, {{"2.5", true, 2.5f}, {"-3", true, -3.0f}, {"false", true, 0.0f}, {"1e300", false, 0},
                            {"\"1.5\"", false, 0}, {"[1.5]", false, 0}});
  // Any non-zero number is true, while the text "true" is not converted.
  CheckValues<bool>(true, {{"false", true, false}, {"0", true, false}, {"2", true, true},
                           {"\"true\"", false, false}, {"{}", false, false}});
  // Scalars turn into their text; containers have none and are refused.
  CheckValues<std::string>("keep", {{"\"text\"", true, "text"}, {"5", true, "5"}, {"true", true, "true"},
                                    {"[\"a\"]", false, ""}, {"{\"a\": 1}", false, ""}});
}

TEST(JsonTools, MissingAndNullMembersAreAbsentAndNothingIsCreated) {
  CaptureLogger logs;
  const Json::Value object = Parse(R"({"n": null, "f": 1.5})");
  float out = 9.0f;
  EXPECT_FALSE(JsonTools::GetValueOptional(object, "n", out));
  EXPECT_FALSE(JsonTools::GetValueOptional(object, "missing", out));
  EXPECT_EQ(out, 9.0f);
  // The count of two includes the null member "n", so a lookup that inserted "missing" would show
  // as three.
  EXPECT_EQ(object.size(), 2u);
  EXPECT_FALSE(object.isMember("missing"));
  EXPECT_TRUE(JsonTools::GetValueOptional(object, "f", out));
  EXPECT_EQ(out, 1.5f);

  // Not an object at all: no member can be read, and it says so.
  const Json::Value array = Parse("[1, 2]");
  EXPECT_FALSE(JsonTools::GetValueOptional(array, "f", out));
  EXPECT_EQ(JsonTools::GetIntMember(array, "f"), 0);
  EXPECT_EQ(logs.Count("JsonTools.GetValueOptional"), 1u);
  EXPECT_EQ(logs.Count("JsonTools.GetIntMember"), 1u);
  EXPECT_FALSE(JsonTools::GetValueOptional(Json::Value(), "f", out));  // a null document is just empty
  // Two entries in total, one for each read from the array, so the absent members and the null
  // document logged nothing.
  EXPECT_EQ(logs.Logs().size(), 2u);
}

TEST(JsonTools, IntAndStringMembers) {
  CaptureLogger logs;
  const Json::Value object = Parse(R"({"i": 42, "r": -2.9, "s": "name", "n": 12, "bad": "x", "big": 1e12,
                                        "list": [1]})");
  EXPECT_EQ(JsonTools::GetIntMember(object, "i"), 42);
  EXPECT_EQ(JsonTools::GetIntMember(object, "r"), -2);
  EXPECT_EQ(JsonTools::GetIntMember(object, "missing"), 0);
  EXPECT_EQ(JsonTools::GetStringMember(object, "s"), "name");
  EXPECT_EQ(JsonTools::GetStringMember(object, "n"), "12");
  EXPECT_EQ(JsonTools::GetStringMember(object, "missing"), "");
  // Checked before the failing reads below, which shows that cutting a fraction, turning a number
  // into text and missing a key are all silent.
  EXPECT_EQ(logs.Logs().size(), 0u);

  EXPECT_EQ(JsonTools::GetIntMember(object, "bad"), 0);
  EXPECT_EQ(JsonTools::GetIntMember(object, "big"), 0);
  EXPECT_EQ(JsonTools::GetStringMember(object, "list"), "");
  // One warning is for the text "x" and one for 1e12, which is beyond int32.
  EXPECT_EQ(logs.Count("JsonTools.GetIntMember"), 2u);
  EXPECT_EQ(logs.TextOf("JsonTools.GetStringMember"), "Member 'list' holds an array that cannot be read as string");
}

TEST(JsonTools, UInt3Optional) {
  struct Case {
    const char* json;
    bool ok;
    uint32_t a, b, c;
    // Zero for a wrong length or kind, which is refused silently; one when an entry inside a
    // proper triple does not convert.
    size_t warnings;
  } cases[] = {
      {R"({"v": [1, 2, 3]})", true, 1, 2, 3, 0},
      {R"({"v": [1.9, true, 4294967295]})", true, 1, 1, 4294967295u, 0},
      {R"({"v": [1, 2]})", false, 7, 8, 9, 0},
      {R"({"v": [1, 2, 3, 4]})", false, 7, 8, 9, 0},
      {R"({"v": "1,2,3"})", false, 7, 8, 9, 0},
      {R"({"v": null})", false, 7, 8, 9, 0},
      {R"({})", false, 7, 8, 9, 0},
      {R"({"v": [1, -2, 3]})", false, 7, 8, 9, 1},  // nothing written, not even the first
      {R"({"v": [1, 2, "3"]})", false, 7, 8, 9, 1},
  };
  for (const Case& c : cases) {
    CaptureLogger logs;
    // Refused rows expect exactly these numbers back, so even a single early write would be
    // noticed.
    uint32_t out[3] = {7, 8, 9};
    EXPECT_EQ(JsonTools::GetUInt3Optional(Parse(c.json), "v", out), c.ok) << c.json;
    EXPECT_EQ(out[0], c.a) << c.json;
    EXPECT_EQ(out[1], c.b) << c.json;
    EXPECT_EQ(out[2], c.c) << c.json;
    EXPECT_EQ(logs.Count("JsonTools.GetUInt3Optional"), c.warnings) << c.json;
  }
}

TEST(JsonTools, ColorOptional) {
  // The alpha of 77 occurs in no input, so finding it in a result means the old alpha was kept, as
  // when alpha is missing or negative.
  const ColorRGBA start(uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(77));
  struct Case {
    const char* json;
    bool ok;
    int r, g, b, a;
    // Despite the name this also counts clipped byte channels, which are logged under the same
    // event: [300, 0, 0, 999] gives two, one for 300 and one for 999.
    size_t formWarnings;  // "JsonTools.GetColorOptional"
    // Counts clipping in the fraction form only, as for an alpha of 2 or a red of -0.5. The byte
    // form turns -4 into 0 without any warning.
    size_t clipWarnings;  // "ColorRGBA.GetU8.OutOfRangeValue"
  } cases[] = {
      {"[0.5, 1, 0]", true, 127, 255, 0, 77, 0, 0},
      {"[128, 0, 0]", true, 128, 0, 0, 77, 0, 0},
      {"[0.5, 0.5, 0.5, 2]", true, 127, 127, 127, 255, 0, 1},
      {"[1, 1, 1, -1]", true, 255, 255, 255, 77, 0, 0},
      {"[1, 1, 1, 0.5]", true, 255, 255, 255, 127, 0, 0},
      {"[-0.5, 0, 1]", true, 0, 0, 255, 77, 0, 1},
      {"[200, -4, 10.7, 128]", true, 200, 0, 10, 128, 0, 0},
      {"[300, 0, 0, 999]", true, 255, 0, 0, 255, 2, 0},  // clipped, not wrapped to 44
      {"\"BLUE\"", true, 0, 0, 255, 255, 0, 0},
      {"[1, 2]", false, 1, 2, 3, 77, 1, 0},
      {"[1, 2, 3, 4, 5]", false, 1, 2, 3, 77, 1, 0},
      {"{\"r\": 1}", false, 1, 2, 3, 77, 1, 0},
      {"12", false, 1, 2, 3, 77, 1, 0},
      {"[\"1\", 0, 0]", false, 1, 2, 3, 77, 1, 0},
      {"[0, [1], 0]", false, 1, 2, 3, 77, 1, 0},
      {"[1e300, 0, 0]", false, 1, 2, 3, 77, 1, 0},
      {"null", false, 1, 2, 3, 77, 0, 0},
  };
  // The rows expect 0.5 to give 127, so 0.5 * 255 = 127.5 is cut down and not rounded up.
  for (const Case& c : cases) {
    CaptureLogger logs;
    ColorRGBA out = start;
    EXPECT_EQ(JsonTools::GetColorOptional(Parse(std::string("{\"c\": ") + c.json + "}"), "c", out), c.ok)
        << c.json;
    EXPECT_TRUE(Channels(out, c.r, c.g, c.b, c.a)) << c.json;
    EXPECT_EQ(logs.Count("JsonTools.GetColorOptional", Drel::Util::LogLevel::Warning), c.formWarnings) << c.json;
    EXPECT_EQ(logs.Count("ColorRGBA.GetU8.OutOfRangeValue"), c.clipWarnings) << c.json;
  }

  CaptureLogger logs;
  ColorRGBA out = start;
  EXPECT_FALSE(JsonTools::GetColorOptional(Parse("{}"), "c", out));
  EXPECT_EQ(out, start);
  // A name that makes the colour lookup warn still counts as a colour that was read: the call
  // returns true and out takes whatever the lookup gave, alpha included.
  EXPECT_TRUE(JsonTools::GetColorOptional(Parse(R"({"c": "Purple"})"), "c", out));
  EXPECT_TRUE(Channels(out, 255, 204, 0, 255));
  EXPECT_EQ(logs.Count("NamedColors.GetByString"), 1u);
  EXPECT_EQ(logs.Count("JsonTools.GetColorOptional"), 0u);
}

TEST(JsonTools, ColorValuesToArrayOptional) {
  struct Case {
    const char* json;
    bool useFloat;
    bool ok;
    uint32_t a, b, c;
    // One for a clipped channel, where the read still succeeds, and also one for an unreadable
    // entry, where it fails; ok tells the two apart.
    size_t warnings;  // "JsonTools.GetColorValuesToArrayOptional"
  } cases[] = {
      {"[[255, 0, 0, 255], [0, 255, 0, 128], [1, 2, 3, 4]]", false, true, 0xFF0000FF, 0x00FF0080, 0x01020304, 0},
      {"[[1, 0, 0, 1], [0, 0.5, 0, 1], [0, 0, 1, 0]]", true, true, 0xFF0000FF, 0x007F00FF, 0x0000FF00, 0},
      {"[[255], [], null]", false, true, 0xFF000000, 0, 0, 0},  // missing entries read as 0
      {"[[300, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]", false, true, 0xFF000000, 0, 0, 1},
      {"[[-1, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]", false, false, 7, 8, 9, 1},
      {"[[0, 0, 0, 0], [\"red\", 0, 0, 0], [0, 0, 0, 0]]", true, false, 7, 8, 9, 1},
      {"[[0, 0, 0, 0], 5, [0, 0, 0, 0]]", false, false, 7, 8, 9, 1},
      {"[[0, 0, 0, 0], [0, 0, 0, 0], {\"r\": 1}]", true, false, 7, 8, 9, 1},
  };
  // In byte form [1, 2, 3, 4] packs to 0x01020304, red in the highest byte and alpha in the
  // lowest. In float form 0.5 gives 0x7F. Rows whose second or third colour is bad still expect 7,
  // 8, 9, although the colours before it were readable.
  for (const Case& c : cases) {
    CaptureLogger logs;
    uint32_t out[3] = {7, 8, 9};
    EXPECT_EQ(JsonTools::GetColorValuesToArrayOptional(Parse(std::string("{\"l\": ") + c.json + "}"), "l", out,
                                                       c.useFloat),
              c.ok)
        << c.json;
    EXPECT_EQ(out[0], c.a) << c.json;
    EXPECT_EQ(out[1], c.b) << c.json;
    EXPECT_EQ(out[2], c.c) << c.json;
    EXPECT_EQ(logs.Count("JsonTools.GetColorValuesToArrayOptional"), c.warnings) << c.json;
  }

  // Float colours out of [0, 1] take the colour's own clipping and warnings.
  {
    CaptureLogger logs;
    uint32_t out[3] = {};
    EXPECT_TRUE(JsonTools::GetColorValuesToArrayOptional(
        Parse(R"({"l": [[2, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1]]})"), "l", out, true));
    // The red of 2 is clipped to 0xFF and the read still succeeds, with a single warning for the
    // whole colour.
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(logs.Count("ColorRGBA.OutOfRangeValues"), 1u);
  }

  // The text and the object both report a size of 0, the object in spite of its three members,
  // because only arrays have their entries counted.
  struct SizeCase {
    const char* json;
    const char* text;
  } sizeCases[] = {
      {R"({"l": [[1, 0, 0, 1], [0, 1, 0, 1]]})", "Expected 3, got 2. Key: l"},
      {R"({"l": [[1, 0, 0, 1], [0, 1, 0, 1], [0, 1, 0, 1], [0, 1, 0, 1]]})", "Expected 3, got 4. Key: l"},
      {R"({"l": "RED"})", "Expected 3, got 0. Key: l"},
      {R"({"l": {"a": 1, "b": 2, "c": 3}})", "Expected 3, got 0. Key: l"},
  };
  for (const SizeCase& c : sizeCases) {
    CaptureLogger logs;
    // The error flag outlives a case, so it is cleared first; otherwise the check at the end of
    // the loop could pass on the flag left by the previous row.
    Drel::Util::sClearErrG();
    uint32_t out[3] = {7, 8, 9};
    EXPECT_FALSE(JsonTools::GetColorValuesToArrayOptional(Parse(c.json), "l", out, false)) << c.json;
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(logs.TextOf("JsonTools.GetColorValuesToArrayOptional.DiffSizes"),
              std::string("The json array and destination array are different sizes. ") + c.text);
    EXPECT_EQ(logs.Count("JsonTools.GetColorValuesToArrayOptional.DiffSizes", Drel::Util::LogLevel::Error), 1u);
    EXPECT_TRUE(Drel::Util::sGetErrG());
  }
  // Leaves no raised error flag behind for tests that run later in the same process.
  Drel::Util::sClearErrG();

  CaptureLogger logs;
  uint32_t out[3] = {7, 8, 9};
  EXPECT_FALSE(JsonTools::GetColorValuesToArrayOptional(Parse("{}"), "l", out, true));
  // A missing key is silent, in contrast to a member of the wrong size, which is logged as an
  // error.
  EXPECT_EQ(logs.Logs().size(), 0u);
}
