// Decoders of what a browser sends on the websocket "/socket": the frames it
// writes and the Origin it names when it opens the socket.
#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

namespace Drel {
namespace Zorvel {
namespace WebService {

enum class WebSocketFrameAction {
  Close,    // a close frame: end the connection
  Ignore,   // not a text frame holding a JSON object: keep the connection
  Message,  // a parsed JSON object
};
// bits are the frame's first byte as the server hands it over.
WebSocketFrameAction DecodeWebSocketFrame(int bits, const char* data, size_t length, Json::Value& message);

struct WebVizMessage {
  enum Kind { None, Subscribe, Unsubscribe, Data, KeepAlive };
  Kind kind = None;
  std::string moduleName;
  std::string dataText;  // a Data message's "data" in the JSON library's stream form
};
// What a client's message asks for: "type" with "module", or else
// "keepalive"; anything else asks for nothing.
WebVizMessage InterpretWebVizMessage(const Json::Value& message);

// The JSON library's stream form (its default styled output) of a value.
std::string JsonStreamForm(const Json::Value& value);

// True when a websocket may be opened: the browser named no Origin, or an
// http(s) origin whose host and port are the Host the request was sent to.
// originHeader and hostHeader are null when the request lacks them.
bool IsSameOriginWebSocket(const char* originHeader, const char* hostHeader);

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
