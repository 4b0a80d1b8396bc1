/*
 * Keeps one end of a Unix datagram link whose whole state is _socketfd: -1 means down, and the
 * paths that give up close the descriptor and put -1 back. Connect must come first, since Send and
 * Recv return 0 without a link. When either of them fails it goes through Disconnect, after which
 * Connect may be called again on the same object.
 */
#include "localUdp/localUdpClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "localUdp/localUdpServer.h"
#include "localUdp/socketUtils.h"

using namespace Drel::Messaging;

LocalUdpClient::LocalUdpClient() : LocalUdpClient(kDefaultBufferSize, kDefaultBufferSize) {}

LocalUdpClient::LocalUdpClient(int sendBufferSize, int recvBufferSize)
    : _sendBufferSize(sendBufferSize), _recvBufferSize(recvBufferSize) {}

LocalUdpClient::~LocalUdpClient() { Disconnect(); }

bool LocalUdpClient::Connect(const std::string& clientPath, const std::string& serverPath) {
  if (IsConnected()) return false;
  sockaddr_un clientAddress{}, serverAddress{};
  socklen_t clientLength = 0, serverLength = 0;
  // Both names are checked before a socket exists, so a refused path leaves nothing to close and
  // the members as they were.
  if (!MakeSocketAddress(clientPath, clientAddress, clientLength) ||
      !MakeSocketAddress(serverPath, serverAddress, serverLength)) {
    return false;
  }

  // Programs this process starts must not hold the link.
  _socketfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (_socketfd < 0) {
    _socketfd = -1;
    return false;
  }
  _clientPath = clientPath;
  _serverPath = serverPath;
  _clientAddress = clientAddress;
  _clientAddressLength = clientLength;
  _serverAddress = serverAddress;
  _serverAddressLength = serverLength;

  // The chain stops at the first failure, and its order matters. A leftover file would make bind
  // fail, so unlink goes first; its result is ignored because a missing file is normal. Binding
  // before connecting gives the server a name to answer.
  const bool ready = SetReuseAddress(_socketfd, 1) && SetNonBlocking(_socketfd, 1) &&
                     SetSendBufferSize(_socketfd, _sendBufferSize) &&
                     SetRecvBufferSize(_socketfd, _recvBufferSize) &&
                     (unlink(_clientPath.c_str()), true) &&
                     bind(_socketfd, reinterpret_cast<const sockaddr*>(&_clientAddress), _clientAddressLength) == 0 &&
                     connect(_socketfd, reinterpret_cast<const sockaddr*>(&_serverAddress), _serverAddressLength) == 0;
  if (!ready) {
    close(_socketfd);
    _socketfd = -1;
    return false;
  }
  // A hello that cannot go out closes the link inside Send.
  Send(LocalUdpServer::kConnectionPacket, LocalUdpServer::kConnectionPacketLength);
  return true;
}

ssize_t LocalUdpClient::Send(const char* data, size_t length) {
  if (!IsConnected()) return 0;
  const ssize_t sent = send(_socketfd, data, length, 0);
  // The socket does not block, so a full queue (EAGAIN) also lands here and ends the link.
  if (sent < 0 || static_cast<size_t>(sent) != length) {
    Disconnect();
    return -1;
  }
  return sent;
}

ssize_t LocalUdpClient::Recv(char* buffer, size_t size) {
  if (size == 0) return 0;  // a zero-byte read would swallow a datagram
  while (IsConnected()) {
    const ssize_t received = recv(_socketfd, buffer, size, 0);
    if (received > 0) return received;
    // On a datagram socket 0 means an empty message, not a closed peer.
    if (received == 0) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Disconnect();
    return -1;
  }
  return 0;
}

bool LocalUdpClient::Disconnect() {
  if (_socketfd >= 0) {
    close(_socketfd);
    _socketfd = -1;
  }
  return true;
}

// The qualified name is needed: a plain GetIncomingSize would find this member, which takes no
// argument.
int LocalUdpClient::GetIncomingSize() const { return IsConnected() ? Drel::Messaging::GetIncomingSize(_socketfd) : -1; }

int LocalUdpClient::GetOutgoingSize() const { return IsConnected() ? Drel::Messaging::GetOutgoingSize(_socketfd) : -1; }
