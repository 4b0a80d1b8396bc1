// Feeds one fuzz input to the gamma TGA reader; shared by the fuzzer and by
// the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Anim {

void FeedGammaTgaFuzzInput(const uint8_t* data, size_t size);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
