/*
 * Fills a minidump context record with a thread's registers and hands back its program counter and
 * stack pointer. The registers come either from the ucontext a signal handler was given or, for a
 * thread in a ptrace stop, from the kernel in two reads, general registers first and
 * floating-point ones after. Each processor branch defines the same two functions, so callers need
 * no conditions of their own. The record is zeroed before it is filled, so whatever a source does
 * not supply reads as zero.
 */
#include "cpuContext.h"

#include <elf.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <unistd.h>

#include <cstring>

namespace Drel {
namespace CrashReports {

namespace {
namespace Md = Minidump;

// Through syscall(2): the libc wrapper is intercepted by the sanitizers.
[[maybe_unused]] bool ReadRegisterSet(pid_t tid, int set, void* data, size_t size) {
  // PTRACE_GETREGSET takes the set's ELF note type as its address argument and the buffer as an
  // iovec, whose length bounds what the kernel copies.
  struct iovec io = {data, size};
  return syscall(SYS_ptrace, PTRACE_GETREGSET, tid, set, &io) == 0;
}
}  // namespace

#if defined(__x86_64__)

StackAndCode ContextFromSignal(const ucontext_t& uc, CpuContext& out) {
  memset(&out, 0, sizeof(out));
  out.contextFlags = Md::kContextAmd64Full;
  const greg_t* g = uc.uc_mcontext.gregs;
  out.rax = static_cast<uint64_t>(g[REG_RAX]);
  out.rcx = static_cast<uint64_t>(g[REG_RCX]);
  out.rdx = static_cast<uint64_t>(g[REG_RDX]);
  out.rbx = static_cast<uint64_t>(g[REG_RBX]);
  out.rsp = static_cast<uint64_t>(g[REG_RSP]);
  out.rbp = static_cast<uint64_t>(g[REG_RBP]);
  out.rsi = static_cast<uint64_t>(g[REG_RSI]);
  out.rdi = static_cast<uint64_t>(g[REG_RDI]);
  out.r8 = static_cast<uint64_t>(g[REG_R8]);
  out.r9 = static_cast<uint64_t>(g[REG_R9]);
  out.r10 = static_cast<uint64_t>(g[REG_R10]);
  out.r11 = static_cast<uint64_t>(g[REG_R11]);
  out.r12 = static_cast<uint64_t>(g[REG_R12]);
  out.r13 = static_cast<uint64_t>(g[REG_R13]);
  out.r14 = static_cast<uint64_t>(g[REG_R14]);
  out.r15 = static_cast<uint64_t>(g[REG_R15]);
  out.rip = static_cast<uint64_t>(g[REG_RIP]);
  out.eflags = static_cast<uint32_t>(g[REG_EFL]);
  // One 64-bit slot packs the selectors in 16-bit fields, cs lowest, then gs, then fs; the casts
  // drop the bits above each. For example, 0x002b000000000033 gives cs 0x33 and gs and fs 0. ds,
  // es and ss are not taken from here and stay zero.
  const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  out.cs = static_cast<uint16_t>(segments);
  out.gs = static_cast<uint16_t>(segments >> 16);
  out.fs = static_cast<uint16_t>(segments >> 32);
  // The frame may come without floating-point state; floatSave and mxCsr then stay zero.
  if (uc.uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*uc.uc_mcontext.fpregs) == sizeof(out.floatSave), "FXSAVE area");
    memcpy(out.floatSave, uc.uc_mcontext.fpregs, sizeof(out.floatSave));
    out.mxCsr = uc.uc_mcontext.fpregs->mxcsr;
  }
  return {out.rip, out.rsp};
}

