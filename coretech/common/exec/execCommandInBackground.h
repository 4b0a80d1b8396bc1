// Runs an outside program off the caller's loop and reports its exit status
// later. Every command runs on one process-wide background thread, one after
// the other, as an argument list (never through a shell).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Drel {

using ExecCommandCallback = std::function<void(int status)>;

// args: the program's path first, then its arguments, each passed unchanged.
// callback (may be empty) runs on the background thread with the status of
// Drel::ForkAndExec. delay_ms below 1 starts the command as soon as the
// thread is free; otherwise no earlier than delay_ms after the call.
// Returns the command's id for KillBackgroundCommand.
uint64_t ExecCommandInBackground(const std::vector<std::string>& args, ExecCommandCallback callback, long delay_ms);

// Asks for the end of that command: a running one gets SIGTERM, a waiting one
// never starts; either way its callback gets -1. Nothing for a command that
// has already ended. Any thread.
void KillBackgroundCommand(uint64_t id);

}  // namespace Drel
