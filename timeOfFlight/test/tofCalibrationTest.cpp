/*
 * Runs the calibration code against the fake driver and a scoped system root, then compares the
 * bytes left in the driver and on disk with fixed patterns. The fixture opens sensor 1, registers
 * its descriptor and hooks Measure into the driver, so each calibration step stamps its own byte
 * values into the record that the next read returns. A wrong order of steps, a lost write-back or
 * a mixed-up file therefore shows as a wrong byte. Failures are queued by request number before
 * the call under test. The later tests cover saving, loading, the text dumps and the kept fuzz
 * inputs.
 */
#include "timeOfFlight/tofCalibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "fakeToFDriver.h"
#include "timeOfFlight/fuzz/calibrationFileFuzzInput.h"
#include "timeOfFlight/tofDevice.h"

namespace Drel {
namespace Moxet {
namespace {

using Testing::FakeToFDriver;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRecordSize = sizeof(VL53L1_CalibrationData_t);
constexpr size_t kZoneRecordSize = sizeof(_stmvl531_zone_calibration_data_t);

// Both ranges exclude their upper end and do not overlap. Bytes 24 and 25, for example, lie in
// neither, so they keep the 0xAB of the first step.
bool InCrosstalk(size_t i) { return (i >= 16 && i < 24) || (i >= 64 && i < 308); }
bool InOffset(size_t i) { return i >= 26 && i < 60; }

// The driver's measurements: the reference SPAD step fills the record with
// 0xAB, the crosstalk step marks its part 0x22, the offset step marks the
// offsets 0x33 and the zone record 0x44.
void Measure(FakeToFDriver& driver, const CalibrationRequest& step) {
  // This points into the driver's own record, so a mark made here is what the next calibration
  // read returns.
  uint8_t* bytes = driver.calibration.data.bytes;
  for (size_t i = 0; i < kRecordSize; ++i) {
    // Step 0 overwrites the whole record. The other two touch only their own ranges, so their
    // marks survive only if they run after it.
    if (step.kind == 0) bytes[i] = 0xAB;
    if (step.kind == 1 && InCrosstalk(i)) bytes[i] = 0x22;
    if (step.kind == 3 && InOffset(i)) bytes[i] = 0x33;
  }
  // The first four bytes stay as they are. They precede the zone data proper, and DriverZoneRecord
  // skips them too.
  if (step.kind == 3) std::fill(driver.zoneCalibration.begin() + 4, driver.zoneCalibration.end(), 0x44);
}

// What the full calibration leaves, with or without the crosstalk part measured.
Bytes CalibratedRecord(uint8_t crosstalk) {
  // Builds the result of all three steps in their order. The caller passes 0x22 for measured
  // crosstalk, 0x00 for a cleared part, or 0xAB where the step failed and the part was left alone.
  Bytes record(kRecordSize, 0xAB);
  for (size_t i = 0; i < kRecordSize; ++i) {
    if (InCrosstalk(i)) record[i] = crosstalk;
    if (InOffset(i)) record[i] = 0x33;
  }
  return record;
}

// Counts entries whose whole text equals the given one, so a longer message that merely contains
// it adds nothing.
size_t CountText(const Drel::Testing::CaptureLogger& logger, const std::string& text) {
  size_t n = 0;
  for (const auto& log : logger.Logs()) n += log.text == text;
  return n;
}

// Fixture for sensor 1, whose files carry "right" in their names. A test must leave the driver
// without refused requests, which TearDown checks.
class ToFCalibrationTest : public ::testing::Test {
 protected:
  ToFCalibrationTest() : driver(ToFDevicePath(1)) {}
  void SetUp() override {
    fd = open_dev(1);
    ASSERT_EQ(fd, FakeToFDriver::kFd);
    // run_calibration and load_calibration take no descriptor, so one has to be registered first.
    // Saving also compares against it to choose between the right and left file names.
    SetSensorDescriptor(fd);
    ASSERT_TRUE(Util::FileUtils::CreateDirectory(root.Path("/factory/")));
    driver.onCalibrationStep = [this](const CalibrationRequest& step) { Measure(driver, step); };
  }
  void TearDown() override {
    // The registered descriptor lives outside the fixture, so it is reset to keep the next test
    // from inheriting this one.
    SetSensorDescriptor(-1);
    EXPECT_TRUE(driver.badRequests.empty()) << "a request the driver would refuse";
  }

