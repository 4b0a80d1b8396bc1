#include "minidumpWriter.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>
#include <ctime>

#include "minidumpFormat.h"
#include "signalSafe.h"

namespace Drel {
namespace CrashReports {

namespace {

namespace Md = Minidump;
using namespace SignalSafe;

// Everything below is static: a dump runs at most once per process, inside a
// signal handler, where nothing may be allocated.

constexpr size_t kMaxPathLength = 4096;
constexpr size_t kMaxModules = 1024;
constexpr size_t kNamePoolSize = 256 * 1024;
constexpr uint64_t kMaxStackBytes = 64 * 1024;
#if defined(__x86_64__)
// The leaf functions' red zone below the stack pointer holds live data.
constexpr uint64_t kRedZoneBytes = 128;
#else
constexpr uint64_t kRedZoneBytes = 0;
#endif

struct PreparedSystem {
  char memoryMapPath[kMaxPathLength] = "";
  char kernelName[512] = "";
  uint32_t major = 0, minor = 0, build = 0;
  uint8_t processorCount = 0;
  uint16_t processorLevel = 0, processorRevision = 0;
  uint32_t cpu[6] = {};
};
PreparedSystem gSystem;

struct ModuleEntry {
  uint64_t base;
  uint64_t end;
  uint32_t nameOffset;
  uint32_t nameLength;
};
ModuleEntry gModules[kMaxModules];
size_t gModuleCount = 0;
char gNamePool[kNamePoolSize];
size_t gNamePoolUsed = 0;
char gMapsChunk[4096];
char gMapsLine[kMaxPathLength + 256];

uint32_t ParseDecimal(const char*& text) {
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  return value;
}

bool ParseHex(const char*& text, uint64_t& value) {
  const char* start = text;
  value = 0;
  for (;; ++text) {
    const char c = *text;
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else break;
  }
  return text != start;
}

void SkipField(const char*& text) {
  while (*text == ' ') ++text;
  while (*text != ' ' && *text != '\0') ++text;
  while (*text == ' ') ++text;
}

// One line of the memory map: "start-end perms offset dev inode   path".
// Mappings of the same file that follow its first (offset 0) mapping make up
// one module; the mapping that holds the stack pointer bounds the stack.
void TakeMapLine(const char* line, uint64_t stackPointer, uint64_t& stackStart, uint64_t& stackEnd) {
  const char* p = line;
  uint64_t start = 0, end = 0, offset = 0;
  if (!ParseHex(p, start) || *p++ != '-' || !ParseHex(p, end)) return;
  SkipField(p);  // perms
  if (!ParseHex(p, offset)) return;
  SkipField(p);  // device
  SkipField(p);  // inode, and the padding before the path
  if (stackPointer >= start && stackPointer < end) {
    stackStart = start;
    stackEnd = end;
  }
  if (*p != '/') return;  // anonymous memory, heap, stack, vdso
  const size_t nameLength = Length(p);
  if (gModuleCount > 0) {
    ModuleEntry& last = gModules[gModuleCount - 1];
    if (last.nameLength == nameLength && memcmp(gNamePool + last.nameOffset, p, nameLength) == 0) {
      last.end = end;
      return;
    }
  }
  if (offset != 0 || gModuleCount == kMaxModules || gNamePoolUsed + nameLength > kNamePoolSize) return;
  memcpy(gNamePool + gNamePoolUsed, p, nameLength);
  gModules[gModuleCount++] = {start, end, static_cast<uint32_t>(gNamePoolUsed), static_cast<uint32_t>(nameLength)};
  gNamePoolUsed += nameLength;
}

void ReadMemoryMap(uint64_t stackPointer, uint64_t& stackStart, uint64_t& stackEnd) {
  gModuleCount = 0;
  gNamePoolUsed = 0;
  stackStart = stackEnd = 0;
  const int fd = Open(gSystem.memoryMapPath, O_RDONLY);
  if (fd < 0) return;
  size_t lineLength = 0;
  for (;;) {
    const ssize_t n = Read(fd, gMapsChunk, sizeof(gMapsChunk));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = gMapsChunk[i];
      if (c == '\n') {
        gMapsLine[lineLength] = '\0';
        TakeMapLine(gMapsLine, stackPointer, stackStart, stackEnd);
        lineLength = 0;
      } else if (lineLength + 1 < sizeof(gMapsLine)) {
        gMapsLine[lineLength++] = c;
      }
    }
  }
  if (lineLength > 0) {
    gMapsLine[lineLength] = '\0';
    TakeMapLine(gMapsLine, stackPointer, stackStart, stackEnd);
  }
  Close(fd);
}

// Places records one after the other in the file; the first failed write
// fails the whole dump.
class FileLayout {
 public:
  explicit FileLayout(int fd) : _fd(fd) {}

