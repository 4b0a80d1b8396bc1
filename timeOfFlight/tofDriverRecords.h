// The requests and records of the VL53L1 ranging driver's character device,
// byte for byte as the driver takes them (little-endian, no padding).
#pragma once

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Drel {
namespace Moxet {

// "/dev/stmvl53l1_ranging" under the system root, with the index appended
// when it is not 0.
std::string ToFDevicePath(int index);

// Request numbers, type letter 'p'. The ROI request's size field is the
// driver's, smaller than the record that is passed.
constexpr unsigned long kIoctlStart = 0x00007001;
constexpr unsigned long kIoctlStop = 0x00007005;
constexpr unsigned long kIoctlParameter = 0xC014700D;
constexpr unsigned long kIoctlRoi = 0xC00C700E;
constexpr unsigned long kIoctlMzDataNoWait = 0x8070700F;
constexpr unsigned long kIoctlMzDataWait = 0x80707011;
constexpr unsigned long kIoctlCalibrationData = 0xC1787012;
constexpr unsigned long kIoctlZoneCalibrationData = 0xD2987012;
constexpr unsigned long kIoctlPerformCalibration = 0x40107013;

static_assert(kIoctlStart == _IO('p', 1), "start request");
static_assert(kIoctlStop == _IO('p', 5), "stop request");
static_assert(kIoctlParameter == _IOWR('p', 13, char[20]), "parameter request");
static_assert(kIoctlRoi == _IOWR('p', 14, char[12]), "ROI request");
static_assert(kIoctlMzDataNoWait == _IOR('p', 15, char[112]), "zone read request");
static_assert(kIoctlMzDataWait == _IOR('p', 17, char[112]), "waiting zone read request");
static_assert(kIoctlCalibrationData == _IOWR('p', 18, char[376]), "calibration data request");
static_assert(kIoctlZoneCalibrationData == _IOWR('p', 18, char[4760]), "zone calibration request");
static_assert(kIoctlPerformCalibration == _IOW('p', 19, char[16]), "calibration step request");

constexpr int32_t kDirectionSet = 0;
constexpr int32_t kDirectionGet = 1;

// Driver parameter numbers.
constexpr int32_t kParamPresetMode = 6;
constexpr int32_t kParamTimingBudget = 11;
constexpr int32_t kParamDistanceMode = 12;
constexpr int32_t kParamOutputMode = 13;
constexpr int32_t kParamLastError = 15;
constexpr int32_t kParamOffsetCorrectionMode = 16;
constexpr int32_t kParamLiveCrosstalk = 21;

struct __attribute__((packed)) ParameterRecord {
  int32_t direction;
  int32_t number;
  int32_t value;
  int32_t value2;
  int32_t status;
};
static_assert(sizeof(ParameterRecord) == 20, "parameter record");

constexpr size_t kMaxUserZones = 169;

struct __attribute__((packed)) RoiRectangle {
  uint8_t topLeftX;
  uint8_t topLeftY;
  uint8_t bottomRightX;
  uint8_t bottomRightY;
};

struct __attribute__((packed)) RoiRecord {
  int32_t direction;
  uint8_t numZones;
  RoiRectangle zones[kMaxUserZones];
};
static_assert(sizeof(RoiRecord) == 681, "ROI record");

struct __attribute__((packed)) VL53L1_TargetRangeData_t {
  uint8_t unread[8];
  uint32_t signalRate;   // 16.16 fixed point, MCPS
  uint32_t ambientRate;  // 16.16 fixed point, MCPS
  uint32_t sigma;        // 16.16 fixed point, mm
  int16_t range_mm;
  uint8_t unread2;
  uint8_t rangeStatus;
};
static_assert(sizeof(VL53L1_TargetRangeData_t) == 24, "target slot");

constexpr size_t kMaxTargetsPerZone = 4;

struct __attribute__((packed)) VL53L1_MultiRangingData_t {
  uint8_t unread[4];
  uint8_t streamCount;
  uint8_t roiNumber;
  uint8_t numberOfObjectsFound;
  uint8_t roiStatus;
  VL53L1_TargetRangeData_t targets[kMaxTargetsPerZone];
  uint8_t unread2[2];
  uint16_t effectiveSpadRtnCount;  // 8.8 fixed point
  uint8_t unread3[4];
};
static_assert(sizeof(VL53L1_MultiRangingData_t) == 112, "multi-zone record");
static_assert(offsetof(VL53L1_MultiRangingData_t, targets) == 8, "first target slot");
static_assert(offsetof(VL53L1_MultiRangingData_t, effectiveSpadRtnCount) == 106, "SPAD count");

// The driver's calibration data; its fields are read by the calibration code.
struct __attribute__((packed)) VL53L1_CalibrationData_t {
  uint8_t bytes[372];
};
// Per-zone calibration, passed through unread.
struct __attribute__((packed)) _stmvl531_zone_calibration_data_t {
  uint8_t bytes[4756];
};

struct __attribute__((packed)) CalibrationDataRecord {
  int32_t direction;
  VL53L1_CalibrationData_t data;
};
static_assert(sizeof(CalibrationDataRecord) == 376, "calibration data record");

struct __attribute__((packed)) ZoneCalibrationDataRecord {
  int32_t direction;
  _stmvl531_zone_calibration_data_t data;
};
static_assert(sizeof(ZoneCalibrationDataRecord) == 4760, "zone calibration record");

struct __attribute__((packed)) CalibrationRequest {
  uint32_t kind;
  uint32_t param1;
  uint32_t param2;
  uint32_t param3;
};
static_assert(sizeof(CalibrationRequest) == 16, "calibration request");

// The grid has at most this many rows and columns of zones over the 16 by
// 16 SPADs.
constexpr int kMaxGridSize = 4;
constexpr int kSpadsPerSide = 16;

// Fills record with a rows by cols grid, zone i * cols + j at row i (from the
// bottom) and column j (from the left). False after printing the size error
// to errors.
bool BuildRoiGrid(int rows, int cols, RoiRecord* record, FILE* errors = stderr);

}  // namespace Moxet
}  // namespace Drel
