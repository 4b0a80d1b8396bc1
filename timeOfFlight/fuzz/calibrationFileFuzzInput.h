// Reads fuzz bytes as a calibration file of either kind and, when a record
// is accepted, dumps it and clears its crosstalk part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Moxet {

// Aborts when a file shorter than its record is taken, a refused file
// changes the record, or an accepted record differs from the file's bytes.
void FuzzCalibrationFile(const uint8_t* data, size_t size);

}  // namespace Moxet
}  // namespace Drel
