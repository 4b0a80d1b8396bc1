// Writes the dump of the calling (crashed) process from a helper process: a
// thread cannot stop and read the other threads of its own process, so the
// crashing thread starts a child that traces them, writes the dump of every
// thread into the prepared file and ends. The crashing thread waits for it,
// a bounded time. Safe in a signal handler: system calls and fixed storage.
#pragma once

#include "minidumpWriter.h"

namespace Drel {
namespace CrashReports {

enum class HelperOutcome : char {
  kWritten = 'w',
  kNoFile = 'n',          // no prepared file to write into
  kNotStarted = 's',      // no pipe or no child process
  kTracingRefused = 'r',  // the kernel let the helper neither stop the threads nor read the memory
  kWriteFailed = 'f',
  kTimedOut = 't',
  kNoAnswer = 'a',  // ended without saying how it went
};

struct HelperReport {
  HelperOutcome outcome = HelperOutcome::kNotStarted;
  int error = 0;  // errno of the refusal or failure, 0 when none applies
};

// What went wrong, in a few words ("" for kWritten).
const char* HelperOutcomeText(HelperOutcome outcome);

// kWritten when the helper wrote the whole dump. Otherwise the file holds
// nothing usable and the caller writes a dump of the crashing thread itself.
HelperReport WriteDumpFromHelper(int fd, const CrashContext& crash);

}  // namespace CrashReports
}  // namespace Drel
