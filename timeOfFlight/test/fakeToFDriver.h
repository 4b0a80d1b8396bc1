// A stand-in for the VL53L1 ranging driver behind the device seam: it checks
// every request's number, direction and size against the driver's own
// table, keeps the parameters and zones it was given, serves zone records in
// turn and fails requests on demand.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "timeOfFlight/tofDeviceIO.h"
#include "timeOfFlight/tofDriverRecords.h"

namespace Drel {
namespace Moxet {
namespace Testing {

class FakeToFDriver : public ToFDeviceIO {
 public:
  static constexpr int kFd = 42;

  // Installs itself as the device seam; the destructor puts the real one back.
  explicit FakeToFDriver(std::string devicePath);
  ~FakeToFDriver() override;

  int Open(const char* path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  int Close(int fd) override;

  // The next request with this number fails with errno (EBUSY, EIO, ...);
  // queued after others, each takes its turn. An error of 0 lets one through.
  void FailNext(unsigned long request, int error);
  // What a get of the last-error parameter answers.
  void SetLastDeviceError(int value) { lastDeviceError = value; }
  void QueueZone(const VL53L1_MultiRangingData_t& record) { zones.push_back(record); }

  std::string devicePath;
  bool present = true;
  int lastDeviceError = -22;
  bool ranging = false;
  bool open = false;
  int openFlags = 0;
  // Every request issued, in order, and those the real driver would refuse
  // for their number, direction or size.
  std::vector<unsigned long> requests;
  std::vector<unsigned long> badRequests;
  std::map<int32_t, int32_t> parameters;
  std::vector<ParameterRecord> parameterRecords;
  RoiRecord roi{};
  bool roiSet = false;
  std::deque<VL53L1_MultiRangingData_t> zones;
  CalibrationDataRecord calibration{};
  std::vector<uint8_t> zoneCalibration = std::vector<uint8_t>(sizeof(ZoneCalibrationDataRecord));

 private:
  std::map<unsigned long, std::deque<int>> _failures;
};

// A zone record with the given targets ({distance, status} each).
VL53L1_MultiRangingData_t ZoneRecord(uint8_t zone, const std::vector<std::pair<int16_t, uint8_t>>& targets,
                                     uint8_t roiStatus = 0, uint8_t streamCount = 0);

}  // namespace Testing
}  // namespace Moxet
}  // namespace Drel
