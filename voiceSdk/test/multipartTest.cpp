// The one body format of both ends: what the writer makes the reader gives
// back at any split, and broken bodies are refused by name while the rest
// of a reply still arrives.
#include <gtest/gtest.h>

#include <random>

#include "alexaClientSDK/multipart.h"
#include "alexaClientSDK/transport.h"
#include "sdkLogCapture.h"

namespace alexaClientSDK {
namespace {

struct CollectedPart {
  std::map<std::string, std::string> headers;
  std::string body;
  bool complete = false;
};

// Leans on the reader's order of calls: onPartBegin comes before any data or end of its part,
// since back() needs an element. Data is appended because one body may come in several pieces.
class Collector : public MultipartReader::Handler {
 public:
  void onPartBegin(const std::map<std::string, std::string>& headers) override { parts.push_back({headers, "", false}); }
  void onPartData(const char* data, size_t size) override { parts.back().body.append(data, size); }
  void onPartEnd(bool complete) override { parts.back().complete = complete; }
  std::vector<CollectedPart> parts;
};

class Consumer : public MessageConsumerInterface {
 public:
  void consumeMessage(const std::string& contextId, const std::string& message) override {
    // Joined so that one comparison checks both the context and the text.
    messages.push_back(contextId + "|" + message);
  }
  std::vector<std::string> messages;
};

// A body the reader could mistake for a delimiter. It ends in "\r\n-", the start of one, right
// before the real delimiter, so held-back bytes must be given back. The fixed seed makes the same
// bytes on each run.
std::string binaryWithDelimiterLookalikes() {
  std::string bytes = "\r\n--\r\n--vsb\r\n\r\n";
  std::mt19937 generator(7);
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(generator());
  return bytes + "\r\n-";
}

TEST(Multipart, WriterOutputReadsBackAtEverySplitSize) {
  MultipartWriter writer;
  const std::vector<MultipartPart> parts = {
      {"application/json; charset=UTF-8", "", R"({"event":{}})"},
      {"application/octet-stream", "audio", binaryWithDelimiterLookalikes()},
      {"application/octet-stream", "empty", ""},
  };
  const auto body = writer.build(parts);
  ASSERT_EQ(MultipartReader::boundaryFromContentType(writer.contentType()), writer.boundary());
  // 1 puts every delimiter and header across feeds; 100000 is more than the whole body, so it goes
  // in one feed.
  for (size_t split : {1u, 2u, 3u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(split);
    Collector collector;
    MultipartReader reader(writer.boundary(), collector);
    for (size_t at = 0; at < body.size(); at += split) {
      ASSERT_TRUE(reader.feed(body.data() + at, std::min(split, body.size() - at)));
    }
    ASSERT_TRUE(reader.finish());
    // Has to stop the test on a mismatch, as the loop below indexes both lists.
    ASSERT_EQ(collector.parts.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(collector.parts[i].body, parts[i].body) << i;
      EXPECT_TRUE(collector.parts[i].complete);
      // The reader gives header names in lower case, so they are looked up that way; a missing one
      // reads as an empty string and fails the comparison.
      EXPECT_EQ(collector.parts[i].headers["content-type"], parts[i].contentType);
    }
    // The writer puts the content id in angle brackets, and the reader leaves them on.
    EXPECT_EQ(collector.parts[1].headers["content-id"], "<audio>");
  }
}

TEST(Multipart, BoundaryParameterOfAContentType) {
  // Type and parameter names match in any case, and quotes are taken off. An empty result stands
  // for no usable boundary: none given, a type that is not multipart, or a quote left open.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/related; boundary=abc", "abc"},
      {"multipart/related; type=\"application/json\"; boundary=\"a b\"", "a b"},
      {"Multipart/Form-Data; BOUNDARY=xyz; charset=utf-8", "xyz"},
      {"multipart/related", ""},
      {"application/json; boundary=abc", ""},
      {"multipart/related; boundary=\"unterminated", ""},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(MultipartReader::boundaryFromContentType(type), boundary) << type;
  // One character over the 70 that the MIME standard allows.
  EXPECT_EQ(MultipartReader::boundaryFromContentType("multipart/related; boundary=" + std::string(71, 'x')), "");
}

TEST(Multipart, BrokenBodiesAreRefusedByName) {
  struct BrokenCase {
    const char* name;
    std::string boundary;
    std::string body;
    MultipartReader::Error error;
  };
  // In "no closing delimiter" the first part is whole, yet the body still counts as cut because
  // "--b--" never comes.
  const BrokenCase cases[] = {
      {"no boundary", "", "--b\r\n\r\nx\r\n--b--", MultipartReader::Error::NO_BOUNDARY},
      {"cut part", "b", "--b\r\nContent-Type: text/plain\r\n\r\nhalf a bo", MultipartReader::Error::CUT_PART},
      {"no closing delimiter", "b", "--b\r\n\r\nbody\r\n--b\r\n", MultipartReader::Error::CUT_PART},
      {"header without colon", "b", "--b\r\nnonsense\r\n\r\nx\r\n--b--", MultipartReader::Error::BAD_HEADER},
      {"text after a delimiter", "b", "--bjunk\r\n\r\nx\r\n--b--", MultipartReader::Error::BAD_DELIMITER},
      {"endless headers", "b", "--b\r\nX: " + std::string(MultipartReader::kMaxHeaderBytes + 10, 'h'),
       MultipartReader::Error::HEADERS_TOO_LONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collector collector;
    MultipartReader reader(c.boundary, collector);
    // Its result is not checked, since a cut body shows only at finish(); both kinds of error must
    // be there afterwards.
    reader.feed(c.body.data(), c.body.size());
    EXPECT_FALSE(reader.finish());
    EXPECT_EQ(reader.error(), c.error);
    // A cut part may have been handed over, but not as complete.
    for (const auto& part : collector.parts) EXPECT_FALSE(part.complete && part.body == "half a bo");
  }
}

TEST(ReplyReader, OversizedJsonIsRefusedAndTheNextPartsStillArrive) {
  SdkLogCapture log;
  Consumer consumer;
  AttachmentManager attachments;
  MultipartWriter writer;
  // One part for each outcome: JSON one byte over the limit, JSON that fits, an attachment with an
  // id, and a part that is neither.
  const auto body = writer.build({
      {"application/json", "", std::string(ReplyReader::kMaxJsonPartBytes + 1, ' ')},
      {"application/json", "", R"({"directive":1})"},
      {"application/octet-stream", "speech", "sound bytes"},
      {"text/plain", "", "neither json nor an attachment"},
  });
  ReplyReader reply(writer.contentType(), "reply-1", consumer, attachments);
  // Feeds of 4096 bytes spread the oversized part over many calls, so the limit has to hold across
  // them.
  for (size_t at = 0; at < body.size(); at += 4096) reply.feed(body.data() + at, std::min<size_t>(4096, body.size() - at));
  reply.finish();

  EXPECT_EQ(consumer.messages, std::vector<std::string>{"reply-1|{\"directive\":1}"});
  EXPECT_TRUE(log.contains("ReplyReader:partRefused:reason=jsonPartTooLarge"));
  EXPECT_TRUE(log.contains("reason=partWithoutTypeOrId"));
  // The attachment's id is built from the reply's context id and the part's content id.
  auto reader = attachments.createReader(attachments.generateAttachmentId("reply-1", "speech"),
                                         AttachmentReader::Policy::NON_BLOCKING);
  char bytes[32];
  AttachmentReader::ReadStatus status;
  EXPECT_EQ(std::string(bytes, reader->read(bytes, sizeof(bytes), &status)), "sound bytes");
  // The first read takes all 11 bytes; the second finds the end, which is when CLOSED is expected.
  reader->read(bytes, sizeof(bytes), &status);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::CLOSED);
}

TEST(ReplyReader, ACutAttachmentEndsAndIsLoggedAndNoBoundaryRefusesTheBody) {
  SdkLogCapture log;
  Consumer consumer;
  AttachmentManager attachments;
  MultipartWriter writer;
  auto body = writer.build({{"application/octet-stream", "cut", "0123456789"}});
  // Leaves the body ending in "012345", with no delimiter after it.
  body.resize(body.find("6789"));
  {
    ReplyReader reply(writer.contentType(), "c", consumer, attachments);
    reply.feed(body.data(), body.size());
    reply.finish();
  }
  EXPECT_TRUE(log.contains("reason=cutPart"));
  auto reader = attachments.createReader("c:cut", AttachmentReader::Policy::NON_BLOCKING);
  char bytes[32];
  AttachmentReader::ReadStatus status;
  // Takes whatever arrived before the cut, so that the next read has to report the end.
  reader->read(bytes, sizeof(bytes), &status);
  EXPECT_EQ(reader->read(bytes, sizeof(bytes), &status), 0u);
  EXPECT_EQ(status, AttachmentReader::ReadStatus::CLOSED) << "a reader never waits for the rest of a cut part";

  ReplyReader noBoundary("multipart/related", "n", consumer, attachments);
  const std::string text = "--x\r\nContent-Type: application/json\r\n\r\n{}\r\n--x--";
  noBoundary.feed(text.data(), text.size());
  noBoundary.finish();
  EXPECT_TRUE(log.contains("reason=noBoundary"));
  // Holds for both replies: the first carried only an attachment, and the JSON in the second is
  // not delivered without a boundary.
  EXPECT_TRUE(consumer.messages.empty());
}

}  // namespace
}  // namespace alexaClientSDK
