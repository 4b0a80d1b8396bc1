// One fuzz input, read as the library reads outside text: a globals file or
// configuration (JSON to a map of texts), the left-over record file checks,
// and dotted event names for the filter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Tlm {
void FeedTlmTextFuzzInput(const uint8_t* data, size_t size);
}  // namespace Tlm
}  // namespace Drel
