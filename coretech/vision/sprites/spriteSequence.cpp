/*
 * Turns a running frame index into one of the stored sprite handles according to the loop
 * configuration. GetFrame first returns quietly for the ordinary cases of having nothing to show,
 * then lets GetModdedIndex do the mapping, so that a failure there is worth reporting.
 */
#include "coretech/vision/sprites/spriteSequence.h"

#include <algorithm>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

bool SpriteSequence::GetModdedIndex(uint32_t index, uint32_t& frameIndex) const {
  const uint32_t numFrames = GetNumFrames();
  // Every rule below divides by or counts back from the frame count.
  if (numFrames == 0) {
    return false;
  }
  switch (_loopConfig) {
    case LoopConfig::loop:
      // With 5 frames, index 7 wraps to frame 2.
      frameIndex = index % numFrames;
      return true;
    case LoopConfig::hold:
      // With 5 frames, index 7 stays on frame 4. Without the zero check above, the subtraction
      // would wrap around.
      frameIndex = std::min(index, numFrames - 1);
      return true;
    case LoopConfig::doNothing:
      if (index < numFrames) {
        frameIndex = index;
        return true;
      }
      return false;
    // Leaves the switch for the range check below, which logs an index past the end.
    case LoopConfig::error:
      break;
  }
  if (index < numFrames) {
    frameIndex = index;
    return true;
  }
  LOG_ERROR("SpriteSequence.GetFrame.FrameBeyondIndex", "Attempted to access frame %u", index);
  return false;
}

bool SpriteSequence::GetFrame(uint32_t index, SpriteHandle& frame) const {
  if (_frames.empty() || (_loopConfig == LoopConfig::doNothing && index >= _frames.size())) {
    return false;
  }
  uint32_t frameIndex = 0;
  const bool success = GetModdedIndex(index, frameIndex);
  if (!DREL_VERIFY(success, "SpriteSequence.GetFrame.ModIndexFail",
                   "Index %u is invalid for greyscale sprite sequence of length %zu and cannot be looped", "success",
                   index, _frames.size())) {
    return false;
  }
  // Written only on success; on failure the caller's handle keeps its old value.
  frame = _frames[frameIndex];
  return true;
}

LoopConfig SpriteSequence::LoopConfigFromString(const std::string& text) {
  if (text == "loop") return LoopConfig::loop;
  if (text == "hold") return LoopConfig::hold;
  if (text == "doNothing") return LoopConfig::doNothing;
  if (text == "error") return LoopConfig::error;
  LOG_ERROR("SpriteSequence.LoopConfigFromString.ImproperString", "No config for %s", text.c_str());
  return LoopConfig::error;
}

}  // namespace Vision
}  // namespace Drel
