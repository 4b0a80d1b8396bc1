// One relayed line from fuzz bytes: parsed and formatted as qnr-evrelay
// does. Shared by the fuzzer and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Tools {

// False when a relayed entry would not be exactly one line of ten fields.
bool RelayedLineKeepsItsShape(const uint8_t* data, size_t size);

}  // namespace Tools
}  // namespace Drel
