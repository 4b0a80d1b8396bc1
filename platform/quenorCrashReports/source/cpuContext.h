// The registers of a thread as a minidump context record of this processor,
// taken from a signal handler's context or from a thread stopped under
// ptrace. Safe in a signal handler and in the dump helper (system calls and
// plain copies only).
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

#include "minidumpFormat.h"

namespace Drel {
namespace CrashReports {

#if defined(__x86_64__)
using CpuContext = Minidump::ContextAmd64;
constexpr uint16_t kCpuArchitecture = Minidump::kArchitectureAmd64;
constexpr bool kCpuContextKnown = true;
// Leaf functions keep live data in the red zone below the stack pointer.
constexpr uint64_t kStackRedZoneBytes = 128;
#elif defined(__aarch64__)
using CpuContext = Minidump::ContextArm64;
constexpr uint16_t kCpuArchitecture = Minidump::kArchitectureArm64;
constexpr bool kCpuContextKnown = true;
constexpr uint64_t kStackRedZoneBytes = 0;
#else
// Other processors get dumps without registers.
struct CpuContext {};
constexpr uint16_t kCpuArchitecture = Minidump::kArchitectureUnknown;
constexpr bool kCpuContextKnown = false;
constexpr uint64_t kStackRedZoneBytes = 0;
#endif

struct StackAndCode {
  uint64_t pc = 0;
  uint64_t sp = 0;
};

StackAndCode ContextFromSignal(const ucontext_t& signalContext, CpuContext& out);
// The thread must be in a ptrace stop of the calling process. False when
// its registers cannot be read.
bool ContextFromTracee(pid_t tid, CpuContext& out, StackAndCode& where);

}  // namespace CrashReports
}  // namespace Drel
