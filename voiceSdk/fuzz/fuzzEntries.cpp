/*
 * Feeds raw bytes to the parsers that read what the service sends. One entry takes the whole input
 * as text and tries it as a directive, a code pair answer and a token answer. The other cuts it
 * into pieces for the multipart reader, which passes messages to DirectiveConsumer. Each call
 * makes its own attachment manager, so attachments do not carry over to the next input.
 */
#include "fuzzEntries.h"

#include <random>
#include <string>
#include <vector>

#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/transport.h"

namespace alexaClientSDK {
namespace {

// Parses each message as a directive and drains its attachments.
class DirectiveConsumer : public MessageConsumerInterface {
 public:
  explicit DirectiveConsumer(std::shared_ptr<AttachmentManager> attachments) : _attachments(std::move(attachments)) {}
  void consumeMessage(const std::string& contextId, const std::string& message) override {
    auto directive = AVSDirective::create(message, _attachments, contextId).first;
    if (!directive) return;
    Json::Value payload;
    if (!parseJsonObject(directive->getPayload(), &payload) || !payload["url"].isString()) return;
    auto reader = directive->getAttachmentReader(payload["url"].asString(), AttachmentReader::Policy::NON_BLOCKING);
    if (!reader) return;
    char buffer[4096];
    AttachmentReader::ReadStatus status = AttachmentReader::ReadStatus::OK;
    // Stops at the first empty read, whether the writer has closed or no data has come yet; the
    // non-blocking reader does not wait for more.
    while (reader->read(buffer, sizeof(buffer), &status) > 0) {
    }
  }

 private:
  std::shared_ptr<AttachmentManager> _attachments;
};

void quietLog() { getConsoleLogger().setLevel(LogLevel::NONE); }

}  // namespace

void fuzzServiceText(const uint8_t* data, size_t size) {
  quietLog();
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto directive = AVSDirective::create(text, std::make_shared<AttachmentManager>(), "fuzz").first;
  if (directive) {
    Json::Value payload;
    parseJsonObject(directive->getPayload(), &payload);
  }
  CodePairAnswer codePair;
  parseCodePairAnswer(text, &codePair);
  TokenAnswer token;
  if (parseTokenAnswer(text, &token)) authErrorFromServiceText(token.error);
}

void fuzzReplyBody(const uint8_t* data, size_t size) {
  quietLog();
  if (size == 0) return;
  std::minstd_rand cuts(data[0]);
  ++data;
  --size;
  auto attachments = std::make_shared<AttachmentManager>();
  DirectiveConsumer consumer(attachments);
  // Reader and consumer share one attachment manager, so a directive can find the parts that came
  // with it.
  ReplyReader reply("multipart/related; boundary=vsb-fuzz", "fuzz", consumer, *attachments);
  for (size_t at = 0; at < size;) {
    // Pieces are 1 to 97 bytes, capped by what is left, so the loop always advances. Seed byte 1
    // draws 48271 first, and 48271 % 97 is 62, so the first piece is 63 bytes.
    const size_t piece = std::min<size_t>(size - at, 1 + cuts() % 97);
    reply.feed(reinterpret_cast<const char*>(data) + at, piece);
    at += piece;
  }
  reply.finish();
}

}  // namespace alexaClientSDK
