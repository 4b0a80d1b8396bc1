// The inner loops of the renderer: voices are summed as floats into a block
// and the block is turned into the 16-bit samples the speaker takes.
#pragma once

#include <cstddef>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {

// Adds up to frames samples of a mono buffer, from position on and scaled by
// gain, into block, wrapping to the start when loop is set. Moves position
// on and gives the frames added (fewer than asked only at the end of a
// buffer that does not loop).
size_t MixBufferInto(const float* samples, size_t length, size_t& position, bool loop, float gain, float* block,
                     size_t frames);

// Full scale is 1.0 = 32767; anything beyond is clipped.
void ConvertBlockToPcm16(const float* block, AudioSample* out, size_t frames);

}  // namespace AudioEngine
}  // namespace Drel
