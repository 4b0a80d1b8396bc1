#include "robotLogDumper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"

namespace Drel {
namespace Zorvel {

namespace {

constexpr const char* kLogCatProgram = "/drel/bin/qnr-log-cat";
constexpr const char* kSudoProgram = "/usr/bin/sudo";
constexpr const char* kGzipProgram = "/bin/gzip";

struct Command {
  std::vector<std::string> args;
  std::vector<char*> argv;

  explicit Command(std::vector<std::string> a) : args(std::move(a)) {
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
  }
};

// Starts command with the given stdin and stdout; -1 when no process could be made.
// Every descriptor of ours is close-on-exec, so the child keeps only these two.
pid_t Start(const Command& command, int inFd, int outFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  if (inFd >= 0 && dup2(inFd, STDIN_FILENO) < 0) _exit(127);
  if (outFd >= 0 && dup2(outFd, STDOUT_FILENO) < 0) _exit(127);
  execv(command.argv[0], command.argv.data());
  _exit(127);
}

// producer | consumer > outFd, without a shell. The status is the producer's
// when it failed (a failed log reader must not pass for a good dump because
// the compressor ended well), else the consumer's.
int RunPipeline(const Command& producer, const Command& consumer, int outFd) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t producerPid = Start(producer, -1, pipeFds[1]);
  const pid_t consumerPid = producerPid < 0 ? -1 : Start(consumer, pipeFds[0], outFd);
  close(pipeFds[0]);
  close(pipeFds[1]);
  const int producerStatus = producerPid < 0 ? -1 : WaitForExitStatus(producerPid);
  const int consumerStatus = consumerPid < 0 ? -1 : WaitForExitStatus(consumerPid);
  return producerStatus != 0 ? producerStatus : consumerStatus;
}

}  // namespace

int RobotLogDumper::Dump(const std::string& path) {
  const Command logCat({Util::SystemPath(kSudoProgram), Util::SystemPath(kLogCatProgram)});
  const Command gzip({kGzipProgram});
  LOG_INFO("RobotLogDumper", "RobotLogDumper.Dump", "%s %s | %s > %s", logCat.args[0].c_str(), logCat.args[1].c_str(),
           gzip.args[0].c_str(), path.c_str());

  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG_ERROR("RobotLogDumper.Dump", "Unable to create %s (%s)", path.c_str(), strerror(errno));
    return 1;
  }
  int status = RunPipeline(logCat, gzip, fd);
  if (close(fd) != 0 && status == 0) status = -1;
  if (status != 0) {
    LOG_ERROR("RobotLogDumper.Dump", "Dump process exit status %d", status);
    unlink(path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace Zorvel
}  // namespace Drel
