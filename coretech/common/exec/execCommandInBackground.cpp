#include "coretech/common/exec/execCommandInBackground.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <set>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "drel/util/process/forkAndExec.h"

namespace Drel {

namespace {

// Created on first use and kept until the process exits: it is never stopped,
// so a command queued at any time still runs. A function-local static makes
// the first creation safe even when first calls race on several threads.
TaskExecutor& BackgroundExecutor() {
  static TaskExecutor* executor = new TaskExecutor(nullptr);
  return *executor;
}

// Which commands wait, which one runs and which were asked to end.
struct Commands {
  std::mutex mutex;
  uint64_t lastId = 0;
  std::set<uint64_t> waiting;
  std::set<uint64_t> killed;
  uint64_t runningId = 0;
  pid_t runningPid = -1;
};

Commands& TheCommands() {
  static Commands* commands = new Commands;
  return *commands;
}

int Run(uint64_t id, const std::vector<std::string>& args) {
  Commands& commands = TheCommands();
  std::unique_lock<std::mutex> lock(commands.mutex);
  commands.waiting.erase(id);
  if (commands.killed.erase(id) != 0) return -1;
  const pid_t pid = StartProgram(args);
  if (pid < 0) return -1;
  commands.runningId = id;
  commands.runningPid = pid;
  lock.unlock();
  const int status = WaitForExitStatus(pid);
  lock.lock();
  commands.runningId = 0;
  commands.runningPid = -1;
  return commands.killed.erase(id) != 0 ? -1 : status;
}

}  // namespace

uint64_t ExecCommandInBackground(const std::vector<std::string>& args, ExecCommandCallback callback, long delay_ms) {
  uint64_t id = 0;
  {
    Commands& commands = TheCommands();
    std::lock_guard<std::mutex> lock(commands.mutex);
    id = ++commands.lastId;
    commands.waiting.insert(id);
  }
  auto job = [id, args, callback = std::move(callback)] {
    const int status = Run(id, args);
    if (callback) callback(status);
  };

  TaskExecutor& executor = BackgroundExecutor();
  if (delay_ms < 1) {
    executor.Wake(std::move(job));
  } else {
    executor.WakeAfter(std::move(job), std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms));
  }
  return id;
}

void KillBackgroundCommand(uint64_t id) {
  Commands& commands = TheCommands();
  std::lock_guard<std::mutex> lock(commands.mutex);
  if (id != 0 && id == commands.runningId) {
    commands.killed.insert(id);
    kill(commands.runningPid, SIGTERM);
  } else if (commands.waiting.count(id) != 0) {
    commands.killed.insert(id);
  }
}

}  // namespace Drel