  Bytes File(const std::string& path) const { return Util::FileUtils::ReadFileAsBinary(root.Path(path, false)); }
  void Write(const std::string& path, const Bytes& bytes) const {
    ASSERT_TRUE(Util::FileUtils::WriteFile(root.Path(path), bytes));
  }
  Bytes DriverRecord() const { return Bytes(driver.calibration.data.bytes, driver.calibration.data.bytes + kRecordSize); }
  Bytes DriverZoneRecord() const { return Bytes(driver.zoneCalibration.begin() + 4, driver.zoneCalibration.end()); }

  // The root must be declared before the driver: members are built in this order, and the driver's
  // device path is formed under the root.
  Drel::Testing::ScopedSysRoot root;
  FakeToFDriver driver;
  Drel::Testing::CaptureLogger logger;
  int fd = -1;
};

TEST_F(ToFCalibrationTest, FullCalibrationSavesEachFileInBothFolders) {
  struct Case {
    float reflectance;
    uint32_t reflectanceWord;
  };
  // The driver gets the reflectance times 18: 5 * 18 = 90 and 17.5 * 18 = 315. The second case has
  // a fraction, so cutting it off before the multiplication would give 306.
  for (const Case& c : {Case{5.0f, 90}, Case{17.5f, 315}}) {
    SCOPED_TRACE(c.reflectance);
    // The driver collects over both passes. Without clearing, the second would see six steps, and
    // parameters left from the first could hide ones not sent again.
    driver.calibrationSteps.clear();
    driver.parameters.clear();
    EXPECT_GE(perform_calibration(fd, 600, c.reflectance), 0);

    ASSERT_EQ(driver.calibrationSteps.size(), 3u);
    // One row per step, in the order they must be sent: kind, then three parameters. Only the last
    // step carries the distance, 600, and the reflectance word.
    const uint32_t expected[3][4] = {{0, 0, 0, 0}, {1, 0, 2, 0}, {3, 3, 600, c.reflectanceWord}};
    for (size_t k = 0; k < 3; ++k) {
      const CalibrationRequest& step = driver.calibrationSteps[k];
      EXPECT_EQ((std::vector<uint32_t>{step.kind, step.param1, step.param2, step.param3}),
                (std::vector<uint32_t>(expected[k], expected[k] + 4)));
    }
    // Comparing the whole map also proves that no other parameter number was set.
    const std::map<int32_t, int32_t> parameters = {{6, 2}, {11, 16000}, {12, 1}, {13, 2}};
    EXPECT_EQ(driver.parameters, parameters);
    EXPECT_FALSE(driver.ranging);

    for (const std::string folder : {"/factory/", "/"}) {
      SCOPED_TRACE(folder);
      EXPECT_EQ(File(folder + "tof_right.bin"), CalibratedRecord(0x22));
      EXPECT_EQ(File(folder + "tofZone_right.bin"), Bytes(kZoneRecordSize, 0x44));
      // The snapshot is the driver's record just after it was cleared.
      EXPECT_EQ(File(folder + "tof_rightOrig.bin"), Bytes(kRecordSize, 0));
    }
    EXPECT_EQ(DriverRecord(), CalibratedRecord(0x22));
    // The exact list shows that no extra file stays in the folder. 'Z' sorts before '_' in ASCII,
    // hence the zone file first.
    EXPECT_EQ(Util::FileUtils::FilesInDirectory(root.Path("/factory", false)),
              (std::vector<std::string>{"tofZone_right.bin", "tof_right.bin", "tof_rightOrig.bin"}));
  }
}

TEST_F(ToFCalibrationTest, FailedCrosstalkMeasurementNeverFailsTheStage) {
  struct Case {
    const char* name;
    int error;
    uint8_t savedCrosstalk;  // 0 when cleared for want of crosstalk
    size_t crosstalkDumps;
  };
  // The crosstalk step fails without measuring, so the part keeps the 0xAB of
  // the step before unless it is cleared.
  const Case cases[] = {
      {"no crosstalk (EIO, -22)", EIO, 0x00, 1},
      {"other errno", EINVAL, 0xAB, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger.Clear();
    driver.SetLastDeviceError(-22);
    // The 0 lets the first calibration step through, so the error meets the second one, the
    // crosstalk step. The offset step after it runs normally.
    driver.FailNext(kIoctlPerformCalibration, 0);
    driver.FailNext(kIoctlPerformCalibration, c.error);
    EXPECT_GE(perform_calibration(fd, 600, 5.0f), 0);
    // The offsets must still read 0x33, which shows the calibration went on after the failure.
    // Step 0 refills the record with 0xAB in each run, so zeros from the first case cannot reach
    // the second.
    EXPECT_EQ(File("/factory/tof_right.bin"), CalibratedRecord(c.savedCrosstalk));
    EXPECT_EQ(CountText(logger, "NO CROSSTALK FOUND"), c.savedCrosstalk == 0 ? 1u : 0u);
    EXPECT_EQ(logger.Count("XTALK CALIBRATION DATA"), c.crosstalkDumps);
  }
}

TEST_F(ToFCalibrationTest, FailedCalibrationLeavesTheSavedFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(FakeToFDriver&)> fail;
    const char* line;
  };
  // Builds a function that lets the first `passes` requests with this number through and fails the
  // next with EIO. With passes = 2 the third one fails.
  auto failNth = [](unsigned long request, int passes) {
    return [request, passes](FakeToFDriver& driver) {
      for (int i = 0; i < passes; ++i) driver.FailNext(request, 0);
      driver.FailNext(request, EIO);
    };
  };
  // Calibration data requests: clear, read, then the first stage's read,
  // read and write back, then the second stage's first read.
  const Case cases[] = {
      {"stop", failNth(kIoctlStop, 0), "[E] ioctl error stopping ranging: 5\n"},
      {"output mode", failNth(kIoctlParameter, 3), "[E] ioctl error setting output mode: 5\n"},
      {"second stage", failNth(kIoctlCalibrationData, 5), "[E] perform_calibration: run_xtalk_calibration -1\n"},
      {"offset step", failNth(kIoctlPerformCalibration, 2), "[E] offset calibration failed: -1 5\n"},
      {"zone record", failNth(kIoctlZoneCalibrationData, 0), "[E] Get zone calib failed: -1 5\n"},
  };
  // Each old file has its own fill byte, so one file written over another would show as well as
  // new data would.
  const Bytes oldRecord(kRecordSize, 0x01), oldZone(kZoneRecordSize, 0x02), oldSnapshot(kRecordSize, 0x03);
  Write("/factory/tof_right.bin", oldRecord);
  Write("/factory/tofZone_right.bin", oldZone);
  Write("/factory/tof_rightOrig.bin", oldSnapshot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger.Clear();
    // The run uses up what is queued here: passing requests take the zeros and the failing one
    // takes EIO. Nothing is left over for the next case.
    c.fail(driver);
    EXPECT_EQ(run_calibration(600, 5.0f), static_cast<int>(8));
    EXPECT_TRUE(logger.HasText("", c.line));
    EXPECT_EQ(logger.Count("ToFSensor.PerformCalibration.RightFailed"), 1u);
    EXPECT_EQ(File("/factory/tof_right.bin"), oldRecord);
    EXPECT_EQ(File("/factory/tofZone_right.bin"), oldZone);
    EXPECT_EQ(File("/factory/tof_rightOrig.bin"), oldSnapshot);
    EXPECT_EQ(Util::FileUtils::FilesInDirectory(root.Path("/factory", false)).size(), 3u) << "a file left behind";
  }
}

TEST_F(ToFCalibrationTest, MissingFactoryFolderFailsTheCalibration) {
  // rmdir removes only an empty folder, which this is because nothing has been saved yet.
  ASSERT_EQ(rmdir(root.Path("/factory", false).c_str()), 0);
  EXPECT_LT(perform_calibration(fd, 600, 5.0f), 0);
  EXPECT_TRUE(logger.HasText("", "FAILED TO OPEN FILE 2"));
  // The logged 2 is ENOENT, from opening a file in the folder that is gone.
  EXPECT_TRUE(logger.HasText("", "[E] Save calibration to disk failed: -1 2\n"));
}

TEST_F(ToFCalibrationTest, FileNameTooLongForItsBufferIsRefused) {
  VL53L1_CalibrationData_t record{};
  // "tof_right.bin" and its zero leave 114 bytes of the 128 for the folder.
  const std::string fits = "/" + std::string(112, 'f') + "/";
  // One letter more makes the folder 115 characters, and with the 14 for name and zero that is
  // 129, one past the buffer. The system root's own path does not count towards the 128.
  const std::string tooLong = "/" + std::string(113, 'l') + "/";
  ASSERT_TRUE(Util::FileUtils::CreateDirectory(root.Path(fits)));
  ASSERT_TRUE(Util::FileUtils::CreateDirectory(root.Path(tooLong)));
  EXPECT_EQ(save_calibration_to_disk(record, fd, "", fits), 1);
  EXPECT_EQ(File(fits + "tof_right.bin"), Bytes(kRecordSize, 0));
  EXPECT_EQ(save_calibration_to_disk(record, fd, "", tooLong), -1);
  // The length is checked before anything is created, so not even a cut-off name appears in the
  // folder.
  EXPECT_TRUE(Util::FileUtils::FilesInDirectory(root.Path(tooLong, false)).empty());
  // Saved on another descriptor the file is the left sensor's.
  EXPECT_EQ(save_calibration_to_disk(record, fd + 1, "Orig", "/"), 1);
  EXPECT_TRUE(Util::FileUtils::FileExists(root.Path("/tof_leftOrig.bin", false)));
}

TEST_F(ToFCalibrationTest, LoadTakesOnlyWholeFiles) {
  struct Case {
    const char* name;
    size_t recordFileSize;  // SIZE_MAX: no file
    bool setFails;
    bool recordLoaded;
    const char* line;
  };
  const Case cases[] = {
      {"whole", kRecordSize, false, true, nullptr},
      {"missing", SIZE_MAX, false, false, "Failed to load tof calibration"},
      {"one byte short", kRecordSize - 1, false, false, "Failed to load tof calibration"},
      {"empty", 0, false, false, "Failed to load tof calibration"},
      {"driver refuses", kRecordSize, true, false, "Failed to set tof calibration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger.Clear();
    // Removes the file of the case before, or "missing" would find a whole one.
    Util::FileUtils::DeleteFile(root.Path("/factory/tof_right.bin"));
    if (c.recordFileSize != SIZE_MAX) Write("/factory/tof_right.bin", Bytes(c.recordFileSize, 0x5C));
    Write("/factory/tofZone_right.bin", Bytes(kZoneRecordSize, 0x6D));
    // The driver starts at 0x77, the record file holds 0x5C and the zone file 0x6D, so each byte
    // tells where it came from. A short file must leave all of 0x77, not a partly loaded record.
    memset(driver.calibration.data.bytes, 0x77, kRecordSize);
    std::fill(driver.zoneCalibration.begin(), driver.zoneCalibration.end(), 0x77);
    if (c.setFails) driver.FailNext(kIoctlCalibrationData, EIO);

    load_calibration();
    EXPECT_EQ(DriverRecord(), Bytes(kRecordSize, c.recordLoaded ? 0x5C : 0x77));
    EXPECT_EQ(DriverZoneRecord(), Bytes(kZoneRecordSize, 0x6D)) << "the zone file loads regardless";
    if (c.line != nullptr) {
      EXPECT_EQ(CountText(logger, c.line), 1u);
    }
  }
}

TEST_F(ToFCalibrationTest, DumpsReadTheirFields) {
  VL53L1_CalibrationData_t record{};
  uint8_t* b = record.bytes;
  // Bytes 4 to 9 get 1 to 6, a different value for each field, so two swapped fields would show in
  // the dump.
  for (int i = 0; i < 6; ++i) b[4 + i] = static_cast<uint8_t>(i + 1);
  b[11] = 7;
  b[12] = 8;
  // Negative values show that these two fields are read as signed 16-bit numbers; read as
  // unsigned, -5 would print as 65531.
  const int16_t rangeOffset = -5, xPlane = -2;
  memcpy(b + 26, &rangeOffset, 2);
  memcpy(b + 20, &xPlane, 2);
  // 0x01020304 prints as 16909060 only if its four bytes are read in the right order. 70000 does
  // not fit in 16 bits, so a narrower read would print 4464.
  const uint32_t planeOffset = 0x01020304, lastBin = 70000;
  memcpy(b + 16, &planeOffset, 4);
  // The bins start at byte 76 and take four bytes each, so bin 11 sits at 76 + 11 * 4 = 120.
  memcpy(b + 76 + 44, &lastBin, 4);
  // The low byte comes first: 0x34 then 0x12 is 0x1234, printed as 4660.
  b[42] = 0x34;
  b[43] = 0x12;  // act_eff_spads 0x1234
  b[132] = 9;    // dist_phase

  print_refspad_calibration(record);
  print_offset_calibration(record);
  print_xtalk_calibration(record);
  // The texts are compared whole, spaces and line breaks included. Fields left at zero must print
  // 0, which also catches a read that strays into a neighbour.
  EXPECT_EQ(logger.TextOf("REFSPAD CALIBRATION DATA"),
            "ref_0: 1\n ref_1:2\n ref_2:3\n ref_3:4\n ref_4:5\n ref_5:6\n requested:7\n ref_loc:8\n");
  EXPECT_EQ(logger.TextOf("OFFSET CALIBRATION DATA"),
            "range_offset_mm:-5\ninner_offset:0\nouter_offset:0\ninner_act_eff_spads:0\nouter_act_eff_spads:0\n"
            "innter_peak_count:0\nouter_peak_count:0\nact_eff_spads:4660\npeak_signal_count:0\ndistance:0\n"
            "reflet:0\nglass_trans:0\n");
  EXPECT_EQ(logger.TextOf("XTALK CALIBRATION DATA"),
            "plane_offset: 16909060\nx_plane_offset:-2\ny_plane_offset:0\nzone_id:0\ntime_stamp:0\nfirst_bin:0\n"
            "buffer_size:0\nnum_bins:0\nbin0:0\nbin1:0\nbin2:0\nbin3:0\nbin4:0\nbin5:0\nbin6:0\nbin7:0\nbin8:0\n"
            "bin9:0\nbin10:0\nbin11:70000\nref_phase:0\nphase_vcsel_start:0\ncal_vcsel_start:0\nvcsel_width:0\n"
            "osc:0\ndist_phase:9\n");
}

TEST(ToFCalibrationFuzzRegressions, KeptInputsReplay) {
  const std::vector<std::string> inputs = Util::FileUtils::FilesInDirectory(DREL_TOF_CALIBRATION_FUZZ_REGRESSIONS, true);
  // With an empty folder the loop below would pass without replaying anything.
  ASSERT_FALSE(inputs.empty());
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const Bytes bytes = Util::FileUtils::ReadFileAsBinary(input);
    // No result is checked: an input passes if the call returns without a crash or a sanitizer
    // report.
    FuzzCalibrationFile(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace Moxet
}  // namespace Drel
