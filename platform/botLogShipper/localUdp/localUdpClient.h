// The client end of a local datagram link: a named Unix datagram socket of
// its own, connected to a server's name, announced with the hello
// "DRELCONN". Non-blocking; its owner polls it. It logs nothing: results say
// what happened, and a failed send or receive closes the link.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

class LocalUdpClient {
 public:
  static constexpr int kDefaultBufferSize = 256 * 1024;

  LocalUdpClient();
  LocalUdpClient(int sendBufferSize, int recvBufferSize);
  ~LocalUdpClient();

  LocalUdpClient(const LocalUdpClient&) = delete;
  LocalUdpClient& operator=(const LocalUdpClient&) = delete;

  // Binds clientPath (a stale file there is removed first), connects to
  // serverPath and sends the hello. False when already connected or a step
  // fails; paths of 108 bytes or more are refused.
  bool Connect(const std::string& clientPath, const std::string& serverPath);
  // length when the whole datagram went out; 0 when not connected; -1 when
  // the send failed or was short, which closes the link.
  ssize_t Send(const char* data, size_t length);
  // The length of one pending datagram (at most size bytes of it); 0 when not
  // connected or nothing is pending; -1 on a failure, which closes the link.
  // Empty datagrams carry nothing and are skipped.
  ssize_t Recv(char* buffer, size_t size);
  // Closes the socket; the socket file stays. Always true.
  bool Disconnect();

  int GetIncomingSize() const;
  int GetOutgoingSize() const;
  bool IsConnected() const { return _socketfd >= 0; }

 private:
  int _sendBufferSize;
  int _recvBufferSize;
  int _socketfd = -1;
  std::string _clientPath;
  std::string _serverPath;
  sockaddr_un _clientAddress{};
  socklen_t _clientAddressLength = 0;
  sockaddr_un _serverAddress{};
  socklen_t _serverAddressLength = 0;
};
