// Both fault-code writers as programs, with a reader on their fifo in a
// temporary root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/testing/runProgram.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace {

using namespace std::chrono_literals;

// Reads what arrives on the fifo until want bytes came or the time is up.
std::string ReadFifo(int fd, size_t want, std::chrono::milliseconds deadline = 5s) {
  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (bytes.size() < want && std::chrono::steady_clock::now() < end) {
    char buffer[16];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
    } else {
      // On a non-blocking fifo, read gives 0 while no writer is connected and -1 while one is
      // connected but has sent nothing. Both only mean that it is too early, so the loop waits and
      // tries again.
      std::this_thread::sleep_for(5ms);
    }
  }
  // The result can be longer than want, since one read takes up to 16 bytes. Surplus bytes then
  // make the caller's comparison fail.
  return bytes;
}

std::string ReadText(const std::string& path) { return Drel::Util::FileUtils::ReadFile(path); }

// Waits up to five seconds for work of the forked child, which can still be running when the
// program's own exit status is already known.
bool PollUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The code is cut to 16 bits: 70000 - 65536 = 4464 and 65537 - 65536 = 1. Text without digits
// converts to 0 and is still sent.
TEST(PostFaultCode, SendsTheLow16BitsAsDecimalTextAndALineFeed) {
  const struct {
    const char* argument;
    const char* delivered;
  } cases[] = {{"705", "705\n"}, {"65535", "65535\n"}, {"70000", "4464\n"}, {"65537", "1\n"}, {"text", "0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    Drel::Testing::ScopedSysRoot root;
    const std::string fifo = root.Path("/run/fault_code");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to be open first, because the child's open for writing blocks until there is
    // one. O_NONBLOCK lets this open return although no writer exists yet.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string output = root.Path("/output.txt");
    // The 0 comes from the parent, which returns right after the fork, so it says nothing about
    // the delivery. That is checked on the fifo.
    EXPECT_EQ(Drel::Testing::RunProgram(POST_FAULT_CODE, {c.argument, "ignored"}, output), 0);
    const std::string delivered = c.delivered;
    EXPECT_EQ(ReadFifo(reader, delivered.size()), delivered);
    EXPECT_EQ(ReadFifo(reader, 1, 100ms), "") << "one message only";
    EXPECT_TRUE(PollUntil([&] { return !ReadText(output).empty(); }));
    EXPECT_EQ(ReadText(output), "PostFaultCode: " + delivered);
    close(reader);
  }
}

TEST(PostFaultCode, WithoutACodeOrAFifoTheCallerStillSucceedsAndNothingIsCreated) {
  Drel::Testing::ScopedSysRoot root;
  const std::string output = root.Path("/output.txt");
  // Without an argument the child ends with 1 and prints nothing, while the caller still sees the
  // parent's 0.
  EXPECT_EQ(Drel::Testing::RunProgram(POST_FAULT_CODE, {}, output), 0);
  EXPECT_EQ(Drel::Testing::RunProgram(POST_FAULT_CODE, {"705"}, output), 0);
  // The child flushes its first line before it tries the fifo, so the file can briefly hold that
  // line alone. Waiting for the second one avoids comparing too early.
  EXPECT_TRUE(PollUntil([&] { return ReadText(output).find("Failed to open fifo") != std::string::npos; }));
  EXPECT_EQ(ReadText(output), "PostFaultCode: 705\nPostFaultCode: Failed to open fifo (errno 2)\n");
  struct stat st {};
  EXPECT_NE(stat(root.Path("/run/fault_code", false).c_str(), &st), 0);
}

TEST(PostFaultCodeLegacy, CreatesItsFifoPrivateAndSendsTwoBytesLowFirst) {
  Drel::Testing::ScopedSysRoot root;
  // mkfifo makes no parent folders, so /run has to exist before the program starts, while the fifo
  // itself must not.
  root.Path("/run/x");
  const std::string fifo = root.Path("/run/error_code", false);
  const std::string output = root.Path("/output.txt");
  EXPECT_EQ(Drel::Testing::RunProgram(POST_FAULT_CODE_LEGACY, {"702"}, output), 0);
  struct stat st {};
  // The child creates the fifo and then blocks in open, so the reader can connect only after the
  // fifo has appeared.
  ASSERT_TRUE(PollUntil([&] { return stat(fifo.c_str(), &st) == 0; }));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // 702 is 0x02BE, sent as BE and then 02. The explicit length keeps the comparison at exactly two
  // bytes.
  EXPECT_EQ(ReadFifo(reader, 2), std::string("\xBE\x02", 2));
  EXPECT_TRUE(PollUntil([&] { return !ReadText(output).empty(); }));
  EXPECT_EQ(ReadText(output), "PostFaultCode: 702\n");
  close(reader);
}

}  // namespace
