/*
 * Starts a ChildProcess and blocks without a time limit until it ends; a failed fork gives -1, a
 * failed exec 127.
 */
#include "drel/testing/runProgram.h"

#include "drel/testing/childProcess.h"

namespace Drel {
namespace Testing {

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& outPath,
               const std::string& errPath) {
  ChildProcess child(program, arguments, outPath, errPath);
  return child.Started() ? child.WaitForever() : -1;
}

}  // namespace Testing
}  // namespace Drel
