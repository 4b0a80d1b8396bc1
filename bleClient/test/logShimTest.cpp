/*
 * Checks the logging functions through a capture object that records each line's tag, priority and
 * text, and the string helpers through tables of inputs and expected results. The tag and the
 * minimum level are set by free functions and outlive a single call, so the log cases set the
 * level they need before they write. Only the first case depends on a tag that nobody has set yet.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bleClient/log/log.h"
#include "bleClient/log/stringUtils.h"
#include "bleClient/test/fakeDaemon.h"

using BleTest::AndroidLogCapture;

// Runs first in its own process (each case is its own CTest test), so the tag
// is still empty here.
TEST(LogShim, TheFirstLineWithoutATagCarriesApp) {
  AndroidLogCapture logs;
  setMinLogLevel(ANDROID_LOG_VERBOSE);
  logi("hello %d", 1);
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(logs.Lines()[0].tag, "app");
  EXPECT_EQ(logs.Lines()[0].text, "hello 1");
  EXPECT_EQ(logs.Lines()[0].priority, ANDROID_LOG_INFO);
}

TEST(LogShim, MinimumPriorityTagAndLineLength) {
  AndroidLogCapture logs;
  setAndroidLoggingTag(std::string(100, 't').c_str());
  // 4 is ANDROID_LOG_INFO and the limit is inclusive: of the five calls below, verbose (2) and
  // debug (3) are dropped and three lines remain.
  setMinLogLevel(4);
  EXPECT_EQ(getMinLogLevel(), 4);
  logv("verbose");
  logd("debug");
  logi("info");
  logw("warning");
  loge("error %s", "text");
  ASSERT_EQ(logs.Lines().size(), 3u);
  EXPECT_EQ(logs.Lines()[0].priority, ANDROID_LOG_INFO);
  EXPECT_EQ(logs.Lines()[1].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(logs.Lines()[2].text, "error text");
  // The 100-character tag set above is cut to its first 63 characters.
  EXPECT_EQ(logs.Lines()[2].tag, std::string(63, 't'));

  logs.Clear();
  // The long text arrives through %s, so it is the formatted result that is cut to 1023
  // characters; the rest is dropped, not written as a second line.
  loge("%s", std::string(2000, 'x').c_str());
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(logs.Lines()[0].text, std::string(1023, 'x'));

  EXPECT_TRUE(isUsingAndroidLogging());
  enableAndroidLogging(false);
  EXPECT_FALSE(isUsingAndroidLogging());
  logs.Clear();
  loge("still written");  // the switch is only stored
  EXPECT_EQ(logs.Lines().size(), 1u);
  enableAndroidLogging(true);
  setMinLogLevel(2);
}

// One thread changes the tag while another logs: every line carries one of
// the two tags whole, never a mix of them.
TEST(LogShim, TheTagIsChangedAndReadOnTwoThreadsSafely) {
  AndroidLogCapture logs;
  setMinLogLevel(ANDROID_LOG_VERBOSE);
  const std::string first(63, 'a'), second(63, 'b');
  setAndroidLoggingTag(first.c_str());
  std::atomic<bool> logging{true};
  std::thread changer([&] {
    for (int i = 0; logging; ++i) setAndroidLoggingTag((i % 2 == 0 ? second : first).c_str());
  });
  for (int i = 0; i < 20000; ++i) logi("line %d", i);
  // Cleared before the join, because the changer loops until it sees false and the join would
  // otherwise never return.
  logging = false;
  changer.join();
  const std::vector<BleTest::LogLine> lines = logs.Lines();
  ASSERT_EQ(lines.size(), 20000u);
  size_t mixed = 0;
  for (const BleTest::LogLine& line : lines) mixed += line.tag != first && line.tag != second;
  EXPECT_EQ(mixed, 0u);
}

TEST(StringUtils, HexTexts) {
  const struct {
    std::vector<uint8_t> bytes;
    int spacing;
    bool lowercase;
    const char* text;
  } toHex[] = {
      {{0x0A, 0xFF}, 1, false, "0A FF"},
      {{0x0A, 0xFF}, 0, true, "0aff"},
      {{0x01, 0x02, 0x03}, 2, false, "01  02  03"},
      {{}, 1, false, ""},
  };
  for (const auto& c : toHex) EXPECT_EQ(byteVectorToHexString(c.bytes, c.spacing, c.lowercase), c.text);

  // A character that is no hex digit counts as 0, so "zz41" gives the bytes 00 41. That expected
  // value needs its explicit length, or the string would end at the leading null.
  const struct {
    std::string hex;
    std::string bytes;
  } fromHex[] = {
      {"4142", "AB"},
      {"zz41", std::string("\0A", 2)},
      {"6a6B", "jk"},
      {"", ""},
      {"414", "A@"},  // the unpaired last digit is the high half of a final byte
  };
  for (const auto& c : fromHex) EXPECT_EQ(hexStringToAsciiString(c.hex), c.bytes) << c.hex;

  EXPECT_TRUE(IsHexString(""));
  EXPECT_TRUE(IsHexString("09afAF"));
  EXPECT_FALSE(IsHexString("12g4"));
  EXPECT_FALSE(IsHexString("0x12"));
}

TEST(StringUtils, ComparisonsAndCopies) {
  EXPECT_TRUE(AreCaseInsensitiveStringsEqual("", ""));
  EXPECT_TRUE(AreCaseInsensitiveStringsEqual("0000180a-0000", "0000180A-0000"));
  EXPECT_FALSE(AreCaseInsensitiveStringsEqual("180A", "180A "));
  EXPECT_FALSE(AreCaseInsensitiveStringsEqual("180A", "180B"));

  char small[4] = {'z', 'z', 'z', 'z'};
  // The result is the source's length, 6, not the 3 characters copied; a result not below the size
  // means the text was cut.
  EXPECT_EQ(strlcpy(small, "abcdef", sizeof(small)), 6u);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(strlcpy(small, "xyz", 0), 3u);
  EXPECT_STREQ(small, "abc");  // size 0 leaves dst alone

  auto* block = static_cast<uint8_t*>(malloc_zero(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  free(block);
}
