// Device access of the time-of-flight library: the driver requests as
// functions, the 4 by 4 zone grid and the reading of one sweep of zones.
// Functions that issue a request take the descriptor first and give the
// request's result; a negative result means it failed and errno says why.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "timeOfFlight/tofDriverRecords.h"

namespace Drel {
namespace Moxet {

struct RangeReading {
  float signalRate_mcps = 0.0f;
  float ambientRate_mcps = 0.0f;
  float sigma_mm = 0.0f;
  int16_t range_mm = 0;
  uint8_t status = 0;
};

struct RoiData {
  std::vector<RangeReading> readings;
  float spadCount = 0.0f;
  // The nearest valid target; 1000 when targets were found but none was
  // valid, 0 when none was found.
  float nearestRange_mm = 0.0f;
  uint8_t roi = 0;
  uint8_t numObjects = 0;
  uint8_t roiStatus = 0;
};

// 4 rows of 8 columns, row-major. The sensor's grid, turned half a turn,
// fills columns 4 to 7; columns 0 to 3 stay empty.
struct RangeDataRaw {
  static constexpr int kRows = 4;
  static constexpr int kColumns = 8;
  std::array<RoiData, kRows * kColumns> data;
};

// Opens the device node of that index read-write: the descriptor, or -1.
int open_dev(int index);

int last_error_get(int fd);
// A busy device counts as started (or stopped), with a warning.
int start_ranging(int fd);
int stop_ranging(int fd);

int preset_mode_set(int fd, int value);
int timing_budget_set(int fd, int value);
int distance_mode_set(int fd, int value);
int output_mode_set(int fd, int value);
int offset_correction_mode_set(int fd, int value);
int set_live_crosstalk(int fd, bool on);
// The driver has no such setting; kept for callers.
int reset_on_stop_set(int fd, int value);

// A rows by cols grid of zones (1 to 4 each); -1 after a printed error.
int setup_roi_grid(int fd, int rows, int cols);
int get_mz_data(int fd, int blocking, VL53L1_MultiRangingData_t* out);

int get_calibration_data(int fd, VL53L1_CalibrationData_t& data);
int set_calibration_data(int fd, VL53L1_CalibrationData_t& data);
int get_zone_calibration_data(int fd, _stmvl531_zone_calibration_data_t& data);
int set_zone_calibration_data(int fd, _stmvl531_zone_calibration_data_t& data);

// The descriptor of the open sensor that ReadData reads; the sensor manager
// keeps it, -1 while the device is closed.
int GetSensorDescriptor();
void SetSensorDescriptor(int fd);

// Sixteen waiting zone reads from the sensor's descriptor, one sweep of the
// grid, into a table kept for the life of the process (zones that fail keep
// their last values); gives a copy of the table.
RangeDataRaw ReadData();

}  // namespace Moxet
}  // namespace Drel
