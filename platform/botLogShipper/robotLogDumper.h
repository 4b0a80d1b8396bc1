// Writes the robot's system log, gzip-compressed, into a new file.
#pragma once

#include <string>

namespace Drel {
namespace Zorvel {

class RobotLogDumper {
 public:
  // The file at path must not exist yet: it is created for the dump alone,
  // readable by its owner only. 0 on success; 1 on failure, and then no file
  // of the dump is left behind.
  static int Dump(const std::string& path);
};

}  // namespace Zorvel
}  // namespace Drel
