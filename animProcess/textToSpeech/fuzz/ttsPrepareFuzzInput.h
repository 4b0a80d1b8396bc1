// One fuzz input for the text-to-speech path of message 146: the bytes are
// its payload (cut or padded with zeros to its size); the text is prepared
// as the component prepares it and read to the end by the provider and the
// kit. Shared by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {
void FeedTtsPrepareFuzzInput(const uint8_t* data, size_t size);
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
