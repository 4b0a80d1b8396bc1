#include "localUdp/localUdpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "drel/util/logging/logging.h"
#include "localUdp/socketUtils.h"

using namespace Drel::Messaging;
using Drel::Util::sErrorF;
using Drel::Util::sWarningF;

namespace {

constexpr mode_t kSocketFileMode = 0660;
constexpr socklen_t kFamilyLength = offsetof(sockaddr_un, sun_path);

// The path of a sender's address, never read past the address or sun_path.
// A bound name may or may not carry its terminating zero in the length.
size_t PathLength(const sockaddr_un& address, socklen_t length) {
  if (length <= kFamilyLength) return 0;
  size_t bytes = length - kFamilyLength;
  if (bytes > sizeof(address.sun_path)) bytes = sizeof(address.sun_path);
  return address.sun_path[0] != '\0' ? strnlen(address.sun_path, bytes) : bytes;
}

std::string PathOf(const sockaddr_un& address, socklen_t length) {
  return std::string(address.sun_path, PathLength(address, length));
}

bool HasPath(const sockaddr_un& address, socklen_t length, const std::string& path) {
  const size_t bytes = PathLength(address, length);
  return bytes == path.size() && std::memcmp(address.sun_path, path.data(), bytes) == 0;
}

}  // namespace

LocalUdpServer::LocalUdpServer() : LocalUdpServer(kDefaultBufferSize, kDefaultBufferSize) {}

LocalUdpServer::LocalUdpServer(int sendBufferSize, int recvBufferSize)
    : _sendBufferSize(sendBufferSize), _recvBufferSize(recvBufferSize) {}

LocalUdpServer::~LocalUdpServer() {
  if (IsListening()) StopListening();
}

bool LocalUdpServer::StartListening(const std::string& path) {
  if (IsListening()) {
    sErrorF("LocalUdpServer.StartListening", {}, "Server is already listening");
    return false;
  }
  _socketPath = path;
  sockaddr_un address{};
  socklen_t addressLength = 0;
  if (!MakeSocketAddress(path, address, addressLength)) {
    sErrorF("LocalUdpServer.StartListening", {}, "Unable to create socket at %s (%s)", path.c_str(),
            "path does not fit a socket address");
    return false;
  }
  // Programs this process starts must not hold the link.
  _socketfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (_socketfd < 0) {
    _socketfd = -1;
    sErrorF("LocalUdpServer.StartListening", {}, "Unable to create socket at %s (%s)", path.c_str(),
            strerror(errno));
    return false;
  }

  struct Step {
    bool ok;
    const char* text;
  };
  const int one = 1;
  const Step steps[] = {
      {SetNonBlocking(_socketfd, 1), "Unable to set nonblocking (%s)"},
      {SetReuseAddress(_socketfd, 1), "Unable to set reuseaddress (%s)"},
      {SetSendBufferSize(_socketfd, _sendBufferSize), "Unable to set send buffer size (%s)"},
      {SetRecvBufferSize(_socketfd, _recvBufferSize), "Unable to set recv buffer size (%s)"},
      // The kernel then tells, with every datagram, who sent it.
      {setsockopt(_socketfd, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) == 0,
       "Unable to ask for sender credentials (%s)"},
      // The mode of the socket's inode becomes the file's mode at bind, so the
      // file is never open to others, not even for a moment.
      {fchmod(_socketfd, kSocketFileMode) == 0, "Unable to set the socket mode (%s)"},
  };
  for (const Step& step : steps) {
    if (!step.ok) {
      sErrorF("LocalUdpServer.StartListening", {}, step.text, strerror(errno));
      CloseSocket();
      return false;
    }
  }

  unlink(path.c_str());
  if (bind(_socketfd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
    sErrorF("LocalUdpServer.StartListening", {}, "Unable to bind at %s (%s)", path.c_str(), strerror(errno));
    sErrorF("LocalUdpServer.StartListening", {}, "You might have orphaned processes running");
    CloseSocket();
    return false;
  }
  // The umask may have narrowed the mode at bind.
  if (chmod(path.c_str(), kSocketFileMode) != 0) {
    sErrorF("LocalUdpServer.StartListening", {}, "Unable to set the socket mode (%s)", strerror(errno));
    CloseSocket();
    return false;
  }
  return true;
}

void LocalUdpServer::StopListening() {
  if (!IsListening()) return;
  if (HasClient()) Disconnect();
  if (close(_socketfd) != 0) {
    sErrorF("LocalUdpServer.StopListening.Fail", {}, "Error closing socket %s (sock: %d) (%s)", _socketPath.c_str(),
            _socketfd, strerror(errno));
  }
  _socketfd = -1;
}

void LocalUdpServer::CloseSocket() {
  close(_socketfd);
  _socketfd = -1;
}

void LocalUdpServer::Disconnect() {
  if (!HasClient()) return;
  if (_connectToClient) {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (connect(_socketfd, &unspecified, sizeof(unspecified)) != 0 && errno != ENOENT) {
      sErrorF("LocalUdpServer.Disconnect", {}, "Failed to disconnect (%s)", strerror(errno));
    }
  }
  _clientPath.clear();
  _clientAddress = {};
  _clientAddressLength = 0;
  _clientFileKnown = false;
}

ssize_t LocalUdpServer::Send(const char* data, size_t length) {
  if (length == 0) return 0;
  if (!HasClient()) return -1;
  const ssize_t sent =
      _connectToClient
          ? send(_socketfd, data, length, 0)
          : sendto(_socketfd, data, length, 0, reinterpret_cast<const sockaddr*>(&_clientAddress), _clientAddressLength);
  if (sent < 0 || static_cast<size_t>(sent) != length) {
    sWarningF("LocalUdpServer.Send.Fail", {}, "Sent %zd bytes instead of %zu on %s (sock: %d) (%s)", sent, length,
              _socketPath.c_str(), _socketfd, sent < 0 ? strerror(errno) : "short send");
  }
  return sent;
}

bool LocalUdpServer::IsTrustedSender(const msghdr& message) {
  for (const cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(header))) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
      if (credentials.uid == 0 || credentials.uid == geteuid()) return true;
      if (_untrustedIgnored++ == 0) {
        sWarningF("LocalUdpServer.Recv.UntrustedSender", {}, "Ignored a datagram from uid %u (pid %d) on %s",
                  static_cast<unsigned>(credentials.uid), static_cast<int>(credentials.pid), _socketPath.c_str());
      }
      ReportIgnoredSenders();
      return false;
    }
  }
  if (_untrustedIgnored++ == 0) {
    sWarningF("LocalUdpServer.Recv.UntrustedSender", {}, "Ignored a datagram without credentials on %s",
              _socketPath.c_str());
  }
  ReportIgnoredSenders();
  return false;
}

