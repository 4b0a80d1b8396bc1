// Serves fuzz bytes as the driver's zone records, 112 bytes per read, to one
// ReadData sweep and checks what the table holds afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Moxet {

// Aborts when the table breaks its shape: a reading past the record's four
// slots, or anything written into the table's left half.
void FuzzReadData(const uint8_t* data, size_t size);

}  // namespace Moxet
}  // namespace Drel