  uint32_t Reserve(size_t size) {
    const uint32_t rva = _next;
    _next = static_cast<uint32_t>((_next + size + 7) & ~static_cast<size_t>(7));
    return rva;
  }
  void WriteAt(uint32_t rva, const void* data, size_t size) {
    if (_ok && size > 0) _ok = PWriteAll(_fd, data, size, rva);
  }
  uint32_t Append(const void* data, size_t size) {
    const uint32_t rva = Reserve(size);
    WriteAt(rva, data, size);
    return rva;
  }
  // A length-prefixed UTF-16 string, terminated (the terminator is not counted).
  uint32_t AppendString(const char* text, size_t length) {
    const uint32_t byteLength = static_cast<uint32_t>(length * 2);
    const uint32_t rva = Reserve(4 + byteLength + 2);
    WriteAt(rva, &byteLength, 4);
    uint16_t units[256];
    size_t done = 0;
    while (done <= length) {
      size_t count = 0;
      for (; count < 256 && done + count <= length; ++count) {
        const size_t i = done + count;
        units[count] = i < length ? static_cast<uint8_t>(text[i]) : 0;
      }
      WriteAt(rva + 4 + static_cast<uint32_t>(done * 2), units, count * 2);
      done += count;
    }
    return rva;
  }
  bool Ok() const { return _ok; }

