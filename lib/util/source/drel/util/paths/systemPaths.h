// Every fixed system path ("/dev/socket/...", "/run/...", "/factory/...",
// "/data/...", "/proc/...", "/sys/...", "/drel/...") is resolved here, under
// the root prefix of the environment variable DREL_SYSROOT (empty: the real
// root). The application data directory comes from DREL_APPDATA, by default
// "/data/drel" under the root. Both are read at every call, so a test can
// point them at a temporary folder.
#pragma once

#include <string>

namespace Drel {
namespace Util {

// The root prefix, without a trailing "/" ("" for the real root).
std::string SystemRoot();
// absolutePath under the root prefix: SystemPath("/run/fault_code").
std::string SystemPath(const std::string& absolutePath);
// The application data directory.
std::string AppDataDirectory();
// A relative path inside the application data directory: AppDataPath("cache/crashDumps").
std::string AppDataPath(const std::string& relativePath);

// True when text is a relative path that stays inside the folder it is
// joined to: not empty, not absolute, no ".." element, no NUL.
bool IsSafeRelativePath(const std::string& text);

}  // namespace Util
}  // namespace Drel
