/*
 * Decodes each input twice, first on the calling thread and then on the worker-sized stack, and
 * interprets the message when the frame yields one.
 */
#include "webServerProcess/fuzz/webSocketFuzzInput.h"

#include <string>

#include "webServerProcess/fuzz/workerStack.h"
#include "webServerProcess/src/requestScreen.h"
#include "webServerProcess/src/webSocketMessage.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

void DecodeFrame(int bits, const std::string& payload) {
  Json::Value message;
  if (DecodeWebSocketFrame(bits, payload.data(), payload.size(), message) == WebSocketFrameAction::Message) {
    InterpretWebVizMessage(message);
  }
  const size_t newline = payload.find('\n');
  const std::string origin = payload.substr(0, newline);
  // Without a newline, substr above took the whole payload as the origin, and the host is empty.
  const std::string host = newline == std::string::npos ? std::string() : payload.substr(newline + 1);
  IsSameOriginWebSocket(origin.c_str(), host.c_str());
}

}  // namespace

void DecodeWebSocketInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to give the bits, and size - 1 would wrap.
  if (size == 0) return;
  const int bits = data[0];
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  DecodeFrame(bits, payload);
  // Frames arrive on a server worker, whose stack is much smaller.
  RunOnWorkerSizedStack([bits, &payload] { DecodeFrame(bits, payload); });
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
