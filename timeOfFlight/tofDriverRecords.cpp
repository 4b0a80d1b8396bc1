/*
 * Works out the driver's node path and lays a zone grid over the SPAD square, using nothing but
 * its arguments and the system root.
 */
#include "timeOfFlight/tofDriverRecords.h"

#include <cstdio>
#include <cstring>

#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace Moxet {

std::string ToFDevicePath(int index) {
  // Index 1 gives the name ending in "ranging1"; index 0 has no digit.
  const std::string node = Util::SystemPath("/dev/stmvl53l1_ranging");
  return index == 0 ? node : node + std::to_string(index);
}

bool BuildRoiGrid(int rows, int cols, RoiRecord* record, FILE* errors) {
  if (rows > kMaxGridSize) {
    fprintf(errors, "[E] Cannot set %d rows (max %d)\n", rows, kMaxGridSize);
    return false;
  }
  if (rows < 1) {
    fprintf(errors, "[E] Cannot set %d rows, min 1\n", rows);
    return false;
  }
  if (cols > kMaxGridSize) {
    fprintf(errors, "[E] Cannot set %d cols (max %d)\n", cols, kMaxGridSize);
    return false;
  }
  if (cols < 1) {
    fprintf(errors, "[E] Cannot set %d cols, min 1\n", cols);
    return false;
  }

  // Zones beyond rows * cols stay zero, since the loops below fill just the first ones.
  memset(record, 0, sizeof(*record));
  record->direction = kDirectionSet;
  record->numZones = static_cast<uint8_t>(rows * cols);
  // With 3 rows or columns the last SPAD row or column belongs to no zone.
  const int height = kSpadsPerSide / rows;
  const int width = kSpadsPerSide / cols;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      RoiRectangle& zone = record->zones[i * cols + j];
      zone.topLeftX = static_cast<uint8_t>(j * width);
      // Y grows upwards, so top exceeds bottom: in a 4 by 4 grid, i = 1 and j = 1 give zone 5 from
      // (4, 7) to (7, 4).
      zone.topLeftY = static_cast<uint8_t>((i + 1) * height - 1);
      zone.bottomRightX = static_cast<uint8_t>((j + 1) * width - 1);
      zone.bottomRightY = static_cast<uint8_t>(i * height);
    }
  }
  return true;
}

}  // namespace Moxet
}  // namespace Drel
