// One fuzz input: read as an answer of the token service and as a datagram
// of the gateway, each with requests waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Varorarurur {
void FeedAnswerFuzzInput(const uint8_t* data, size_t size);
}  // namespace Varorarurur
}  // namespace Drel
