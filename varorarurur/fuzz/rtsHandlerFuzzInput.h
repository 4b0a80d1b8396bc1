// One fuzz input for an RTS session in one process: the first byte picks
// where the rest goes in, the other bytes are one message of the phone.
//   0  raw, before the handshake (into the session)
//   1  plain, the handler waiting for the connection response
//   2  plain, waiting for the nonce acknowledgement
//   3  encrypted, waiting for the challenge answer
//   4  encrypted, paired
//   5  the rest as BLE writes as they are (each a length byte and its bytes),
//      the handler waiting for the connection response
// Random bytes come from a fixed seed, so each input replays the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Varorarurur {

// Call once, before anything else uses libsodium.
void InitRtsHandlerFuzzing();
// False when the scripted pairing before the input failed.
bool FeedRtsHandlerFuzzInput(const uint8_t* data, size_t size);

}  // namespace Varorarurur
}  // namespace Drel
