#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/logging/logging.h"

using Drel::TaskExecutor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A loop owned by the test thread, for the bound mode: the test decides
// exactly when an iteration runs.
struct TestLoop {
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  ~TestLoop() { ev_loop_destroy(loop); }
  void RunOnce() { ev_run(loop, EVRUN_ONCE); }
  void RunPending() { ev_run(loop, EVRUN_NOWAIT); }
};

// Blocks a task until the test lets it go.
struct Latch {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return open; });
  }
};

}  // namespace

TEST(TaskExecutor, WorkFromSeveralThreadsRunsOnTheLoopThreadInPostingOrder) {
  TaskExecutor executor(nullptr);
  std::mutex postMutex;  // makes the posting order observable across threads
  int nextTicket = 0;
  std::vector<int> ranTickets;
  std::vector<pthread_t> ranOn;

  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        std::lock_guard<std::mutex> lock(postMutex);
        const int ticket = nextTicket++;
        executor.Wake([&, ticket] {
          ranTickets.push_back(ticket);
          ranOn.push_back(pthread_self());
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  executor.WakeSync([] {});  // queued behind everything posted above

  ASSERT_EQ(ranTickets.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ranTickets[i], i);
  for (pthread_t thread : ranOn) {
    EXPECT_TRUE(pthread_equal(thread, ranOn.front()));
    EXPECT_FALSE(pthread_equal(thread, pthread_self()));
  }
}

// The loop is woken only when the queue turns non-empty; a post that races
// with the loop taking a batch must still be run (a lost wake-up would leave a
// poster waiting here for good).
TEST(TaskExecutor, EveryPostRacingTheLoopIsRun) {
  TaskExecutor executor(nullptr);
  std::atomic<bool> allRan{true};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 2000 && allRan; ++i) {
        std::atomic<bool> ran{false};
        executor.Wake([&] { ran = true; });
        if (!WaitFor([&] { return ran.load(); }, 5s)) allRan = false;
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(allRan);
}

TEST(TaskExecutor, WorkPostedWhileABatchRunsGoesToTheNextRound) {
  TestLoop loop;
  TaskExecutor executor(loop.loop);
  std::vector<char> ran;
  executor.Wake([&] {
    ran.push_back('A');
    executor.Wake([&] { ran.push_back('C'); });
  });
  executor.Wake([&] { ran.push_back('B'); });

  loop.RunOnce();
  EXPECT_EQ(ran, (std::vector<char>{'A', 'B'}));
  loop.RunOnce();
  EXPECT_EQ(ran, (std::vector<char>{'A', 'B', 'C'}));
}

TEST(TaskExecutor, DeferredWorkDueInThePastRunsOnTheNextWakeUp) {
  TestLoop loop;
  TaskExecutor executor(loop.loop);
  std::vector<int> ran;
  executor.WakeAfter([&] { ran.push_back(1); }, Clock::now() - 1s);
  executor.WakeAfter([&] { ran.push_back(2); }, Clock::time_point::min());
  loop.RunOnce();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(TaskExecutor, AnEarlierDeferralReArmsTheTimer) {
  TaskExecutor executor(nullptr);
  std::atomic<bool> lateRan{false}, earlyRan{false};
  Clock::time_point lateRanAt, earlyRanAt;
  const auto lateDue = Clock::now() + 3s;
  const auto earlyDue = Clock::now() + 100ms;
  executor.WakeAfter([&] { lateRanAt = Clock::now(); lateRan = true; }, lateDue);
  executor.WakeAfter([&] { earlyRanAt = Clock::now(); earlyRan = true; }, earlyDue);

  ASSERT_TRUE(WaitFor([&] { return earlyRan.load(); }));
  EXPECT_GE(earlyRanAt, earlyDue);
  EXPECT_LT(earlyRanAt, lateDue) << "the timer stayed armed for the later task";
  EXPECT_FALSE(lateRan);
  ASSERT_TRUE(WaitFor([&] { return lateRan.load(); }));
  EXPECT_GE(lateRanAt, lateDue);
}

TEST(TaskExecutor, DeferralsWithTheSameDueTimeBothRunOnce) {
  TaskExecutor executor(nullptr);
  std::atomic<int> first{0}, second{0};
  const auto due = Clock::now() + 50ms;
  executor.WakeAfter([&] { ++first; }, due);
  executor.WakeAfter([&] { ++second; }, due);
  ASSERT_TRUE(WaitFor([&] { return first + second == 2; }));
  executor.WakeSync([] {});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(TaskExecutor, SyncCallOnTheLoopThreadRunsInline) {
  TestLoop loop;
  TaskExecutor executor(loop.loop);
  // The constructing thread is the loop thread: no loop iteration is needed.
  bool ranDirect = false;
  executor.WakeSync([&] { ranDirect = true; });
  EXPECT_TRUE(ranDirect);

  std::vector<int> order;
  executor.Wake([&] {
    order.push_back(1);
    executor.WakeSync([&] { order.push_back(2); });
    order.push_back(3);
  });
  loop.RunOnce();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TaskExecutor, SyncCallFromAnotherThreadWaitsForItsResult) {
  TaskExecutor executor(nullptr);
  for (int round = 0; round < 50; ++round) {
    int result = 0;
    pthread_t ranOn = pthread_self();
    executor.WakeSync([&] {
      std::this_thread::sleep_for(round == 0 ? 50ms : 0ms);  // a slow first call must still be waited for
      result = round + 1;
      ranOn = pthread_self();
    });
    ASSERT_EQ(result, round + 1);
    EXPECT_FALSE(pthread_equal(ranOn, pthread_self()));
  }
}

TEST(TaskExecutor, NothingRunsAfterStopAndPostsAreIgnored) {
  TestLoop loop;
  TaskExecutor executor(loop.loop);
  bool ran = false;
  executor.Wake([&] { ran = true; });
  executor.WakeAfter([&] { ran = true; }, Clock::now() + 10ms);
  executor.StopExecution();
  executor.Wake([&] { ran = true; });
  executor.WakeAfter([&] { ran = true; }, Clock::now() - 1s);
  executor.WakeSync([&] { ran = true; });  // returns at once, does not run
  std::this_thread::sleep_for(30ms);
  loop.RunPending();
  EXPECT_FALSE(ran);
}

TEST(TaskExecutor, StopDropsTheOwnThreadsQueueAndEndsIt) {
  std::atomic<bool> later{false};
  Latch busy;
  {
    TaskExecutor executor(nullptr);
    std::atomic<bool> started{false};
    executor.Wake([&] {
      started = true;
      busy.Wait();
    });
    executor.Wake([&] { later = true; });
    executor.WakeAfter([&] { later = true; }, Clock::now() + 10ms);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    std::thread stopper([&] { executor.StopExecution(); });
    // The stop has begun once the executor turns posts away: a post turned
    // away is destroyed before Wake returns; one taken runs as a no-op.
    const auto stopBegun = [&] {
      auto gone = std::make_shared<std::atomic<bool>>(false);
      executor.Wake([token = std::shared_ptr<void>(nullptr, [gone](void*) { *gone = true; })] {});
      return gone->load();
    };
    const bool stoppedWhileBusy = WaitFor(stopBegun);
    busy.Open();
    stopper.join();  // returns only once the own thread has ended
    EXPECT_TRUE(stoppedWhileBusy);
  }
  EXPECT_FALSE(later);
}

TEST(TaskExecutor, StopReleasesAWaitingSyncCallerWithoutRunningItsTask) {
  TaskExecutor executor(nullptr);
  Latch busy;
  std::atomic<bool> started{false}, syncRan{false}, syncReturned{false};
  executor.Wake([&] {
    started = true;
    busy.Wait();
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));

  std::thread caller([&] {
    executor.WakeSync([&] { syncRan = true; });
    syncReturned = true;
  });
  std::this_thread::sleep_for(20ms);  // let the caller queue and wait (not needed for correctness)
  std::thread stopper([&] { executor.StopExecution(); });
  // The loop is still busy in the first task, yet the caller is let go.
  EXPECT_TRUE(WaitFor([&] { return syncReturned.load(); }));
  busy.Open();
  caller.join();
  stopper.join();
  EXPECT_FALSE(syncRan);
}

TEST(TaskExecutor, StopDoesNotReleaseASyncCallerWhoseTaskIsStillRunning) {
  TaskExecutor executor(nullptr);
  Latch inside;
  std::atomic<bool> started{false}, finished{false}, finishedWhenReturned{false}, returned{false};
  std::thread caller([&] {
    executor.WakeSync([&] {
      started = true;
      inside.Wait();
      finished = true;
    });
    finishedWhenReturned = finished.load();
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  std::thread stopper([&] { executor.StopExecution(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "the caller left while its task was still using its stack";
  inside.Open();
  caller.join();
  stopper.join();
  EXPECT_TRUE(finishedWhenReturned);
}

namespace {
[[noreturn]] void RunWithoutFileDescriptors() {
  Drel::Testing::CaptureLogger logs;
  // The sanitizers' type checks need a descriptor of their own the first time
  // they see the logger, so it is used once before the limit is lowered.
  Drel::Util::sErrorF("Test.Warmup", {}, "warm-up");
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 3;  // only stdin, stdout and stderr: no pipe can be made
  setrlimit(RLIMIT_NOFILE, &limit);
  bool ran = false;
  TaskExecutor executor(nullptr);
  executor.Wake([&] { ran = true; });
  executor.WakeSync([&] { ran = true; });
  executor.StopExecution();
  _exit(!ran && logs.Count("TaskExecutor.PipeFailed") == 1 ? 0 : 1);
}
}  // namespace

TEST(TaskExecutorDeathTest, WithoutAWakePipeWorkIsRefusedAndNobodyHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutFileDescriptors(), ::testing::ExitedWithCode(0), "");
}
