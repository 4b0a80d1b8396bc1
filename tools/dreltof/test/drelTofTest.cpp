/*
 * Runs the sensor tool against a fake driver and checks its exit value, its printed text and the
 * exact ioctl requests it sends. Tests queue zone records or failures on the fake first, then call
 * RunTool, which captures both output streams as strings. The last test instead starts the built
 * program in a child process and checks its exit code and error text.
 */
#include "tools/dreltof/drelTof.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "fakeToFDriver.h"

namespace Drel {
namespace Moxet {
namespace {

using Testing::FakeToFDriver;
using Testing::ZoneRecord;

struct Output {
  int result;
  std::string out;
  std::string err;
};

// The memory streams set their buffer pointers when flushed or closed, so both are closed before
// the texts are read. The strings copy the text, after which the buffers must be freed here.
Output RunTool() {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  const int result = RunDrelTof(out, err);
  fclose(out);
  fclose(err);
  Output output{result, outText, errText};
  free(outText);
  free(errText);
  return output;
}

class DrelTofTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so root is in place before driver is constructed and
  // is removed after it.
  DrelTofTest() : driver(ToFDevicePath(0)) {}
  void TearDown() override { EXPECT_TRUE(driver.badRequests.empty()) << "a request the driver would refuse"; }

  Drel::Testing::ScopedSysRoot root;
  FakeToFDriver driver;
};

TEST_F(DrelTofTest, SetsUpMultiZoneRangingAndPrintsTenZones) {
  driver.QueueZone(ZoneRecord(0, {}, 0, 3));
  driver.QueueZone(ZoneRecord(1, {{250, 0}, {900, 4}}, 0xFF, 12));
  // Negative distances check that the value is printed as signed: zone 2 holds -2 and must print
  // "-2mm".
  for (uint8_t zone = 2; zone < 10; ++zone) driver.QueueZone(ZoneRecord(zone, {{int16_t(-zone), 0}}, 5, zone));
  driver.QueueZone(ZoneRecord(10, {}));  // an eleventh is never read

  const Output output = RunTool();
  EXPECT_EQ(output.result, 0);
  EXPECT_EQ(output.err, "");
  std::string expected =
      "sc = 03\troi = 00\tnof = 00\tst = 00\n"
      "sc = 12\troi = 01\tnof = 02\tst = FF\n\tObjects: 250mm\t900mm\t\n";
  for (int zone = 2; zone < 10; ++zone) {
    char line[128];
    snprintf(line, sizeof(line), "sc = %02d\troi = %02d\tnof = 01\tst = 05\n\tObjects: %dmm\t\n", zone, zone, -zone);
    expected += line;
  }
  EXPECT_EQ(output.out, expected);
  // Eleven records were queued and ten read, so one must be left.
  EXPECT_EQ(driver.zones.size(), 1u);

  // Stop, preset, grid, budget, distance mode, start, ten reads, stop.
  std::vector<unsigned long> requests{0x00007005, 0xC014700D, 0xC00C700E, 0xC014700D, 0xC014700D, 0x00007001};
  // With six set-up requests and the final stop, this makes 17 requests in all.
  requests.insert(requests.end(), 10, 0x80707011);
  requests.push_back(0x00007005);
  EXPECT_EQ(driver.requests, requests);
  // The map is sorted by parameter number, so it checks the values, while the request list above
  // checks the order.
  EXPECT_EQ(driver.parameters, (std::map<int32_t, int32_t>{{6, 2}, {11, 16000}, {12, 1}}));
  // An assertion, because the next lines index the last of the sixteen zones.
  ASSERT_EQ(driver.roi.numZones, 16);
  EXPECT_EQ(driver.roi.zones[15].topLeftX, 12);
  EXPECT_EQ(driver.roi.zones[15].topLeftY, 15);
  EXPECT_FALSE(driver.ranging);
  EXPECT_FALSE(driver.open);
}

TEST_F(DrelTofTest, BusyAtStopAndStartIsOnlyAWarning) {
  driver.FailNext(0x00007005, EBUSY);
  driver.FailNext(0x00007001, EBUSY);
  const Output output = RunTool();
  EXPECT_EQ(output.result, 0);
  // No zones queued: every read fails, is printed and counted.
  std::string expected = "[W] already stopped\n[W] Already started or calibrating\n";
  // Each line gives the ioctl's return value, -1, and then errno, which is EAGAIN when the fake
  // has no zone to give.
  for (int i = 0; i < 10; ++i) expected += "[E] ioctl error getting mz data: -1\t" + std::to_string(EAGAIN) + "\n";
  EXPECT_EQ(output.err, expected);
  EXPECT_EQ(output.out, "");
  // Even after ten failed reads the tool must still send its final stop.
  EXPECT_EQ(driver.requests.back(), 0x00007005u);
}

TEST_F(DrelTofTest, ASetUpFailureEndsItAtOnce) {
  const struct {
    unsigned long request;
    // Three set-up steps share request 0xC014700D, so the count picks one: 0 fails the preset, 1
    // the timing budget, 2 the distance mode.
    int skip;  // requests of that number that succeed first
    const char* message;
  } cases[] = {
      {0x00007005, 0, "[E] ioctl error stopping ranging: 5\n"},
      {0xC014700D, 0, "[E] ioctl error setting preset_mode: 5\n"},
      {0xC00C700E, 0, "[E] ioctl error setting up preset grid: 5\n"},
      {0xC014700D, 1, "[E] ioctl error setting timing budged: 5\n"},
      {0xC014700D, 2, "[E] ioctl error setting distance mode: 5\n"},
      {0x00007001, 0, "[E] ioctl error starting ranging: 5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FakeToFDriver fresh(ToFDevicePath(0));
    // An error of 0 stands for a request that succeeds, which moves the EIO (5) queued next to the
    // wanted step.
    for (int i = 0; i < c.skip; ++i) fresh.FailNext(c.request, 0);
    fresh.FailNext(c.request, EIO);
    fresh.QueueZone(ZoneRecord(0, {}));
    const Output output = RunTool();
    EXPECT_EQ(output.result, -1);
    EXPECT_EQ(output.err, c.message);
    EXPECT_EQ(output.out, "");
    // The queued zone is still there, so no read followed the failed step.
    EXPECT_EQ(fresh.zones.size(), 1u);
  }
}

TEST_F(DrelTofTest, TheProgramExits255WithoutTheDevice) {
  const std::string out = root.Path("/tmp/out.txt");
  const std::string err = root.Path("/tmp/err.txt");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Close-on-exec closes these descriptors at execl, but the copies dup2 makes as 1 and 2 do not
    // inherit the flag and stay open.
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // _exit leaves the child without running the test program's exit handlers; 100 and 101 tell a
    // failed launch from the expected 255.
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(100);
    execl(DRELTOF_BINARY, DRELTOF_BINARY, "ignored", static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // An exit status keeps the low eight bits, so -1 arrives as 255.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(Util::FileUtils::ReadFile(err), "[E] Could not open VL53L1 device\n");
  EXPECT_EQ(Util::FileUtils::ReadFile(out), "");
}

}  // namespace
}  // namespace Moxet
}  // namespace Drel
