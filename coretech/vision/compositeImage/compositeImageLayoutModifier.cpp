/*
 * Keeps a list of top-left corners indexed by frame; the loop setting is consulted only for an
 * index past the end of a list that has entries.
 */
#include "coretech/vision/compositeImage/compositeImageLayoutModifier.h"

namespace Drel {
namespace Vision {

bool CompositeImageLayoutModifier::GetPositionForFrame(uint32_t frameIndex, Point2i& position) const {
  if (_positions.empty()) {
    return false;
  }
  if (frameIndex < _positions.size()) {
    position = _positions[frameIndex];
    return true;
  }
  switch (_loopConfig) {
    case LoopConfig::hold:
      position = _positions.back();
      return true;
    case LoopConfig::loop:
      // With three positions, frame 7 gives 7 % 3 = 1, the second one. The empty list has already
      // returned, so the divisor is never zero.
      position = _positions[frameIndex % _positions.size()];
      return true;
    case LoopConfig::doNothing:
    case LoopConfig::error:
      break;
  }
  return false;
}

void CompositeImageLayoutModifier::SetPositionForFrame(uint32_t frameIndex, const Point2i& position, bool fillGap) {
  if (frameIndex < _positions.size()) {
    _positions[frameIndex] = position;
  } else if (frameIndex == _positions.size() || fillGap) {
    _positions.resize(static_cast<size_t>(frameIndex) + 1, position);
  }
}

}  // namespace Vision
}  // namespace Drel
