// Where a sprite box sits frame by frame, for boxes that move: one top-left
// corner per frame index, and what an index past the list means.
#pragma once

#include <cstdint>
#include <vector>

#include "coretech/vision/image/geometry.h"
#include "coretech/vision/sprites/spriteSequence.h"

namespace Drel {
namespace Vision {

class CompositeImageLayoutModifier {
 public:
  explicit CompositeImageLayoutModifier(LoopConfig loopConfig) : _loopConfig(loopConfig) {}
  virtual ~CompositeImageLayoutModifier() = default;

  // Past the list: hold gives the last position, loop wraps, doNothing and
  // error give false. False for an empty list; position is then untouched.
  bool GetPositionForFrame(uint32_t frameIndex, Point2i& position) const;
  // Overwrites or appends; an index beyond the end is filled up to with the
  // same position when fillGap is set and ignored otherwise.
  void SetPositionForFrame(uint32_t frameIndex, const Point2i& position, bool fillGap);

  LoopConfig GetLoopConfig() const { return _loopConfig; }
  const std::vector<Point2i>& GetPositions() const { return _positions; }

 private:
  LoopConfig _loopConfig;
  std::vector<Point2i> _positions;
};

}  // namespace Vision
}  // namespace Drel
