/*
 * Runs one ReadData sweep with RecordStream in place of the device, then checks the table's
 * entries. The stream and descriptor are installed before the sweep and withdrawn after it,
 * because both are process-wide and the stream is a local object.
 */
#include "timeOfFlight/fuzz/readDataFuzzInput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "timeOfFlight/tofDevice.h"
#include "timeOfFlight/tofDeviceIO.h"

namespace Drel {
namespace Moxet {

namespace {

class RecordStream : public ToFDeviceIO {
 public:
  RecordStream(const uint8_t* data, size_t size) : _data(data), _size(size) {}
  int Open(const char*, int) override { return 3; }
  int Close(int) override { return 0; }
  int Ioctl(int, unsigned long request, void* argument) override {
    // Only whole records are served: 250 input bytes give two of 112, and the third read fails
    // with EIO since 336 exceeds 250.
    if (request != kIoctlMzDataWait || _offset + sizeof(VL53L1_MultiRangingData_t) > _size) {
      errno = EIO;
      return -1;
    }
    memcpy(argument, _data + _offset, sizeof(VL53L1_MultiRangingData_t));
    _offset += sizeof(VL53L1_MultiRangingData_t);
    return 0;
  }

 private:
  const uint8_t* _data;
  size_t _size;
  size_t _offset = 0;
};

}  // namespace

void FuzzReadData(const uint8_t* data, size_t size) {
  RecordStream stream(data, size);
  SetDeviceIO(&stream);
  const int previous = GetSensorDescriptor();
  SetSensorDescriptor(3);
  const RangeDataRaw table = ReadData();
  SetSensorDescriptor(previous);
  SetDeviceIO(nullptr);

  for (size_t index = 0; index < table.data.size(); ++index) {
    const RoiData& entry = table.data[index];
    const bool leftHalf = index % RangeDataRaw::kColumns < RangeDataRaw::kColumns / 2;
    if (entry.readings.size() > kMaxTargetsPerZone || entry.readings.size() != entry.numObjects) abort();
    if (leftHalf && (entry.numObjects != 0 || entry.roi != 0 || entry.spadCount != 0.0f)) abort();
    // A right-half entry carries either zero or its own table index as its roi.
    if (!leftHalf && entry.roi != 0 && entry.roi != index) abort();
  }
}

}  // namespace Moxet
}  // namespace Drel
