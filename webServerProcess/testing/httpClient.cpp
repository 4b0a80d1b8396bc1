#include "webServerProcess/testing/httpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace Drel {
namespace Testing {

namespace {

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Waits for data or the peer's close; false when neither came in time.
bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

HttpReply RawHttpExchange(int port, const std::string& request, std::chrono::milliseconds quiet) {
  HttpReply reply;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return reply;
  // The server may answer and close before all is sent (a refused body).
  SendAll(fd, request);
  std::string raw;
  char buffer[4096];
  while (Readable(fd, quiet)) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const size_t split = raw.find("\r\n\r\n");
  reply.received = !raw.empty();
  if (split == std::string::npos) {
    reply.head = raw;
  } else {
    reply.head = raw.substr(0, split + 4);
    reply.body = raw.substr(split + 4);
  }
  if (reply.head.compare(0, 5, "HTTP/") == 0 && reply.head.find(' ') != std::string::npos) {
    reply.status = std::atoi(reply.head.c_str() + reply.head.find(' ') + 1);
  }
  return reply;
}

int FreeLoopbackPort() {
  // Below the kernel's range of ports it hands out by itself: a port it
  // gave here and took back would go to the next socket of any process
  // that binds port 0, another test's server among them, before the server
  // of this test binds it, and this test would then talk to that one.
  int lowestEphemeral = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &lowestEphemeral) != 1) lowestEphemeral = 32768;
    std::fclose(range);
  }
  constexpr int kLowest = 10000;
  if (lowestEphemeral <= kLowest + 1000) lowestEphemeral = 32768;
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(kLowest, lowestEphemeral - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

HttpReply HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                      const std::string& extraHeaders) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += extraHeaders + "\r\n" + body;
  return RawHttpExchange(port, request);
}

RawConnection::RawConnection(int port) : _fd(ConnectLoopback(port)) {}

RawConnection::~RawConnection() {
  if (_fd >= 0) close(_fd);
}

bool RawConnection::Send(const std::string& bytes) { return _fd >= 0 && SendAll(_fd, bytes); }

bool RawConnection::WaitForClose(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  while (_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(_fd, left)) return false;
    const ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace Testing
}  // namespace Drel
