// Runs an outside program off the caller's loop and reports its exit status
// later. Every command runs on one process-wide background thread, one after
// the other, as an argument list (never through a shell).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Drel {

using ExecCommandCallback = std::function<void(int status)>;

// args: the program's path first, then its arguments, each passed unchanged.
// callback (may be empty) runs on the background thread with the status of
// Drel::ForkAndExec. delay_ms below 1 starts the command as soon as the
// thread is free; otherwise no earlier than delay_ms after the call.
void ExecCommandInBackground(const std::vector<std::string>& args, ExecCommandCallback callback, long delay_ms);

}  // namespace Drel
