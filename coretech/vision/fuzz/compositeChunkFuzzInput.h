// The fuzzer's way into the engine's composite-image messages: the bytes as
// a run of chunk and box-update datagrams, each decoded by the generated
// message code and handed to the transfer or to a sprite box, then drawn.
// Shared by the fuzzer and the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Vision {

void FeedCompositeChunkFuzzInput(const uint8_t* data, size_t size);

}  // namespace Vision
}  // namespace Drel
