// A loopback TCP listener that takes every connection and every byte sent to
// it and never answers: a request to it waits as a long poll of the voice
// service does while there is nothing to say.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace alexaClientSDK {

class SilentHttpServer {
 public:
  SilentHttpServer() {
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(_listener, 8) != 0 || getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { serve(); });
  }
  ~SilentHttpServer() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    for (const int fd : _connections) close(fd);
    if (_listener >= 0) close(_listener);
  }
  SilentHttpServer(const SilentHttpServer&) = delete;
  SilentHttpServer& operator=(const SilentHttpServer&) = delete;

  // Empty when the listener could not be set up.
  std::string url(const std::string& path) const {
    return _port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(_port) + path;
  }
  // Connections taken so far.
  size_t connections() const { return _accepted; }

 private:
  void serve() {
    while (!_stop) {
      std::vector<pollfd> watched{{_listener, POLLIN, 0}};
      for (const int fd : _connections) watched.push_back({fd, POLLIN, 0});
      if (poll(watched.data(), watched.size(), 100) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        const int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          _connections.push_back(fd);
          ++_accepted;
        }
      }
      // A connection the client closed goes; the others are read and left unanswered.
      char bytes[4096];
      std::vector<int> open;
      for (size_t i = 1; i < watched.size(); ++i) {
        const bool readable = (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (readable && read(watched[i].fd, bytes, sizeof(bytes)) <= 0) {
          close(watched[i].fd);
        } else {
          open.push_back(watched[i].fd);
        }
      }
      _connections.swap(open);
    }
  }

  int _listener = -1;
  uint16_t _port = 0;
  std::vector<int> _connections;  // the serving thread's, until it ends
  std::atomic<size_t> _accepted{0};
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

}  // namespace alexaClientSDK
