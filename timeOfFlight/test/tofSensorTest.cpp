/*
 * Drives the ToFSensor manager through its public commands against a fake driver and checks what
 * reaches the driver, what is logged and what the callbacks receive. Commands are queued to a
 * worker, so a test turns each callback into a future and waits on it. While ranging, the worker
 * sits inside a sweep because the fake holds empty reads. A test that queues a command during
 * ranging must therefore feed the sixteen zones of a sweep before it waits for the result.
 */
#include "timeOfFlight/tofSensor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "fakeToFDriver.h"
#include "timeOfFlight/tofCalibration.h"

namespace Drel {
namespace Moxet {
namespace {

using Testing::FakeToFDriver;
using Testing::ZoneRecord;
using Result = ToFSensor::CommandResult;
using Callback = ToFSensor::CommandCallback;

// Member order matters: the driver exists before the manager is fetched and is destroyed after the
// destructor body has removed the manager, so the worker has a driver for its whole life.
class ToFSensorTest : public ::testing::Test {
 protected:
  ToFSensorTest() : driver(ToFDevicePath(1)) { driver.HoldEmptyReads(true); }
  ~ToFSensorTest() override {
    // Has to come before removeInstance: a worker held in an empty read could not end, and the
    // removal waits for it.
    driver.HoldEmptyReads(false);
    ToFSensor::removeInstance();
    // Checked last, when the worker can send no more requests, so those made while shutting down
    // are covered too.
    EXPECT_TRUE(driver.badRequests.empty()) << "a request the driver would refuse";
  }

  // Queues one command; the future holds what its callback is given.
  template <typename Queue>
  std::future<Result> Queued(Queue queue) {
    // The promise is shared because it must outlive this call and because a lambda owning a
    // move-only promise could not be copied. A second report for one command would make set_value
    // throw.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    queue([promise](Result result) { promise->set_value(result); });
    return future;
  }
  static Result Wait(std::future<Result> future) {
    // The limit turns a lost callback into a test failure instead of a hang. The -1 returned then
    // differs from Success, which is 0, so a check for success fails as well.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the command never reported";
      return static_cast<Result>(-1);
    }
    return future.get();
  }
  template <typename Queue>
  Result Run(Queue queue) {
    return Wait(Queued(queue));
  }
  // The lambda reads the sensor member when it runs, so these helpers also work after a test has
  // put a new manager there.
  Result Configure() { return Run([this](const Callback& done) { sensor->SetupSensors(done); }); }
  Result Start() { return Run([this](const Callback& done) { sensor->StartRanging(done); }); }

  // Lets the sweep in progress end: the driver reports every zone once.
  void FinishSweep() {
    for (uint8_t zone = 0; zone < 16; ++zone) {
      // The pair is range and status: zone 0 reports 300 mm and zone 15 reports 315 mm, each with
      // status 0, which counts as valid.
      driver.QueueZone(ZoneRecord(zone, {{static_cast<int16_t>(300 + zone), 0}}));
    }
  }
  // GetData does not wait for a sweep, so this polls it every 2 ms until the flag is set, for at
  // most ten seconds.
  RangeDataRaw WaitForNewSweep() {
    bool isNew = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      RangeDataRaw data = sensor->GetData(isNew);
      if (isNew) return data;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no sweep ended";
    return {};
  }

