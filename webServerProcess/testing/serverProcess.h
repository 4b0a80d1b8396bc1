// A program of the web service (qnr-webserver, or qnr-anim that carries the
// service) started as a child for a test, its standard output and error in
// one file, killed if the test leaves it running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "drel/testing/childProcess.h"

namespace Drel {
namespace Testing {

class ServerProcess {
 public:
  // configVariable names the environment variable that gives the program
  // its platform configuration; an empty configPath leaves it unset.
  ServerProcess(const std::string& binary, const char* configVariable, const std::string& configPath,
                const std::string& outputPath);

  pid_t Pid() const { return _child->Pid(); }
  // Standard output, then standard error.
  std::string Output() const;
  // True while the child has not ended.
  bool IsRunning() { return !_child->Wait(std::chrono::milliseconds(0)).has_value(); }
  // Exit status, -1 when it did not exit normally in time.
  int WaitForExit(std::chrono::seconds limit = std::chrono::seconds(30)) { return _child->Wait(limit).value_or(-1); }
  int TerminateAndWait();
  // True once the port answers an HTTP request.
  bool WaitUntilServing(int port, std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  std::string _outputPath;
  std::unique_ptr<ChildProcess> _child;
};

std::string ReadFileText(const std::string& path);

}  // namespace Testing
}  // namespace Drel
