/*
 * Plays the sensor driver in memory behind the ToFDeviceIO calls. Constructing a FakeToFDriver
 * installs it as the device and destroying it removes it, so only one can serve at a time. Ioctl
 * records each request, checks descriptor and encoding, applies any failure queued by FailNext,
 * and only then acts on the fake's state. Tests prepare that state, for example with ZoneRecord,
 * and inspect it afterwards.
 */
#include "fakeToFDriver.h"

#include <linux/ioctl.h>

#include <cerrno>
#include <cstring>

namespace Drel {
namespace Moxet {
namespace Testing {

namespace {

struct DriverRequest {
  unsigned direction;
  unsigned size;
};

// The driver's requests by number (type 'p'), from its own header's layout.
bool LookUp(unsigned long request, DriverRequest* out) {
  // A multimap, because number 18 stands for two requests that differ only in size, 376 and 4760
  // bytes.
  static const std::multimap<unsigned, DriverRequest> table = {
      {1, {_IOC_NONE, 0}},
      {5, {_IOC_NONE, 0}},
      {13, {_IOC_READ | _IOC_WRITE, 20}},
      {14, {_IOC_READ | _IOC_WRITE, 12}},
      {15, {_IOC_READ, 112}},
      {17, {_IOC_READ, 112}},
      {18, {_IOC_READ | _IOC_WRITE, 376}},
      {18, {_IOC_READ | _IOC_WRITE, 4760}},
      {19, {_IOC_WRITE, 16}},
  };
  if (_IOC_TYPE(request) != 'p') return false;
  auto range = table.equal_range(_IOC_NR(request));
  for (auto it = range.first; it != range.second; ++it) {
    // Direction and size must match as well as the number, so a request built from a struct of the
    // wrong size is refused.
    if (it->second.direction == _IOC_DIR(request) && it->second.size == _IOC_SIZE(request)) {
      *out = it->second;
      return true;
    }
  }
  return false;
}

}  // namespace

FakeToFDriver::FakeToFDriver(std::string path) : devicePath(std::move(path)) { SetDeviceIO(this); }

FakeToFDriver::~FakeToFDriver() { SetDeviceIO(nullptr); }

int FakeToFDriver::Open(const char* path, int flags) {
  if (!present || devicePath != path) {
    errno = ENOENT;
    return -1;
  }
  open = true;
  openFlags = flags;
  return kFd;
}

int FakeToFDriver::Close(int fd) {
  if (fd != kFd || !open) {
    errno = EBADF;
    return -1;
  }
  open = false;
  return 0;
}

// Errors queue up per request code and are used in order, one per call. An error of 0 lets one
// call through, so 0 followed by EIO fails the second call.
void FakeToFDriver::FailNext(unsigned long request, int error) { _failures[request].push_back(error); }

int FakeToFDriver::Ioctl(int fd, unsigned long request, void* argument) {
  // Recorded before any check, so refused requests are in the list too.
  requests.push_back(request);
  if (fd != kFd || !open) {
    errno = EBADF;
    return -1;
  }
  DriverRequest known{};
  if (!LookUp(request, &known)) {
    badRequests.push_back(request);
    errno = ENOTTY;
    return -1;
  }
  // Looked up after the checks, so a call on a closed descriptor does not use up a queued failure.
  auto failure = _failures.find(request);
  if (failure != _failures.end() && !failure->second.empty()) {
    const int error = failure->second.front();
    failure->second.pop_front();
    if (error != 0) {
      errno = error;
      return -1;
    }
  }

  switch (_IOC_NR(request)) {
    case 1:
      ranging = true;
      return 0;
    case 5:
      ranging = false;
      return 0;
    case 13: {
      auto* record = static_cast<ParameterRecord*>(argument);
      parameterRecords.push_back(*record);
      if (record->direction == kDirectionGet) {
        record->value = record->number == kParamLastError ? lastDeviceError : parameters[record->number];
      } else {
        parameters[record->number] = record->value;
      }
      return 0;
    }
    case 14:
      memcpy(&roi, argument, sizeof(roi));
      roiSet = true;
      return 0;
    case 15:
    case 17:
      // Zone records are handed out once each, oldest first; an empty queue reads as EAGAIN.
      if (zones.empty()) {
        errno = EAGAIN;
        return -1;
      }
      memcpy(argument, &zones.front(), sizeof(VL53L1_MultiRangingData_t));
      zones.pop_front();
      return 0;
    case 18:
      // Both calibration requests share number 18, so the size decides which record type the
      // argument points to.
      if (known.size == sizeof(CalibrationDataRecord)) {
        auto* record = static_cast<CalibrationDataRecord*>(argument);
        if (record->direction == kDirectionGet) {
          memcpy(&record->data, &calibration.data, sizeof(record->data));
        } else {
          calibration = *record;
        }
      } else {
        auto* record = static_cast<uint8_t*>(argument);
        if (static_cast<ZoneCalibrationDataRecord*>(argument)->direction == kDirectionGet) {
          // The caller's first four bytes stay as sent and only the rest is filled in; a set
          // stores the whole record.
          memcpy(record + 4, zoneCalibration.data() + 4, zoneCalibration.size() - 4);
        } else {
          memcpy(zoneCalibration.data(), record, zoneCalibration.size());
        }
      }
      return 0;
    default:
      return 0;
  }
}

VL53L1_MultiRangingData_t ZoneRecord(uint8_t zone, const std::vector<std::pair<int16_t, uint8_t>>& targets,
                                     uint8_t roiStatus, uint8_t streamCount) {
  VL53L1_MultiRangingData_t record{};
  record.streamCount = streamCount;
  record.roiNumber = zone;
  // The count is the full number of targets given, while the loop below fills at most
  // kMaxTargetsPerZone slots, so a test can build a record that claims more than it holds.
  record.numberOfObjectsFound = static_cast<uint8_t>(targets.size());
  record.roiStatus = roiStatus;
  for (size_t k = 0; k < targets.size() && k < kMaxTargetsPerZone; ++k) {
    record.targets[k].range_mm = targets[k].first;
    record.targets[k].rangeStatus = targets[k].second;
  }
  return record;
}

}  // namespace Testing
}  // namespace Moxet
}  // namespace Drel
