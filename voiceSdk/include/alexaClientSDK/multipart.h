// The one multipart body format of the link to the voice service, written and
// read by both ends: events go up as a JSON part and binary parts, replies and
// the downchannel come down as JSON directive parts and binary parts.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace alexaClientSDK {

struct MultipartPart {
  std::string contentType;
  std::string contentId;  // without the angle brackets; empty for the JSON part
  std::string body;
};

class MultipartWriter {
 public:
  // A fresh random boundary.
  MultipartWriter();
  explicit MultipartWriter(std::string boundary);

  const std::string& boundary() const { return _boundary; }
  // "multipart/related; boundary=...".
  std::string contentType() const;
  // The delimiter and headers that open a part; its body follows as is.
  std::string beginPart(const std::string& contentType, const std::string& contentId = "");
  // The closing delimiter; nothing may follow.
  std::string finish();
  // A whole body of the parts.
  std::string build(const std::vector<MultipartPart>& parts);

 private:
  std::string _boundary;
  bool _first = true;
};

// Pushes bytes in pieces of any size and reports parts as they pass; holds at
// most a delimiter's length of a body and a bounded header block.
class MultipartReader {
 public:
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;

  class Handler {
   public:
    virtual ~Handler() = default;
    // headers: lower-case names.
    virtual void onPartBegin(const std::map<std::string, std::string>& headers) = 0;
    virtual void onPartData(const char* data, size_t size) = 0;
    // complete false: the body ended inside this part.
    virtual void onPartEnd(bool complete) = 0;
  };
  enum class Error { NONE, NO_BOUNDARY, HEADERS_TOO_LONG, BAD_HEADER, BAD_DELIMITER, CUT_PART };
  static const char* errorName(Error error);

  // The boundary parameter of a multipart content type; "" when there is none.
  static std::string boundaryFromContentType(const std::string& contentType);

  // An empty boundary is refused at the first feed (NO_BOUNDARY).
  MultipartReader(std::string boundary, Handler& handler);
  // False once the body is broken; later bytes are ignored.
  bool feed(const char* data, size_t size);
  // The body has ended: false (CUT_PART) unless the closing delimiter came.
  bool finish();
  Error error() const { return _error; }

 private:
  enum class State { PREAMBLE, AFTER_DELIMITER, HEADERS, BODY, DONE, FAILED };
  void run();
  bool fail(Error error);
  bool parseHeaders(const std::string& block, std::map<std::string, std::string>* headers);

  const std::string _delimiter;  // "\r\n--" + boundary
  Handler& _handler;
  State _state = State::PREAMBLE;
  Error _error = Error::NONE;
  std::string _pending;
};

}  // namespace alexaClientSDK
