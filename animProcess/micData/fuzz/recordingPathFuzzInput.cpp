/*
 * Resolves the input against a fixed folder and, if it is accepted, checks the result by rules
 * written here independently. A refused request ends the run quietly.
 */
#include "animProcess/micData/fuzz/recordingPathFuzzInput.h"

#include <cstdlib>
#include <string>

#include "animProcess/micData/recordingPath.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {
// Compares whole elements between slashes, so "a/../b" holds ".." while "a/..b" does not.
bool HasElement(const std::string& path, const std::string& element) {
  size_t start = 0;
  for (size_t end = path.find('/'); ; end = path.find('/', start)) {
    if (path.substr(start, end == std::string::npos ? std::string::npos : end - start) == element) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}
}  // namespace

void FuzzRecordingPath(const uint8_t* data, size_t size) {
  const std::string folder = "/data/micdata";
  const std::string requested(reinterpret_cast<const char*>(data), size);
  RecordingLocation location;
  if (!ResolveRecordingPath(folder, requested, &location)) {
    return;
  }
  const std::string& dir = location.writeDirectory;
  const std::string& name = location.nameBase;
  // The character after the prefix counts too: "/data/micdata2" starts with the folder's 13
  // characters, but its next one is '2', so it lies outside.
  const bool insideFolder = dir.compare(0, folder.size(), folder) == 0 &&
                            (dir.size() == folder.size() || dir[folder.size()] == '/');
  const bool plainName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                         name.find('\0') == std::string::npos;
  if (!insideFolder || !plainName || HasElement(dir, "..")) {
    abort();
  }
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
