/*
 * Classifies one websocket frame by its opcode and turns the JSON in a text frame into a request.
 * DecodeWebSocketFrame passes text on to ParsePeerJson, and InterpretWebVizMessage reads the
 * object that comes out. A data payload is kept as text through JsonStreamForm, so it can be
 * carried as a string and parsed again later. No state is kept between calls.
 */
#include "webServerProcess/src/webSocketMessage.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {
// The opcode is the low four bits; the FIN bit lies above them, so a final text frame's 0x81 masks
// to 0x1.
constexpr int kOpcodeMask = 0x0f;
constexpr int kOpcodeText = 0x1;
constexpr int kOpcodeClose = 0x8;
constexpr int kOpcodePing = 0x9;
}  // namespace

std::string JsonStreamForm(const Json::Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

PeerJson ParsePeerJson(const char* begin, const char* end, Json::Value& value) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  builder["stackLimit"] = kMaxPeerJsonDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(begin, end, &value, &errors) ? PeerJson::Parsed : PeerJson::Malformed;
  } catch (const Json::Exception&) {
    // The reader throws once the nesting passes its stack limit.
    value = Json::Value();
    return PeerJson::TooDeep;
  }
}

WebSocketFrameAction DecodeWebSocketFrame(int bits, const char* data, size_t length, Json::Value& message) {
  const int opcode = bits & kOpcodeMask;
  if (opcode == kOpcodeClose) return WebSocketFrameAction::Close;
  if (opcode == kOpcodePing) return WebSocketFrameAction::Ping;
  // The shortest JSON object is "{}", hence the two bytes. Text opening with a blank or '[' is
  // dropped here, before the parser runs.
  if (opcode != kOpcodeText || data == nullptr || length < 2 || data[0] != '{') return WebSocketFrameAction::Ignore;
  Json::Value parsed;
  switch (ParsePeerJson(data, data + length, parsed)) {
    case PeerJson::TooDeep:
      return WebSocketFrameAction::TooDeep;
    case PeerJson::Malformed:
      return WebSocketFrameAction::Ignore;
    case PeerJson::Parsed:
      break;
  }
  if (!parsed.isObject()) return WebSocketFrameAction::Ignore;
  // The output is written on this path alone; for other actions the caller's value stays
  // untouched.
  message = std::move(parsed);
  return WebSocketFrameAction::Message;
}

WebVizMessage InterpretWebVizMessage(const Json::Value& message) {
  WebVizMessage result;
  if (!message.isObject()) return result;
  // On a const value, a missing key reads as null, so absent and explicit null are treated alike.
  const Json::Value& type = message["type"];
  const Json::Value& module = message["module"];
  if (!type.isNull() && !module.isNull()) {
    // A module or type that is not a plain value (an object, an array) names
    // nothing a page could mean; asString would refuse it anyway.
    if (!type.isConvertibleTo(Json::stringValue) || !module.isConvertibleTo(Json::stringValue)) return result;
    // Filled in before the type is known: an unrecognised type returns kind None with a module
    // name set, so callers must go by kind.
    result.moduleName = module.asString();
    const std::string typeName = type.asString();
    if (typeName == "subscribe") {
      result.kind = WebVizMessage::Subscribe;
    } else if (typeName == "unsubscribe") {
      result.kind = WebVizMessage::Unsubscribe;
    } else if (typeName == "data" && !message["data"].isNull()) {
      result.kind = WebVizMessage::Data;
      result.dataText = JsonStreamForm(message["data"]);
    }
    return result;
  }
  if (!message["keepalive"].isNull()) result.kind = WebVizMessage::KeepAlive;
  return result;
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
