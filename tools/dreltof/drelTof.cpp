/*
 * Tries out the ranging device in one pass: it stops the sensor, configures a grid of zones,
 * starts ranging, prints ten zone records and stops again. Requests go through the same
 * replaceable device calls as the library, so a fake driver can serve it too. A failed set-up or
 * start ends the run with -1, while a failed read costs just that one record.
 */
#include "tools/dreltof/drelTof.h"

#include <fcntl.h>

#include <cerrno>

#include "timeOfFlight/tofDeviceIO.h"
#include "timeOfFlight/tofDriverRecords.h"

namespace Drel {
namespace Moxet {

namespace {

// One read brings one zone's record, so ten reads cover less than a sweep of the sixteen zones.
constexpr int kNumReads = 10;
constexpr int kGridSide = 4;
constexpr int32_t kMultiZoneScanning = 2;
constexpr int32_t kTimingBudget_us = 16000;
constexpr int32_t kDistanceMode = 1;

int SetParameter(int fd, int32_t number, int32_t value) {
  ParameterRecord record{kDirectionSet, number, value, 0, 0};
  return DeviceIO().Ioctl(fd, kIoctlParameter, &record);
}

// A busy device is only a warning; true when the request may be taken as done.
bool RequestAllowingBusy(int fd, unsigned long request, FILE* errors, const char* busyWarning) {
  // Results of 0 and above count as done. errno is looked at straight after a failure, before
  // other calls can change it.
  if (DeviceIO().Ioctl(fd, request, nullptr) >= 0) {
    return true;
  }
  if (errno == EBUSY) {
    fputs(busyWarning, errors);
    return true;
  }
  return false;
}

// Prints errno through the format's one %d, so nothing that may alter errno should run between the
// failed request and this call. The -1 is for the caller to return.
int Fail(FILE* errors, const char* format) {
  fprintf(errors, format, errno);
  return -1;
}

void PrintZone(FILE* out, const VL53L1_MultiRangingData_t& record) {
  fprintf(out, "sc = %02d\troi = %02d\tnof = %02d\tst = %02X\n", record.streamCount, record.roiNumber,
          record.numberOfObjectsFound, record.roiStatus);
  // A zone without targets gets its header line and no object line.
  if (record.numberOfObjectsFound == 0) {
    return;
  }
  fputs("\tObjects: ", out);
  // A count beyond the record's slots prints the slots there are.
  for (size_t k = 0; k < record.numberOfObjectsFound && k < kMaxTargetsPerZone; ++k) {
    fprintf(out, "%dmm\t", record.targets[k].range_mm);
  }
  fputs("\n", out);
}

}  // namespace

int RunDrelTof(FILE* out, FILE* errors) {
  ToFDeviceIO& io = DeviceIO();
  const int fd = io.Open(ToFDevicePath(0).c_str(), O_RDWR);
  if (fd < 0) {
    fputs("[E] Could not open VL53L1 device\n", errors);
    return -1;
  }
  if (!RequestAllowingBusy(fd, kIoctlStop, errors, "[W] already stopped\n")) {
    return Fail(errors, "[E] ioctl error stopping ranging: %d\n");
  }
  if (SetParameter(fd, kParamPresetMode, kMultiZoneScanning) != 0) {
    return Fail(errors, "[E] ioctl error setting preset_mode: %d\n");
  }
  // Left unset here because BuildRoiGrid clears the record before filling it; the || keeps a
  // refused grid from reaching the driver.
  RoiRecord grid;
  if (!BuildRoiGrid(kGridSide, kGridSide, &grid, errors) || io.Ioctl(fd, kIoctlRoi, &grid) != 0) {
    return Fail(errors, "[E] ioctl error setting up preset grid: %d\n");
  }
  if (SetParameter(fd, kParamTimingBudget, kTimingBudget_us) != 0) {
    return Fail(errors, "[E] ioctl error setting timing budged: %d\n");
  }
  if (SetParameter(fd, kParamDistanceMode, kDistanceMode) != 0) {
    return Fail(errors, "[E] ioctl error setting distance mode: %d\n");
  }
  if (!RequestAllowingBusy(fd, kIoctlStart, errors, "[W] Already started or calibrating\n")) {
    return Fail(errors, "[E] ioctl error starting ranging: %d\n");
  }

  for (int read = 0; read < kNumReads; ++read) {
    // Made anew for each read, so values of the previous zone cannot show up in this one.
    VL53L1_MultiRangingData_t record{};
    const int result = io.Ioctl(fd, kIoctlMzDataWait, &record);
    if (result != 0) {
      fprintf(errors, "[E] ioctl error getting mz data: %d\t%d\n", result, errno);
      // A failed read still uses up one of the ten turns, which keeps the loop finite when the
      // device stops answering with data.
      continue;
    }
    PrintZone(out, record);
  }

  RequestAllowingBusy(fd, kIoctlStop, errors, "[W] already stopped\n");
  io.Close(fd);
  return 0;
}

}  // namespace Moxet
}  // namespace Drel
