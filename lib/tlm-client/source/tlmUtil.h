// The library's small text, file and JSON helpers.
#pragma once

#include <string>

#include "tlm/tlmApi.h"

namespace DrelUtil {

bool FileExistsAtPath(const std::string& path);
// The whole file as raw bytes; empty when it cannot be opened.
std::string StringFromContentsOfFile(const std::string& path);
bool StringCaseInsensitiveEquals(const std::string& a, const std::string& b);
std::string StringTrimWhitespaceFromEnd(const std::string& text);

}  // namespace DrelUtil
