#include "minidumpWriter.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>
#include <ctime>

#include "cpuContext.h"
#include "minidumpFormat.h"
#include "signalSafe.h"
#include "threadTracer.h"

namespace Drel {
namespace CrashReports {

namespace {

namespace Md = Minidump;
using namespace SignalSafe;

// Everything below is static: a dump runs at most once per process, inside a
// signal handler or the helper, where nothing may be allocated.

constexpr size_t kMaxPathLength = 4096;
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxMappings = 16384;
constexpr size_t kMaxThreads = 1 + ThreadTracer::kMaxThreads;
constexpr size_t kNamePoolSize = 256 * 1024;
constexpr size_t kMaxBuildIdBytes = 32;
constexpr uint64_t kMaxStackBytes = 64 * 1024;
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// The kernel's own view of a process; never a folder under the system root,
// which holds no running process.
constexpr char kProcFolder[] = "/proc";

struct PreparedSystem {
  char kernelName[512] = "";
  uint32_t major = 0, minor = 0, build = 0;
  uint8_t processorCount = 0;
  uint16_t processorLevel = 0, processorRevision = 0;
  uint32_t cpu[6] = {};
};
PreparedSystem gSystem;

struct Mapping {
  uint64_t start;
  uint64_t end;
  bool readable;
};
Mapping gMappings[kMaxMappings];
size_t gMappingCount = 0;

struct BuildId {
  uint32_t length;
  uint8_t bytes[kMaxBuildIdBytes];
};

struct ModuleEntry {
  uint64_t base;
  uint64_t end;
  uint32_t nameOffset;
  uint32_t nameLength;
  BuildId buildId;
};
ModuleEntry gModules[kMaxModules];
size_t gModuleCount = 0;
char gNamePool[kNamePoolSize];
size_t gNamePoolUsed = 0;
char gMapsChunk[4096];
char gMapsLine[kMaxPathLength + 256];

CpuContext gContext;
Md::Thread gThreads[kMaxThreads];
Md::MemoryDescriptor gStacks[kMaxThreads];
pid_t gOtherTids[kMaxThreads];
char gCopyBuffer[16 * 1024];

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
// one module.
void TakeMapLine(const char* line) {
  const char* p = line;
  uint64_t start = 0, end = 0, offset = 0;
  if (!ParseHex(p, start) || *p++ != '-' || !ParseHex(p, end)) return;
  while (*p == ' ') ++p;
  const bool readable = *p == 'r';
  SkipField(p);  // perms
  if (!ParseHex(p, offset)) return;
  SkipField(p);  // device
  SkipField(p);  // inode, and the padding before the path
  if (gMappingCount < kMaxMappings) gMappings[gMappingCount++] = {start, end, readable};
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
  gModules[gModuleCount++] = {start, end, static_cast<uint32_t>(gNamePoolUsed), static_cast<uint32_t>(nameLength), {}};
  gNamePoolUsed += nameLength;
}

void ReadMemoryMap(pid_t pid) {
  gMappingCount = 0;
  gModuleCount = 0;
  gNamePoolUsed = 0;
  char path[kMaxPathLength + 32];
  MinidumpWriter::ProcessPath(pid, "maps", path, sizeof(path));
  const int fd = Open(path, O_RDONLY);
  if (fd < 0) return;
  size_t lineLength = 0;
  for (;;) {
    const ssize_t n = Read(fd, gMapsChunk, sizeof(gMapsChunk));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = gMapsChunk[i];
      if (c == '\n') {
        gMapsLine[lineLength] = '\0';
        TakeMapLine(gMapsLine);
        lineLength = 0;
      } else if (lineLength + 1 < sizeof(gMapsLine)) {
        gMapsLine[lineLength++] = c;
      }
    }
  }
  if (lineLength > 0) {
    gMapsLine[lineLength] = '\0';
    TakeMapLine(gMapsLine);
  }
  Close(fd);
}

// The stack memory worth keeping for a thread: from the stack pointer (and
// the red zone below it) up the mapping that holds it. A thread that ran
// off its stack has its pointer in the guard page below: then the bottom of
// the stack above the guard is kept. Empty when the pointer is elsewhere.
bool FindStack(uint64_t sp, uint64_t& start, uint64_t& end) {
  for (size_t i = 0; i < gMappingCount; ++i) {
    const Mapping& mapping = gMappings[i];
    if (sp < mapping.start || sp >= mapping.end) continue;
    if (mapping.readable) {
      start = sp - mapping.start > kStackRedZoneBytes ? sp - kStackRedZoneBytes : mapping.start;
      end = mapping.end;
    } else if (i + 1 < gMappingCount && gMappings[i + 1].start == mapping.end && gMappings[i + 1].readable) {
      start = gMappings[i + 1].start;
      end = gMappings[i + 1].end;
    } else {
      return false;
    }
    if (end - start > kMaxStackBytes) end = start + kMaxStackBytes;
    return true;
  }
  return false;
}

void TakeBuildIdNotes(const uint8_t* notes, size_t size, size_t alignment, BuildId& out) {
  size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    memcpy(&header, notes + at, sizeof(header));
    const size_t nameAt = at + sizeof(header);
    const size_t descAt = nameAt + ((header.n_namesz + alignment - 1) & ~(alignment - 1));
    const size_t next = descAt + ((header.n_descsz + alignment - 1) & ~(alignment - 1));
    if (descAt + header.n_descsz > size || next <= at) return;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && memcmp(notes + nameAt, "GNU", 4) == 0 &&
        header.n_descsz > 0 && header.n_descsz <= kMaxBuildIdBytes) {
      memcpy(out.bytes, notes + descAt, header.n_descsz);
      out.length = header.n_descsz;
      return;
    }
    at = next;
  }
}

