#include "animProcess/micData/recordingPath.h"

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

bool ResolveRecordingPath(const std::string& micDataDirectory, const std::string& requested,
                          RecordingLocation* out) {
  if (out == nullptr || micDataDirectory.empty() || !Util::IsSafeRelativePath(requested)) {
    return false;
  }
  const size_t slash = requested.find_last_of('/');
  const std::string name = slash == std::string::npos ? requested : requested.substr(slash + 1);
  // The name's directory is removed before it is written: it must never be
  // the folder that holds it.
  if (name.empty() || name == ".") {
    return false;
  }
  const std::string folder = slash == std::string::npos ? std::string() : requested.substr(0, slash);
  out->writeDirectory = Util::FileUtils::FullFilePath({micDataDirectory, folder});
  out->nameBase = name;
  return true;
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
