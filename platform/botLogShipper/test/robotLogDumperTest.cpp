/*
 * Runs RobotLogDumper::Dump against fake sudo and log reader scripts under a temporary system
 * root, then checks the gzip file it leaves or, on failure, that it leaves none of its own. The
 * scripts have to be installed before Dump is called.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/process/forkAndExec.h"
#include "fakeLogPrograms.h"
#include "robotLogDumper.h"

using namespace Drel;
using Util::FileUtils;

TEST(RobotLogDumper, DumpsTheCompressedLogIntoAPrivateFile) {
  Testing::ScopedSysRoot root;
  Testing::CaptureLogger logs;
  Testing::InstallFakeLogPrograms(root, "first line\nsecond line\n", 0);
  // The name reaches the programs as one argument, never through a shell.
  const std::string path = root.Path("/tmp/dump $(touch pwned); x.gz");
  ASSERT_EQ(0, Zorvel::RobotLogDumper::Dump(path));

  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  const std::vector<uint8_t> bytes = FileUtils::ReadFileAsBinary(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(0x1f, bytes[0]);
  EXPECT_EQ(0x8b, bytes[1]);
  // gzip -d replaces the file by one without the .gz suffix, hence the three characters cut from
  // the path.
  ASSERT_EQ(0, ForkAndExec({"/bin/gzip", "-d", path}));
  EXPECT_EQ("first line\nsecond line\n", FileUtils::ReadFile(path.substr(0, path.size() - 3)));
  EXPECT_FALSE(FileUtils::PathExists(root.Path("/tmp/pwned", false)));
  EXPECT_FALSE(FileUtils::PathExists("pwned"));
  EXPECT_EQ(1u, logs.Count("RobotLogDumper.Dump", Util::LogLevel::Info));
}

TEST(RobotLogDumper, FailedDumpLeavesNoFile) {
  struct Case {
    const char* what;
    int exitCode;
    bool installLogCat;
    int expectedStatus;
  };
  // The first reader prints a line before it exits with 3, so the dump must fail although there
  // was output to compress. In the second, the fake sudo's exec finds no program and the shell
  // exits with 127.
  const Case cases[] = {
      {"log reader fails", 3, true, 3},
      {"log reader missing", 0, false, 127},
  };
  for (const Case& c : cases) {
    Testing::ScopedSysRoot root;
    Testing::CaptureLogger logs;
    Testing::InstallFakeLogPrograms(root, "partial\n", c.exitCode, c.installLogCat);
    const std::string path = root.Path("/tmp/dump.gz");
    EXPECT_EQ(1, Zorvel::RobotLogDumper::Dump(path)) << c.what;
    EXPECT_FALSE(FileUtils::PathExists(path)) << c.what;
    EXPECT_TRUE(logs.HasText("RobotLogDumper.Dump", "Dump process exit status " + std::to_string(c.expectedStatus)))
        << c.what;
    EXPECT_TRUE(Util::sGetErrG());
    // The error flag is global and would carry over into the next case.
    Util::sClearErrG();
  }
}

TEST(RobotLogDumper, RefusesAFileThatExists) {
  Testing::ScopedSysRoot root;
  Testing::CaptureLogger logs;
  Testing::InstallFakeLogPrograms(root, "log\n", 0);
  const std::string path = root.Path("/tmp/taken.gz");
  root.WriteFile("/tmp/taken.gz", "someone else's");
  // The clean-up after a failure must not touch a file that Dump did not create.
  EXPECT_EQ(1, Zorvel::RobotLogDumper::Dump(path));
  EXPECT_EQ("someone else's", FileUtils::ReadFile(path));
}