bool IsReadableHere(uint64_t address, size_t size) {
  for (size_t i = 0; i < gMappingCount; ++i) {
    const Mapping& mapping = gMappings[i];
    if (address >= mapping.start && address + size <= mapping.end) return mapping.readable;
  }
  return false;
}

// Memory of process pid. Where the kernel refuses a cross-process read
// (a seccomp policy, an old kernel) a range of this very process is copied
// directly, when the memory map shows it readable.
bool ReadMemory(pid_t pid, uint64_t address, void* buffer, size_t size) {
  if (ReadProcessMemory(pid, address, buffer, size) == static_cast<ssize_t>(size)) return true;
  if (pid != GetPid() || !IsReadableHere(address, size)) return false;
  memcpy(buffer, reinterpret_cast<const void*>(address), size);
  return true;
}

// An ELF image mapped from base: its build id, read from the notes in the
// process's own memory, so that a module loaded at any time carries one.
// False when base holds no ELF image of this processor's class (a data
// file mapped from its start): that is no module.
bool ReadModuleBuildId(pid_t pid, uint64_t base, BuildId& out) {
  constexpr size_t kMaxSegments = 64;
  out.length = 0;
  ElfW(Ehdr) header;
  if (!ReadMemory(pid, base, &header, sizeof(header)) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != kElfClass) {
    return false;
  }
  static ElfW(Phdr) segments[kMaxSegments];
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum > kMaxSegments ||
      !ReadMemory(pid, base + header.e_phoff, segments, header.e_phnum * sizeof(ElfW(Phdr)))) {
    return true;
  }
  const ElfW(Phdr)* firstLoad = nullptr;
  for (size_t i = 0; i < header.e_phnum && firstLoad == nullptr; ++i) {
    if (segments[i].p_type == PT_LOAD) firstLoad = &segments[i];
  }
  if (firstLoad == nullptr) return true;
  // base is where file offset 0 lies; the segments' addresses are relative
  // to the load bias.
  const uint64_t page = static_cast<uint64_t>(getpagesize());
  const uint64_t bias = base - ((firstLoad->p_vaddr - firstLoad->p_offset) & ~(page - 1));
  static uint8_t notes[4096];
  for (size_t i = 0; i < header.e_phnum && out.length == 0; ++i) {
    const ElfW(Phdr)& segment = segments[i];
    if (segment.p_type != PT_NOTE) continue;
    const size_t size = segment.p_filesz < sizeof(notes) ? segment.p_filesz : sizeof(notes);
    if (!ReadMemory(pid, bias + segment.p_vaddr, notes, size)) continue;
    TakeBuildIdNotes(notes, size, segment.p_align == 8 ? 8 : 4, out);
  }
  return true;
}

