/*
 * Raises the face image mark when an animation is given, and otherwise leaves it unchanged.
 */
#include "cannedAnimLib/animation/markSteppedFrameLayers.h"

namespace Drel {
namespace Zorvel {

void MarkSteppedFrameLayers(const Animation* animation, uint32_t, bool& faceImagePresent) {
  if (animation != nullptr) {
    faceImagePresent = true;
  }
}

}  // namespace Zorvel
}  // namespace Drel
