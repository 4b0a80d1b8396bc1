// The checker names what outlives its owner, never keeps anything alive, and
// bears a bring-up adding entries while a destruction reports.
#include <gtest/gtest.h>

#include <thread>

#include "animProcess/alexa/devShutdownChecker.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace {

// The event name logged for each object still alive, so its count is the number of survivors
// reported since the log was last cleared.
constexpr const char* kRemaining = "Alexa.DevShutdownChecker.Remaining";

TEST(DevShutdownChecker, ReportsEachHeldObjectOncePerReportUntilItIsGone) {
  Testing::CaptureLogger log;
  DevShutdownChecker checker;
  EXPECT_FALSE(checker.PrintRemaining(true)) << "nothing registered";
  EXPECT_EQ(log.Count(kRemaining), 0u);

  auto kept = std::make_shared<int>(1);
  // A second strong owner makes the expected text say 2 refs; the weak pointer taken below does
  // not add to that number.
  auto extra = kept;  // two owners
  auto released = std::make_shared<std::string>("gone");
  checker.AddObject("_kept", kept);
  checker.AddObject("_released", released);
  // nullptr carries no element type, so the template argument is spelled out. A null object has no
  // owner and must count as already gone, not as remaining.
  checker.AddObject<int>("_null", nullptr);
  std::weak_ptr<int> watch = kept;
  released.reset();

  EXPECT_TRUE(checker.PrintRemaining(true));
  EXPECT_EQ(log.Count(kRemaining), 1u);
  EXPECT_EQ(log.TextOf(kRemaining), "Object _kept has 2 refs remaining");

  extra.reset();
  log.Clear();
  EXPECT_TRUE(checker.PrintRemaining(true));
  EXPECT_EQ(log.TextOf(kRemaining), "Object _kept has 1 refs remaining");
  EXPECT_EQ(log.Count(kRemaining), 1u) << "the expired entries were removed, not reported";

  // This drops the last strong owner in the test, so the weak pointer can only expire if the
  // checker kept no shared pointer of its own.
  kept.reset();
  EXPECT_TRUE(watch.expired()) << "the checker holds no owner";
  log.Clear();
  EXPECT_FALSE(checker.PrintRemaining(true));
  EXPECT_EQ(log.Count(kRemaining), 0u);
}

TEST(DevShutdownChecker, KeepsExpiredEntriesWhenAskedNotToRemoveThem) {
  Testing::CaptureLogger log;
  DevShutdownChecker checker;
  // Expired entries interleaved with held ones: removing by moving the last
  // entry into a freed slot must not skip or lose a held one.
  std::vector<std::shared_ptr<int>> held;
  // Objects 0, 2 and 4 gain a second owner in held; 1, 3 and 5 lose their only one when their
  // iteration ends. The entries therefore alternate between held and expired.
  for (int i = 0; i < 6; ++i) {
    auto object = std::make_shared<int>(i);
    checker.AddObject("_object" + std::to_string(i), object);
    if (i % 2 == 0) held.push_back(object);
  }
  // Passing false leaves the three expired entries in place, so the next call, with true, still
  // meets the alternating order it has to compact. Both calls must report the same three objects.
  EXPECT_TRUE(checker.PrintRemaining(false));
  EXPECT_EQ(log.Count(kRemaining), 3u);
  log.Clear();
  EXPECT_TRUE(checker.PrintRemaining(true));
  EXPECT_EQ(log.Count(kRemaining), 3u);
  for (const char* name : {"_object0", "_object2", "_object4"}) {
    EXPECT_TRUE(log.HasText(kRemaining, std::string("Object ") + name + " has 1 refs remaining")) << name;
  }
  held.clear();
  EXPECT_FALSE(checker.PrintRemaining(true));
}

TEST(DevShutdownChecker, AddingWhileReportingFromAnotherThread) {
  Testing::CaptureLogger log;
  DevShutdownChecker checker;
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 100; ++i) held.push_back(std::make_shared<int>(i));
  std::thread bringUp([&] {
    for (int round = 0; round < 20; ++round) {
      for (const auto& object : held) checker.AddObject("_held", object);
      // The temporary's only owner dies at the end of this statement, so expired entries keep
      // appearing between the held ones while the other thread removes them.
      checker.AddObject("_temporary", std::make_shared<int>(round));
    }
  });
  // These results are not checked: what a report finds depends on how far the other thread has
  // come, and the first may run before anything was added.
  for (int report = 0; report < 50; ++report) checker.PrintRemaining(true);
  // Joining first makes the last report see every addition. Clearing the log then discards the
  // lines of the 50 racing reports, which would spoil the count.
  bringUp.join();
  log.Clear();
  EXPECT_TRUE(checker.PrintRemaining(true));
  // 20 rounds of 100 held objects give 2000 entries. Adding the same object under the same name
  // again makes another entry, not a replacement.
  EXPECT_EQ(log.Count(kRemaining), 2000u) << "every held entry survives, every temporary one is gone";
}

TEST(DevShutdownChecker, TheProcessReportCoversBothCheckers) {
  Testing::CaptureLogger log;
  auto bringUpObject = std::make_shared<int>(1);
  auto clientObject = std::make_shared<int>(2);
  BringUpShutdownChecker().AddObject("_observer", bringUpObject);
  ClientShutdownChecker().AddObject("_audioPlayer", clientObject);
  EXPECT_TRUE(PrintRemainingAlexaObjects());
  EXPECT_TRUE(log.HasText(kRemaining, "Object _observer has 1 refs remaining"));
  EXPECT_TRUE(log.HasText(kRemaining, "Object _audioPlayer has 1 refs remaining"));
  // With both owners gone the combined report must turn false, which it could not do if either
  // checker still counted its object.
  bringUpObject.reset();
  clientObject.reset();
  log.Clear();
  EXPECT_FALSE(PrintRemainingAlexaObjects());
  EXPECT_EQ(log.Count(kRemaining), 0u);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