 private:
  int _fd;
  uint32_t _next = 0;
  bool _ok = true;
};

struct Registers {
  uint64_t pc = 0;
  uint64_t sp = 0;
};

#if defined(__x86_64__)
using NativeContext = Md::ContextAmd64;
constexpr uint16_t kArchitecture = Md::kArchitectureAmd64;
constexpr bool kHasContext = true;

Registers FillContext(const ucontext_t* uc, NativeContext& out) {
  memset(&out, 0, sizeof(out));
  out.contextFlags = Md::kContextAmd64Full;
  const greg_t* g = uc->uc_mcontext.gregs;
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
  const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  out.cs = static_cast<uint16_t>(segments);
  out.gs = static_cast<uint16_t>(segments >> 16);
  out.fs = static_cast<uint16_t>(segments >> 32);
  if (uc->uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(out.floatSave), "FXSAVE area");
    memcpy(out.floatSave, uc->uc_mcontext.fpregs, sizeof(out.floatSave));
    out.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
  }
  return {out.rip, out.rsp};
}
#elif defined(__aarch64__)
using NativeContext = Md::ContextArm64;
constexpr uint16_t kArchitecture = Md::kArchitectureArm64;
constexpr bool kHasContext = true;

Registers FillContext(const ucontext_t* uc, NativeContext& out) {
  memset(&out, 0, sizeof(out));
  out.contextFlags = Md::kContextArm64Full;
  const mcontext_t& m = uc->uc_mcontext;
  for (int i = 0; i < 31; ++i) out.x[i] = m.regs[i];
  out.sp = m.sp;
  out.pc = m.pc;
  out.cpsr = static_cast<uint32_t>(m.pstate);
  // The floating-point registers sit in a tagged record of the reserved area.
  const uint8_t* record = reinterpret_cast<const uint8_t*>(m.__reserved);
  const uint8_t* const end = record + sizeof(m.__reserved);
  while (record + sizeof(_aarch64_ctx) <= end) {
    const _aarch64_ctx* head = reinterpret_cast<const _aarch64_ctx*>(record);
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
#else
// Other processors get a dump without registers.
struct NativeContext {};
constexpr uint16_t kArchitecture = Md::kArchitectureUnknown;
constexpr bool kHasContext = false;
Registers FillContext(const ucontext_t*, NativeContext&) { return {}; }
#endif

NativeContext gContext;

bool IsFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

}  // namespace

void MinidumpWriter::Prepare(const char* memoryMapPath) {
  CopyText(gSystem.memoryMapPath, sizeof(gSystem.memoryMapPath), memoryMapPath);
  struct utsname names;
  if (uname(&names) == 0) {
    FixedText kernel(gSystem.kernelName, sizeof(gSystem.kernelName));
    kernel.Append(names.sysname).Append(" ").Append(names.release).Append(" ").Append(names.version)
        .Append(" ").Append(names.machine);
    const char* release = names.release;
    gSystem.major = ParseDecimal(release);
    if (*release == '.') gSystem.minor = ParseDecimal(++release);
    if (*release == '.') gSystem.build = ParseDecimal(++release);
  }
  const long processors = sysconf(_SC_NPROCESSORS_CONF);
  gSystem.processorCount = static_cast<uint8_t>(processors > 0 && processors < 255 ? processors : 255);
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    gSystem.cpu[0] = ebx;
    gSystem.cpu[1] = edx;
    gSystem.cpu[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    gSystem.cpu[3] = eax;
    gSystem.cpu[4] = edx;
    uint32_t family = (eax >> 8) & 0xf;
    uint32_t model = (eax >> 4) & 0xf;
    if (family == 0xf) family += (eax >> 20) & 0xff;
    if (family >= 6) model += ((eax >> 16) & 0xf) << 4;
    gSystem.processorLevel = static_cast<uint16_t>(family);
    gSystem.processorRevision = static_cast<uint16_t>((model << 8) | (eax & 0xf));
  }
#endif
}

bool MinidumpWriter::Write(int fd, const CrashContext& crash) {
  if (fd < 0) return false;
  FileLayout file(fd);
  constexpr uint32_t kStreamCount = 5;
  const uint32_t headerRva = file.Reserve(sizeof(Md::Header));
  const uint32_t directoryRva = file.Reserve(kStreamCount * sizeof(Md::Directory));
  Md::Directory directory[kStreamCount] = {};

  // System information.
  Md::SystemInfo system = {};
  system.processorArchitecture = kArchitecture;
  system.processorLevel = gSystem.processorLevel;
  system.processorRevision = gSystem.processorRevision;
  system.processorCount = gSystem.processorCount;
  system.majorVersion = gSystem.major;
  system.minorVersion = gSystem.minor;
  system.buildNumber = gSystem.build;
  system.platformId = Md::kPlatformIdLinux;
  memcpy(system.cpu, gSystem.cpu, sizeof(system.cpu));
  const uint32_t systemRva = file.Reserve(sizeof(system));
  system.csdVersionRva = file.AppendString(gSystem.kernelName, Length(gSystem.kernelName));
  file.WriteAt(systemRva, &system, sizeof(system));
  directory[0] = {Md::kSystemInfoStream, {sizeof(system), systemRva}};

  // The crashing thread: its registers, then its stack from the stack
  // pointer (and the red zone below it) up to the end of its mapping.
  Registers registers;
  uint32_t contextSize = 0;
  uint32_t contextRva = 0;
  if (crash.context != nullptr) {
    registers = FillContext(crash.context, gContext);
    if (kHasContext) {
      contextSize = sizeof(NativeContext);
      contextRva = file.Append(&gContext, contextSize);
    }
  }
  uint64_t stackStart = 0, stackEnd = 0;
  ReadMemoryMap(registers.sp, stackStart, stackEnd);
  Md::MemoryDescriptor stack = {};
  // A pointer outside every mapping (an overflowed stack) leaves the stack out.
  if (stackEnd > registers.sp) {
    const uint64_t start = registers.sp - stackStart > kRedZoneBytes ? registers.sp - kRedZoneBytes : stackStart;
    const uint64_t end = stackEnd - start > kMaxStackBytes ? start + kMaxStackBytes : stackEnd;
    stack.startOfMemoryRange = start;
    stack.memory.dataSize = static_cast<uint32_t>(end - start);
    stack.memory.rva = file.Append(reinterpret_cast<const void*>(start), stack.memory.dataSize);
  }
  struct {
    uint32_t count;
    Md::Thread thread;
  } __attribute__((packed)) threadList = {1, {}};
  threadList.thread.threadId = static_cast<uint32_t>(crash.tid);
  threadList.thread.stack = stack;
  threadList.thread.context = {contextSize, contextRva};
  const uint32_t threadListRva = file.Append(&threadList, sizeof(threadList));
  directory[1] = {Md::kThreadListStream, {sizeof(threadList), threadListRva}};

  struct {
    uint32_t count;
    Md::MemoryDescriptor range;
  } __attribute__((packed)) memoryList = {stack.memory.dataSize > 0 ? 1u : 0u, stack};
  const uint32_t memoryListSize = stack.memory.dataSize > 0 ? sizeof(memoryList) : sizeof(uint32_t);
  const uint32_t memoryListRva = file.Append(&memoryList, memoryListSize);
  directory[2] = {Md::kMemoryListStream, {memoryListSize, memoryListRva}};

  Md::ExceptionStream exception = {};
  exception.threadId = static_cast<uint32_t>(crash.tid);
  exception.exception.code = static_cast<uint32_t>(crash.signal);
  if (crash.info != nullptr) {
    exception.exception.flags = static_cast<uint32_t>(crash.info->si_code);
    if (IsFaultSignal(crash.signal)) {
      exception.exception.address = reinterpret_cast<uint64_t>(crash.info->si_addr);
    }
  }
  exception.context = {contextSize, contextRva};
  const uint32_t exceptionRva = file.Append(&exception, sizeof(exception));
  directory[3] = {Md::kExceptionStream, {sizeof(exception), exceptionRva}};

  // Modules: the table first, each name after it.
  const uint32_t moduleCount = static_cast<uint32_t>(gModuleCount);
  const uint32_t moduleListSize = static_cast<uint32_t>(4 + moduleCount * sizeof(Md::Module));
  const uint32_t moduleListRva = file.Reserve(moduleListSize);
  file.WriteAt(moduleListRva, &moduleCount, 4);
  for (uint32_t i = 0; i < moduleCount; ++i) {
    const ModuleEntry& entry = gModules[i];
    Md::Module module = {};
    module.baseOfImage = entry.base;
    module.sizeOfImage = static_cast<uint32_t>(entry.end - entry.base);
    module.moduleNameRva = file.AppendString(gNamePool + entry.nameOffset, entry.nameLength);
    file.WriteAt(moduleListRva + 4 + i * static_cast<uint32_t>(sizeof(Md::Module)), &module, sizeof(module));
  }
  directory[4] = {Md::kModuleListStream, {moduleListSize, moduleListRva}};

  file.WriteAt(directoryRva, directory, sizeof(directory));
  Md::Header header = {};
  header.signature = Md::kSignature;
  header.version = Md::kVersion;
  header.streamCount = kStreamCount;
  header.streamDirectoryRva = directoryRva;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  header.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
  file.WriteAt(headerRva, &header, sizeof(header));
  return file.Ok();
}

}  // namespace CrashReports
}  // namespace Drel
