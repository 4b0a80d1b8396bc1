// Runs a program of the build as a child, for tests of command-line tools.
#pragma once

#include <string>
#include <vector>

namespace Drel {
namespace Testing {

// Runs program with the arguments (argv[0] is the program), standard output
// and standard error into the two files (truncated; "" leaves the stream
// alone), and waits for it. Its exit status, -1 when it did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& outPath,
               const std::string& errPath = "");

}  // namespace Testing
}  // namespace Drel
