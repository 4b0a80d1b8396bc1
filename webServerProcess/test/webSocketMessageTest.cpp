/*
 * Checks frame handling in two steps, with no server running: DecodeWebSocketFrame turns the first
 * header byte and the payload into an action and a JSON value, and InterpretWebVizMessage turns
 * that value into a kind, a module name and the data as text. One test runs a table of frames
 * through both steps. The other takes nesting up to and past kMaxPeerJsonDepth and parses the
 * accepted data text a second time.
 */
#include <gtest/gtest.h>

#include <json/reader.h>

#include "webServerProcess/fuzz/workerStack.h"
#include "webServerProcess/src/webSocketMessage.h"

namespace Drel {
namespace Zorvel {
namespace WebService {
namespace {

TEST(WebSocketMessage, FramesAndWhatTheyAskFor) {
  // bits is a frame's first byte: 0x80 marks the final fragment and the low four bits are the
  // opcode, so 0x81 is text, 0x82 binary, 0x88 close, 0x89 ping and 0x8a pong. Both steps run for
  // each row, so ignored frames too must give None and an empty module. A keep-alive counts in the
  // row that has a type but no module, not in the one that has both.
  struct Case {
    int bits;
    const char* text;
    WebSocketFrameAction action;
    WebVizMessage::Kind kind;
    const char* module;
  } cases[] = {
      {0x88, "", WebSocketFrameAction::Close, WebVizMessage::None, ""},
      {0x89, "are you there", WebSocketFrameAction::Ping, WebVizMessage::None, ""},
      {0x8a, "a pong", WebSocketFrameAction::Ignore, WebVizMessage::None, ""},
      {0x82, "{\"keepalive\":1}", WebSocketFrameAction::Ignore, WebVizMessage::None, ""},
      {0x81, "{", WebSocketFrameAction::Ignore, WebVizMessage::None, ""},
      {0x81, "[1]", WebSocketFrameAction::Ignore, WebVizMessage::None, ""},
      {0x81, "{\"a\":", WebSocketFrameAction::Ignore, WebVizMessage::None, ""},
      {0x81, "{} // note", WebSocketFrameAction::Message, WebVizMessage::None, ""},
      {0x81, "{\"type\":\"subscribe\",\"module\":\"m\"}", WebSocketFrameAction::Message, WebVizMessage::Subscribe, "m"},
      {0x81, "{\"type\":\"unsubscribe\",\"module\":\"m\"}", WebSocketFrameAction::Message, WebVizMessage::Unsubscribe,
       "m"},
      {0x81, "{\"type\":\"data\",\"module\":\"m\",\"data\":[1]}", WebSocketFrameAction::Message, WebVizMessage::Data,
       "m"},
      {0x81, "{\"type\":\"data\",\"module\":\"m\"}", WebSocketFrameAction::Message, WebVizMessage::None, "m"},
      {0x81, "{\"type\":\"other\",\"module\":\"m\",\"keepalive\":1}", WebSocketFrameAction::Message,
       WebVizMessage::None, "m"},
      {0x81, "{\"type\":\"subscribe\",\"keepalive\":true}", WebSocketFrameAction::Message, WebVizMessage::KeepAlive,
       ""},
      {0x81, "{\"keepalive\":null}", WebSocketFrameAction::Message, WebVizMessage::None, ""},
      {0x81, "{\"type\":[1],\"module\":{}}", WebSocketFrameAction::Message, WebVizMessage::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text(c.text);
    Json::Value message;
    ASSERT_EQ(DecodeWebSocketFrame(c.bits, text.data(), text.size(), message), c.action);
    const WebVizMessage request = InterpretWebVizMessage(message);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.moduleName, c.module);
  }
  Json::Value message;
  // 43 is the payload's exact length, counted by hand. It has to change with the text, or the
  // closing brace is cut off or bytes past the payload are read.
  ASSERT_EQ(DecodeWebSocketFrame(0x81, "{\"type\":\"data\",\"module\":\"m\",\"data\":{\"v\":2}}", 43, message),
            WebSocketFrameAction::Message);
  Json::Value data;
  ASSERT_TRUE(Json::Reader().parse(InterpretWebVizMessage(message).dataText, data));
  EXPECT_EQ(data["v"].asInt(), 2);
}

// Parsing recurses once a level on a server worker's small stack: nesting up
// to the limit is read, anything deeper is refused before it can overflow.
TEST(WebSocketMessage, NestingIsBoundedOnAWorkerSizedStack) {
  // The outer object is a level too, so depth brackets give depth + 1 levels: kMaxPeerJsonDepth -
  // 1 brackets land exactly on the limit. The closing brackets come from the caller, which lets a
  // row leave them out.
  const auto nested = [](int depth, const char* tail) {
    return "{\"type\":\"data\",\"module\":\"m\",\"data\":" + std::string(depth, '[') + tail;
  };
  // The last two rows never close what they open and still expect TooDeep, not the Ignore that
  // short malformed text gets: the limit has to trip before the missing end is noticed.
  struct Case {
    const char* what;
    std::string text;
    WebSocketFrameAction action;
  } cases[] = {
      {"at the limit", nested(kMaxPeerJsonDepth - 1, "") + std::string(kMaxPeerJsonDepth - 1, ']') + "}",
       WebSocketFrameAction::Message},
      {"one level deeper", nested(kMaxPeerJsonDepth, "") + std::string(kMaxPeerJsonDepth, ']') + "}",
       WebSocketFrameAction::TooDeep},
      {"300 deep under a keep-alive", "{\"keepalive\":" + std::string(300, '[') + std::string(300, ']') + "}",
       WebSocketFrameAction::TooDeep},
      {"deep and never closed", nested(200000, ""), WebSocketFrameAction::TooDeep},
      {"objects in objects", [] {
         std::string text;
         for (int i = 0; i < 5000; ++i) text += "{\"a\":";
         return text;
       }(), WebSocketFrameAction::TooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOnWorkerSizedStack([&c] {
      Json::Value message;
      EXPECT_EQ(DecodeWebSocketFrame(0x81, c.text.data(), c.text.size(), message), c.action);
      if (c.action == WebSocketFrameAction::Message) {
        // The data's text, parsed again on the owner's tick, fits as well.
        const std::string data = InterpretWebVizMessage(message).dataText;
        Json::Value value;
        // Taken out of the frame's outer object, the data is one level shallower than the limit.
        EXPECT_EQ(ParsePeerJson(data.data(), data.data() + data.size(), value), PeerJson::Parsed);
      }
    });
  }
}

}  // namespace
}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