// Keeps the mapped files that are ELF images, each with its build id.
void IdentifyModules(pid_t pid) {
  size_t kept = 0;
  for (size_t i = 0; i < gModuleCount; ++i) {
    if (ReadModuleBuildId(pid, gModules[i].base, gModules[i].buildId)) gModules[kept++] = gModules[i];
  }
  gModuleCount = kept;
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
  // Memory of process pid. Bytes that cannot be read are written as zeros,
  // so the record keeps the size the thread list gives it.
  uint32_t AppendMemory(pid_t pid, uint64_t address, size_t size) {
    const uint32_t rva = Reserve(size);
    for (size_t done = 0; done < size;) {
      const size_t chunk = size - done < sizeof(gCopyBuffer) ? size - done : sizeof(gCopyBuffer);
      const ssize_t n = ReadProcessMemory(pid, address + done, gCopyBuffer, chunk);
      if (n != static_cast<ssize_t>(chunk)) {
        if (pid == GetPid()) {
          // No cross-process reads here (a seccomp policy, an old kernel):
          // the range lies in a readable mapping of this very process.
          WriteAt(rva + static_cast<uint32_t>(done), reinterpret_cast<const void*>(address + done), chunk);
          done += chunk;
          continue;
        }
        memset(gCopyBuffer + (n > 0 ? n : 0), 0, chunk - static_cast<size_t>(n > 0 ? n : 0));
      }
      WriteAt(rva + static_cast<uint32_t>(done), gCopyBuffer, chunk);
      done += chunk;
    }
    return rva;
  }
  bool Ok() const { return _ok; }

 private:
  int _fd;
  uint32_t _next = 0;
  bool _ok = true;
};

bool IsFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

// Appends the thread's context (gContext, filled by the caller) and its
// stack, and records both in the next slot of the thread list.
void AppendThread(FileLayout& file, pid_t pid, pid_t tid, const StackAndCode& where, size_t& count) {
  Md::Thread& thread = gThreads[count];
  Md::MemoryDescriptor& stack = gStacks[count];
  thread = {};
  stack = {};
  thread.threadId = static_cast<uint32_t>(tid);
  if (kCpuContextKnown) {
    thread.context = {static_cast<uint32_t>(sizeof(CpuContext)), file.Append(&gContext, sizeof(CpuContext))};
  }
  uint64_t start = 0, end = 0;
  if (FindStack(where.sp, start, end)) {
    stack.startOfMemoryRange = start;
    stack.memory.dataSize = static_cast<uint32_t>(end - start);
    stack.memory.rva = file.AppendMemory(pid, start, stack.memory.dataSize);
  }
  thread.stack = stack;
  ++count;
}

}  // namespace

void MinidumpWriter::ProcessPath(pid_t pid, const char* leaf, char* buffer, size_t capacity) {
  FixedText path(buffer, capacity);
  path.Append(kProcFolder).Append("/").AppendDecimal(pid).Append("/").Append(leaf);
}

