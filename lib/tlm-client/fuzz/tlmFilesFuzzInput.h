// One fuzz input, read as the library reads the files it finds in its log
// directory: a record file a killed process left (cut back to whole records),
// a finished one about to be uploaded or replaced, a record file's name, and
// a run globals file whose map goes into the crash record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Tlm {
void FeedTlmFilesFuzzInput(const uint8_t* data, size_t size);
}  // namespace Tlm
}  // namespace Drel
