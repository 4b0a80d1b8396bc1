// The records of the minidump file format, byte for byte as they lie in the
// file (little-endian, packed to 4 bytes). Shared by the writer and by the
// tests' reader.
#pragma once

#include <cstdint>

namespace Drel {
namespace CrashReports {
namespace Minidump {

constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kVersion = 0xa793;

enum StreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kMiscInfoStream = 15,
};

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint16_t kArchitectureArm64 = 12;
constexpr uint16_t kArchitectureUnknown = 0xffff;
constexpr uint32_t kPlatformIdLinux = 0x8201;

// MiscInfo flags: the process id is set.
constexpr uint32_t kMiscInfoProcessId = 0x1;
// CodeView record of an ELF module: this signature ("BpEL"), then the bytes
// of its GNU build id.
constexpr uint32_t kCvSignatureElfBuildId = 0x4270454c;

constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextAmd64Full = kContextAmd64 | 0x1 | 0x2 | 0x4 | 0x8;  // control, integer, segments, float
constexpr uint32_t kContextArm64 = 0x00400000;
constexpr uint32_t kContextArm64Full = kContextArm64 | 0x1 | 0x2 | 0x4;  // control, integer, float

#pragma pack(push, 4)
struct Location {
  uint32_t dataSize;
  uint32_t rva;
};

struct MemoryDescriptor {
  uint64_t startOfMemoryRange;
  Location memory;
};

struct Header {
  uint32_t signature;
  uint32_t version;
  uint32_t streamCount;
  uint32_t streamDirectoryRva;
  uint32_t checksum;
  uint32_t timeDateStamp;
  uint64_t flags;
};

struct Directory {
  uint32_t streamType;
  Location location;
};

struct Thread {
  uint32_t threadId;
  uint32_t suspendCount;
  uint32_t priorityClass;
  uint32_t priority;
  uint64_t teb;
  MemoryDescriptor stack;
  Location context;
};

struct Exception {
  uint32_t code;
  uint32_t flags;
  uint64_t record;
  uint64_t address;
  uint32_t parameterCount;
  uint32_t unusedAlignment;
  uint64_t information[15];
};

struct ExceptionStream {
  uint32_t threadId;
  uint32_t alignment;
  Exception exception;
  Location context;
};

struct SystemInfo {
  uint16_t processorArchitecture;
  uint16_t processorLevel;
  uint16_t processorRevision;
  uint8_t processorCount;
  uint8_t productType;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  uint32_t csdVersionRva;  // the kernel's full name, a length-prefixed UTF-16 string
  uint16_t suiteMask;
  uint16_t reserved2;
  uint32_t cpu[6];  // x86: vendor id (3 words), version, features, extended features
};

struct Module {
  uint64_t baseOfImage;
  uint32_t sizeOfImage;
  uint32_t checksum;
  uint32_t timeDateStamp;
  uint32_t moduleNameRva;
  uint32_t versionInfo[13];
  Location cvRecord;
  Location miscRecord;
  uint64_t reserved0;
  uint64_t reserved1;
};

struct MiscInfo {
  uint32_t sizeOfInfo;
  uint32_t flags1;
  uint32_t processId;
  uint32_t processCreateTime;
  uint32_t processUserTime;
  uint32_t processKernelTime;
};

struct ContextAmd64 {
  uint64_t parameterHome[6];
  uint32_t contextFlags;
  uint32_t mxCsr;
  uint16_t cs, ds, es, fs, gs, ss;
  uint32_t eflags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t floatSave[512];  // the FXSAVE area
  uint8_t vectorRegister[26 * 16];
  uint64_t vectorControl;
  uint64_t debugControl;
  uint64_t lastBranchToRip, lastBranchFromRip, lastExceptionToRip, lastExceptionFromRip;
};

struct ContextArm64 {
  uint32_t contextFlags;
  uint32_t cpsr;
  uint64_t x[31];  // x0-x28, fp, lr
  uint64_t sp;
  uint64_t pc;
  uint64_t v[32][2];
  uint32_t fpcr;
  uint32_t fpsr;
  uint32_t bcr[8];
  uint64_t bvr[8];
  uint32_t wcr[2];
  uint64_t wvr[2];
};
#pragma pack(pop)

static_assert(sizeof(Header) == 32, "header layout");
static_assert(sizeof(Directory) == 12, "directory layout");
static_assert(sizeof(Thread) == 48, "thread layout");
static_assert(sizeof(ExceptionStream) == 168, "exception layout");
static_assert(sizeof(SystemInfo) == 56, "system info layout");
static_assert(sizeof(Module) == 108, "module layout");
static_assert(sizeof(MiscInfo) == 24, "misc info layout");
static_assert(sizeof(ContextAmd64) == 1232, "amd64 context layout");
static_assert(sizeof(ContextArm64) == 912, "arm64 context layout");

}  // namespace Minidump
}  // namespace CrashReports
}  // namespace Drel
