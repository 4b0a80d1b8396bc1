/*
 * Wraps the system calls that set up and query a socket, and builds the address that bind and
 * connect take; it keeps no state.
 */
#include "localUdp/socketUtils.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>

namespace Drel {
namespace Messaging {

bool SetNonBlocking(int fd, int enable) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return false;
  // The other status flags are read first and written back, since F_SETFL replaces the whole set.
  const int wanted = enable ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, wanted) != -1;
}

static bool SetIntOption(int fd, int option, int value) {
  return setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value)) != -1;
}

bool SetReuseAddress(int fd, int value) { return SetIntOption(fd, SO_REUSEADDR, value); }
bool SetSendBufferSize(int fd, int size) { return SetIntOption(fd, SO_SNDBUF, size); }
bool SetRecvBufferSize(int fd, int size) { return SetIntOption(fd, SO_RCVBUF, size); }

int GetIncomingSize(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == -1 ? -1 : bytes;
}

int GetOutgoingSize(int fd) {
  int bytes = 0;
  return ioctl(fd, TIOCOUTQ, &bytes) == -1 ? -1 : bytes;
}

bool MakeSocketAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof(address));
  // With the 108-byte sun_path of Linux, 107 characters pass and 108 do not. The memset above
  // leaves the zero after the path, which length does not count: "/a" gives 2 + 2 = 4.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  return true;
}

}  // namespace Messaging
}  // namespace Drel
