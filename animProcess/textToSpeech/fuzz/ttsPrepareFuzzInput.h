// One fuzz input for the text-to-speech path of message 146: the bytes are
// its payload (cut or padded with zeros to its size); the text is prepared
// as the component prepares it and read to the end by the provider and the
// kit. Shared by the fuzzer and the test that replays the kept inputs.
//
// The trigger mode plays no part in synthesis, so the top bit of its byte
// says how the text's bytes are read. Clear: as the engine sends them, any
// bytes. Set: as code points, so that every valid UTF-8 text is a few
// mutations away: a byte below 0x80 is that character, and a byte of 0x80
// or more makes one character above U+007F with the two bytes after it;
// the text is their UTF-8, as much of it as the text field holds.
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
