// What the crash tests use to look into a dump: a small reader of the
// minidump format, the build id of an ELF file, and lldb run over a dump.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "minidumpFormat.h"

namespace Drel {
namespace CrashReports {
namespace Testing {

namespace Md = Minidump;

// A small reader of the minidump format, independent of the writer: every
// record is read from the raw bytes at the offsets the format gives.
class MinidumpReader {
 public:
  explicit MinidumpReader(std::vector<uint8_t> bytes) : _bytes(std::move(bytes)) {}

  template <typename T>
  bool Read(uint64_t offset, T& out) const {
    if (offset + sizeof(T) > _bytes.size()) return false;
    memcpy(&out, _bytes.data() + offset, sizeof(T));
    return true;
  }
  bool InFile(const Md::Location& location) const {
    return static_cast<uint64_t>(location.rva) + location.dataSize <= _bytes.size();
  }
  bool Header(Md::Header& header) const { return Read(0, header); }
  // The stream of this type; false when the directory has none.
  bool Stream(uint32_t type, Md::Location& location) const {
    Md::Header header;
    if (!Header(header)) return false;
    for (uint32_t i = 0; i < header.streamCount; ++i) {
      Md::Directory entry;
      if (!Read(header.streamDirectoryRva + i * sizeof(Md::Directory), entry)) return false;
      if (entry.streamType == type) {
        location = entry.location;
        return InFile(location);
      }
    }
    return false;
  }
  std::string String(uint32_t rva) const {
    uint32_t byteLength = 0;
    std::string text;
    if (!Read(rva, byteLength)) return text;
    for (uint32_t i = 0; i < byteLength / 2; ++i) {
      uint16_t unit = 0;
      if (!Read(rva + 4 + 2 * i, unit)) break;
      text += static_cast<char>(unit);
    }
    return text;
  }
  std::vector<Md::Thread> Threads() const {
    std::vector<Md::Thread> threads;
    Md::Location location;
    uint32_t count = 0;
    if (!Stream(Md::kThreadListStream, location) || !Read(location.rva, count)) return threads;
    for (uint32_t i = 0; i < count; ++i) {
      Md::Thread thread;
      if (Read(location.rva + 4 + i * sizeof(Md::Thread), thread)) threads.push_back(thread);
    }
    return threads;
  }
  struct ModuleInfo {
    uint64_t base;
    uint64_t size;
    std::string name;
    std::vector<uint8_t> codeView;  // the whole record, signature first
  };
  std::vector<ModuleInfo> Modules() const {
    std::vector<ModuleInfo> modules;
    Md::Location location;
    uint32_t count = 0;
    if (!Stream(Md::kModuleListStream, location) || !Read(location.rva, count)) return modules;
    for (uint32_t i = 0; i < count; ++i) {
      Md::Module module;
      if (Read(location.rva + 4 + i * sizeof(Md::Module), module)) {
        std::vector<uint8_t> codeView;
        if (InFile(module.cvRecord)) {
          codeView.assign(_bytes.begin() + module.cvRecord.rva,
                          _bytes.begin() + module.cvRecord.rva + module.cvRecord.dataSize);
        }
        modules.push_back({module.baseOfImage, module.sizeOfImage, String(module.moduleNameRva), codeView});
      }
    }
    return modules;
  }
  size_t Size() const { return _bytes.size(); }

 private:
  std::vector<uint8_t> _bytes;
};

// The GNU build id of an ELF file, read from its note segments by file
// offset; empty when it has none or is no ELF file.
std::vector<uint8_t> BuildIdOfFile(const std::string& path);
std::string Hex(const std::vector<uint8_t>& bytes);
// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> FilesIn(const std::string& folder);

// A thread record that should have registers and a stack: a full context of
// this processor, stack memory in the file that holds the stack pointer
// (unless the thread overflowed: then the bottom above the pointer is kept),
// and a program counter inside a module of the list. "" when all holds, else
// what does not. moduleOut, when given, gets that module's name.
std::string ThreadRecordProblem(const MinidumpReader& dump, const Md::Thread& thread, bool overflowed,
                                std::string* moduleOut = nullptr);
// "" when the module's CodeView record is the ELF build-id record holding
// the build id of the file of its name, else what is wrong.
std::string ModuleBuildIdProblem(const MinidumpReader::ModuleInfo& module);

// Runs a program found on PATH with standard output and error into one
// file; its exit status, -1 when it did not exit normally.
int RunCapturing(const std::vector<std::string>& args, const std::string& outputPath);

// lldb's output for a dump: "thread list" and "bt all" after the settings
// commands given. Empty when lldb could not be run.
std::string LldbOnDump(const std::string& dumpPath, const std::vector<std::string>& settings,
                       const std::string& outputPath);
// The lines of lldb's "bt all" that belong to one thread ("thread #N").
std::string BacktraceOf(const std::string& output, int threadNumber);
// lldb's number of the thread with this id in "thread list", 0 when absent.
int LldbThreadNumber(const std::string& output, pid_t tid);

}  // namespace Testing
}  // namespace CrashReports
}  // namespace Drel
