// The analytics event line: ten fields joined by 0x1F with no terminator,
// the event name (starting with '@'), four texts and five signed 64-bit
// integers in decimal. Written to the system log at info priority, tagged
// with the event's source.
#pragma once

#include <cstdint>
#include <string>

namespace Drel {
namespace Tools {

struct TlmEventLine {
  std::string event;
  std::string s[4];
  int64_t i[5] = {};
};

// A relayed line, already trimmed. The event name and texts are escaped so
// that no value can add a field or a line; a missing field is empty or 0,
// and a number the conversion rejects or that is out of range is 0
// ("12abc" is 12). False when the escaped name does not start with '@'.
bool ParseEventLine(const std::string& line, TlmEventLine& event);

std::string FormatEventLine(const TlmEventLine& event);

}  // namespace Tools
}  // namespace Drel