  Drel::Testing::ScopedSysRoot root;
  FakeToFDriver driver;
  Drel::Testing::CaptureLogger logger;
  ToFSensor* sensor = ToFSensor::getInstance();
};

TEST_F(ToFSensorTest, SetsUpTheRightSensorAndRanges) {
  // A command with no callback runs all the same.
  sensor->SetupSensors(nullptr);
  // Set-up had no callback to wait on. Its effects can be checked after this line because the
  // worker takes commands in the order they were queued.
  EXPECT_EQ(Start(), Result::Success);
  EXPECT_TRUE(sensor->IsRanging());
  EXPECT_TRUE(driver.open);
  EXPECT_EQ(driver.openFlags & O_ACCMODE, O_RDWR);
  // Parameter number to the value last set. Comparing whole maps also catches a parameter that
  // set-up should not touch.
  const std::map<int32_t, int32_t> expected = {{6, 2}, {11, 32000}, {12, 1}, {13, 2}, {16, 2}};
  EXPECT_EQ(driver.parameters, expected);
  EXPECT_TRUE(driver.roiSet);
  EXPECT_EQ(driver.roi.numZones, 16);

  // Starting again: the driver answers busy, which counts as started.
  driver.FailNext(kIoctlStart, EBUSY);
  std::future<Result> again = Queued([this](const Callback& done) { sensor->StartRanging(done); });
  // The worker takes up the queued start only when its current sweep ends; waiting on the future
  // before feeding the zones would time out.
  FinishSweep();
  EXPECT_EQ(Wait(std::move(again)), Result::Success);
  EXPECT_TRUE(logger.HasText("", "already started or calibrating"));
  EXPECT_TRUE(sensor->IsRanging());
}

TEST_F(ToFSensorTest, FailedSetupStepGivesTheDeviceUp) {
  struct Case {
    const char* name;
    unsigned long request;
    // Five of the settings share kIoctlParameter, so the request number alone cannot choose one.
    // For "distance" the count is 2: preset and timing go through and the third parameter request
    // fails.
    int passes;  // requests of that number let through first
    const char* line;
  };
  const Case cases[] = {
      {"stop", kIoctlStop, 0, "[E] ioctl error stopping ranging: 5\n"},
      {"calibration", kIoctlCalibrationData, 0, "[E] ioctl error getting calibration: 5\n"},
      {"preset", kIoctlParameter, 0, "[E] ioctl error setting preset_mode: 5\n"},
      {"grid", kIoctlRoi, 0, "[E] ioctl error setting up preset grid: 5\n"},
      {"timing", kIoctlParameter, 1, "[E] ioctl error setting timing budged: 5\n"},
      {"distance", kIoctlParameter, 2, "[E] ioctl error setting distance mode: 5\n"},
      {"output", kIoctlParameter, 3, "[E] ioctl error setting output mode: 5\n"},
      {"offset", kIoctlParameter, 4, "[E] ioctl error setting offset correction mode: 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger.Clear();
    // An error of 0 makes the fake let that request succeed, which uses up one place in its list
    // of outcomes.
    for (int i = 0; i < c.passes; ++i) driver.FailNext(c.request, 0);
    // EIO is 5, the number at the end of each expected line.
    driver.FailNext(c.request, EIO);
    EXPECT_EQ(Configure(), Result::SetupFailed);
    EXPECT_TRUE(logger.HasText("", c.line));
    EXPECT_TRUE(logger.HasText("", "FAILED TO OPEN TOF R"));
    EXPECT_FALSE(driver.open);
    EXPECT_EQ(GetSensorDescriptor(), -1);
    // The next set-up opens the device anew.
    EXPECT_EQ(Configure(), Result::Success);
    EXPECT_TRUE(driver.open);
  }
}

TEST_F(ToFSensorTest, MissingDeviceFailsOpenAndStart) {
  driver.present = false;
  EXPECT_EQ(Configure(), Result::OpenFailed);
  EXPECT_TRUE(logger.HasText("", "FAILED TO OPEN RIGHT"));
  // With no device open there is no sweep in progress, so the command reports without any zones
  // being fed.
  EXPECT_EQ(Start(), Result::StartRangingFailed);
  EXPECT_FALSE(sensor->IsRanging());
}

TEST_F(ToFSensorTest, GetDataTellsOfEachSweepOnce) {
  // Starts as true so that the false checked below must have been written by GetData.
  bool isNew = true;
  RangeDataRaw data = sensor->GetData(isNew);
  EXPECT_FALSE(isNew);
  for (const RoiData& entry : data.data) {
    EXPECT_TRUE(entry.readings.empty());
    EXPECT_EQ(entry.numObjects, 0);
  }

  ASSERT_EQ(Configure(), Result::Success);
  ASSERT_EQ(Start(), Result::Success);
  // The nearer target has status 4, which is not valid, so it is kept as a reading while the
  // nearest range comes from the 500 mm target.
  driver.QueueZone(ZoneRecord(0, {{300, 4}, {500, 0}}));
  for (uint8_t zone = 1; zone < 16; ++zone) driver.QueueZone(ZoneRecord(zone, {}));
  data = WaitForNewSweep();
  // Zone 0 lands in entry 31 because ReadData turns the grid by half a turn: 3 * 8 + 4 + 3.
  EXPECT_EQ(data.data[31].readings.size(), 2u);
  EXPECT_EQ(data.data[31].nearestRange_mm, 500.0f);
  sensor->GetData(isNew);
  EXPECT_FALSE(isNew);

  FinishSweep();
  data = WaitForNewSweep();
  EXPECT_EQ(data.data[31].nearestRange_mm, 300.0f);
}

TEST_F(ToFSensorTest, LoadCalibrationStopsRangingFirst) {
  // The two files get different fill bytes, so a mix-up between them would show. Both have the
  // full record size, since a shorter file is not loaded.
  const std::vector<uint8_t> calibration(sizeof(VL53L1_CalibrationData_t), 0x21);
  const std::vector<uint8_t> zone(sizeof(_stmvl531_zone_calibration_data_t), 0x43);
  ASSERT_TRUE(Util::FileUtils::WriteFile(root.Path("/factory/tof_right.bin"), calibration));
  ASSERT_TRUE(Util::FileUtils::WriteFile(root.Path("/factory/tofZone_right.bin"), zone));
  ASSERT_EQ(Configure(), Result::Success);
  ASSERT_EQ(Start(), Result::Success);

  std::future<Result> load = Queued([this](const Callback& done) { sensor->LoadCalibration(done); });
  FinishSweep();
  EXPECT_EQ(Wait(std::move(load)), Result::Success);
  EXPECT_FALSE(sensor->IsRanging());
  EXPECT_FALSE(driver.ranging);
  EXPECT_EQ(std::vector<uint8_t>(driver.calibration.data.bytes, driver.calibration.data.bytes + 372), calibration);
  // The first four bytes of what the driver received precede the calibration data and are skipped.
  EXPECT_EQ(std::vector<uint8_t>(driver.zoneCalibration.begin() + 4, driver.zoneCalibration.end()), zone);
}

TEST_F(ToFSensorTest, CalibrationsUseTheLatestParameters) {
  root.Path("/factory/tof_right.bin");
  ASSERT_EQ(Configure(), Result::Success);
  ASSERT_EQ(Start(), Result::Success);

  // Both are queued while a sweep is in progress.
  std::future<Result> first =
      Queued([this](const Callback& done) { sensor->PerformCalibration(600, 5.0f, done); });
  // The state is set when the command is queued: the worker is still held in its sweep and has not
  // begun to calibrate.
  EXPECT_TRUE(sensor->IsCalibrating());
  std::future<Result> second =
      Queued([this](const Callback& done) { sensor->PerformCalibration(700, 17.5f, done); });
  // One sweep is enough for both commands, since the first calibration stops ranging.
  FinishSweep();
  EXPECT_EQ(Wait(std::move(first)), Result::Success);
  EXPECT_EQ(Wait(std::move(second)), Result::Success);
  EXPECT_FALSE(sensor->IsCalibrating());
  EXPECT_FALSE(sensor->IsRanging());

  std::vector<uint32_t> offsetDistances, offsetReflectances;
  for (const CalibrationRequest& step : driver.calibrationSteps) {
    // Only the offset request, kind 3, carries distance and reflectance.
    if (step.kind != 3) continue;
    offsetDistances.push_back(step.param2);
    offsetReflectances.push_back(step.param3);
  }
  // Parameters are taken when a calibration runs, not when it is queued, so the first one uses 700
  // as well and not its own 600.
  EXPECT_EQ(offsetDistances, (std::vector<uint32_t>{700, 700}));
  // 17.5 * 18 = 315; the first command's own 5.0 would have given 90.
  EXPECT_EQ(offsetReflectances, (std::vector<uint32_t>{315, 315}));
}

TEST_F(ToFSensorTest, ManagerMadeAgainStillServesCommands) {
  ASSERT_EQ(Configure(), Result::Success);
  ToFSensor::removeInstance();
  // The worker has ended: ranging stopped and the device closed.
  EXPECT_FALSE(driver.open);
  EXPECT_EQ(driver.requests.back(), kIoctlStop);
  EXPECT_EQ(GetSensorDescriptor(), -1);

  // Stored in the fixture's member so that Configure and Start use the new manager.
  sensor = ToFSensor::getInstance();
  EXPECT_EQ(Configure(), Result::Success);
  EXPECT_EQ(Start(), Result::Success);
  EXPECT_TRUE(sensor->IsRanging());
}

TEST_F(ToFSensorTest, LogPathTooLongForTheFileNamesIsRefused) {
  sensor->SetLogPath("/logs/");
  EXPECT_EQ(GetLogPath(), "/logs/");
  // This folder has 152 characters; with the 18 bytes of the longest file name it needs 170, more
  // than the 128 allowed.
  sensor->SetLogPath("/" + std::string(150, 'a') + "/");
  EXPECT_EQ(GetLogPath(), "/logs/");
  // The path is held outside the fixture, so it is put back for the tests that follow.
  sensor->SetLogPath("/");
}

TEST(ToFSensorStatics, RoiStatusAndConsoleVariable) {
  for (const uint8_t status : {1, 2, 255}) EXPECT_TRUE(ToFSensor::IsValidRoiStatus(status)) << int(status);
  EXPECT_FALSE(ToFSensor::IsValidRoiStatus(0));

  Util::IConsoleVariable* variable = Util::ConsoleSystem::Instance().FindVariable("kStartToF");
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->GetCategory(), "ToF");
  EXPECT_EQ(variable->ToString(), "0");
  EXPECT_TRUE(variable->IsToggleable());
  EXPECT_EQ(variable->GetMaxAsInt64(), 1);
}

}  // namespace
}  // namespace Moxet
}  // namespace Drel
