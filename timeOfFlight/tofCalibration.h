// Calibration of the ranging sensor against a target at a known distance and
// reflectance: the driver measures the reference SPADs, the crosstalk and the
// per-zone offsets; each stage's result is read back, logged, saved to the
// calibration files and written into the driver again. Loading puts the
// saved factory calibration back into the driver.
//
// The files of one calibration wait under temporary names and replace the
// old ones only when every stage has succeeded, so a failed calibration
// leaves the saved calibration as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "timeOfFlight/tofDriverRecords.h"

namespace Drel {
namespace Moxet {

// A file's name (folder, "tof_" or "tofZone_", side, suffix, ".bin") must fit
// in this many bytes with its terminating zero.
constexpr size_t kCalibrationFileNameSize = 128;
// True when every file the calibration writes fits under that folder.
bool CalibrationFolderFits(const std::string& folder);

// On the sensor's descriptor: 0 (Success) or 8 (CalibrationFailed); ends the
// manager's calibrating state.
int run_calibration(uint32_t distance_mm, float reflectance);
// The whole sequence; negative on failure.
int perform_calibration(int fd, uint32_t distance_mm, float reflectance);

int run_refspad_calibration(int fd);
int run_xtalk_calibration(int fd);
int run_offset_calibration(int fd, uint32_t distance_mm, float reflectance);

// The driver's calibration steps, one request each.
int perform_refspad_calibration(int fd);
int perform_xtalk_calibration(int fd);
int perform_offset_calibration(int fd, uint32_t distance_mm, float reflectance);

// One file in folder: 1 when written, 0 on a short write, -1 when it cannot
// be created (or its name does not fit).
int save_calibration_to_disk(VL53L1_CalibrationData_t& data, int fd, const std::string& suffix,
                             const std::string& folder);
// The copy in the log folder (its outcome ignored), then the factory copy,
// whose result is given.
int save_calibration_to_disk(VL53L1_CalibrationData_t& data, int fd, const std::string& suffix);
int save_zone_calibration_to_disk(_stmvl531_zone_calibration_data_t& data, int fd, const std::string& suffix,
                                  const std::string& folder);
int save_zone_calibration_to_disk(_stmvl531_zone_calibration_data_t& data, int fd, const std::string& suffix);

// 1 when the file held a whole record (now in data), 0 when it is shorter
// (data untouched), -1 when it cannot be opened.
int load_calibration_from_disk(VL53L1_CalibrationData_t& data, const std::string& path);
int load_zone_calibration_from_disk(_stmvl531_zone_calibration_data_t& data, const std::string& path);
// The same readers over an open stream; the disk forms use them.
int ReadCalibrationRecord(FILE* file, VL53L1_CalibrationData_t& data);
int ReadZoneCalibrationRecord(FILE* file, _stmvl531_zone_calibration_data_t& data);

// Both factory files into the driver; a missing or short file is logged and
// skipped.
void load_calibration();

void print_refspad_calibration(const VL53L1_CalibrationData_t& data);
void print_offset_calibration(const VL53L1_CalibrationData_t& data);
void print_xtalk_calibration(const VL53L1_CalibrationData_t& data);
// Clears the crosstalk words (bytes 16 to 23) and histogram (64 to 307).
void zero_xtalk_calibration(VL53L1_CalibrationData_t& data);

}  // namespace Moxet
}  // namespace Drel
