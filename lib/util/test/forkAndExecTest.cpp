/*
 * Runs small system programs through ForkAndExec and checks the returned status, then has a shell
 * write its arguments to a file to show that they arrive unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drel/testing/captureLogger.h"
#include "drel/util/process/forkAndExec.h"

TEST(ForkAndExec, ReturnsTheExitStatus) {
  EXPECT_EQ(Drel::ForkAndExec({"/bin/true"}), 0);
  EXPECT_EQ(Drel::ForkAndExec({"/bin/false"}), 1);
  EXPECT_EQ(Drel::ForkAndExec({"true"}), 0);  // looked up in the system folders
  EXPECT_EQ(Drel::ForkAndExec({"/no/such/program"}), 127);
  EXPECT_EQ(Drel::ForkAndExec({"no-such-program-anywhere"}), 127);
  EXPECT_EQ(Drel::ForkAndExec({}), 127);
  // The shell kills itself with signal 9; death by a signal is reported as 128 plus its number,
  // here 137.
  EXPECT_EQ(Drel::ForkAndExec({"/bin/sh", "-c", "kill -9 $$"}), 128 + 9);
}

TEST(ForkAndExec, ArgumentsReachTheProgramUnchanged) {
  Drel::Testing::ScopedSysRoot root;
  const std::string out = root.Path("/out.txt");
  const std::vector<std::string> tricky = {"two words", "\"quoted\"", "a;b", "$(touch x)", "'single'", ""};
  // After -c and the script, sh takes the next argument as $0, here the output path; the tricky
  // ones follow as "$@".
  std::vector<std::string> args = {"/bin/sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"", out};
  args.insert(args.end(), tricky.begin(), tricky.end());
  ASSERT_EQ(Drel::ForkAndExec(args), 0);

  std::ifstream file(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  EXPECT_EQ(lines, tricky);
}
