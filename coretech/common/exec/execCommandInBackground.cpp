#include "coretech/common/exec/execCommandInBackground.h"

#include <chrono>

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

}  // namespace

void ExecCommandInBackground(const std::vector<std::string>& args, ExecCommandCallback callback, long delay_ms) {
  auto job = [args, callback = std::move(callback)] {
    const int status = ForkAndExec(args);
    if (callback) callback(status);
  };

  TaskExecutor& executor = BackgroundExecutor();
  if (delay_ms < 1) {
    executor.Wake(std::move(job));
  } else {
    executor.WakeAfter(std::move(job), std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms));
  }
}

}  // namespace Drel
