// A minimal blocking HTTP/1.1 client over a loopback TCP socket: sends one
// request and reads the reply until the server closes the connection.
#pragma once

#include <chrono>
#include <string>

namespace Drel {
namespace Testing {

struct HttpReply {
  bool received = false;  // false when nothing at all came back
  int status = 0;         // from the status line, 0 without one
  std::string head;       // status line and headers
  std::string body;
};

// target is the path with its query, e.g. "/consolevarget?key=x".
// extraHeaders are further "Name: value\r\n" lines.
HttpReply HttpRequest(int port, const std::string& method, const std::string& target,
                      const std::string& body = std::string(), const std::string& extraHeaders = std::string());
inline HttpReply HttpGet(int port, const std::string& target) { return HttpRequest(port, "GET", target); }

// Sends the bytes as they are and reads what comes back until the server
// closes, or until nothing has come for `quiet`.
HttpReply RawHttpExchange(int port, const std::string& request,
                          std::chrono::milliseconds quiet = std::chrono::seconds(30));

// A loopback TCP connection that sends what it is told, for clients that
// misbehave: idle, trickling or cut short.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool IsOpen() const { return _fd >= 0; }
  bool Send(const std::string& bytes);
  // True once the server has closed its end (within the time).
  bool WaitForClose(std::chrono::milliseconds limit);

 private:
  int _fd = -1;
};

// A loopback port nobody listens on right now, for a server a test starts:
// one the kernel does not hand out to sockets bound to port 0.
int FreeLoopbackPort();

}  // namespace Testing
}  // namespace Drel
