// Where a recording that was asked for from outside (an engine request) is
// written: always inside the microphone data folder.
#pragma once

#include <string>

namespace Drel {
namespace Zorvel {
namespace MicData {

struct RecordingLocation {
  // The folder the recording's own directory goes into.
  std::string writeDirectory;
  // The recording's name: its directory and the stem of its files.
  std::string nameBase;
};

// requested is a bare name ("clip") or a relative path ("tests/clip"); its
// last element is the name and the rest a folder under micDataDirectory.
// False (and out untouched) for an absolute path, a ".." element, a name
// that is empty or "." and anything else that could leave the folder or
// name the folder itself.
bool ResolveRecordingPath(const std::string& micDataDirectory, const std::string& requested,
                          RecordingLocation* out);

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
