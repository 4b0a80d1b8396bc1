/*
 * Wraps kernel calls and builds text in caller-owned buffers for use inside a signal handler.
 * Apart from the two id getters, which cannot fail, the wrappers put an ErrnoKeeper on the stack
 * first; its destructor restores the interrupted code's errno on return. A failure therefore
 * reaches the caller through the return value, or through errorOut in ReadProcessMemory, and not
 * through errno. Retry loops look at the live errno while the keeper is still in scope.
 */
#include "signalSafe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace Drel {
namespace CrashReports {
namespace SignalSafe {

namespace {
// syscall(2) reports failures through errno; the interrupted code must find
// its errno unchanged when the handler returns.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : _saved(errno) {}
  ~ErrnoKeeper() { errno = _saved; }
  // The live errno, not the saved one; it has meaning only directly after a system call returned
  // -1.
  int Current() const { return errno; }

 private:
  int _saved;
};
}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  ErrnoKeeper keeper;
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode));
}

int Close(int fd) {
  ErrnoKeeper keeper;
  return static_cast<int>(syscall(SYS_close, fd));
}

bool WriteAll(int fd, const void* data, size_t size) {
  ErrnoKeeper keeper;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const long n = syscall(SYS_write, fd, bytes, size);
    if (n < 0 && keeper.Current() == EINTR) continue;
    // A result of 0 counts as failure, since retrying a write that makes no progress could loop
    // for ever. A short write goes on instead: of 10 bytes with 4 written, the next round sends
    // the 6 from bytes + 4.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Leaves the file position alone, so it can be mixed with WriteAll on one descriptor. The offset
// moves with the data: 10 bytes at offset 100 with 4 written go on with 6 bytes at 104.
bool PWriteAll(int fd, const void* data, size_t size, off_t offset) {
  ErrnoKeeper keeper;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const long n = syscall(SYS_pwrite64, fd, bytes, size, offset);
    if (n < 0 && keeper.Current() == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// One successful read, not a loop until size is reached: the result may be short, is 0 at the end
// of the file and -1 on failure.
ssize_t Read(int fd, void* data, size_t size) {
  ErrnoKeeper keeper;
  for (;;) {
    const long n = syscall(SYS_read, fd, data, size);
    if (n < 0 && keeper.Current() == EINTR) continue;
    return n;
  }
}

int Rename(const char* from, const char* to) {
  ErrnoKeeper keeper;
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

void Sync() {
  ErrnoKeeper keeper;
  syscall(SYS_sync);
}

bool Exists(const char* path) {
  ErrnoKeeper keeper;
  return syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0;
}

pid_t GetPid() { return static_cast<pid_t>(syscall(SYS_getpid)); }
pid_t GetTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int TgKill(pid_t pid, pid_t tid, int signal) {
  ErrnoKeeper keeper;
  return static_cast<int>(syscall(SYS_tgkill, pid, tid, signal));
}

void SleepMilliseconds(int ms) {
  ErrnoKeeper keeper;
  // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  syscall(SYS_nanosleep, &delay, nullptr);
}

int Truncate(int fd, off_t length) {
  ErrnoKeeper keeper;
  return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

bool Pipe(int fds[2]) {
  ErrnoKeeper keeper;
  return syscall(SYS_pipe2, fds, O_CLOEXEC) == 0;
}

bool WaitReadable(int fd, int timeoutMs) {
  ErrnoKeeper keeper;
  struct pollfd entry = {fd, POLLIN, 0};
  struct timespec timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  for (;;) {
    // The raw call writes the time left back into timeout, so a retry after EINTR waits for the
    // remainder rather than starting again.
    const long n = syscall(SYS_ppoll, &entry, 1, &timeout, nullptr, sizeof(sigset_t));
    if (n < 0 && keeper.Current() == EINTR) continue;
    return n > 0;
  }
}

ssize_t ReadProcessMemory(pid_t pid, uint64_t address, void* buffer, size_t size, int* errorOut) {
  ErrnoKeeper keeper;
  struct iovec local = {buffer, size};
  // The address is handed to the kernel and not dereferenced here, so an unmapped one gives an
  // error instead of a second fault.
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  const ssize_t n = static_cast<ssize_t>(syscall(SYS_process_vm_readv, pid, &local, 1, &remote, 1, 0));
  // Must be read before the keeper's destructor puts the old errno back.
  if (errorOut != nullptr) *errorOut = n < 0 ? keeper.Current() : 0;
  return n;
}

size_t ListThreads(const char* taskFolder, pid_t* tids, size_t capacity) {
  // The directory entry as getdents64 returns it.
  struct DirectoryEntry {
    uint64_t inode;
    int64_t offset;
    unsigned short recordLength;
    unsigned char type;
    // Marks where the name starts; the terminated name runs on past the struct, within
    // recordLength.
    char name[1];
  };
  alignas(8) char entries[4096];
  ErrnoKeeper keeper;
  const int fd = Open(taskFolder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return 0;
  size_t count = 0;
  for (;;) {
    const long length = syscall(SYS_getdents64, fd, entries, sizeof(entries));
    if (length <= 0) break;
    for (long at = 0; at < length;) {
      const DirectoryEntry* entry = reinterpret_cast<const DirectoryEntry*>(entries + at);
      // Advances before the entry is judged, so that the continue below moves on to the next
      // record.
      at += entry->recordLength;
      long tid = 0;
      const char* name = entry->name;
      // The bound keeps the result at or below 999999999, which fits pid_t. "." and ".." stop at
      // their first character and a longer number stops with digits left over; the terminator test
      // below rejects both.
      for (; *name >= '0' && *name <= '9' && tid < 100000000; ++name) tid = tid * 10 + (*name - '0');
      if (*name != '\0' || tid <= 0 || count == capacity) continue;
      tids[count++] = static_cast<pid_t>(tid);
    }
  }
  Close(fd);
  return count;
}

FixedText::FixedText(char* buffer, size_t capacity) : _buffer(buffer), _capacity(capacity) {
  if (_capacity > 0) _buffer[0] = '\0';
}

// Qualified because the member Length() hides the free function.
FixedText& FixedText::Append(const char* text) { return Append(text, SignalSafe::Length(text)); }

FixedText& FixedText::Append(const char* text, size_t length) {
  if (_capacity == 0) return *this;
  // Keeps one byte for the terminator: a capacity of 4 takes 3 characters.
  for (size_t i = 0; i < length && _length + 1 < _capacity; ++i) {
    _buffer[_length++] = text[i];
  }
  _buffer[_length] = '\0';
  return *this;
}

FixedText& FixedText::AppendDecimal(long long value) {
  char digits[24];
  size_t count = 0;
  // Work on the negative side so that the lowest value needs no special case.
  long long rest = value < 0 ? value : -value;
  do {
    // The remainder is zero or negative here: -120 yields '0', '2', '1', which are appended in
    // reverse after the sign.
    digits[count++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) Append("-", 1);
  while (count > 0) Append(&digits[--count], 1);
  return *this;
}

FixedText& FixedText::AppendPointer(const void* pointer) {
  if (pointer == nullptr) return Append("(nil)");
  uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
  char digits[2 * sizeof(uintptr_t)];
  size_t count = 0;
  while (value != 0) {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  }
  Append("0x", 2);
  while (count > 0) Append(&digits[--count], 1);
  return *this;
}

size_t Length(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// With capacity 4, "abc" fits and "abcd" leaves "abc" and returns false. With capacity 0 nothing
// is written, not even a terminator.
bool CopyText(char* buffer, size_t capacity, const char* text) {
  if (capacity == 0) return false;
  size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    if (i + 1 >= capacity) {
      buffer[i] = '\0';
      return false;
    }
    buffer[i] = text[i];
  }
  buffer[i] = '\0';
  return true;
}

}  // namespace SignalSafe
}  // namespace CrashReports
}  // namespace Drel
