/*
 * Feeds the same bytes to both calibration readers and then to the functions that print and clear
 * a record. CheckReader serves them as an in-memory file and compares the reader's result with the
 * input size; a broken rule aborts, which the fuzzer sees as a crash.
 */
#include "timeOfFlight/fuzz/calibrationFileFuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "timeOfFlight/tofCalibration.h"

namespace Drel {
namespace Moxet {

namespace {

// Fills the record beforehand, so a refused read that still wrote to it shows up.
constexpr uint8_t kUntouched = 0x5A;

template <typename Record>
void CheckReader(const uint8_t* data, size_t size, int (*read)(FILE*, Record&)) {
  // fmemopen wants a writable buffer of at least one byte.
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);
  FILE* file = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
  if (file == nullptr) return;
  // Consumes the single padding byte, so the reader starts at the end of the file as with an empty
  // one.
  if (size == 0) fgetc(file);

  auto record = std::make_unique<Record>();
  memset(record.get(), kUntouched, sizeof(Record));
  const int result = read(file, *record);
  fclose(file);

  if (result == 1) {
    if (size < sizeof(Record) || memcmp(record.get(), data, sizeof(Record)) != 0) abort();
  } else {
    if (result != 0 || size >= sizeof(Record)) abort();
    const auto* raw = reinterpret_cast<const uint8_t*>(record.get());
    for (size_t i = 0; i < sizeof(Record); ++i) {
      if (raw[i] != kUntouched) abort();
    }
  }
}

}  // namespace

void FuzzCalibrationFile(const uint8_t* data, size_t size) {
  CheckReader<VL53L1_CalibrationData_t>(data, size, ReadCalibrationRecord);
  CheckReader<_stmvl531_zone_calibration_data_t>(data, size, ReadZoneCalibrationRecord);

  if (size < sizeof(VL53L1_CalibrationData_t)) return;
  VL53L1_CalibrationData_t record;
  memcpy(&record, data, sizeof(record));
  print_refspad_calibration(record);
  print_offset_calibration(record);
  print_xtalk_calibration(record);
  zero_xtalk_calibration(record);
  for (size_t i = 0; i < sizeof(record); ++i) {
    // Bytes 16 to 23 and 64 to 307 must be cleared, and every other byte must keep its input
    // value.
    const bool crosstalk = (i >= 16 && i < 24) || (i >= 64 && i < 308);
    if (record.bytes[i] != (crosstalk ? 0 : data[i])) abort();
  }
}

}  // namespace Moxet
}  // namespace Drel
