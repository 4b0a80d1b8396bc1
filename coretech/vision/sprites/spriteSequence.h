// An ordered list of sprite frames, one per 33 ms animation frame, and the
// rule for an index beyond the last frame. Copies share the frame handles (and
// so the sprite cache's decoded contents).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "coretech/vision/sprites/spriteWrapper.h"

namespace Drel {
namespace Vision {

enum class LoopConfig : uint8_t { loop = 0, hold = 1, doNothing = 2, error = 3 };

class SpriteSequence {
 public:
  explicit SpriteSequence(LoopConfig loopConfig = LoopConfig::hold) : _loopConfig(loopConfig) {}
  virtual ~SpriteSequence() = default;

  void AddFrame(const SpriteHandle& frame) { _frames.push_back(frame); }
  uint32_t GetNumFrames() const { return static_cast<uint32_t>(_frames.size()); }
  LoopConfig GetLoopConfig() const { return _loopConfig; }
  void SetLoopConfig(LoopConfig loopConfig) { _loopConfig = loopConfig; }

  // The frame shown at index under the loop configuration; false when there
  // is none (no frames, or past the end where the configuration says so).
  bool GetFrame(uint32_t index, SpriteHandle& frame) const;
  // The frame number index maps to; false without frames.
  bool GetModdedIndex(uint32_t index, uint32_t& frameIndex) const;

  // "loop", "hold", "doNothing", "error" exactly; anything else is an error
  // (logged) and gives LoopConfig::error.
  static LoopConfig LoopConfigFromString(const std::string& text);

 private:
  LoopConfig _loopConfig;
  std::deque<SpriteHandle> _frames;
};

}  // namespace Vision
}  // namespace Drel
