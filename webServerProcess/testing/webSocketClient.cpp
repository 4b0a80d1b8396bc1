/*
 * Turns civetweb's callbacks into calls a test can block on. OnData and OnClose run on civetweb's
 * client thread and record frames, pongs and the close under _mutex, then signal _changed. The
 * waiting methods sleep on that one condition variable, each with its own predicate, so a wake-up
 * meant for another is ignored.
 */
#include "webServerProcess/testing/webSocketClient.h"

#include <civetweb.h>

namespace Drel {
namespace Testing {

WebSocketClient::WebSocketClient(int port, const char* origin, const std::string& path) {
  char error[256] = {0};
  _conn = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof(error), path.c_str(), origin, OnData,
                                      OnClose, this);
  _error = error;
}

WebSocketClient::~WebSocketClient() {
  // Closing ends civetweb's client thread while the queues and mutex its callbacks use still
  // exist.
  if (_conn != nullptr) mg_close_connection(_conn);
}

void WebSocketClient::SendFrame(int opcode, const std::string& payload) {
  if (_conn != nullptr) mg_websocket_client_write(_conn, opcode, payload.data(), payload.size());
}

int WebSocketClient::OnData(struct mg_connection*, int bits, char* data, size_t length, void* self) {
  auto* client = static_cast<WebSocketClient*>(self);
  // The low four bits hold the opcode and the top bit marks a final frame: 0x81 & 0x0f gives 1,
  // text.
  if ((bits & 0x0f) == MG_WEBSOCKET_OPCODE_TEXT) {
    std::lock_guard<std::mutex> lock(client->_mutex);
    client->_frames.emplace_back(data, length);
    client->_changed.notify_all();
  } else if ((bits & 0x0f) == MG_WEBSOCKET_OPCODE_PONG) {
    std::lock_guard<std::mutex> lock(client->_mutex);
    client->_pongs.emplace_back(data, length);
    client->_changed.notify_all();
  }
  // Nonzero keeps the connection open.
  return 1;
}

void WebSocketClient::OnClose(const struct mg_connection*, void* self) {
  auto* client = static_cast<WebSocketClient*>(self);
  std::lock_guard<std::mutex> lock(client->_mutex);
  client->_closed = true;
  client->_changed.notify_all();
}

bool WebSocketClient::Receive(std::string& text, std::chrono::milliseconds limit) {
  return TakeWithin(_frames, text, limit);
}

bool WebSocketClient::ReceivePong(std::string& payload, std::chrono::milliseconds limit) {
  return TakeWithin(_pongs, payload, limit);
}

bool WebSocketClient::TakeWithin(std::deque<std::string>& queue, std::string& item, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(_mutex);
  // An item queued before the call is returned at once; on a timeout, item stays unchanged.
  if (!_changed.wait_for(lock, limit, [&queue] { return !queue.empty(); })) return false;
  item = queue.front();
  queue.pop_front();
  return true;
}

bool WebSocketClient::ReceivesNothing(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(_mutex);
  // Looks at text frames alone: a pong doesn't count, while a text frame still unread from earlier
  // gives false at once.
  return !_changed.wait_for(lock, limit, [this] { return !_frames.empty(); });
}

bool WebSocketClient::WaitForClose(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(_mutex);
  return _changed.wait_for(lock, limit, [this] { return _closed; });
}

}  // namespace Testing
}  // namespace Drel
