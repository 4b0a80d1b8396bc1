/*
 * Runs real programs through the background executor and checks the status, thread, timing and
 * order of their callbacks. RunAndWait turns the asynchronous call into a blocking one with a
 * promise that the callback fulfils. All tests share the one process-wide worker, so a command
 * left running by one would delay the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "coretech/common/exec/execCommandInBackground.h"
#include "drel/testing/captureLogger.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Runs the command and waits (generously) for its callback.
int RunAndWait(const std::vector<std::string>& args, long delay_ms, Clock::time_point* calledBackAt = nullptr,
               std::thread::id* calledBackOn = nullptr) {
  // Shared ownership lets the callback be copied, which std::function requires and a bare promise
  // forbids. It also keeps the promise alive if the wait below gives up first.
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> status = done->get_future();
  Drel::ExecCommandInBackground(
      args,
      [done, calledBackAt, calledBackOn](int result) {
        // Both outputs are written before set_value, so a caller that has received the status can
        // read them without a lock.
        if (calledBackAt) *calledBackAt = Clock::now();
        if (calledBackOn) *calledBackOn = std::this_thread::get_id();
        done->set_value(result);
      },
      delay_ms);
  // -1000 is no status these tests expect, so a timeout can't pass for a result.
  if (status.wait_for(30s) != std::future_status::ready) return -1000;
  return status.get();
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(ExecCommandInBackground, CallsBackWithTheRealExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      {{"/bin/sh", "-c", "exit 42"}, 42},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/no/such/program"}, 127},
  };
  for (const auto& c : cases) {
    // 0 and -5 both take the immediate path, and 20 goes through the timed one.
    for (long delay : {0L, -5L, 20L}) {
      EXPECT_EQ(RunAndWait(c.args, delay), c.status) << c.args.back() << " delay " << delay;
    }
  }
}

TEST(ExecCommandInBackground, StartsAfterTheDelayWithArgumentsUnchanged) {
  Drel::Testing::ScopedSysRoot root;
  const std::string out = root.Path("/args.txt");
  const std::vector<std::string> tricky = {"two words", "a;b", "; touch /tmp/never", "$(id)", "'q'", ""};
  // With sh -c, the first argument after the script becomes $0, here the output file, and the rest
  // become "$@". Each is printed on its own line, so the final empty argument shows up as an empty
  // line.
  std::vector<std::string> args = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"; exit 3", out};
  args.insert(args.end(), tricky.begin(), tricky.end());

  // Taken before the call, so it can't be later than the moment the delay is counted from, and the
  // lower bound holds.
  const auto calledAt = Clock::now();
  Clock::time_point calledBackAt;
  std::thread::id calledBackOn;
  EXPECT_EQ(RunAndWait(args, 1500, &calledBackAt, &calledBackOn), 3);
  EXPECT_GE(calledBackAt - calledAt, 1500ms);
  EXPECT_NE(calledBackOn, std::this_thread::get_id());
  EXPECT_EQ(Lines(out), tricky);
}

TEST(ExecCommandInBackground, CommandsRunOneAfterTheOtherAndAnEmptyCallbackStillRuns) {
  Drel::Testing::ScopedSysRoot root;
  const std::string out = root.Path("/order.txt");
  // The sleep gives the second command time to write first if the two ever overlapped. With no
  // callback here, the second command's completion shows that this one has finished.
  Drel::ExecCommandInBackground({"/bin/sh", "-c", "sleep 0.3; echo first >> \"$0\"", out}, {}, 0);
  EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "echo second >> \"$0\"", out}, 0), 0);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"first", "second"}));
}

TEST(ExecCommandInBackground, FirstCallsFromSeveralThreadsShareOneWorker) {
  // Every callback must arrive on the same thread, whichever caller came first.
  std::vector<std::thread> callers;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<std::thread::id> ranOn(4);
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] { EXPECT_EQ(RunAndWait({"/bin/true"}, 0, nullptr, &ranOn[i]), 0); });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::thread::id& id : ranOn) EXPECT_EQ(id, ranOn.front());
}

TEST(ExecCommandInBackground, AKilledCommandEndsWithMinusOneAndAWaitingOneNeverStarts) {
  Drel::Testing::ScopedSysRoot root;
  const std::string started = root.Path("/started");
  const std::string second = root.Path("/second");
  auto firstDone = std::make_shared<std::promise<int>>();
  auto secondDone = std::make_shared<std::promise<int>>();
  std::future<int> firstStatus = firstDone->get_future();
  std::future<int> secondStatus = secondDone->get_future();
  // exec replaces the shell with sleep under the same process id, so SIGTERM reaches the sleeper
  // itself. The touched file signals that the command is running.
  const uint64_t sleeper = Drel::ExecCommandInBackground(
      {"/bin/sh", "-c", "touch \"$0\"; exec sleep 30", started}, [firstDone](int s) { firstDone->set_value(s); }, 0);
  const uint64_t waiting = Drel::ExecCommandInBackground({"/usr/bin/touch", second},
                                                          [secondDone](int s) { secondDone->set_value(s); }, 0);
  EXPECT_NE(sleeper, waiting);
  for (auto until = Clock::now() + 10s; Clock::now() < until && !std::ifstream(started);) {
    std::this_thread::sleep_for(10ms);
  }
  // The waiting command is cancelled first, while the sleeper still occupies the worker. In the
  // opposite order the worker could become free and start it before the cancel arrives.
  Drel::KillBackgroundCommand(waiting);
  Drel::KillBackgroundCommand(sleeper);
  ASSERT_EQ(firstStatus.wait_for(10s), std::future_status::ready);
  // A kill request replaces the real status, so this is -1 and not 128 + 15.
  EXPECT_EQ(firstStatus.get(), -1);
  ASSERT_EQ(secondStatus.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(secondStatus.get(), -1);
  EXPECT_FALSE(std::ifstream(second));
  Drel::KillBackgroundCommand(sleeper);  // ended already: nothing
  // Shows that the worker still takes commands after both kills.
  EXPECT_EQ(RunAndWait({"/bin/true"}, 0), 0);
}
