// One fuzz input: a run of BLE writes into a stream, plain and then
// encrypted. Each write is one length byte (at most 20 used) and that many
// bytes of the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Varorarurur {

// False when a delivered message was longer than the framer's cap.
bool FeedBleFramesFuzzInput(const uint8_t* data, size_t size);

}  // namespace Varorarurur
}  // namespace Drel
