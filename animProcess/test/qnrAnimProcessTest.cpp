// The real qnr-anim binary: start-up on a platform configuration, ticking,
// and an orderly exit on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// qnr-anim as a child process with its standard output and error in one file.
class AnimProcess {
 public:
  // configPath empty: QNR_ANIM_CONFIG is left unset. With a sandbox folder
  // the process runs there, in a mount namespace of its own where nothing
  // but the system root (which holds the sandbox) can be written; it exits
  // with kNoSandbox when that cannot be set up.
  static constexpr int kNoSandbox = 77;
  AnimProcess(const std::string& configPath, const std::string& outputPath, const std::string& sandbox = "")
      : _outputPath(outputPath) {
    _pid = fork();
    if (_pid == 0) {
      const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (!sandbox.empty()) {
        const char* writable = getenv("DREL_SYSROOT");
        if (writable == nullptr || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(writable, writable, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
            chdir(sandbox.c_str()) != 0) {
          _exit(kNoSandbox);
        }
      }
      if (configPath.empty()) {
        unsetenv("QNR_ANIM_CONFIG");
      } else {
        setenv("QNR_ANIM_CONFIG", configPath.c_str(), 1);
      }
      execl(QNR_ANIM_BINARY, QNR_ANIM_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~AnimProcess() {
    if (_pid > 0 && !_reaped) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }

  std::string Output() const { return ReadAll(_outputPath); }

  bool WaitForOutput(const std::string& text) const {
    const auto until = Clock::now() + kDeadline;
    while (Clock::now() < until) {
      if (Output().find(text) != std::string::npos) return true;
      if (HasExited()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The main thread's voluntary context switches: every tick that sleeps adds one.
  long VoluntarySwitches() const {
    std::ifstream status("/proc/" + std::to_string(_pid) + "/task/" + std::to_string(_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
  }

  // Exit status, -1 when it did not exit normally in time.
  int TerminateAndWait() { return SignalAndWait(SIGTERM, false); }
  // The signal that ended it, -1 when no signal ended it in time.
  int QuitAndWait() { return SignalAndWait(SIGQUIT, true); }

 private:
  int SignalAndWait(int signal, bool wantSignal) {
    kill(_pid, signal);
    const auto until = Clock::now() + kDeadline;
    int status = 0;
    while (Clock::now() < until) {
      const pid_t done = waitpid(_pid, &status, WNOHANG);
      if (done == _pid) {
        _reaped = true;
        if (wantSignal) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool HasExited() const {
    // Without reaping: a zombie or a vanished process has stopped writing.
    std::ifstream stat("/proc/" + std::to_string(_pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
  }

  std::string _outputPath;
  pid_t _pid = -1;
  bool _reaped = false;
};

void ExpectTicksThenStopsOnSigterm(AnimProcess& anim) {
  ASSERT_TRUE(anim.WaitForOutput("AnimEngine.Init.Success")) << anim.Output();
  const long first = anim.VoluntarySwitches();
  ASSERT_GE(first, 0);
  // A loop that sleeps to its 33 ms grid switches about 30 times a second.
  const auto until = Clock::now() + kDeadline;
  while (anim.VoluntarySwitches() < first + 10 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(anim.VoluntarySwitches(), first + 10) << "the main loop does not tick";

  EXPECT_EQ(anim.TerminateAndWait(), 0) << anim.Output();
  const std::string output = anim.Output();
  const size_t onSignal = output.find("Shutdown on signal 15");
  const size_t shuttingDown = output.find("Shutting down (exit 0)");
  EXPECT_NE(onSignal, std::string::npos) << output;
  EXPECT_NE(shuttingDown, std::string::npos) << output;
  EXPECT_LT(onSignal, shuttingDown);
}

TEST(QnrAnimProcess, CreatesItsDirectoriesTicksAndStopsOnSigterm) {
  Drel::Testing::ScopedSysRoot root;
  const std::string data = root.Root() + "/data";
  const std::string config = root.Root() + "/platform_config.json";
  {
    std::ofstream out(config);
    out << "{\n  // comments are allowed\n"
        << "  \"DataPlatformPersistentPath\": \"" << data << "/persistent\",\n"
        << "  \"DataPlatformCachePath\": \"" << data << "/cache\",\n"
        << "  \"DataPlatformResourcesPath\": \"" << data << "/deeper/resources\"\n}\n";
  }
  AnimProcess anim(config, root.Root() + "/output.txt");
  ASSERT_TRUE(anim.WaitForOutput("AnimEngine.Init.Success")) << anim.Output();
  for (const char* dir : {"/persistent", "/cache", "/deeper/resources"}) {
    struct stat st {};
    ASSERT_EQ(stat((data + dir).c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0770u) << dir;
  }
  ExpectTicksThenStopsOnSigterm(anim);
  const std::string output = anim.Output();
  EXPECT_NE(output.find("config_file: " + config), std::string::npos) << output;
  EXPECT_EQ(output.find("PathUndefined"), std::string::npos) << output;
  // No resources were given, so the console filter file is missing; that is logged and the process runs on.
  EXPECT_NE(output.find("Failed to parse json file 'config/engine/console_filter_config.json'"), std::string::npos)
      << output;
  // The crash reporter prepared its dump file and removed it again, unused.
  EXPECT_TRUE(Drel::Util::FileUtils::DirectoryExists(Drel::Util::AppDataPath("cache/crashDumps")));
  EXPECT_TRUE(Drel::Util::FileUtils::FilesInDirectory(Drel::Util::AppDataPath("cache/crashDumps")).empty());
  // The performance metric recorded from the start and wrote its two files on the way out.
  const auto perfFiles = Drel::Util::FileUtils::FilesInDirectory(data + "/cache/perfMetricLogs");
  ASSERT_EQ(perfFiles.size(), 2u) << output;
  EXPECT_TRUE(Drel::Util::FileUtils::FilenameHasSuffix(perfFiles[0], "_R_Anim.csv")) << perfFiles[0];
  EXPECT_TRUE(Drel::Util::FileUtils::FilenameHasSuffix(perfFiles[1], "_R_Anim.txt")) << perfFiles[1];
}

TEST(QnrAnimProcess, SigquitLeavesACrashDumpAndEndsTheProcess) {
  Drel::Testing::ScopedSysRoot root;
  root.WriteFile("/drel/etc/version", "0.9.1234\n");
  root.WriteFile("/run/drel-crash-log", "");
  AnimProcess anim("", root.Root() + "/output.txt");
  ASSERT_TRUE(anim.WaitForOutput("AnimEngine.Init.Success")) << anim.Output();
  EXPECT_EQ(anim.QuitAndWait(), SIGQUIT) << anim.Output();
  const std::string folder = Drel::Util::AppDataPath("cache/crashDumps");
  const auto dumps = Drel::Util::FileUtils::FilesInDirectory(folder);
  ASSERT_EQ(dumps.size(), 1u) << anim.Output();
  EXPECT_EQ(dumps[0].rfind("qnr-anim-V1234-", 0), 0u) << dumps[0];
  const std::vector<uint8_t> dump = Drel::Util::FileUtils::ReadFileAsBinary(folder + "/" + dumps[0]);
  ASSERT_GE(dump.size(), 4u);
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4), "MDMP");
  EXPECT_EQ(ReadAll(root.Path("/run/drel-crash-log")), folder + "/" + dumps[0] + "\n");
  EXPECT_NE(anim.Output().find("EVENT_ERROR robot.crash \"qnr-anim\" \"" + dumps[0] + "\""), std::string::npos)
      << anim.Output();
}

// Without a platform configuration there are no data folders: the process
// still runs and ends cleanly, writing nothing outside its system root, not
// even relative to its working folder. The root file system is read-only to
// it, so a write elsewhere fails and shows in its output.
TEST(QnrAnimProcess, WithoutConfigurationWritesNothingOutsideItsRoot) {
  Drel::Testing::ScopedSysRoot root;
  const std::string workDir = root.Root() + "/work";
  ASSERT_EQ(mkdir(workDir.c_str(), 0700), 0);
  AnimProcess anim("", root.Root() + "/output.txt", workDir);
  if (!anim.WaitForOutput("AnimEngine.Init.Success") && anim.TerminateAndWait() == AnimProcess::kNoSandbox) {
    GTEST_SKIP() << "cannot make a private read-only mount namespace here";
  }
  ExpectTicksThenStopsOnSigterm(anim);
  const std::string output = anim.Output();
  EXPECT_NE(output.find("PerfMetric.Init.NoCacheFolder"), std::string::npos) << output;
  for (const char* outside : {"Unable to write", "/perfMetricLogs", "Read-only file system", "consoleVarsAnim.ini'"}) {
    EXPECT_EQ(output.find(outside), std::string::npos) << outside << "\n" << output;
  }
  EXPECT_TRUE(Drel::Util::FileUtils::FilesInDirectory(workDir, false, {}, true).empty());
  EXPECT_TRUE(Drel::Util::FileUtils::ListAllDirectories(workDir).empty());
}

TEST(QnrAnimProcess, RunsOnWithoutAUsablePlatformConfiguration) {
  struct Case {
    const char* name;
    const char* configText;  // null: QNR_ANIM_CONFIG unset
    std::vector<std::string> expectedErrors;
  };
  const std::vector<std::string> allPathsUndefined{
      "ERROR moxetAnimMain.createPlatform.DataPlatformPersistentPathUndefined",
      "ERROR moxetAnimMain.createPlatform.DataPlatformCachePathUndefined",
      "ERROR moxetAnimMain.createPlatform.DataPlatformResourcesPathUndefined"};
  const Case cases[] = {
      {"unset", nullptr, allPathsUndefined},
      {"malformed",
       "{ \"DataPlatformCachePath\": ",
       {"ERROR MoxetAnimMain.createPlatform json configuration parsing error: "}},
      // Not texts: taken as missing instead of throwing out of the reader.
      {"paths of the wrong type",
       "{ \"DataPlatformPersistentPath\": {}, \"DataPlatformCachePath\": [1], \"DataPlatformResourcesPath\": 7 }",
       allPathsUndefined},
      {"not an object", "[ \"a\", \"b\" ]", allPathsUndefined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drel::Testing::ScopedSysRoot root;
    std::string config;
    if (c.configText != nullptr) {
      config = root.Root() + "/platform_config.json";
      std::ofstream(config) << c.configText;
    }
    AnimProcess anim(config, root.Root() + "/output.txt");
    ExpectTicksThenStopsOnSigterm(anim);
    const std::string output = anim.Output();
    for (const std::string& error : c.expectedErrors) {
      EXPECT_NE(output.find("qnr-anim " + error), std::string::npos) << error << "\n" << output;
    }
  }
}

}  // namespace
