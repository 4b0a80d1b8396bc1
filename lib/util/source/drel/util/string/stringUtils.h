#pragma once

#include <string>
#include <vector>

namespace Drel {
namespace Util {

// Splits at every delimiter; "a,,b" gives three pieces, "" gives one empty piece.
std::vector<std::string> StringSplit(const std::string& text, char delimiter);
std::string StringToLower(const std::string& text);
std::string StringToUpper(const std::string& text);
std::string StringTrimWhitespaceFromEnd(const std::string& text);
std::string StringTrimWhitespace(const std::string& text);
bool StringStartsWith(const std::string& text, const std::string& prefix);
bool StringEndsWith(const std::string& text, const std::string& suffix);
// Text from outside made safe to log: control characters and backslashes
// are written as escapes (\n, \t, \x1b, \\), so the text can
// neither end a log line nor drive a terminal. Other bytes stay as they are.
std::string EscapeControlCharacters(const std::string& text);
namespace TLM {
// An analytics value made safe for the event line, whose fields are split at
// 0x1F and which ends at a line break: 0x1F, CR, LF and backslash are written
// as escapes (\x1f, \r, \n, \\). Other bytes stay as they are.
std::string Escape(const std::string& value);
// The same for a value written between double quotes, where a quote would
// end it early: the double quote is written as \" as well.
std::string EscapeQuoted(const std::string& value);
}  // namespace TLM

// Text made safe to place inside an HTML page or one of its attribute values:
// the five characters that could start or end markup become entities.
std::string EscapeHtml(const std::string& text);
// A random version-4 UUID in its 36-character text form.
std::string GetUUIDString();

}  // namespace Util
}  // namespace Drel
