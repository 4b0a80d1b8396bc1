/*
 * Sends raw bytes through the relay's trim, parse and format steps and checks the shape of the
 * result.
 */
#include "tools/qnr-evrelay/fuzz/eventLineFuzzInput.h"

#include <algorithm>
#include <string>

#include "drel/util/string/stringUtils.h"
#include "tools/qnr-evrelay/eventLine.h"

namespace Drel {
namespace Tools {

bool RelayedLineKeepsItsShape(const uint8_t* data, size_t size) {
  const std::string line = Util::StringTrimWhitespace(std::string(reinterpret_cast<const char*>(data), size));
  TlmEventLine event;
  // A rejected line is not relayed, so it cannot break the shape.
  if (!ParseEventLine(line, event)) return true;
  const std::string relayed = FormatEventLine(event);
  // Ten fields have nine separators between them, so a tenth separator means a value has added a
  // field.
  return std::count(relayed.begin(), relayed.end(), '\x1f') == 9 && relayed.find_first_of("\r\n") == std::string::npos &&
         relayed[0] == '@';
}

}  // namespace Tools
}  // namespace Drel
