/*
 * Reads record text without a full JSON parser, by tracking only strings and brace depth.
 * ScanRecords steps from object to object and reports how far the text is whole; DropCutRecord
 * uses that length to shorten a file.
 */
#include "tlmRecordFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlmUtil.h"

namespace Drel {
namespace Tlm {

namespace {

// The index just past the object that starts at text[begin] ('{'), or npos
// when the text ends first.
size_t EndOfObject(const std::string& text, size_t begin) {
  int depth = 0;
  bool inString = false;
  for (size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skipping the next character keeps an escaped quote, as in "a\"}", from ending the string
        // early and exposing the brace.
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

RecordScan ScanRecords(const std::string& text) {
  RecordScan scan;
  size_t at = 0;
  while (at < text.size() && text[at] == '{') {
    const size_t end = EndOfObject(text, at);
    // A record counts only with its comma: {"a":1},{"b" gives one record and a whole length of 8.
    if (end == std::string::npos || end >= text.size() || text[end] != ',') break;
    ++scan.records;
    at = end + 1;
    scan.wholeLength = at;
  }
  return scan;
}

std::string RecordsAsJsonArray(const std::string& text) {
  std::string body;
  body.reserve(text.size() + 1);
  body += '[';
  // Drops the last byte without looking at it, so the text must end with its comma: {"a":1},
  // becomes [{"a":1}].
  body.append(text, 0, text.empty() ? 0 : text.size() - 1);
  body += ']';
  return body;
}

bool RecordFileNumber(const std::string& name, unsigned long* number) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string digits = name.substr(0, dot);
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // strtoul reports overflow only through errno, which must be cleared first. Signs and spaces,
  // which it would accept, were refused above.
  errno = 0;
  *number = std::strtoul(digits.c_str(), nullptr, 10);
  return errno == 0;
}

size_t DropCutRecord(const std::string& path) {
  const std::string text = DrelUtil::StringFromContentsOfFile(path);
  const RecordScan scan = ScanRecords(text);
  if (scan.wholeLength == text.size()) return scan.records;
  fprintf(stderr, "TLM: dropping %zu bytes of a cut record at the end of %s\n", text.size() - scan.wholeLength,
          path.c_str());
  // If this fails the file keeps its tail, and the count of whole records is returned all the
  // same.
  if (truncate(path.c_str(), static_cast<off_t>(scan.wholeLength)) != 0) {
    fprintf(stderr, "TLM: cannot truncate %s: %s\n", path.c_str(), strerror(errno));
  }
  return scan.records;
}

}  // namespace Tlm
}  // namespace Drel