bool ContextFromTracee(pid_t tid, CpuContext& out, StackAndCode& where) {
  struct user_regs_struct regs;
  // Read before out is touched, so a refusal leaves both out and where as the caller had them.
  if (!ReadRegisterSet(tid, NT_PRSTATUS, &regs, sizeof(regs))) return false;
  memset(&out, 0, sizeof(out));
  out.contextFlags = Md::kContextAmd64Full;
  out.rax = regs.rax;
  out.rcx = regs.rcx;
  out.rdx = regs.rdx;
  out.rbx = regs.rbx;
  out.rsp = regs.rsp;
  out.rbp = regs.rbp;
  out.rsi = regs.rsi;
  out.rdi = regs.rdi;
  out.r8 = regs.r8;
  out.r9 = regs.r9;
  out.r10 = regs.r10;
  out.r11 = regs.r11;
  out.r12 = regs.r12;
  out.r13 = regs.r13;
  out.r14 = regs.r14;
  out.r15 = regs.r15;
  out.rip = regs.rip;
  out.eflags = static_cast<uint32_t>(regs.eflags);
  out.cs = static_cast<uint16_t>(regs.cs);
  out.ds = static_cast<uint16_t>(regs.ds);
  out.es = static_cast<uint16_t>(regs.es);
  out.fs = static_cast<uint16_t>(regs.fs);
  out.gs = static_cast<uint16_t>(regs.gs);
  out.ss = static_cast<uint16_t>(regs.ss);
  struct user_fpregs_struct fp;
  static_assert(sizeof(fp) == sizeof(out.floatSave), "FXSAVE area");
  // Failing here does not fail the call: the general registers already give pc and sp, and the
  // floating-point fields stay zero.
  if (ReadRegisterSet(tid, NT_PRFPREG, &fp, sizeof(fp))) {
    memcpy(out.floatSave, &fp, sizeof(out.floatSave));
    out.mxCsr = fp.mxcsr;
  }
  where = {out.rip, out.rsp};
  return true;
}

#elif defined(__aarch64__)

StackAndCode ContextFromSignal(const ucontext_t& uc, CpuContext& out) {
  memset(&out, 0, sizeof(out));
  out.contextFlags = Md::kContextArm64Full;
  const mcontext_t& m = uc.uc_mcontext;
  // x0 to x30; sp and pc are separate fields in both structures.
  for (int i = 0; i < 31; ++i) out.x[i] = m.regs[i];
  out.sp = m.sp;
  out.pc = m.pc;
  out.cpsr = static_cast<uint32_t>(m.pstate);
  // The floating-point registers sit in a tagged record of the reserved area.
  const uint8_t* record = reinterpret_cast<const uint8_t*>(m.__reserved);
  const uint8_t* const end = record + sizeof(m.__reserved);
  // Each record starts with a magic and a size that counts its own header, so a record of another
  // kind with size 32 at offset 0 moves the walk to offset 32. The loop condition ensures that a
  // whole header lies inside the area before it is read.
  while (record + sizeof(_aarch64_ctx) <= end) {
    const _aarch64_ctx* head = reinterpret_cast<const _aarch64_ctx*>(record);
    // A zero header ends the list, and a zero size would keep the walk on the same record forever.
    if (head->magic == 0 || head->size == 0) break;
    if (head->magic == FPSIMD_MAGIC) {
      const fpsimd_context* fp = reinterpret_cast<const fpsimd_context*>(head);
      out.fpsr = fp->fpsr;
      out.fpcr = fp->fpcr;
      memcpy(out.v, fp->vregs, sizeof(out.v));
      break;
    }
    record += head->size;
  }
  return {out.pc, out.sp};
}

bool ContextFromTracee(pid_t tid, CpuContext& out, StackAndCode& where) {
  struct user_regs_struct regs;
  if (!ReadRegisterSet(tid, NT_PRSTATUS, &regs, sizeof(regs))) return false;
  memset(&out, 0, sizeof(out));
  out.contextFlags = Md::kContextArm64Full;
  for (int i = 0; i < 31; ++i) out.x[i] = regs.regs[i];
  out.sp = regs.sp;
  out.pc = regs.pc;
  out.cpsr = static_cast<uint32_t>(regs.pstate);
  struct user_fpsimd_struct fp;
  // Optional, as on x86-64: without it the vector registers, fpsr and fpcr stay zero and the call
  // still succeeds.
  if (ReadRegisterSet(tid, NT_PRFPREG, &fp, sizeof(fp))) {
    static_assert(sizeof(fp.vregs) == sizeof(out.v), "vector registers");
    memcpy(out.v, fp.vregs, sizeof(out.v));
    out.fpsr = fp.fpsr;
    out.fpcr = fp.fpcr;
  }
  where = {out.pc, out.sp};
  return true;
}

#else

// CpuContext is empty on these processors, so there is nothing to fill; pc and sp come back as 0.
StackAndCode ContextFromSignal(const ucontext_t&, CpuContext&) { return {}; }
bool ContextFromTracee(pid_t, CpuContext&, StackAndCode&) { return false; }

#endif

}  // namespace CrashReports
}  // namespace Drel
