// A minimal blocking HTTP/1.1 client over a loopback TCP socket: sends one
// request and reads the reply until the server closes the connection.
#pragma once

#include <string>

namespace Drel {
namespace Testing {

struct HttpReply {
  bool received = false;  // false when nothing at all came back
  std::string head;       // status line and headers
  std::string body;
};

// target is the path with its query, e.g. "/consolevarget?key=x".
HttpReply HttpRequest(int port, const std::string& method, const std::string& target,
                      const std::string& body = std::string());
inline HttpReply HttpGet(int port, const std::string& target) { return HttpRequest(port, "GET", target); }

// A loopback port nobody listens on right now, for a server a test starts.
int FreeLoopbackPort();

}  // namespace Testing
}  // namespace Drel
