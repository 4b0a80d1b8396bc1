// The one way into a binary animation file: the buffer is verified against
// the schema before any table of it is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"

namespace Drel {
namespace Zorvel {

// The file's clips, or null (with an error logged) when the buffer is not a
// well-formed animation file. The buffer must stay alive and unchanged while
// the tables are read, and should start on an 8-byte boundary.
const AnimFile::AnimClips* GetVerifiedAnimClips(const uint8_t* data, size_t size, const char* fileName);

}  // namespace Zorvel
}  // namespace Drel
