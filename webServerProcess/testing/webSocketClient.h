// A websocket client of the tests over civetweb's client side: opens "/socket"
// on a loopback port, sends text or raw frames, and collects what comes back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

struct mg_connection;

namespace Drel {
namespace Testing {

class WebSocketClient {
 public:
  // origin null: the handshake names no Origin.
  WebSocketClient(int port, const char* origin = nullptr, const std::string& path = "/socket");
  ~WebSocketClient();

  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  bool IsConnected() const { return _conn != nullptr; }
  const std::string& Error() const { return _error; }

  void SendText(const std::string& text) { SendFrame(0x1, text); }
  void SendFrame(int opcode, const std::string& payload);

  // The next text frame from the server; false when none came in time.
  bool Receive(std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The payload of the next pong from the server; false when none came in time.
  bool ReceivePong(std::string& payload, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when nothing arrives within the time.
  bool ReceivesNothing(std::chrono::milliseconds limit = std::chrono::milliseconds(200));
  // True once the server has closed the connection.
  bool WaitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  static int OnData(struct mg_connection* conn, int bits, char* data, size_t length, void* self);
  static void OnClose(const struct mg_connection* conn, void* self);
  bool TakeWithin(std::deque<std::string>& queue, std::string& item, std::chrono::milliseconds limit);

  struct mg_connection* _conn = nullptr;
  std::string _error;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<std::string> _frames;
  std::deque<std::string> _pongs;
  bool _closed = false;
};

}  // namespace Testing
}  // namespace Drel
