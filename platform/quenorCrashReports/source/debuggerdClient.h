// Client of the OS crash daemon: asks it for a tombstone of a thread. Safe in
// a signal handler (system calls only).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Drel {
namespace CrashReports {

// The abstract local stream socket the daemon listens on.
constexpr char kDebuggerdSocketName[] = "android:debuggerd";
constexpr int kDebuggerdActionDumpTombstone = 1;

// The request as the daemon reads it.
struct __attribute__((packed)) DebuggerdRequest {
  int32_t action;
  int32_t tid;
  uint64_t abortMessageAddress;
};

// Connects, sends the request for tid and reads the daemon's one-byte
// acknowledgement; the tombstone itself is not waited for. False when the
// daemon cannot be reached or does not acknowledge.
bool RequestTombstone(pid_t tid);

}  // namespace CrashReports
}  // namespace Drel
