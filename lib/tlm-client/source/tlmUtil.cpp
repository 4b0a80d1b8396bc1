#include "tlmUtil.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "drel/util/string/stringUtils.h"

namespace DrelUtil {

bool FileExistsAtPath(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string StringFromContentsOfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool StringCaseInsensitiveEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string StringTrimWhitespaceFromEnd(const std::string& text) { return Drel::Util::StringTrimWhitespaceFromEnd(text); }

}  // namespace DrelUtil
