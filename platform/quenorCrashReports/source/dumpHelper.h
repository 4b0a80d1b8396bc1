// Writes the dump of the calling (crashed) process from a helper process: a
// thread cannot stop and read the other threads of its own process, so the
// crashing thread starts a child that traces them, writes the dump of every
// thread into the prepared file and ends. The crashing thread waits for it,
// a bounded time. Safe in a signal handler: system calls and fixed storage.
#pragma once

#include "minidumpWriter.h"

namespace Drel {
namespace CrashReports {

// True when the helper wrote the whole dump. False when it could not be
// started, failed or did not finish in time: the file then holds nothing
// usable and the caller writes a dump of the crashing thread itself.
bool WriteDumpFromHelper(int fd, const CrashContext& crash);

}  // namespace CrashReports
}  // namespace Drel
