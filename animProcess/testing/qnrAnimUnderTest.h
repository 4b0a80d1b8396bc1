// The built qnr-anim started as a child process on a resource tree, with its
// data folders under a test's system root, its standard output and error in
// one file, and console-variable overrides written beforehand. The fake
// robot body must be listening before it starts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "animProcess/test/datagramPeer.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace DrelTest {

class QnrAnimUnderTest {
 public:
  // consoleVars: lines of "name = value" for the cache's overrides file.
  QnrAnimUnderTest(const std::string& binary, const std::string& root, const std::string& resources,
                   const std::string& consoleVars = "")
      : _cache(root + "/data/cache"), _output(root + "/qnr-anim-output.txt") {
    Drel::Util::FileUtils::CreateDirectory(_cache, false, true);
    if (!consoleVars.empty()) std::ofstream(_cache + "/consoleVarsAnim.ini") << consoleVars;
    const std::string config = root + "/platform_config.json";
    std::ofstream(config) << "{ \"DataPlatformPersistentPath\": \"" << root << "/data/persistent\",\n"
                          << "  \"DataPlatformCachePath\": \"" << _cache << "\",\n"
                          << "  \"DataPlatformResourcesPath\": \"" << resources << "\" }\n";
    _pid = fork();
    if (_pid == 0) {
      const int fd = open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("QNR_ANIM_CONFIG", config.c_str(), 1);
      unsetenv("SOUNDSTAGE_ALSA_DEVICE");  // a test's sound goes to the capture, never a speaker
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~QnrAnimUnderTest() {
    if (_pid > 0 && !_reaped) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }
  QnrAnimUnderTest(const QnrAnimUnderTest&) = delete;
  QnrAnimUnderTest& operator=(const QnrAnimUnderTest&) = delete;

  bool Started() const { return _pid > 0; }
  pid_t Pid() const { return _pid; }
  const std::string& CachePath() const { return _cache; }

  std::string Output() const {
    std::ifstream in(_output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // SIGTERM, then its exit status; -1 when it did not exit normally in time.
  int Terminate() {
    if (_pid <= 0 || _reaped) return -1;
    kill(_pid, SIGTERM);
    int status = 0;
    if (!PollUntil([&] { return waitpid(_pid, &status, WNOHANG) == _pid; })) return -1;
    _reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string _cache;
  std::string _output;
  pid_t _pid = -1;
  bool _reaped = false;
};

}  // namespace DrelTest
