/*
 * Tests a queue that runs tasks on one thread of its own. Wake queues a task for now, WakeAfter
 * for a given time, and WakeSync also waits until its task has run, which makes an empty one a
 * barrier for all that was queued before it. After StopExecution tasks still queued are dropped
 * and later ones ignored, and no WakeSync caller is left waiting.
 */
#include "tlmTaskExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Drel::Tlm::TaskExecutor;
using Drel::Tlm::TaskTime;
using namespace std::chrono_literals;

TaskTime In(std::chrono::microseconds delay) {
  // The cast is needed because the system clock may tick finer than microseconds, and such a time
  // does not convert by itself.
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) + delay;
}

TEST(TlmTaskExecutor, WorkFromSeveralThreadsRunsInQueueOrderOnOneOtherThread) {
  TaskExecutor executor;
  std::mutex postMutex;  // makes the posting order observable across threads
  int nextTicket = 0;
  std::vector<int> ran;
  std::vector<std::thread::id> ranOn;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::lock_guard<std::mutex> lock(postMutex);
        const int ticket = nextTicket++;
        // The ticket is drawn and queued under one lock, so ticket order is queue order. The
        // vectors need no lock: only the executor's thread writes them, and they are read after
        // the barrier.
        executor.Wake([&, ticket] {
          ran.push_back(ticket);
          ranOn.push_back(std::this_thread::get_id());
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  executor.WakeSync([] {});  // a barrier: everything queued before it has run

  ASSERT_EQ(ran.size(), 800u);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(ran[i], i);
  for (const std::thread::id& id : ranOn) {
    EXPECT_EQ(id, ranOn.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(TlmTaskExecutor, DeferredWorkRunsInDueOrderAfterImmediateWork) {
  TaskExecutor executor;
  std::mutex mutex;
  std::vector<char> ran;
  auto record = [&](char c) {
    return [&, c] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(c);
    };
  };
  executor.WakeAfter(record('L'), In(300ms));  // later one queued first
  executor.WakeAfter(record('E'), In(100ms));
  executor.WakeAfter(record('P'), In(-1s));  // due already: like Wake
  executor.Wake(record('W'));
  executor.WakeSync([] {});
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, (std::vector<char>{'P', 'W'}));
  }
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 10s) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ran.size() == 4) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The clock started after the tasks were queued, so somewhat less than 300 ms may be left for
  // the last one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(ran, (std::vector<char>{'P', 'W', 'E', 'L'}));
}

TEST(TlmTaskExecutor, WakeSyncFromItsOwnTaskRunsInline) {
  TaskExecutor executor;
  std::vector<int> order;
  executor.WakeSync([&] {
    order.push_back(1);
    // Waiting for a queued task here would block the only thread that could run it, so it runs at
    // once, between 1 and 3.
    executor.WakeSync([&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TlmTaskExecutor, NothingRunsAfterStopAndNoCallerIsLeftWaiting) {
  auto executor = std::make_unique<TaskExecutor>();
  std::atomic<bool> release{false};
  std::atomic<bool> blocking{false};
  std::atomic<int> ran{0};
  // Holds the executor's thread until release is set, so that everything queued meanwhile is still
  // waiting when the stop comes.
  executor->Wake([&] {
    blocking = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!blocking) std::this_thread::sleep_for(1ms);
  executor->Wake([&] { ++ran; });  // queued behind the running batch
  executor->WakeAfter([&] { ++ran; }, In(std::chrono::hours(1)));
  // A caller whose task is still queued when the executor stops.
  std::atomic<bool> syncReturned{false};
  std::thread waiter([&] {
    executor->WakeSync([&] { ++ran; });
    syncReturned = true;
  });
  std::this_thread::sleep_for(50ms);
  // Runs on another thread so that this one stays free to set release, which the running task
  // needs to end.
  std::thread stopper([&] { executor->StopExecution(); });
  std::this_thread::sleep_for(50ms);
  release = true;  // the taken batch ends; the queued tasks are dropped
  stopper.join();
  waiter.join();
  EXPECT_TRUE(syncReturned);
  EXPECT_EQ(ran, 0);

  executor->Wake([&] { ++ran; });
  executor->WakeSync([&] { ++ran; });
  const auto before = std::chrono::steady_clock::now();
  executor.reset();  // with a task due in an hour discarded: prompt
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(ran, 0);
}

// A sync task already taken into a running batch is waited for even when
// the executor stops meanwhile: it may use the caller's stack.
TEST(TlmTaskExecutor, StopWaitsForASyncTaskThatAlreadyStarted) {
  TaskExecutor executor;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    int onCallersStack = 0;
    executor.WakeSync([&] {
      started = true;
      std::this_thread::sleep_for(100ms);
      onCallersStack = 1;
      finished = true;
    });
    // The 1 shows that WakeSync did not return before the task had written to this thread's stack.
    EXPECT_EQ(onCallersStack, 1);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  executor.StopExecution();
  caller.join();
  EXPECT_TRUE(finished);
}

}  // namespace
