// What a test root needs before the info screens can act in it: the fake
// system manager in place of "/bin/systemctl" (so a reboot only writes a
// line), and a look at what it was asked.
#pragma once

#include <sys/stat.h>

#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Testing {

// The built fake (FAKE_SYSTEMCTL_BINARY) copied to "/bin/systemctl" under root.
inline bool InstallFakeSystemctl(const ScopedSysRoot& root) {
  const std::string target = root.Path("/bin/systemctl");
  return Util::FileUtils::WriteFile(target, Util::FileUtils::ReadFileAsBinary(FAKE_SYSTEMCTL_BINARY)) &&
         chmod(target.c_str(), 0755) == 0;
}

// One line per run: the name it was started under and its argument count.
inline std::string SystemctlCalls(const ScopedSysRoot& root) {
  return Util::FileUtils::ReadFile(root.Root() + "/systemctl-calls.txt");
}

}  // namespace Testing
}  // namespace Drel
