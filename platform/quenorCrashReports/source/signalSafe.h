// Primitives for code that runs inside a signal handler of a process that may
// have crashed anywhere: while holding the allocator's or the logger's lock,
// or with a corrupted heap. Everything here is a direct system call or works
// on caller-owned fixed buffers; nothing allocates, locks or touches errno of
// the interrupted code.
//
// The system calls go through syscall(2) rather than the libc wrappers so
// that no interceptor (the sanitizers check every buffer handed to write())
// stands between the handler and the kernel: the stack memory of a dump is
// full of deliberately poisoned bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace CrashReports {
namespace SignalSafe {

int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
// Writes all of size (retrying short writes and EINTR); false on failure.
bool WriteAll(int fd, const void* data, size_t size);
bool PWriteAll(int fd, const void* data, size_t size, off_t offset);
ssize_t Read(int fd, void* data, size_t size);
int Rename(const char* from, const char* to);
void Sync();
// True when path names an existing file system entry.
bool Exists(const char* path);
pid_t GetPid();
pid_t GetTid();
int TgKill(pid_t pid, pid_t tid, int signal);
void SleepMilliseconds(int ms);
int Truncate(int fd, off_t length);
// Close-on-exec pipe; false on failure.
bool Pipe(int fds[2]);
// Waits until fd can be read or timeoutMs passes; true when readable (or at
// its end).
bool WaitReadable(int fd, int timeoutMs);
// Copies size bytes at address of process pid (which may be this process)
// into buffer; the number of bytes read, -1 on failure (errorOut, when
// given, then holds the reason).
ssize_t ReadProcessMemory(pid_t pid, uint64_t address, void* buffer, size_t size, int* errorOut = nullptr);
// The thread ids listed in a task folder ("/proc/<pid>/task"), in the
// folder's order, at most capacity of them; their number.
size_t ListThreads(const char* taskFolder, pid_t* tids, size_t capacity);

// Text built in a fixed buffer; what does not fit is dropped, the text stays
// terminated.
class FixedText {
 public:
  FixedText(char* buffer, size_t capacity);
  FixedText& Append(const char* text);
  FixedText& Append(const char* text, size_t length);
  FixedText& AppendDecimal(long long value);
  // As printf's "%p": "(nil)" for null, else "0x" and lower-case hex digits.
  FixedText& AppendPointer(const void* pointer);
  const char* CStr() const { return _buffer; }
  size_t Length() const { return _length; }

 private:
  char* _buffer;
  size_t _capacity;
  size_t _length = 0;
};

size_t Length(const char* text);
// Copies text into a buffer of capacity bytes, terminated; false when cut.
bool CopyText(char* buffer, size_t capacity, const char* text);

}  // namespace SignalSafe
}  // namespace CrashReports
}  // namespace Drel
