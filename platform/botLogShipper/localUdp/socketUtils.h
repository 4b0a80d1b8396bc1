// Socket options shared by the local datagram client and server. Each setter
// returns false when a system call in it fails (errno tells why).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace Drel {
namespace Messaging {

bool SetNonBlocking(int fd, int enable);
bool SetReuseAddress(int fd, int value);
bool SetSendBufferSize(int fd, int size);
bool SetRecvBufferSize(int fd, int size);
// Bytes waiting to be read, or -1.
int GetIncomingSize(int fd);
// Bytes not yet sent, or -1.
int GetOutgoingSize(int fd);

// Fills a Unix socket address for path. The length counts the family field
// and the path, not a terminating zero. False for an empty path or one that
// does not fit sun_path with its terminator (108 bytes or more).
bool MakeSocketAddress(const std::string& path, sockaddr_un& address, socklen_t& length);

}  // namespace Messaging
}  // namespace Drel
