// The websocket "/socket" of the web service: the connection list with each
// client's subscriptions, the frames written on the "WebsocketSender" queue,
// and the per-module signals raised on the owner's tick.
#include <civetweb.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"
#include "webServerProcess/src/webService.h"
#include "webServerProcess/src/webSocketMessage.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

Json::Value Envelope(const std::string& moduleName, const Json::Value& data) {
  Json::Value envelope(Json::objectValue);
  envelope["module"] = moduleName;
  envelope["data"] = data;
  return envelope;
}

// A control frame carries at most this much.
constexpr size_t kMaxControlPayload = 125;

WebService* ServiceOf(const struct mg_connection* conn) {
  return static_cast<WebService*>(mg_get_user_data(mg_get_context(conn)));
}
}  // namespace

// The writing end of one connection. Frames queued for it hold it; the close
// callback closes it, so a frame that is still queued when its connection
// goes is dropped instead of written to a connection the server has freed.
class WebService::WebSocketWriter {
 public:
  explicit WebSocketWriter(struct mg_connection* conn) : _conn(conn) {}

  void Write(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_conn == nullptr) return;
    mg_websocket_write(_conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  }
  // Waits for a write in progress; none follows.
  void Close() {
    std::lock_guard<std::mutex> lock(_mutex);
    _conn = nullptr;
  }

 private:
  std::mutex _mutex;
  struct mg_connection* _conn;
};

// ---- server callbacks --------------------------------------------------------

int WebService::HandleWebSocketsConnect(const struct mg_connection*, void*) {
  // Every handshake that gets here passed the request screen, which turns
  // away a page of another site before it can drive the console.
  return 0;
}

void WebService::HandleWebSocketsReady(struct mg_connection* conn, void*) { ServiceOf(conn)->OnOpenWebSocket(conn); }

int WebService::HandleWebSocketsData(struct mg_connection* conn, int bits, char* data, size_t length, void*) {
  Json::Value message;
  switch (DecodeWebSocketFrame(bits, data, length, message)) {
    case WebSocketFrameAction::Close:
      return 0;
    case WebSocketFrameAction::Ignore:
      return 1;
    case WebSocketFrameAction::TooDeep:
      LOG_WARNING("WebService.HandleWebSocketsData.TooDeep", "refused a websocket message nesting deeper than %d",
                  kMaxPeerJsonDepth);
      return 1;
    case WebSocketFrameAction::Ping:
      // The server writes frames under the connection's lock, so the pong
      // cannot cut into a frame the sender queue is writing.
      mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_PONG, data, std::min<size_t>(length, kMaxControlPayload));
      return 1;
    case WebSocketFrameAction::Message:
      ServiceOf(conn)->OnReceiveWebSocket(conn, message);
      return 1;
  }
  return 1;
}

void WebService::HandleWebSocketsClose(const struct mg_connection* conn, void*) {
  ServiceOf(conn)->OnCloseWebSocket(conn);
}

// ---- connection list -----------------------------------------------------------

void WebService::OnOpenWebSocket(struct mg_connection* conn) {
  if (conn == nullptr) {
    LOG_ERROR("Can't create connection to n", "Assertion Failed: %s", "conn != nullptr");
    Util::sDumpCallstack("OnOpenWebSocket");
    Util::sLogFlush();
    return;
  }
  std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
  WebSocketConnectionData entry;
  entry.conn = conn;
  entry.writer = std::make_shared<WebSocketWriter>(conn);
  _webSocketConnections.push_back(std::move(entry));
}

void WebService::OnReceiveWebSocket(struct mg_connection* conn, const Json::Value& message) {
  const WebVizMessage request = InterpretWebVizMessage(message);
  std::string connectionIndex;
  {
    std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
    size_t index = 0;
    while (index < _webSocketConnections.size() && _webSocketConnections[index].conn != conn) ++index;
    if (index == _webSocketConnections.size()) {
      LOG_ERROR("Webservice.OnReceiveWebSocket", "No connection for data %s",
                Util::EscapeControlCharacters(JsonStreamForm(message)).c_str());
      return;
    }
    WebSocketConnectionData& entry = _webSocketConnections[index];
    connectionIndex = std::to_string(index);
    switch (request.kind) {
      case WebVizMessage::Subscribe:
        entry.subscribedModules.insert(request.moduleName);
        break;
      case WebVizMessage::Unsubscribe:
        entry.subscribedModules.erase(request.moduleName);
        break;
      case WebVizMessage::KeepAlive: {
        Json::Value answer(Json::objectValue);
        answer["keepalive"] = true;
        QueueFrame(entry.writer, answer);
        break;
      }
      default:
        break;
    }
  }
  // Queued only now: Update holds the request queue while its send functions
  // take the connection list, so the two are never taken the other way round.
  if (request.kind == WebVizMessage::Subscribe) {
    ProcessRequest(conn, WebVizSubscribe, request.moduleName, connectionIndex, std::string(), false);
  } else if (request.kind == WebVizMessage::Data) {
    ProcessRequest(conn, WebVizData, request.moduleName, connectionIndex, request.dataText, false);
  }
}

