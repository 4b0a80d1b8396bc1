// The device's state as the service wants it beside each event, and the
// small helpers that components share: an executor and orderly shutdown.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

struct NamespaceAndName {
  std::string nameSpace;
  std::string name;
  bool operator<(const NamespaceAndName& other) const {
    return nameSpace != other.nameSpace ? nameSpace < other.nameSpace : name < other.name;
  }
  bool operator==(const NamespaceAndName& other) const {
    return nameSpace == other.nameSpace && name == other.name;
  }
};

class ContextManager {
 public:
  static std::shared_ptr<ContextManager> create();
  // jsonState: the payload text; "" removes the state.
  void setState(const NamespaceAndName& stateProvider, const std::string& jsonState);
  // The JSON array of every state, for an event's "context".
  std::string getContextJson();

 private:
  std::mutex _mutex;
  std::map<NamespaceAndName, std::string> _states;
};

// A component that must be shut down once before it is destroyed.
class RequiresShutdown {
 public:
  explicit RequiresShutdown(std::string name) : _name(std::move(name)) {}
  virtual ~RequiresShutdown() = default;
  const std::string& name() const { return _name; }
  void shutdown();
  bool isShutdown() const;

 protected:
  virtual void doShutdown() = 0;

 private:
  const std::string _name;
  mutable std::mutex _mutex;
  bool _isShutdown = false;
};

// Runs submitted jobs one after another on its own thread.
class Executor {
 public:
  Executor();
  ~Executor();
  template <typename Job>
  auto submit(Job job) -> std::future<decltype(job())> {
    auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
    auto future = task->get_future();
    if (!post([task] { (*task)(); })) {
      // After shutdown: the future never gets a value, so give a broken one.
      return std::future<decltype(job())>();
    }
    return future;
  }
  // Drops queued jobs and waits for the running one. Called by a job (the
  // executor's owner may be destroyed in one of its own jobs), it returns at
  // once and the thread ends after that job; the reaper joins it.
  void shutdown();
  // Drops the queued jobs and goes on; the running one ends as it would. A
  // shutdown or a wipe calls this first, so that it never waits behind work
  // it makes moot (a storm of directives can queue thousands of jobs, each
  // writing storage).
  void dropPending();

 private:
  // Shared with the thread, which outlives the executor when the executor
  // goes in one of its own jobs.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
  };

  bool post(std::function<void()> job);
  static void run(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> _queue = std::make_shared<Queue>();
  OwnThread _thread;
};

}  // namespace alexaClientSDK
