/*
 * Builds paths by joining a folder read from the environment with a remainder; trailing slashes
 * are stripped first, so Join alone decides whether a "/" goes between.
 */
#include "drel/util/paths/systemPaths.h"

#include <cstdlib>

namespace Drel {
namespace Util {

namespace {
// A root of "/" becomes "", the same as an unset one, so SystemPath("/run") gives "/run" and not
// "//run".
std::string StripTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string Join(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  if (relative.front() == '/') return folder + relative;
  return folder + "/" + relative;
}
}  // namespace

std::string SystemRoot() {
  const char* root = getenv("DREL_SYSROOT");
  return root ? StripTrailingSlashes(root) : std::string();
}

std::string SystemPath(const std::string& absolutePath) { return Join(SystemRoot(), absolutePath); }

std::string AppDataDirectory() {
  const char* appData = getenv("DREL_APPDATA");
  // An empty value counts as unset here.
  if (appData != nullptr && appData[0] != '\0') return StripTrailingSlashes(appData);
  return SystemPath("/data/drel");
}

std::string AppDataPath(const std::string& relativePath) { return Join(AppDataDirectory(), relativePath); }

bool IsSafeRelativePath(const std::string& text) {
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('/', start);
    const std::string element = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only whole elements count: "a/../b" is refused, "a/..b" passes.
    if (element == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace Util
}  // namespace Drel