void LocalUdpServer::ReportIgnoredSenders() {
  // The first one is told in full; after it, a flood costs one line per
  // kUntrustedReportEvery datagrams.
  if (_untrustedIgnored > 1 && (_untrustedIgnored - 1) % kUntrustedReportEvery == 0) {
    sWarningF("LocalUdpServer.Recv.UntrustedSender", {}, "Ignored %llu more datagrams from untrusted senders on %s",
              static_cast<unsigned long long>(kUntrustedReportEvery), _socketPath.c_str());
  }
}

bool LocalUdpServer::HasPendingDatagram() const {
  if (!IsListening()) return false;
  pollfd readable{_socketfd, POLLIN, 0};
  return poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN) != 0;
}

bool LocalUdpServer::IsClientSocketFileGone() const {
  // A sender without a file (an abstract or unnamed socket) cannot be checked.
  if (!HasClient() || !_clientFileKnown) return false;
  struct stat now {};
  if (stat(_clientPath.c_str(), &now) != 0) return errno == ENOENT || errno == ENOTDIR;
  // A file system may hand the freed inode number to the new file at once;
  // its change time still tells the two apart.
  return now.st_dev != _clientFileDevice || now.st_ino != _clientFileInode ||
         now.st_ctim.tv_sec != _clientFileChanged.tv_sec || now.st_ctim.tv_nsec != _clientFileChanged.tv_nsec;
}

ssize_t LocalUdpServer::Recv(char* buffer, size_t size) {
  if (size == 0) return 0;  // a zero-byte read would swallow a datagram
  for (;;) {
    // A name that fills sun_path comes with its terminator counted, one byte
    // more than a sockaddr_un holds: receive into room to spare.
    sockaddr_storage senderStorage{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &senderStorage;
    message.msg_namelen = sizeof(senderStorage);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);

    const ssize_t received = recvmsg(_socketfd, &message, 0);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      sErrorF("LocalUdpServer.Recv.Fail", {}, "Receive error on %s (sock: %d) (%s)", _socketPath.c_str(), _socketfd,
              strerror(errno));
      return -1;
    }
    // Empty datagrams carry nothing, and strangers are not heard.
    if (received == 0 || !IsTrustedSender(message)) continue;

    sockaddr_un sender{};
    const socklen_t senderLength = message.msg_namelen < sizeof(sender) ? message.msg_namelen : sizeof(sender);
    std::memcpy(&sender, &senderStorage, senderLength);
    if (!HasClient() || !_connectToClient) {
      AddClient(sender, senderLength);
    } else if (!HasPath(sender, senderLength, _clientPath)) {
      // Queued by another sender before the socket was connected to the client.
      continue;
    }
    if (static_cast<size_t>(received) == kConnectionPacketLength &&
        std::memcmp(buffer, kConnectionPacket, kConnectionPacketLength) == 0) {
      return 0;
    }
    return received;
  }
}

bool LocalUdpServer::AddClient(const sockaddr_un& address, socklen_t length) {
  if (length > sizeof(sockaddr_un)) length = sizeof(sockaddr_un);
  const std::string path = PathOf(address, length);
  if (path.empty()) return false;  // an unnamed sender cannot be answered
  if (_connectToClient) {
    if (connect(_socketfd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      sErrorF("LocalUdpServer.AddClient", {}, "Unable to connect to %s (%s)", path.c_str(), strerror(errno));
      return false;
    }
  } else if (HasClient() && length == _clientAddressLength && std::memcmp(&address, &_clientAddress, length) == 0) {
    return false;  // the same client
  }
  // The address is kept with its own length; nothing is written past it.
  _clientAddress = {};
  std::memcpy(&_clientAddress, &address, length);
  _clientAddressLength = length;
  _clientPath = path;
  // The socket file that this client is: a client that has gone and come
  // back under the same name is another file.
  struct stat file {};
  _clientFileKnown = path[0] != '\0' && stat(path.c_str(), &file) == 0 && S_ISSOCK(file.st_mode);
  _clientFileDevice = _clientFileKnown ? file.st_dev : 0;
  _clientFileInode = _clientFileKnown ? file.st_ino : 0;
  _clientFileChanged = _clientFileKnown ? file.st_ctim : timespec{};
  return true;
}

int LocalUdpServer::GetIncomingSize() const { return IsListening() ? Drel::Messaging::GetIncomingSize(_socketfd) : -1; }

int LocalUdpServer::GetOutgoingSize() const { return IsListening() ? Drel::Messaging::GetOutgoingSize(_socketfd) : -1; }
