/*
 * Covers small independent helpers: string splitting and escaping, UUIDs, seeded random numbers,
 * locale parsing and a serial dispatch queue. Most checks compare a call with a fixed result; the
 * random test runs two generators in step, and the queue test passes work to another thread and
 * reads the outcome after stopping it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "drel/util/environment/locale.h"
#include "drel/util/random/randomGenerator.h"
#include "drel/util/string/stringUtils.h"

using namespace Drel::Util;

TEST(StringUtils, SplitKeepsEmptyPieces) {
  // There is one more piece than separators: two commas give three pieces, and empty text gives
  // one empty piece.
  EXPECT_EQ(StringSplit("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(StringSplit("a,", ','), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(StringSplit("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(StringTrimWhitespaceFromEnd(" x \n\t"), " x");
  EXPECT_EQ(StringToLower("Play_Anim"), "play_anim");
}

TEST(StringUtils, EscapesKeepTextOnOneLineOrField) {
  struct Case {
    std::string text, forLog, forEvent, forQuotedEvent;
  };
  // The log form escapes every control character shown. The event forms leave tab and \x1b alone
  // but escape line breaks, \x1f and the backslash; only the quoted form also escapes double
  // quotes.
  const std::vector<Case> cases = {
      {"plain text", "plain text", "plain text", "plain text"},
      {"a\nb\rc", "a\\nb\\rc", "a\\nb\\rc", "a\\nb\\rc"},
      {"field\x1fsplit", "field\\x1fsplit", "field\\x1fsplit", "field\\x1fsplit"},
      {"tab\there \x1b[31m", "tab\\there \\x1b[31m", "tab\there \x1b[31m", "tab\there \x1b[31m"},
      {"back\\slash", "back\\\\slash", "back\\\\slash", "back\\\\slash"},
      {"say \"x\\\"", "say \"x\\\\\"", "say \"x\\\\\"", "say \\\"x\\\\\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlCharacters(c.text), c.forLog) << c.forLog;
    EXPECT_EQ(TLM::Escape(c.text), c.forEvent) << c.forLog;
    EXPECT_EQ(TLM::EscapeQuoted(c.text), c.forQuotedEvent) << c.forLog;
  }
}

TEST(StringUtils, UuidsAreVersion4AndDistinct) {
  const std::string a = GetUUIDString(), b = GetUUIDString();
  EXPECT_EQ(a.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the
  // version.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, b);
}

TEST(RandomGenerator, SeededSequencesRepeatAndStayInRange) {
  RandomGenerator a(7), b(7);
  bool sawMin = false, sawMax = false;
  for (int i = 0; i < 1000; ++i) {
    const int v = a.RandIntInRange(-2, 2);
    EXPECT_EQ(v, b.RandIntInRange(-2, 2));
    EXPECT_GE(v, -2);
    EXPECT_LE(v, 2);
    sawMin |= v == -2;
    sawMax |= v == 2;
    const double d = a.RandDblInRange(1.0, 3.0);
    // The result is dropped, but b has to draw as often as a, or the integers compared in the next
    // round would differ.
    b.RandDblInRange(1.0, 3.0);
    EXPECT_GE(d, 1.0);
    // The upper end is excluded for doubles, while the integer range above includes both ends.
    EXPECT_LT(d, 3.0);
  }
  EXPECT_TRUE(sawMin && sawMax);
}

TEST(Locale, ParsesBothSeparators) {
  Locale locale;
  EXPECT_TRUE(Locale::LocaleFromString("de_DE", locale));
  EXPECT_EQ(locale.ToString(), "de-DE");
  // Case is normalised as well: the language becomes lower case, the region upper case.
  EXPECT_TRUE(Locale::LocaleFromString("EN-gb", locale));
  EXPECT_EQ(locale.ToString('_'), "en_GB");
  EXPECT_FALSE(Locale::LocaleFromString("english", locale));
  EXPECT_FALSE(Locale::LocaleFromString("e-US", locale));
}

TEST(Dispatch, RunsInPostingOrderOnItsOwnThread) {
  auto queue = Dispatch::Create("TestQueue");
  std::vector<int> order;
  std::atomic<bool> otherThread{true};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 100; ++i) {
    // i is captured by value because the loop moves on before the task may run.
    Dispatch::Async(queue, [&, i] {
      order.push_back(i);
      if (std::this_thread::get_id() == caller) otherThread = false;
    });
  }
  // Stop has to let queued tasks finish before it returns; only then can order be read here
  // without a lock.
  Dispatch::Stop(queue);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(otherThread);
  Dispatch::Async(queue, [&] { order.push_back(-1); });  // dropped after stop
  EXPECT_EQ(order.size(), 100u);
}
