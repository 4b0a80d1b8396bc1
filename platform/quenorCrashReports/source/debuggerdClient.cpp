/*
 * Sends one tombstone request over a fresh local socket and waits for a single byte in answer.
 * Every exit restores errno, since the code a signal interrupted may still be about to read it.
 */
#include "debuggerdClient.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "signalSafe.h"

namespace Drel {
namespace CrashReports {

bool RequestTombstone(pid_t tid) {
  const int savedErrno = errno;
  const int fd = static_cast<int>(syscall(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    errno = savedErrno;
    return false;
  }
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Abstract name: a leading NUL, then the name without a terminator.
  constexpr size_t kNameLength = sizeof(kDebuggerdSocketName) - 1;
  for (size_t i = 0; i < kNameLength; ++i) address.sun_path[1 + i] = kDebuggerdSocketName[i];
  // The length delimits an abstract name, so passing the whole structure would add trailing NULs
  // and name another socket. Here it is 2 + 1 + 17 = 20 bytes.
  const socklen_t addressLength = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + kNameLength);
  bool acknowledged = false;
  if (syscall(SYS_connect, fd, &address, addressLength) == 0) {
    DebuggerdRequest request = {kDebuggerdActionDumpTombstone, static_cast<int32_t>(tid), 0};
    char ack = 0;
    acknowledged = SignalSafe::WriteAll(fd, &request, sizeof(request)) && SignalSafe::Read(fd, &ack, 1) == 1;
  }
  SignalSafe::Close(fd);
  errno = savedErrno;
  return acknowledged;
}

}  // namespace CrashReports
}  // namespace Drel
