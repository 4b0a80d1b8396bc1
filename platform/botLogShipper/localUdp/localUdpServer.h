// The server end of a local datagram link: listens on a named Unix datagram
// socket and answers one client. In connected mode (the default) the first
// sender that reaches it while it has none becomes the client until the
// owner calls Disconnect; in unconnected mode the latest distinct sender is
// the client. Non-blocking; its owner polls it. The hello "DRELCONN" is not
// passed on.
//
// The socket file is created with mode 0660, and a datagram counts only when
// the kernel's credentials for it show this process's user or root; others
// are dropped: the first with a warning, the rest counted in a warning per
// hundred.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class LocalUdpServer {
 public:
  static constexpr int kDefaultBufferSize = 256 * 1024;
  static constexpr const char* kConnectionPacket = "DRELCONN";
  static constexpr size_t kConnectionPacketLength = 8;  // sent without a terminator

  LocalUdpServer();
  LocalUdpServer(int sendBufferSize, int recvBufferSize);
  ~LocalUdpServer();

  LocalUdpServer(const LocalUdpServer&) = delete;
  LocalUdpServer& operator=(const LocalUdpServer&) = delete;

  // Selects connected (true, the default) or unconnected mode; call it
  // before StartListening.
  void SetConnectToClient(bool connectToClient) { _connectToClient = connectToClient; }

  // Creates the socket and binds it to path, replacing a stale file there.
  bool StartListening(const std::string& path);
  // Drops the client and closes the socket; the socket file stays.
  void StopListening();
  // Drops the current client; the next sender becomes the client.
  void Disconnect();

  // One datagram to the client: its length when it all went out; 0 for an
  // empty one (nothing sent); -1 without a client; otherwise the count sent
  // (-1 on error), logged as a warning. The client stays either way.
  ssize_t Send(const char* data, size_t length);
  // One pending datagram of at most size bytes: its length, 0 when nothing is
  // pending or it was the hello, -1 on a receive error (logged).
  ssize_t Recv(char* buffer, size_t size);
  // Makes the sender at address the client; Recv calls it.
  bool AddClient(const sockaddr_un& address, socklen_t length);

  // A datagram (the hello included) is waiting to be read.
  bool HasPendingDatagram() const;
  // The client's socket file has been removed or replaced by another socket
  // of the same name since the client was taken: the client's process has
  // gone (and may be back). The server does not act on it; its owner decides.
  bool IsClientSocketFileGone() const;

  bool HasClient() const { return !_clientPath.empty(); }
  bool IsListening() const { return _socketfd >= 0; }
  const std::string& GetClientPath() const { return _clientPath; }
  int GetIncomingSize() const;
  int GetOutgoingSize() const;

 private:
  // True when the datagram's credentials show our user or root.
  // Untrusted datagrams are warned about once, then counted (see
  // ReportIgnoredSenders).
  bool IsTrustedSender(const struct msghdr& message);
  void ReportIgnoredSenders();
  void CloseSocket();

  static constexpr uint64_t kUntrustedReportEvery = 100;

  int _sendBufferSize;
  int _recvBufferSize;
  int _socketfd = -1;
  std::string _socketPath;
  std::string _clientPath;
  bool _connectToClient = true;
  sockaddr_un _clientAddress{};
  socklen_t _clientAddressLength = 0;
  bool _clientFileKnown = false;
  dev_t _clientFileDevice = 0;
  ino_t _clientFileInode = 0;
  timespec _clientFileChanged{};
  uint64_t _untrustedIgnored = 0;
};
