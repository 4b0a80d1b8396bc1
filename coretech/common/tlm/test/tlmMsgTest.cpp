/*
 * Checks how values turn into slot text and how a record reaches the event stream with its level,
 * name and slots. A capture logger stands in as the receiver, except in the last test, which runs
 * without one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "coretech/common/tlm/tlmMsg.h"
#include "drel/testing/captureLogger.h"

namespace {

using Drel::Util::TlmItem;
using Drel::Util::TlmMsg;

TEST(TlmItem, NumbersBecomePlainDecimalText) {
  const struct {
    TlmItem item;
    const char* text;
  } cases[] = {
      {TlmItem(-42), "-42"},
      {TlmItem(0), "0"},
      {TlmItem(LLONG_MAX), "9223372036854775807"},
      {TlmItem(LLONG_MIN), "-9223372036854775808"},
      {TlmItem(int64_t{1000000}), "1000000"},
      {TlmItem(uint32_t{4000000000u}), "4000000000"},
      {TlmItem("text"), "text"},
      {TlmItem(std::string("a b")), "a b"},
      {TlmItem(static_cast<const char*>(nullptr)), ""},
  };
  for (const auto& c : cases) {
    // The item is a std::string, so this compares characters, not pointers.
    EXPECT_EQ(c.item.value, c.text);
  }
}

TEST(TlmMsg, LogsItsSlotsInOrderAtTheLevelAsked) {
  // Must exist before the log calls, since events are dropped while there is no provider.
  Drel::Testing::CaptureLogger logs;
  TlmMsg msg("robot.crash");
  msg.s1 = "qnr-anim";
  msg.s2 = std::string("dump.dmp");
  msg.i1 = 917;
  msg.i4 = -1;
  Drel::Util::sLogError(msg);
  Drel::Util::sLogInfo(TlmMsg("robot.only_event"));

  const auto events = logs.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Drel::Util::LogLevel::Error);
  EXPECT_EQ(events[0].eventName, "robot.crash");
  // Texts fill indexes 0 to 3 and integers 4 to 7, so i1 lands at 4 and i4 at 7; unset slots stay
  // empty.
  EXPECT_EQ(events[0].slots, (std::vector<std::string>{"qnr-anim", "dump.dmp", "", "", "917", "", "", "-1"}));
  EXPECT_EQ(events[1].level, Drel::Util::LogLevel::Info);
  EXPECT_EQ(events[1].eventName, "robot.only_event");
  EXPECT_EQ(events[1].slots, std::vector<std::string>(8, ""));
}

TEST(TlmMsg, WithoutEventProviderNothingHappens) {
  // No CaptureLogger: the process has no event stream and the call is a no-op.
  Drel::Util::sLogInfo(TlmMsg("robot.unheard"));
  // Getting here without a crash is the whole check.
  SUCCEED();
}

}  // namespace
