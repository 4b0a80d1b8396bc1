// Teardowns run one after another on one thread, in the order handed in; the
// caller never waits for one, a finished thread is reaped, and the queue's
// end waits for every teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "animProcess/alexa/alexaTeardownQueue.h"

namespace Drel {
namespace Zorvel {
namespace {

// A teardown that blocks until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _open = false;
};

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(AlexaTeardownQueue, TeardownsQueueBehindABusyOneOnOneThreadWithoutTheCallerWaiting) {
  AlexaTeardownQueue queue;
  Gate gate;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> inside{0}, overlaps{0};
  auto teardown = [&](int n, bool blocks) {
    return [&, n, blocks] {
      if (++inside > 1) ++overlaps;
      if (blocks) gate.Wait();
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
      }
      --inside;
    };
  };
  // The first blocks: every Push and Reap below would hang if they waited.
  queue.Push(teardown(0, true));
  for (int n = 1; n < 20; ++n) {
    queue.Push(teardown(n, false));
    queue.Reap();
  }
  EXPECT_EQ(queue.Pending(), 20u);
  EXPECT_TRUE(queue.HasThread());
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return queue.Pending() == 0; }));

  std::vector<int> expected;
  for (int n = 0; n < 20; ++n) expected.push_back(n);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlaps.load(), 0);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front()) << "one teardown thread for the whole run";
  EXPECT_NE(threads.front(), std::this_thread::get_id());

  // Out of work, the thread is reaped; new work starts a new one.
  ASSERT_TRUE(Eventually([&] {
    queue.Reap();
    return !queue.HasThread();
  }));
  std::atomic<bool> ranAgain{false};
  queue.Push([&] { ranAgain = true; });
  EXPECT_TRUE(Eventually([&] { return ranAgain.load(); }));
}

TEST(AlexaTeardownQueue, TheQueuesEndWaitsForTheRunningTeardownAndThoseBehindIt) {
  Gate gate;
  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  std::thread opener;
  {
    AlexaTeardownQueue queue;
    queue.Push([&] {
      gate.Wait();
      ++ran;
    });
    // What a teardown holds is released on its thread, before the end returns.
    queue.Push([&ran, held] { ++ran; });
    held.reset();
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.Open();
    });
  }
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(watch.expired());
  opener.join();
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
