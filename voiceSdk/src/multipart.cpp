/*
 * Writes multipart bodies and reads them back from a stream cut at arbitrary points. The writer
 * puts a delimiter and headers before each part and a closing delimiter at the end. The reader
 * appends each chunk to a pending buffer and runs a state machine over it: preamble, delimiter,
 * headers, body, then the next delimiter or the end. It passes body bytes to its handler as soon
 * as they cannot belong to a delimiter. The caller feeds all chunks and then calls finish(), which
 * tells a complete body from one that was cut off.
 */
#include "alexaClientSDK/multipart.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace alexaClientSDK {
namespace {

std::string randomBoundary() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Seeded once per thread: opening the random device costs more than a reply.
  static thread_local std::mt19937_64 generator(std::random_device{}());
  // Both ends are included, so 0 to 35 covers the 36 digits. With the prefix the boundary has 36
  // characters, within the limit of 70.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string boundary = "vsb-";
  for (int i = 0; i < 32; ++i) boundary += kDigits[pick(generator)];
  return boundary;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold; hence the cast.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Longest front of a body with no delimiter in it: everything but a tail
// that could be the start of one. Holding back no more than that lets a
// part's bytes through as soon as they come.
size_t safeLength(const std::string& pending, const std::string& delimiter) {
  // Tries the longest tail first, so the earliest possible start of a delimiter is held back. With
  // the delimiter "\r\n--b" and "abc\r\n" pending, tails of 4 and 3 do not match but 2 does, so 3
  // bytes are free. A whole delimiter needs no test, as callers search for it first. The delimiter
  // must not be empty, or its size minus one would wrap.
  for (size_t k = std::min(pending.size(), delimiter.size() - 1); k > 0; --k) {
    if (pending.compare(pending.size() - k, k, delimiter, 0, k) == 0) return pending.size() - k;
  }
  return pending.size();
}

}  // namespace

MultipartWriter::MultipartWriter() : _boundary(randomBoundary()) {}
MultipartWriter::MultipartWriter(std::string boundary) : _boundary(std::move(boundary)) {}

std::string MultipartWriter::contentType() const { return "multipart/related; boundary=" + _boundary; }

std::string MultipartWriter::beginPart(const std::string& contentType, const std::string& contentId) {
  // The line break before a later delimiter belongs to the delimiter and not to the previous part,
  // so the caller appends bodies exactly as they are.
  std::string text = _first ? "--" : "\r\n--";
  _first = false;
  text += _boundary + "\r\nContent-Type: " + contentType + "\r\n";
  if (!contentId.empty()) text += "Content-ID: <" + contentId + ">\r\n";
  return text + "\r\n";
}

// With no part begun, the body is just the closing delimiter without a leading line break.
std::string MultipartWriter::finish() { return (_first ? "--" : "\r\n--") + _boundary + "--\r\n"; }

// With the boundary b, one text/plain part "hi" gives "--b\r\nContent-Type:
// text/plain\r\n\r\nhi\r\n--b--\r\n". This holds for a writer that has not begun a part yet.
std::string MultipartWriter::build(const std::vector<MultipartPart>& parts) {
  std::string body;
  for (const auto& part : parts) body += beginPart(part.contentType, part.contentId) + part.body;
  return body + finish();
}

const char* MultipartReader::errorName(Error error) {
  switch (error) {
    case Error::NONE: return "none";
    case Error::NO_BOUNDARY: return "noBoundary";
    case Error::HEADERS_TOO_LONG: return "headersTooLong";
    case Error::BAD_HEADER: return "badHeader";
    case Error::BAD_DELIMITER: return "badDelimiter";
    case Error::CUT_PART: return "cutPart";
  }
  return "unknown";
}

std::string MultipartReader::boundaryFromContentType(const std::string& contentType) {
  // The lowered copy serves only for the search. The value is cut from the original, because case
  // matters in a boundary; both have the same length, so positions agree.
  const auto lowered = lower(contentType);
  if (lowered.compare(0, 10, "multipart/") != 0) return "";
  size_t at = 0;
  while ((at = lowered.find("boundary", at)) != std::string::npos) {
    size_t cursor = at + 8;
    while (cursor < contentType.size() && (contentType[cursor] == ' ' || contentType[cursor] == '\t')) ++cursor;
    // The word was found without an equals sign after it, so the search goes on behind it.
    if (cursor >= contentType.size() || contentType[cursor] != '=') {
      at = cursor;
      continue;
    }
    ++cursor;
    std::string value;
    if (cursor < contentType.size() && contentType[cursor] == '"') {
      // Quotes allow characters that would end a bare value: "a;b" in quotes gives a;b, without
      // them only a. A missing closing quote makes the boundary unusable.
      const auto end = contentType.find('"', cursor + 1);
      if (end == std::string::npos) return "";
      value = contentType.substr(cursor + 1, end - cursor - 1);
    } else {
      const auto end = contentType.find_first_of("; \t", cursor);
      value = contentType.substr(cursor, end == std::string::npos ? std::string::npos : end - cursor);
    }
    // A boundary is 1 to 70 characters.
    return value.size() <= 70 ? value : "";
  }
  return "";
}

