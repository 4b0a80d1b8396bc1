/*
 * Checks the device layer request by request against the fake driver: which numbers and records it
 * sends, how it treats errno, and how it turns zone records into the table that ReadData returns.
 * The fixture opens sensor 0 and registers its descriptor, which ReadData needs because it takes
 * none. Zone tests queue a sweep of sixteen records and then look at single table entries. The
 * table keeps its contents between calls, so several tests read twice to see what a bad or failed
 * read leaves behind. The last test opens a plain file instead of the fake.
 */
#include "timeOfFlight/tofDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <functional>
#include <string>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "fakeToFDriver.h"
#include "timeOfFlight/fuzz/readDataFuzzInput.h"

namespace Drel {
namespace Moxet {
namespace {

using Testing::FakeToFDriver;
using Testing::ZoneRecord;

// Fixture for sensor 0. TearDown fails a test that sent a request the driver would refuse, even if
// its own checks passed.
class ToFDeviceTest : public ::testing::Test {
 protected:
  ToFDeviceTest() : driver(ToFDevicePath(0)) {}
  void SetUp() override {
    fd = open_dev(0);
    ASSERT_EQ(fd, FakeToFDriver::kFd);
    SetSensorDescriptor(fd);
    // The error flag lives outside the fixture. Clearing it means that a test finding it set has
    // caused that itself.
    Util::sClearErrG();
  }
  void TearDown() override {
    SetSensorDescriptor(-1);
    EXPECT_TRUE(driver.badRequests.empty()) << "a request the driver would refuse";
  }

