/*
 * Voices are summed as floats and clipped only on conversion to 16 bits, so a sum may pass full
 * scale in between. Mixing adds to what the block holds, so the block must be cleared before its
 * first voice.
 */
#include "platform/soundstage/mixer.h"

#include <algorithm>
#include <cmath>

namespace Drel {
namespace AudioEngine {

size_t MixBufferInto(const float* samples, size_t length, size_t& position, bool loop, float gain, float* block,
                     size_t frames) {
  size_t added = 0;
  while (added < frames && length > 0) {
    // The wrap waits until another frame is needed, so a loop that ends exactly with the block
    // leaves position equal to length.
    if (position >= length) {
      if (!loop) break;
      position = 0;
    }
    // With length 100, position 90 and 64 frames wanted, a loop takes runs of 10 and then 54.
    const size_t run = std::min(frames - added, length - position);
    const float* source = samples + position;
    float* target = block + added;
    for (size_t i = 0; i < run; ++i) target[i] += source[i] * gain;
    added += run;
    position += run;
  }
  return added;
}

void ConvertBlockToPcm16(const float* block, AudioSample* out, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    const float scaled = std::nearbyint(block[i] * 32767.0f);
    // Clipping comes before the cast: 1.5 scales to about 49150, which 16 bits cannot hold, and
    // becomes 32767.
    out[i] = static_cast<AudioSample>(std::min(32767.0f, std::max(-32768.0f, scaled)));
  }
}

}  // namespace AudioEngine
}  // namespace Drel
