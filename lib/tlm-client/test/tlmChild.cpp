/*
 * Forks the test process, runs the body in the child with both output streams sent to files, and
 * reads these back once the child has ended. Failed expectations travel as exit status 1, their
 * messages in the captured output.
 */
#include "tlmChild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tlm/tlmApi.h"

namespace TlmTest {

ChildOutput RunInChild(const std::function<void(const std::string& folder)>& body) {
  char folder[] = "/tmp/tlm-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string outPath = std::string(folder) + "/out";
  const std::string errPath = std::string(folder) + "/err";
  // Text still buffered at the fork would be copied into the child and land in its captured
  // output.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
    body(folder);
    fflush(stdout);
    // _exit runs no exit handlers and flushes no streams, hence the flush above.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ChildOutput result;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

void Configure(const std::string& json, const std::string& folder) {
  const std::string path = folder + "/tlm.json";
  std::ofstream(path) << json;
  mkdir((folder + "/games").c_str(), 0700);
  TLMConfigure(path.c_str(), (folder + "/logs").c_str(), (folder + "/games").c_str());
}

void ConfigureAllLocal(const std::string& folder) {
  Configure(R"({ "tlmConfig": { "localMinLogLevel": "debug" } })", folder);
}

}  // namespace TlmTest
