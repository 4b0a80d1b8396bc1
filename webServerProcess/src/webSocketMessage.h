// Decoders of what a browser sends on the websocket "/socket": the frames it
// writes and the JSON inside them.
#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

namespace Drel {
namespace Zorvel {
namespace WebService {

// How deep peer JSON may nest. Parsing and freeing a value recurse once a
// level, on a server worker's small stack; the pages send a few levels.
constexpr int kMaxPeerJsonDepth = 64;

enum class PeerJson { Parsed, Malformed, TooDeep };
// Parses JSON a peer sent (comments allowed): TooDeep when it nests deeper
// than kMaxPeerJsonDepth, never an exception.
PeerJson ParsePeerJson(const char* begin, const char* end, Json::Value& value);

enum class WebSocketFrameAction {
  Close,    // a close frame: end the connection
  Ignore,   // not a text frame holding a JSON object: keep the connection
  TooDeep,  // a JSON text nesting deeper than allowed: refused, the connection kept
  Ping,     // a ping: answer with a pong carrying its payload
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

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