void MinidumpWriter::Prepare() {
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

bool MinidumpWriter::Write(int fd, const CrashContext& crash, const ThreadTracer* others) {
  if (fd < 0) return false;
  FileLayout file(fd);
  constexpr uint32_t kStreamCount = 6;
  const uint32_t headerRva = file.Reserve(sizeof(Md::Header));
  const uint32_t directoryRva = file.Reserve(kStreamCount * sizeof(Md::Directory));
  Md::Directory directory[kStreamCount] = {};

  // System information.
  Md::SystemInfo system = {};
  system.processorArchitecture = kCpuArchitecture;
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

  ReadMemoryMap(crash.pid);
  IdentifyModules(crash.pid);

  // The crashing thread first, from its signal context; then the stopped
  // ones. Without a tracer the others cannot be stopped, so only their ids
  // are known.
  size_t threadCount = 0;
  StackAndCode where;
  memset(&gContext, 0, sizeof(gContext));
  if (crash.context != nullptr) where = ContextFromSignal(*crash.context, gContext);
  AppendThread(file, crash.pid, crash.tid, where, threadCount);
  const Md::Location crashContext = gThreads[0].context;
  if (others != nullptr) {
    for (size_t i = 0; i < others->Count(); ++i) {
      if (ContextFromTracee(others->Tid(i), gContext, where)) {
        AppendThread(file, crash.pid, others->Tid(i), where, threadCount);
      }
    }
  } else {
    char taskFolder[kMaxPathLength + 32];
    ProcessPath(crash.pid, "task", taskFolder, sizeof(taskFolder));
    const size_t listed = ListThreads(taskFolder, gOtherTids, kMaxThreads);
    for (size_t i = 0; i < listed && threadCount < kMaxThreads; ++i) {
      if (gOtherTids[i] == crash.tid) continue;
      gThreads[threadCount] = {};
      gThreads[threadCount].threadId = static_cast<uint32_t>(gOtherTids[i]);
      gStacks[threadCount++] = {};
    }
  }
  const uint32_t count = static_cast<uint32_t>(threadCount);
  const uint32_t threadListSize = static_cast<uint32_t>(4 + threadCount * sizeof(Md::Thread));
  const uint32_t threadListRva = file.Reserve(threadListSize);
  file.WriteAt(threadListRva, &count, 4);
  file.WriteAt(threadListRva + 4, gThreads, threadCount * sizeof(Md::Thread));
  directory[1] = {Md::kThreadListStream, {threadListSize, threadListRva}};

  // Every stack that was kept is memory of the dump.
  uint32_t rangeCount = 0;
  for (size_t i = 0; i < threadCount; ++i) {
    if (gStacks[i].memory.dataSize > 0) gStacks[rangeCount++] = gStacks[i];
  }
  const uint32_t memoryListSize = static_cast<uint32_t>(4 + rangeCount * sizeof(Md::MemoryDescriptor));
  const uint32_t memoryListRva = file.Reserve(memoryListSize);
  file.WriteAt(memoryListRva, &rangeCount, 4);
  file.WriteAt(memoryListRva + 4, gStacks, rangeCount * sizeof(Md::MemoryDescriptor));
  directory[2] = {Md::kMemoryListStream, {memoryListSize, memoryListRva}};

  Md::ExceptionStream exception = {};
  exception.threadId = static_cast<uint32_t>(crash.tid);
  exception.exception.code = static_cast<uint32_t>(crash.signal);
  if (crash.info != nullptr) {
    exception.exception.flags = static_cast<uint32_t>(crash.info->si_code);
    // For a signal that another process sent (kill, tgkill) the field holds
    // the sender's pid, not an address.
    if (IsFaultSignal(crash.signal) && crash.info->si_code > 0) {
      exception.exception.address = reinterpret_cast<uint64_t>(crash.info->si_addr);
    }
  }
  exception.context = crashContext;
  const uint32_t exceptionRva = file.Append(&exception, sizeof(exception));
  directory[3] = {Md::kExceptionStream, {sizeof(exception), exceptionRva}};

  // Modules: the table first, each name and build id after it.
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
    if (const BuildId* id = &entry.buildId; id->length > 0) {
      struct __attribute__((packed)) {
        uint32_t signature;
        uint8_t bytes[kMaxBuildIdBytes];
      } record = {Md::kCvSignatureElfBuildId, {}};
      memcpy(record.bytes, id->bytes, id->length);
      module.cvRecord.dataSize = 4 + id->length;
      module.cvRecord.rva = file.Append(&record, module.cvRecord.dataSize);
    }
    file.WriteAt(moduleListRva + 4 + i * static_cast<uint32_t>(sizeof(Md::Module)), &module, sizeof(module));
  }
  directory[4] = {Md::kModuleListStream, {moduleListSize, moduleListRva}};

  Md::MiscInfo misc = {};
  misc.sizeOfInfo = sizeof(misc);
  misc.flags1 = Md::kMiscInfoProcessId;
  misc.processId = static_cast<uint32_t>(crash.pid);
  directory[5] = {Md::kMiscInfoStream, {sizeof(misc), file.Append(&misc, sizeof(misc))}};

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
