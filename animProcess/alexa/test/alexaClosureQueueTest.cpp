// The main loop runs what other threads queued, in order, including what is
// queued while it runs; once stopped, nothing queued runs.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "animProcess/alexa/alexaClosureQueue.h"

namespace Drel {
namespace Zorvel {
namespace {

// Three tests drive the queue by calling Drain directly, each with its own running flag. The
// closures record what ran, so the order and the number of runs can be checked afterwards. Size is
// read after a drain to show that nothing was left behind, whether the closures ran or were
// dropped.
TEST(AlexaClosureQueue, RunsInOrderIncludingClosuresQueuedWhileDraining) {
  AlexaClosureQueue queue;
  std::atomic<bool> running{true};
  std::vector<int> ran;
  queue.Push([&] {
    ran.push_back(1);
    queue.Push([&] { ran.push_back(3); });
  });
  queue.Push([&] { ran.push_back(2); });
  queue.Drain(running);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(AlexaClosureQueue, StoppedDrainDropsEverythingAndStopsMidway) {
  AlexaClosureQueue queue;
  std::atomic<bool> running{true};
  int ran = 0;
  auto counted = std::make_shared<int>(0);
  queue.Push([&] {
    ++ran;
    running = false;  // cleared from the middle of a drain
  });
  // The copy of counted held by this closure makes the count 2, so a count of 1 later proves that
  // the closure was destroyed and not merely skipped.
  queue.Push([&, counted] { ++ran; });
  queue.Drain(running);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(counted.use_count(), 1) << "the dropped closure was destroyed";
  queue.Push([&] { ++ran; });
  queue.Drain(running);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(AlexaClosureQueue, ManyThreadsPushWhileTheLoopDrains) {
  AlexaClosureQueue queue;
  std::atomic<bool> running{true};
  std::atomic<bool> done{false};
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each seen[t] is touched only inside closures, which run on the draining thread, so the
      // vectors need no lock.
      for (int i = 0; i < 500; ++i) queue.Push([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  std::thread joiner([&] {
    for (auto& thread : threads) thread.join();
    done = true;
  });
  while (!done) queue.Drain(running);
  joiner.join();
  // Takes what was pushed after the loop's last drain but before done was set.
  queue.Drain(running);
  for (const auto& fromOneThread : seen) {
    ASSERT_EQ(fromOneThread.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(fromOneThread[i], i) << "each thread's order is kept";
  }
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
