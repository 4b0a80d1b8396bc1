/*
 * Helpers for tests that judge a crash dump by its raw records, by the ELF files its modules name,
 * and by the text lldb prints for it. The two record checks return an empty string when all is
 * well and otherwise the first problem met. ModuleBuildIdProblem compares a module's record with
 * what BuildIdOfFile finds on disk. For lldb, LldbOnDump runs the debugger through RunCapturing,
 * LldbThreadNumber turns a thread id into lldb's own number, and BacktraceOf uses that number to
 * cut one thread out of the same output.
 */
#include "platform/quenorCrashReports/testing/minidumpChecks.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>

#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace CrashReports {
namespace Testing {

namespace {
// Reads size bytes at offset; false when the file is shorter.
bool ReadAt(int fd, uint64_t offset, void* data, size_t size) {
  return pread(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}
}  // namespace

// Walks the program headers and takes the first matching note. An unreadable program header ends
// the walk, while an unreadable or oversized note segment is only skipped.
std::vector<uint8_t> BuildIdOfFile(const std::string& path) {
  // Only the headers and the notes are read: the libraries of a process
  // come to hundreds of megabytes.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<uint8_t> id;
  Elf64_Ehdr header;
  if (ReadAt(fd, 0, &header, sizeof(header)) && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0) {
    for (unsigned i = 0; i < header.e_phnum && id.empty(); ++i) {
      Elf64_Phdr segment;
      if (!ReadAt(fd, header.e_phoff + i * sizeof(segment), &segment, sizeof(segment))) break;
      if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) continue;
      std::vector<uint8_t> notes(segment.p_filesz);
      if (!ReadAt(fd, segment.p_offset, notes.data(), notes.size())) continue;
      const size_t align = segment.p_align == 8 ? 8 : 4;
      for (size_t note = 0; note + sizeof(Elf64_Nhdr) <= notes.size();) {
        Elf64_Nhdr entry;
        memcpy(&entry, notes.data() + note, sizeof(entry));
        // Name and description are each padded to the alignment. With 4-byte alignment, a note at
        // 0 with a 4-byte name and a 20-byte description has desc at 12 + 4 = 16, and the next
        // note starts at 16 + 20 = 36.
        const size_t desc = note + sizeof(entry) + ((entry.n_namesz + align - 1) & ~(align - 1));
        if (desc + entry.n_descsz > notes.size()) break;
        if (entry.n_type == NT_GNU_BUILD_ID && entry.n_namesz == 4) {
          id.assign(notes.begin() + static_cast<long>(desc), notes.begin() + static_cast<long>(desc + entry.n_descsz));
          break;
        }
        note = desc + ((entry.n_descsz + align - 1) & ~(align - 1));
      }
    }
  }
  close(fd);
  return id;
}

// The order of the checks matters: the ranges must lie in the file before the context is read, and
// the context must be a full one before its registers are used. On processors other than x86-64
// only the range and empty-stack checks run.
std::string ThreadRecordProblem(const MinidumpReader& dump, const Md::Thread& thread, bool overflowed,
                                std::string* moduleOut) {
  if (!dump.InFile(thread.context) || !dump.InFile(thread.stack.memory)) return "a record lies outside the file";
  if (thread.stack.memory.dataSize == 0) return "no stack";
#if defined(__x86_64__)
  Md::ContextAmd64 context;
  if (thread.context.dataSize != sizeof(context) || !dump.Read(thread.context.rva, context)) return "no context";
  if (context.contextFlags != Md::kContextAmd64Full) return "not a full context";
  // The end is exclusive: a stack kept from 0x1000 with 0x200 bytes accepts stack pointers 0x1000
  // to 0x11ff.
  const uint64_t stackEnd = thread.stack.startOfMemoryRange + thread.stack.memory.dataSize;
  if (!overflowed && (context.rsp < thread.stack.startOfMemoryRange || context.rsp >= stackEnd)) {
    return "the stack pointer lies outside the stack kept";
  }
  const std::vector<MinidumpReader::ModuleInfo> modules = dump.Modules();
  const auto holder = std::find_if(modules.begin(), modules.end(), [&](const MinidumpReader::ModuleInfo& m) {
    return context.rip >= m.base && context.rip < m.base + m.size;
  });
  if (holder == modules.end()) return "the program counter lies in no module";
  if (moduleOut != nullptr) *moduleOut = holder->name;
#else
  (void)overflowed;
  (void)moduleOut;
#endif
  return "";
}

std::string ModuleBuildIdProblem(const MinidumpReader::ModuleInfo& module) {
  const std::vector<uint8_t> buildId = BuildIdOfFile(module.name);
  if (buildId.empty()) return "the file is no ELF file with a build id";
  uint32_t signature = 0;
  if (module.codeView.size() >= 4) memcpy(&signature, module.codeView.data(), 4);
  if (signature != Md::kCvSignatureElfBuildId) return "no ELF build-id record";
  // The record is a 4-byte signature followed by the id, so a 20-byte id needs exactly 24 bytes.
  // The size is compared first because std::equal reads as many record bytes as the id has.
  if (module.codeView.size() != 4 + buildId.size() ||
      !std::equal(buildId.begin(), buildId.end(), module.codeView.begin() + 4)) {
    return "the record's build id is not the file's";
  }
  return "";
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so the sort is what makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// args must hold at least the program name. A result of 127 can also mean that the program could
// not be started, and -1 also covers a failed open, fork or wait.
int RunCapturing(const std::vector<std::string>& args, const std::string& outputPath) {
  const int outFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd < 0) return -1;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The duplicates do not inherit close-on-exec, so they stay open across execvp while outFd
    // itself is closed by it.
    dup2(outFd, STDOUT_FILENO);
    dup2(outFd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which exit would
    // run and flush a second time.
    _exit(127);
  }
  close(outFd);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

std::string BacktraceOf(const std::string& output, int threadNumber) {
  std::istringstream lines(output);
  std::string line, section;
  bool inside = false;
  const std::regex threadLine(R"(^[* ] thread #(\d+)\b.*)");
  std::smatch match;
  while (std::getline(lines, line)) {
    // A thread heading switches the section on or off, and the lines after it follow that state
    // until the next heading or lldb prompt. The whole number is compared, so thread 1 does not
    // pick up thread 12.
    if (std::regex_match(line, match, threadLine)) inside = std::stoi(match[1]) == threadNumber;
    else if (line.rfind("(lldb)", 0) == 0) inside = false;
    if (inside) section += line + "\n";
  }
  return section;
}

std::string LldbOnDump(const std::string& dumpPath, const std::vector<std::string>& settings,
                       const std::string& outputPath) {
  std::vector<std::string> args = {"lldb", "--batch", "--no-lldbinit"};
  // The settings come before target create so that they are in force when the dump is loaded.
  for (const std::string& setting : settings) {
    args.push_back("-o");
    args.push_back(setting);
  }
  for (const std::string& command : {"target create --core " + dumpPath, std::string("thread list"),
                                     std::string("bt all")}) {
    args.push_back("-o");
    args.push_back(command);
  }
  if (RunCapturing(args, outputPath) != 0) return std::string();
  return Util::FileUtils::ReadFile(outputPath);
}

int LldbThreadNumber(const std::string& output, pid_t tid) {
  std::smatch match;
  // The word boundary keeps thread id 123 from matching 1234.
  if (!std::regex_search(output, match, std::regex("thread #(\\d+): tid = " + std::to_string(tid) + "\\b"))) {
    return 0;
  }
  return std::stoi(match[1]);
}

}  // namespace Testing
}  // namespace CrashReports
}  // namespace Drel
