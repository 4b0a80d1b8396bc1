/*
 * Turns calls on a sensor descriptor into driver requests and a sweep of driver records into the
 * table the rest of the program reads. Requests go through DeviceIO, and their result is handed
 * back with errno as the driver set it, except that a busy answer to start or stop counts as done.
 * The calibration calls wrap the caller's data in a record that also carries the direction.
 * ReadData uses the descriptor stored by SetSensorDescriptor, so that must be set before a sweep
 * is read.
 */
#include "timeOfFlight/tofDevice.h"

#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <memory>

#include "drel/util/logging/logging.h"
#include "timeOfFlight/tofDeviceIO.h"

namespace Drel {
namespace Moxet {

namespace {

constexpr int kZonesPerSweep = 16;
constexpr int kGridSide = 4;
// Upper limit of the nearest range as well as its value without a valid target: a single valid
// target at 1200 mm also gives 1000.
constexpr float kNoValidTarget_mm = 1000.0f;

// Atomic because it is read from other threads than the one that opens and closes the device; -1
// until a descriptor is stored.
std::atomic<int> sSensorDescriptor{-1};

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Util::sErrorV("", {}, format, args);
  va_end(args);
  Util::sSetErrG();
  if (Util::_errBreakOnError) {
    Util::sDebugBreakOnError();
  }
}

int Request(int fd, unsigned long request, void* argument) { return DeviceIO().Ioctl(fd, request, argument); }

int SetParameter(int fd, int32_t number, int32_t value) {
  ParameterRecord record{kDirectionSet, number, value, 0, 0};
  return Request(fd, kIoctlParameter, &record);
}

// A busy device is already where the caller wants it.
int BusyIsDone(int fd, unsigned long request, const char* warning) {
  const int result = Request(fd, request, nullptr);
  // errno means something only after a failed request, so the result is tested first. Other errors
  // go back to the caller unchanged.
  if (result < 0 && errno == EBUSY) {
    Util::sWarningF("", {}, "%s", warning);
    return 0;
  }
  return result;
}

// The upper 16 bits are the whole part and the lower 16 the fraction: 98304 gives 1.5.
float FromFixed16(uint32_t value) { return static_cast<float>(value) / 65536.0f; }

}  // namespace

int open_dev(int index) { return DeviceIO().Open(ToFDevicePath(index).c_str(), O_RDWR); }

int last_error_get(int fd) {
  ParameterRecord record{kDirectionGet, kParamLastError, 0, 0, 0};
  const int result = Request(fd, kIoctlParameter, &record);
  // Logged on each call, also when the request worked. The value starts at 0, so that is what a
  // failed request shows.
  LogError("ERROR %u %d", static_cast<unsigned>(result), record.value);
  return result < 0 ? result : record.value;
}

int start_ranging(int fd) { return BusyIsDone(fd, kIoctlStart, "already started or calibrating"); }

int stop_ranging(int fd) { return BusyIsDone(fd, kIoctlStop, "already stopped"); }

int preset_mode_set(int fd, int value) { return SetParameter(fd, kParamPresetMode, value); }
int timing_budget_set(int fd, int value) { return SetParameter(fd, kParamTimingBudget, value); }
int distance_mode_set(int fd, int value) { return SetParameter(fd, kParamDistanceMode, value); }
int output_mode_set(int fd, int value) { return SetParameter(fd, kParamOutputMode, value); }
int offset_correction_mode_set(int fd, int value) { return SetParameter(fd, kParamOffsetCorrectionMode, value); }
int set_live_crosstalk(int fd, bool on) { return SetParameter(fd, kParamLiveCrosstalk, on ? 1 : 0); }
int reset_on_stop_set(int /*fd*/, int /*value*/) { return 0; }

int setup_roi_grid(int fd, int rows, int cols) {
  RoiRecord record;
  // A grid that cannot be built is refused here, without a request to the driver.
  if (!BuildRoiGrid(rows, cols, &record)) {
    return -1;
  }
  return Request(fd, kIoctlRoi, &record);
}

int get_mz_data(int fd, int blocking, VL53L1_MultiRangingData_t* out) {
  return Request(fd, blocking != 0 ? kIoctlMzDataWait : kIoctlMzDataNoWait, out);
}

int get_calibration_data(int fd, VL53L1_CalibrationData_t& data) {
  CalibrationDataRecord record{};
  record.direction = kDirectionGet;
  const int result = Request(fd, kIoctlCalibrationData, &record);
  // The caller's data is written only on success, so after a failure it still holds what it held
  // before.
  if (result >= 0) {
    memcpy(&data, &record.data, sizeof(data));
  }
  return result;
}

int set_calibration_data(int fd, VL53L1_CalibrationData_t& data) {
  CalibrationDataRecord record{};
  record.direction = kDirectionSet;
  memcpy(&record.data, &data, sizeof(data));
  return Request(fd, kIoctlCalibrationData, &record);
}

int get_zone_calibration_data(int fd, _stmvl531_zone_calibration_data_t& data) {
  // make_unique clears the whole record, as the braces do for the smaller one above.
  auto record = std::make_unique<ZoneCalibrationDataRecord>();
  record->direction = kDirectionGet;
  const int result = Request(fd, kIoctlZoneCalibrationData, record.get());
  if (result >= 0) {
    memcpy(&data, &record->data, sizeof(data));
  }
  return result;
}

int set_zone_calibration_data(int fd, _stmvl531_zone_calibration_data_t& data) {
  auto record = std::make_unique<ZoneCalibrationDataRecord>();
  record->direction = kDirectionSet;
  memcpy(&record->data, &data, sizeof(data));
  return Request(fd, kIoctlZoneCalibrationData, record.get());
}

int GetSensorDescriptor() { return sSensorDescriptor.load(); }

void SetSensorDescriptor(int fd) { sSensorDescriptor.store(fd); }

RangeDataRaw ReadData() {
  // Kept between calls: a zone whose read fails keeps its entry from an earlier sweep. The caller
  // gets a copy, but the table has no lock, so calls must not overlap.
  static RangeDataRaw table;
  const int fd = GetSensorDescriptor();
  // Counts reads, not zones: a failed or ignored read uses up one of the sixteen, so the loop ends
  // even if a zone is never reported.
  for (int read = 0; read < kZonesPerSweep; ++read) {
    VL53L1_MultiRangingData_t record{};
    const int result = get_mz_data(fd, 1, &record);
    if (result != 0) {
      LogError("FAILED TO GET_MZ_DATA %d\n", result);
      continue;
    }
    const int zone = record.roiNumber;
    // The zone number is used to compute the table index, so one beyond the grid must not get any
    // further.
    if (zone >= kZonesPerSweep) {
      Util::sWarningF("", {}, "Ignoring zone %d: the grid has %d zones", zone, kZonesPerSweep);
      continue;
    }
    size_t numTargets = record.numberOfObjectsFound;
    if (numTargets > kMaxTargetsPerZone) {
      Util::sWarningF("", {}, "Zone %d reports %zu targets, taking the %zu the record holds", zone, numTargets,
                      kMaxTargetsPerZone);
      // Without this limit the loop below would read past the end of the record's target array.
      numTargets = kMaxTargetsPerZone;
    }

    // Half a turn: sensor row 3 lands in table row 0, sensor column 0 in table column 7.
    const int index =
        (kGridSide - 1 - zone / kGridSide) * RangeDataRaw::kColumns + kGridSide + (kGridSide - 1 - zone % kGridSide);
    // With eight columns zone 0 goes to 3 * 8 + 4 + 3 = 31, zone 5 to 2 * 8 + 4 + 2 = 22 and zone
    // 15 to 4. Only columns 4 to 7 are filled.
    RoiData& entry = table.data[index];
    entry.readings.clear();
    entry.roi = static_cast<uint8_t>(index);
    entry.numObjects = static_cast<uint8_t>(numTargets);
    entry.roiStatus = record.roiStatus;
    // The count has 8 fraction bits: 384 stands for 1.5.
    entry.spadCount = static_cast<float>(record.effectiveSpadRtnCount) / 256.0f;
    // A zone without targets keeps this 0, which sets it apart from one whose targets are all
    // invalid and which gets 1000.
    entry.nearestRange_mm = 0.0f;
    if (numTargets == 0) {
      continue;
    }
    float nearest = kNoValidTarget_mm;
    for (size_t k = 0; k < numTargets; ++k) {
      const VL53L1_TargetRangeData_t& target = record.targets[k];
      RangeReading reading;
      reading.signalRate_mcps = FromFixed16(target.signalRate);
      reading.ambientRate_mcps = FromFixed16(target.ambientRate);
      reading.sigma_mm = FromFixed16(target.sigma);
      reading.range_mm = target.range_mm;
      reading.status = target.rangeStatus;
      entry.readings.push_back(reading);
      // Targets with another status stay in the readings but cannot set the nearest range: 300 mm
      // with status 4 and 500 mm with status 0 give 500.
      const bool valid = reading.status == 0 || reading.status == 7;
      if (valid && reading.range_mm < nearest) {
        nearest = reading.range_mm;
      }
    }
    entry.nearestRange_mm = nearest;
  }
  return table;
}

}  // namespace Moxet
}  // namespace Drel