  // Declared before the driver because the driver's device path is formed under this root, and
  // members are built in the order written.
  Drel::Testing::ScopedSysRoot root;
  FakeToFDriver driver;
  Drel::Testing::CaptureLogger logger;
  int fd = -1;
};

// One setter with its value already bound, so only the descriptor is passed in, and the parameter
// number and value that must reach the driver.
struct ParameterCase {
  const char* name;
  std::function<int(int)> call;
  int32_t number;
  int32_t value;
};

TEST_F(ToFDeviceTest, ParameterSettersSendTheParameterRecord) {
  const ParameterCase cases[] = {
      {"preset mode", [](int f) { return preset_mode_set(f, 2); }, 6, 2},
      {"timing budget", [](int f) { return timing_budget_set(f, 32000); }, 11, 32000},
      {"distance mode", [](int f) { return distance_mode_set(f, 1); }, 12, 1},
      {"output mode", [](int f) { return output_mode_set(f, 2); }, 13, 2},
      {"offset correction", [](int f) { return offset_correction_mode_set(f, 2); }, 16, 2},
      {"live crosstalk on", [](int f) { return set_live_crosstalk(f, true); }, 21, 1},
      {"live crosstalk off", [](int f) { return set_live_crosstalk(f, false); }, 21, 0},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver.requests.clear();
    driver.parameterRecords.clear();
    EXPECT_EQ(c.call(fd), 0);
    // The request number is written out in full. Linux encodes the argument's size in it, so a
    // change to the record's layout would fail here.
    ASSERT_EQ(driver.requests, std::vector<unsigned long>{0xC014700D});
    ASSERT_EQ(driver.parameterRecords.size(), 1u);
    const ParameterRecord& record = driver.parameterRecords[0];
    // Direction 0 sets a parameter and 1 reads it, as the last-error test shows.
    EXPECT_EQ(record.direction, 0);
    EXPECT_EQ(record.number, c.number);
    EXPECT_EQ(record.value, c.value);
    EXPECT_EQ(record.value2, 0);
    EXPECT_EQ(record.status, 0);
  }
  // A refused request gives -1 and leaves errno as the driver set it, for the caller to read.
  driver.FailNext(0xC014700D, EIO);
  EXPECT_EQ(timing_budget_set(fd, 16000), -1);
  EXPECT_EQ(errno, EIO);

  // This setter succeeds without sending anything to the driver.
  driver.requests.clear();
  EXPECT_EQ(reset_on_stop_set(fd, 1), 0);
  EXPECT_TRUE(driver.requests.empty());
}

TEST_F(ToFDeviceTest, StartAndStopTakeABusyDeviceAsDone) {
  EXPECT_EQ(start_ranging(fd), 0);
  EXPECT_TRUE(driver.ranging);
  EXPECT_EQ(stop_ranging(fd), 0);
  EXPECT_FALSE(driver.ranging);
  EXPECT_EQ(driver.requests, (std::vector<unsigned long>{0x00007001, 0x00007005}));

  // EBUSY on a start means ranging is already on, so the wanted state is reached: the result is 0,
  // with a warning. Stopping treats it the same way.
  driver.FailNext(0x00007001, EBUSY);
  EXPECT_EQ(start_ranging(fd), 0);
  EXPECT_TRUE(logger.HasText("", "already started or calibrating"));
  driver.FailNext(0x00007005, EBUSY);
  EXPECT_EQ(stop_ranging(fd), 0);
  EXPECT_TRUE(logger.HasText("", "already stopped"));
  // Counted before the EIO calls below, so these two warnings come from the two busy answers
  // alone.
  EXPECT_EQ(logger.Count("", Util::LogLevel::Warning), 2u);

  driver.FailNext(0x00007001, EIO);
  EXPECT_EQ(start_ranging(fd), -1);
  // errno must still be EIO after the call has returned.
  EXPECT_EQ(errno, EIO);
  driver.FailNext(0x00007005, EIO);
  EXPECT_EQ(stop_ranging(fd), -1);
}

TEST_F(ToFDeviceTest, LastErrorIsLoggedAndGiven) {
  EXPECT_EQ(last_error_get(fd), -22);
  ASSERT_EQ(driver.parameterRecords.size(), 1u);
  EXPECT_EQ(driver.parameterRecords[0].direction, 1);
  EXPECT_EQ(driver.parameterRecords[0].number, 15);
  EXPECT_TRUE(logger.HasText("", "ERROR 0 -22"));
  EXPECT_TRUE(Util::sGetErrG());

  driver.FailNext(0xC014700D, EIO);
  // The result is the device's own error code, or -1 when the request for it fails.
  EXPECT_EQ(last_error_get(fd), -1);
  // One error is logged for the value read and one for the failed request.
  EXPECT_EQ(logger.Count("", Util::LogLevel::Error), 2u);
}

TEST_F(ToFDeviceTest, FourByFourGridIsTheSixteenSquares) {
  EXPECT_EQ(setup_roi_grid(fd, 4, 4), 0);
  ASSERT_EQ(driver.requests, std::vector<unsigned long>{0xC00C700E});
  EXPECT_EQ(driver.roi.direction, 0);
  ASSERT_EQ(driver.roi.numZones, 16);
  for (int zone = 0; zone < 16; ++zone) {
    // Each square is 4 by 4, and y grows upwards, so the top edge has the larger y. Zone 6 is row
    // 1, column 2: x runs from 8 to 11 and y from 7 at the top down to 4.
    const RoiRectangle& r = driver.roi.zones[zone];
    const int row = zone / 4, col = zone % 4;
    EXPECT_EQ(r.topLeftX, col * 4) << zone;
    EXPECT_EQ(r.bottomRightX, col * 4 + 3) << zone;
    EXPECT_EQ(r.topLeftY, row * 4 + 3) << zone;
    EXPECT_EQ(r.bottomRightY, row * 4) << zone;
  }
}

TEST_F(ToFDeviceTest, TwoByThreeGridLeavesTheLastColumnOut) {
  EXPECT_EQ(setup_roi_grid(fd, 2, 3), 0);
  ASSERT_EQ(driver.roi.numZones, 6);
  // The fields are left x, top y, right x, bottom y. Two rows are 16 / 2 = 8 high; three columns
  // are 16 / 3 = 5 wide, rounded down. Zone 5 is row 1, column 2, so x starts at 10 and ends at
  // 14.
  const RoiRectangle zone0{0, 7, 4, 0};
  const RoiRectangle zone5{10, 15, 14, 8};
  EXPECT_EQ(memcmp(&driver.roi.zones[0], &zone0, 4), 0);
  EXPECT_EQ(memcmp(&driver.roi.zones[5], &zone5, 4), 0);
  // Three columns of 5 cover x from 0 to 14, so no zone may reach x = 15.
  for (int zone = 0; zone < 6; ++zone) EXPECT_LT(driver.roi.zones[zone].bottomRightX, 15);
}

TEST_F(ToFDeviceTest, GridSizesOutOfRangeSendNothing) {
  // Rows are checked before columns: in the last case both are out of range and only the rows are
  // reported.
  const struct {
    int rows, cols;
    const char* message;
  } cases[] = {{5, 4, "[E] Cannot set 5 rows (max 4)\n"},
               {0, 4, "[E] Cannot set 0 rows, min 1\n"},
               {4, 9, "[E] Cannot set 9 cols (max 4)\n"},
               {4, 0, "[E] Cannot set 0 cols, min 1\n"},
               {9, 0, "[E] Cannot set 9 rows (max 4)\n"}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setup_roi_grid(fd, c.rows, c.cols), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
  }
  // Checked once after the loop, so it covers all five cases.
  EXPECT_TRUE(driver.requests.empty());
}

TEST_F(ToFDeviceTest, ZoneReadsWaitOrNot) {
  driver.QueueZone(ZoneRecord(2, {}));
  driver.QueueZone(ZoneRecord(7, {}));
  VL53L1_MultiRangingData_t record{};
  // The second argument chooses the request: 1 sends the one that waits for a zone, 0 the one that
  // does not. Both take the next queued record.
  EXPECT_EQ(get_mz_data(fd, 1, &record), 0);
  EXPECT_EQ(record.roiNumber, 2);
  EXPECT_EQ(get_mz_data(fd, 0, &record), 0);
  EXPECT_EQ(record.roiNumber, 7);
  EXPECT_EQ(driver.requests, (std::vector<unsigned long>{0x80707011, 0x8070700F}));
}

TEST_F(ToFDeviceTest, CalibrationDataGoesBothWays) {
  VL53L1_CalibrationData_t data{};
  // The values run upwards and wrap after 255, so a copy shifted by a few bytes would not compare
  // equal.
  for (size_t i = 0; i < sizeof(data.bytes); ++i) data.bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(set_calibration_data(fd, data), 0);
  EXPECT_EQ(driver.calibration.direction, 0);
  EXPECT_EQ(memcmp(&driver.calibration.data, &data, sizeof(data)), 0);
  VL53L1_CalibrationData_t back{};
  EXPECT_EQ(get_calibration_data(fd, back), 0);
  EXPECT_EQ(memcmp(&back, &data, sizeof(data)), 0);

  auto zones = std::make_unique<_stmvl531_zone_calibration_data_t>();
  memset(zones->bytes, 0x5A, sizeof(zones->bytes));
  EXPECT_EQ(set_zone_calibration_data(fd, *zones), 0);
  auto zonesBack = std::make_unique<_stmvl531_zone_calibration_data_t>();
  EXPECT_EQ(get_zone_calibration_data(fd, *zonesBack), 0);
  EXPECT_EQ(memcmp(zonesBack.get(), zones.get(), sizeof(*zones)), 0);
  // Setting and getting share one request number; the direction field inside the record tells them
  // apart.
  EXPECT_EQ(driver.requests,
            (std::vector<unsigned long>{0xC1787012, 0xC1787012, 0xD2987012, 0xD2987012}));

  driver.FailNext(0xC1787012, EIO);
  VL53L1_CalibrationData_t untouched{};
  EXPECT_EQ(get_calibration_data(fd, untouched), -1);
  // The driver's record holds 5 at this byte, so a 0 here shows that a failed read copies nothing
  // out.
  EXPECT_EQ(untouched.bytes[5], 0);
}

// Queues a sweep in which every zone reports no target, except those given.
void QueueSweep(FakeToFDriver& driver, std::map<int, VL53L1_MultiRangingData_t> special = {}) {
  for (int zone = 0; zone < 16; ++zone) {
    driver.QueueZone(special.count(zone) ? special[zone] : ZoneRecord(static_cast<uint8_t>(zone), {}));
  }
}

TEST_F(ToFDeviceTest, ZonesLandHalfATurnRoundInTheRightHalf) {
  std::map<int, VL53L1_MultiRangingData_t> zones;
  for (int zone = 0; zone < 16; ++zone) zones[zone] = ZoneRecord(static_cast<uint8_t>(zone), {{int16_t(100 + zone), 0}});
  QueueSweep(driver, zones);
  const RangeDataRaw table = ReadData();
  // One sweep is exactly sixteen reads, each with the waiting request.
  EXPECT_EQ(driver.requests, std::vector<unsigned long>(16, 0x80707011));

  // The table has rows of eight, and a zone goes to (3 - row) * 8 + 4 + (3 - col). Zone 5 is row
  // 1, column 1: 2 * 8 + 4 + 2 = 22.
  const struct {
    int zone, entry;
  } cases[] = {{0, 31}, {15, 4}, {3, 28}, {5, 22}, {12, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const RoiData& entry = table.data[c.entry];
    EXPECT_EQ(entry.roi, c.entry);
    ASSERT_EQ(entry.readings.size(), 1u);
    EXPECT_EQ(entry.readings[0].range_mm, 100 + c.zone);
  }
  for (int index = 0; index < 32; ++index) {
    const RoiData& entry = table.data[index];
    // Entries 0 to 3 of each row of eight are the left half, which this sensor does not fill, so
    // they keep their empty defaults.
    if (index % 8 < 4) {
      EXPECT_TRUE(entry.readings.empty()) << index;
      EXPECT_EQ(entry.roi, 0) << index;
      EXPECT_EQ(entry.numObjects, 0) << index;
      EXPECT_EQ(entry.nearestRange_mm, 0.0f) << index;
    } else {
      EXPECT_EQ(entry.numObjects, 1) << index;
    }
  }
}

struct NearestCase {
  const char* what;
  std::vector<std::pair<int16_t, uint8_t>> targets;
  float nearest;
};

TEST_F(ToFDeviceTest, NearestRangeTakesOnlyValidTargetsBelow1000) {
  // Status 0 and 7 count as valid, 4 does not. The search starts from 1000, which remains when
  // targets exist but none is valid and nearer. With no target at all the result is 0.
  const NearestCase cases[] = {
      {"valid target after an invalid one", {{300, 4}, {500, 0}}, 500.0f},
      {"only an invalid target", {{300, 4}}, 1000.0f},
      {"no target", {}, 0.0f},
      {"a valid target beyond 1000", {{1200, 0}}, 1000.0f},
      {"status 7 counts, the nearest wins", {{800, 7}, {450, 0}, {600, 0}}, 450.0f},
      {"a negative distance is nearer", {{-5, 0}, {200, 0}}, -5.0f},
  };
  for (const NearestCase& c : cases) {
    SCOPED_TRACE(c.what);
    QueueSweep(driver, {{0, ZoneRecord(0, c.targets)}});
    const RoiData entry = ReadData().data[31];
    EXPECT_EQ(entry.nearestRange_mm, c.nearest);
    // Invalid targets are kept in the readings though they do not count for the nearest range. The
    // table outlives each pass, so an exact size also shows that readings are replaced, not
    // appended.
    ASSERT_EQ(entry.readings.size(), c.targets.size());
    for (size_t k = 0; k < c.targets.size(); ++k) {
      EXPECT_EQ(entry.readings[k].range_mm, c.targets[k].first);
      EXPECT_EQ(entry.readings[k].status, c.targets[k].second);
    }
  }
}

TEST_F(ToFDeviceTest, FixedPointFieldsAreScaled) {
  VL53L1_MultiRangingData_t record = ZoneRecord(9, {{250, 0}}, 0xA5);
  // Rates and sigma have 16 fraction bits: 0x18000 / 65536 = 1.5 and 0x4000 / 65536 = 0.25. The
  // SPAD count has 8: 0x1280 / 256 = 18.5.
  record.targets[0].signalRate = 0x00018000;
  record.targets[0].ambientRate = 0x00004000;
  record.targets[0].sigma = 0x00030000;
  record.effectiveSpadRtnCount = 0x1280;
  QueueSweep(driver, {{9, record}});
  // Zone 9 is row 2, column 1, so its entry is 1 * 8 + 4 + 2 = 14.
  const RoiData entry = ReadData().data[(3 - 2) * 8 + 4 + (3 - 1)];
  ASSERT_EQ(entry.readings.size(), 1u);
  EXPECT_EQ(entry.readings[0].signalRate_mcps, 1.5f);
  EXPECT_EQ(entry.readings[0].ambientRate_mcps, 0.25f);
  EXPECT_EQ(entry.readings[0].sigma_mm, 3.0f);
  EXPECT_EQ(entry.spadCount, 18.5f);
  EXPECT_EQ(entry.roiStatus, 0xA5);
}

TEST_F(ToFDeviceTest, AFailedReadKeepsTheZoneAndStillCounts) {
  QueueSweep(driver, {{0, ZoneRecord(0, {{640, 0}})}});
  ASSERT_EQ(ReadData().data[31].nearestRange_mm, 640.0f);

  // The driver has nothing more: all sixteen reads fail.
  const RangeDataRaw table = ReadData();
  EXPECT_EQ(table.data[31].nearestRange_mm, 640.0f);
  // One error per zone: a failed read does not end the sweep early.
  EXPECT_EQ(logger.Count("", Util::LogLevel::Error), 16u);
  EXPECT_TRUE(logger.HasText("", "FAILED TO GET_MZ_DATA -1\n"));
  EXPECT_TRUE(Util::sGetErrG());
  // Sixteen good reads and sixteen failed ones. A failed read uses up its turn and is not tried
  // again.
  EXPECT_EQ(driver.requests.size(), 32u);
}

TEST_F(ToFDeviceTest, BadZoneNumbersAndTargetCountsStayInsideTheTables) {
  // The first sweep puts known distances in zones 1 and 2, so that a write or a reset by the
  // second would show.
  QueueSweep(driver, {{1, ZoneRecord(1, {{77, 0}})}, {2, ZoneRecord(2, {{78, 0}})}});
  ReadData();
  logger.Clear();

  VL53L1_MultiRangingData_t tooManyTargets = ZoneRecord(6, {{10, 0}, {20, 0}, {30, 0}, {40, 0}});
  // The record has room for four targets but claims 200. Trusting that count would read far past
  // its end.
  tooManyTargets.numberOfObjectsFound = 200;
  // Zones run from 0 to 15, so 16 is the first number outside the table and 255 the largest the
  // field can hold.
  QueueSweep(driver, {{1, ZoneRecord(16, {{5, 0}})}, {2, ZoneRecord(255, {{5, 0}})}, {6, tooManyTargets}});
  const RangeDataRaw table = ReadData();

  // Two warnings are for the zone numbers and one for the target count.
  EXPECT_EQ(logger.Count("", Util::LogLevel::Warning), 3u);
  // Zones 1 and 2 were not in this sweep: their entries are as they were.
  ASSERT_EQ(table.data[30].readings.size(), 1u);
  EXPECT_EQ(table.data[30].readings[0].range_mm, 77);
  ASSERT_EQ(table.data[29].readings.size(), 1u);
  EXPECT_EQ(table.data[29].readings[0].range_mm, 78);
  // Zone 6 is row 1, column 2, so its entry is 2 * 8 + 4 + 1 = 21.
  const RoiData& capped = table.data[(3 - 1) * 8 + 4 + (3 - 2)];
  EXPECT_EQ(capped.numObjects, 4);
  ASSERT_EQ(capped.readings.size(), 4u);
  EXPECT_EQ(capped.readings[3].range_mm, 40);
  EXPECT_EQ(capped.nearestRange_mm, 10.0f);
}

TEST(ToFDeviceFuzzRegressionTest, ReplaysEveryKeptInput) {
  const auto files = Util::FileUtils::FilesInDirectory(DREL_TOF_FUZZ_REGRESSIONS, true);
  // An empty folder would otherwise let the test pass with nothing replayed.
  ASSERT_FALSE(files.empty());
  Drel::Testing::CaptureLogger logger;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = Util::FileUtils::ReadFileAsBinary(file);
    FuzzReadData(bytes.data(), bytes.size());
  }
}

TEST(ToFDeviceNodeTest, OpensTheRealNodeUnderTheSystemRoot) {
  Drel::Testing::ScopedSysRoot root;
  // Sensor 0's node has no number in its name, while sensor 1's ends in 1. Only the first exists
  // here, so opening sensor 1 fails with ENOENT.
  root.WriteFile("/dev/stmvl53l1_ranging", "");
  EXPECT_EQ(open_dev(1), -1);
  EXPECT_EQ(errno, ENOENT);

  const int fd = open_dev(0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  // With FD_CLOEXEC set, a program started by exec does not inherit the device.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // A plain file is no ranging device.
  Drel::Testing::CaptureLogger logger;
  EXPECT_EQ(start_ranging(fd), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);

  // Built only now because it takes over the device seam; the opens above had to reach the file
  // system.
  FakeToFDriver driver(ToFDevicePath(1));
  EXPECT_EQ(driver.devicePath, root.Root() + "/dev/stmvl53l1_ranging1");
  // Sensor 1 still has no file, so getting the fake's descriptor proves that the fake answered.
  EXPECT_EQ(open_dev(1), FakeToFDriver::kFd);
  EXPECT_EQ(driver.openFlags & O_ACCMODE, O_RDWR);
}

}  // namespace
}  // namespace Moxet
}  // namespace Drel
