// The library's threads end before their owners go and before the process
// does, whichever thread lets the owner go, including the owner's own.
// Each case runs in a child process: what fails here is a crash, a hang or a
// thread cut off by exit, which only a process of its own shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agentSupport.h"
#include "alexaClientSDK/contentFetch.h"
#include "alexaClientSDK/context.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;

// What a child wrote to its pipe, and how it ended: "exit N", "signal N" or
// "hung" when it had not ended after timeout.
struct ChildEnd {
  std::string written;
  std::string how;
};

// Runs body in a child that then leaves through exit(), so that the
// process's statics go as they do at a program's end.
ChildEnd runInChild(const std::function<void(int out)>& body, std::chrono::seconds timeout) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {"", "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    body(pipeEnds[1]);
    std::exit(0);
  }
  close(pipeEnds[1]);
  ChildEnd end;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      end.how = "hung";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (end.how.empty()) {
    end.how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
  }
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) end.written.append(buffer, static_cast<size_t>(got));
  close(pipeEnds[0]);
  return end;
}

void say(int out, const char* text) {
  const ssize_t written = write(out, text, strlen(text));
  (void)written;
}

// Generous: the cases end in milliseconds; this only tells a hang.
constexpr auto kHang = std::chrono::seconds(60);

struct ExecutorOwner {
  Executor executor;
};

TEST(OwnThreads, AnExecutorGoneInItsOwnJobFinishesThatJobBeforeTheProcessEnds) {
  const auto end = runInChild(
      [](int out) {
        auto owner = std::make_shared<ExecutorOwner>();
        std::promise<void> ownerGone;
        auto gone = ownerGone.get_future();
        owner->executor.submit([owner, &ownerGone, out]() mutable {
          owner.reset();  // the last reference: the executor goes on its own thread
          ownerGone.set_value();
          // Longer than the process takes to exit.
          std::this_thread::sleep_for(2s);
          say(out, "job done");
        });
        owner.reset();
        gone.wait();
        // main returns now; the job's thread must not be cut off by exit.
      },
      kHang);
  EXPECT_EQ(end.how, "exit 0");
  EXPECT_EQ(end.written, "job done");
}

TEST(OwnThreads, AShutdownWhoseDroppedJobHoldsTheOwnerLetsTheOwnerGo) {
  const auto end = runInChild(
      [](int out) {
        auto owner = std::make_shared<ExecutorOwner>();
        ExecutorOwner* raw = owner.get();
        std::promise<void> release;
        auto released = release.get_future().share();
        std::promise<void> started;
        raw->executor.submit([released, &started] {
          started.set_value();
          released.wait();
        });
        // Queued behind the running job, and the owner's last reference.
        raw->executor.submit([owner] {});
        owner.reset();
        started.get_future().wait();
        std::thread releaser([&release] {
          std::this_thread::sleep_for(100ms);
          release.set_value();
        });
        // Dropping the queued job destroys the owner, and with it the executor.
        raw->executor.shutdown();
        releaser.join();
        say(out, "owner gone");
      },
      kHang);
  EXPECT_EQ(end.how, "exit 0");
  EXPECT_EQ(end.written, "owner gone");
}

struct TimerOwner {
  Timer timer;
};

TEST(OwnThreads, ATimerGoneInItsOwnTaskIsNotTouchedAfterwards) {
  const auto end = runInChild(
      [](int out) {
        auto owner = std::make_shared<TimerOwner>();
        std::promise<void> ownerGone;
        auto gone = ownerGone.get_future();
        owner->timer.start(1ms, [owner, &ownerGone]() mutable {
          owner.reset();
          ownerGone.set_value();
        });
        owner.reset();
        gone.wait();
        // The timer's thread goes on after its task; a sanitizer build sees
        // it touch freed memory before the process ends.
        std::this_thread::sleep_for(100ms);
        say(out, "task done");
      },
      kHang);
  EXPECT_EQ(end.how, "exit 0");
  EXPECT_EQ(end.written, "task done");
}

// A fetch that fails at once, so the converter reports onError on its thread.
class FailingFetcher : public HTTPContentFetcherInterface {
 public:
  const std::string& getUrl() const override { return _url; }
  HttpResponse fetch(std::chrono::milliseconds) override { return {}; }
  Result fetchInto(AttachmentWriter&, size_t, const std::atomic<bool>*, long* httpCode) override {
    if (httpCode) *httpCode = 500;
    return Result::HTTP_ERROR;
  }

 private:
  std::string _url = "http://127.0.0.1:1/media";
};

class FailingFactory : public HTTPContentFetcherInterfaceFactoryInterface {
 public:
  std::unique_ptr<HTTPContentFetcherInterface> create(const std::string&) override {
    return std::make_unique<FailingFetcher>();
  }
};

// Lets the converter go when it reports the error, as a player that gives up
// on its source does.
class DroppingObserver : public UrlContentToAttachmentConverter::ErrorObserverInterface {
 public:
  void onError() override {
    std::shared_ptr<UrlContentToAttachmentConverter> last;
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = std::move(converter);
      errors++;
    }
    last.reset();
  }
  std::mutex mutex;
  std::shared_ptr<UrlContentToAttachmentConverter> converter;
  int errors = 0;
};

TEST(OwnThreads, AConverterLetGoInItsOwnErrorReportGoesWithoutEndingTheProgram) {
  const auto end = runInChild(
      [](int out) {
        auto observer = std::make_shared<DroppingObserver>();
        std::weak_ptr<UrlContentToAttachmentConverter> watched;
        {
          std::lock_guard<std::mutex> lock(observer->mutex);
          observer->converter = UrlContentToAttachmentConverter::create(std::make_shared<FailingFactory>(),
                                                                         "http://127.0.0.1:1/media", observer);
          watched = observer->converter;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!watched.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> lock(observer->mutex);
        if (watched.expired() && observer->errors == 1) say(out, "converter gone");
      },
      kHang);
  EXPECT_EQ(end.how, "exit 0");
  EXPECT_EQ(end.written, "converter gone");
}

}  // namespace
}  // namespace alexaClientSDK