void WebService::OnCloseWebSocket(const struct mg_connection* conn) {
  std::shared_ptr<WebSocketWriter> writer;
  {
    std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
    for (size_t index = 0; index < _webSocketConnections.size(); ++index) {
      if (_webSocketConnections[index].conn != conn) continue;
      writer = std::move(_webSocketConnections[index].writer);
      if (index + 1 != _webSocketConnections.size()) {
        _webSocketConnections[index] = std::move(_webSocketConnections.back());
      }
      _webSocketConnections.pop_back();
      break;
    }
  }
  // Outside the list's lock: closing waits for a write in progress, which a
  // slow client may hold up, and publishing must not wait for that.
  if (writer) writer->Close();
}

void WebService::CloseAllWebSockets() {
  std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
  for (WebSocketConnectionData& entry : _webSocketConnections) entry.writer->Close();
  _webSocketConnections.clear();
}

size_t WebService::GetWebSocketConnectionCount() const {
  std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
  return _webSocketConnections.size();
}

// ---- sending ---------------------------------------------------------------------

void WebService::QueueFrame(const std::shared_ptr<WebSocketWriter>& writer, const Json::Value& value) const {
  if (!_dispatchQueue) return;
  Util::Dispatch::Async(_dispatchQueue, [writer, value] { writer->Write(JsonStreamForm(value)); }, "WebsocketSender");
}

void WebService::SendToWebSocket(struct mg_connection* conn, const Json::Value& data) const {
  std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
  for (const WebSocketConnectionData& entry : _webSocketConnections) {
    if (entry.conn == conn) {
      QueueFrame(entry.writer, data);
      return;
    }
  }
}

void WebService::SendToWebSockets(const std::string& moduleName, const Json::Value& data) {
  std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
  Json::Value envelope;
  bool built = false;
  for (const WebSocketConnectionData& entry : _webSocketConnections) {
    if (entry.subscribedModules.count(moduleName) == 0) continue;
    if (!built) {
      envelope = Envelope(moduleName, data);
      built = true;
    }
    QueueFrame(entry.writer, envelope);
  }
}

bool WebService::IsWebVizClientSubscribed(const std::string& moduleName) const {
  std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
  for (const WebSocketConnectionData& entry : _webSocketConnections) {
    if (moduleName.empty() ? !entry.subscribedModules.empty() : entry.subscribedModules.count(moduleName) != 0) {
      return true;
    }
  }
  return false;
}

WebService::SendToWebVizFunc WebService::MakeSendFunction(size_t connectionIndex, const std::string& moduleName) const {
  return [this, connectionIndex, moduleName](const Json::Value& data) {
    std::lock_guard<std::mutex> lock(_webSocketConnectionsMutex);
    // Indices move when a connection closes: the one now at this index gets
    // the value only if it, too, subscribed to the module.
    if (connectionIndex >= _webSocketConnections.size()) return;
    const WebSocketConnectionData& entry = _webSocketConnections[connectionIndex];
    if (entry.subscribedModules.count(moduleName) == 0) return;
    QueueFrame(entry.writer, Envelope(moduleName, data));
  };
}

// ---- per-module signals ------------------------------------------------------------

WebService::WebVizSubscribedSignal& WebService::GetWebVizSubscribedSignal(const std::string& moduleName) {
  return _webVizSubscribedSignals[moduleName];
}

WebService::WebVizDataSignal& WebService::GetWebVizDataSignal(const std::string& moduleName) {
  return _webVizDataSignals[moduleName];
}

void WebService::CarryOutWebViz(Request& request) {
  // The index is always ours (written by OnReceiveWebSocket), never a peer's.
  const size_t connectionIndex = static_cast<size_t>(std::strtoull(request.param2.c_str(), nullptr, 10));
  if (request.type == WebVizSubscribe) {
    auto signal = _webVizSubscribedSignals.find(request.param1);
    if (signal != _webVizSubscribedSignals.end()) signal->second.emit(MakeSendFunction(connectionIndex, request.param1));
    return;
  }
  // The text is the stream form of what a client sent, so it is parsed with
  // the same care as the frame it came in.
  Json::Value data;
  const std::string& text = request.param3;
  if (ParsePeerJson(text.data(), text.data() + text.size(), data) != PeerJson::Parsed) return;
  auto signal = _webVizDataSignals.find(request.param1);
  if (signal != _webVizDataSignals.end()) signal->second.emit(data, MakeSendFunction(connectionIndex, request.param1));
}

// ---- WebVizSender -------------------------------------------------------------------

WebVizSender::WebVizSender(const std::string& moduleName, WebService* service)
    : _moduleName(moduleName), _service(service) {}

WebVizSender::~WebVizSender() {
  if (_service != nullptr && !_data.empty()) _service->SendToWebSockets(_moduleName, _data);
}

std::shared_ptr<WebVizSender> WebVizSender::CreateWebVizSender(const std::string& moduleName, WebService* service) {
  if (service == nullptr || !service->IsWebVizClientSubscribed(moduleName)) return nullptr;
  return std::make_shared<WebVizSender>(moduleName, service);
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
