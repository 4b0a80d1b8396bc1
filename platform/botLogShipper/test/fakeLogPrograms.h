// Stand-ins for the robot's privilege wrapper and log reader under a test's
// system root.
#pragma once

#include <sys/stat.h>

#include <string>

#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Testing {

inline void InstallFakeLogPrograms(const ScopedSysRoot& root, const std::string& log, int exitCode,
                                   bool installLogCat = true) {
  root.WriteFile("/usr/bin/sudo", "#!/bin/sh\nexec \"$@\"\n");
  chmod(root.Path("/usr/bin/sudo").c_str(), 0755);
  if (!installLogCat) return;
  root.WriteFile("/drel/log.txt", log);
  root.WriteFile("/drel/bin/qnr-log-cat",
                 "#!/bin/sh\n/bin/cat '" + root.Path("/drel/log.txt") + "'\nexit " + std::to_string(exitCode) + "\n");
  chmod(root.Path("/drel/bin/qnr-log-cat").c_str(), 0755);
}

}  // namespace Testing
}  // namespace Drel