MultipartReader::MultipartReader(std::string boundary, Handler& handler)
    : _delimiter(boundary.empty() ? std::string() : "\r\n--" + boundary), _handler(handler) {
  // The first delimiter may open the body without a line break before it.
  _pending = "\r\n";
}

bool MultipartReader::fail(Error error) {
  // A handler that has seen a part begin also sees it end, here with false for an incomplete one.
  if (_state == State::BODY) _handler.onPartEnd(false);
  _state = State::FAILED;
  _error = error;
  _pending.clear();
  return false;
}

bool MultipartReader::feed(const char* data, size_t size) {
  // A failure is final: later chunks are refused and the first error is kept.
  if (_state == State::FAILED) return false;
  if (_delimiter.empty()) return fail(Error::NO_BOUNDARY);
  if (_state == State::DONE) return true;  // the epilogue is ignored
  _pending.append(data, size);
  run();
  return _state != State::FAILED;
}

bool MultipartReader::finish() {
  if (_state == State::FAILED) return false;
  if (_delimiter.empty()) return fail(Error::NO_BOUNDARY);
  // Only the closing delimiter leads to DONE, so an empty body and one that ends between two parts
  // count as cut too.
  if (_state != State::DONE) return fail(Error::CUT_PART);
  return true;
}

bool MultipartReader::parseHeaders(const std::string& block, std::map<std::string, std::string>* headers) {
  size_t at = 0;
  while (at < block.size()) {
    auto end = block.find("\r\n", at);
    // The caller cuts the block before its last line break, so the last line ends with the block.
    if (end == std::string::npos) end = block.size();
    const auto line = block.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    (*headers)[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    // After the last line this lies beyond the block, which ends the loop.
    at = end + 2;
  }
  return true;
}

void MultipartReader::run() {
  // Each state takes what it can from the front of the pending bytes. A break goes round again in
  // the new state; a return waits for the next chunk or ends the reading.
  for (;;) {
    switch (_state) {
      case State::PREAMBLE: {
        const auto at = _pending.find(_delimiter);
        if (at == std::string::npos) {
          // Preamble text is thrown away, except for a tail that the next chunk may complete to a
          // delimiter.
          _pending.erase(0, safeLength(_pending, _delimiter));
          return;
        }
        _pending.erase(0, at + _delimiter.size());
        _state = State::AFTER_DELIMITER;
        break;
      }
      case State::AFTER_DELIMITER: {
        // Two bytes are needed to tell the closing "--" from a line break.
        if (_pending.size() < 2) return;
        if (_pending.compare(0, 2, "--") == 0) {
          _state = State::DONE;
          _pending.clear();
          return;
        }
        // Blanks may pad a delimiter before its line break.
        const auto end = _pending.find("\r\n");
        if (end == std::string::npos) {
          if (_pending.find_first_not_of(" \t") != std::string::npos) fail(Error::BAD_DELIMITER);
          return;
        }
        // When only blanks precede the line break, the first other character is the break itself
        // and the positions are equal. For "x\r\n" they are 0 and 1, so the delimiter is refused.
        if (_pending.find_first_not_of(" \t") < end) {
          fail(Error::BAD_DELIMITER);
          return;
        }
        _pending.erase(0, end + 2);
        _state = State::HEADERS;
        break;
      }
      case State::HEADERS: {
        std::map<std::string, std::string> headers;
        size_t bodyStart;
        // A blank line straight after the delimiter means a part without headers; the handler then
        // gets an empty map.
        if (_pending.compare(0, 2, "\r\n") == 0) {
          bodyStart = 2;
        } else {
          const auto end = _pending.find("\r\n\r\n");
          if (end == std::string::npos) {
            // Bounds the memory used while the end of the headers is still to come. The check
            // below applies the same limit when the end is already there.
            if (_pending.size() > kMaxHeaderBytes) fail(Error::HEADERS_TOO_LONG);
            return;
          }
          if (end > kMaxHeaderBytes) {
            fail(Error::HEADERS_TOO_LONG);
            return;
          }
          if (!parseHeaders(_pending.substr(0, end), &headers)) {
            fail(Error::BAD_HEADER);
            return;
          }
          bodyStart = end + 4;
        }
        // An empty body leaves the delimiter's own line break in front.
        _pending.erase(0, bodyStart);
        _handler.onPartBegin(headers);
        _state = State::BODY;
        break;
      }
      case State::BODY: {
        const auto at = _pending.find(_delimiter);
        if (at == std::string::npos) {
          const size_t safe = safeLength(_pending, _delimiter);
          if (safe > 0) {
            // The pointer leads into the pending buffer, whose bytes are erased next, so a handler
            // must copy what it wants to keep.
            _handler.onPartData(_pending.data(), safe);
            _pending.erase(0, safe);
          }
          return;
        }
        // An empty part gets no data call, only its begin and end.
        if (at > 0) _handler.onPartData(_pending.data(), at);
        _handler.onPartEnd(true);
        _pending.erase(0, at + _delimiter.size());
        _state = State::AFTER_DELIMITER;
        break;
      }
      case State::DONE:
      case State::FAILED:
        return;
    }
  }
}

}  // namespace alexaClientSDK
