// The library's small text, file and JSON helpers; they also fix the formats
// of the globals files and of the record lines.
#pragma once

#include <string>

#include "tlm/tlmApi.h"

namespace DrelUtil {

bool FileExistsAtPath(const std::string& path);
bool StringCaseInsensitiveEquals(const std::string& a, const std::string& b);
// The whole file as raw bytes; empty when it cannot be opened.
std::string StringFromContentsOfFile(const std::string& path);
// Creates or truncates the file; false when it cannot be opened.
bool StoreStringInFile(const std::string& path, const std::string& text);
bool StoreStringMapInFile(const std::string& path, const TLMStringMap& map);
// Indented, ending in a line feed; "null" for an empty map.
std::string StringMapToPrettyJson(const TLMStringMap& map);
// One line, members in key order, no white space; "null" for an empty map.
std::string StringMapToJson(const TLMStringMap& map);
TLMStringMap JsonFileToStringMap(const std::string& path);
// Any JSON object; a parse failure or another kind of document gives an empty map.
TLMStringMap JsonToStringMap(const std::string& text);
std::string StringTrimWhitespaceFromEnd(const std::string& text);

}  // namespace DrelUtil

namespace Drel {
namespace Tlm {
// Outside text made safe for one line of a message: control characters as \xNN.
std::string EscapedForLog(const std::string& text);
}  // namespace Tlm
}  // namespace Drel
