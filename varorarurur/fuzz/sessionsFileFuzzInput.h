// One fuzz input: the bytes of a saved-sessions file, decoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Varorarurur {

// False when the decoded value disagrees with the bytes: a count other than
// the records taken, or a record read from beyond them.
bool FeedSessionsFileFuzzInput(const uint8_t* data, size_t size);

}  // namespace Varorarurur
}  // namespace Drel
