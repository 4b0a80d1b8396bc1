// One fuzz input for emrdump's answer: the key argument up to the first zero
// byte, then what was read of the factory record (as much as follows).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Emr {
void FeedEmrFuzzInput(const uint8_t* data, size_t size);
}  // namespace Emr
}  // namespace Drel
