#include "webServerProcess/src/webSocketMessage.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {
constexpr int kOpcodeMask = 0x0f;
constexpr int kOpcodeText = 0x1;
constexpr int kOpcodeClose = 0x8;
struct HostAndPort {
  std::string host;
  std::string port;
};
// "host", "host:port", "[v6]" or "[v6]:port".
HostAndPort SplitHostAndPort(const std::string& authority) {
  HostAndPort result;
  size_t hostEnd = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return result;
    hostEnd = close + 1;
  } else {
    hostEnd = authority.find(':');
  }
  result.host = authority.substr(0, hostEnd);
  if (hostEnd < authority.size()) {
    if (authority[hostEnd] != ':') return HostAndPort();
    result.port = authority.substr(hostEnd + 1);
  }
  return result;
}

}  // namespace

std::string JsonStreamForm(const Json::Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

WebSocketFrameAction DecodeWebSocketFrame(int bits, const char* data, size_t length, Json::Value& message) {
  const int opcode = bits & kOpcodeMask;
  if (opcode == kOpcodeClose) return WebSocketFrameAction::Close;
  if (opcode != kOpcodeText || data == nullptr || length < 2 || data[0] != '{') return WebSocketFrameAction::Ignore;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  if (!reader->parse(data, data + length, &parsed, &errors) || !parsed.isObject()) {
    return WebSocketFrameAction::Ignore;
  }
  message = std::move(parsed);
  return WebSocketFrameAction::Message;
}

WebVizMessage InterpretWebVizMessage(const Json::Value& message) {
  WebVizMessage result;
  if (!message.isObject()) return result;
  const Json::Value& type = message["type"];
  const Json::Value& module = message["module"];
  if (!type.isNull() && !module.isNull()) {
    // A module or type that is not a plain value (an object, an array) names
    // nothing a page could mean; asString would refuse it anyway.
    if (!type.isConvertibleTo(Json::stringValue) || !module.isConvertibleTo(Json::stringValue)) return result;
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

bool IsSameOriginWebSocket(const char* originHeader, const char* hostHeader) {
  if (originHeader == nullptr) return true;
  if (hostHeader == nullptr) return false;
  const std::string origin = Util::StringToLower(originHeader);
  std::string authority;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix(scheme);
    if (origin.compare(0, prefix.size(), prefix) == 0) {
      authority = origin.substr(prefix.size());
      break;
    }
  }
  // An origin carries no path; a trailing "/" is tolerated.
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  if (authority.empty() || authority.find_first_of("/?#@ \\") != std::string::npos) return false;
  const HostAndPort fromOrigin = SplitHostAndPort(authority);
  const HostAndPort fromHost = SplitHostAndPort(Util::StringToLower(hostHeader));
  if (fromOrigin.host.empty() || fromOrigin.host != fromHost.host) return false;
  // A Host without a port (as some clients send it) says nothing about it.
  return fromHost.port.empty() || fromOrigin.port == fromHost.port;
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
