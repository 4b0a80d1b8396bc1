// Frame-by-frame stepping of a paused animation: what the streamer's tick
// output must show for a stepped frame.
#pragma once

#include <cstdint>

namespace Drel {
namespace Zorvel {

class Animation;

// Sets faceImagePresent, the tick output's mark that it carries a face
// image, when an animation is being stepped. The frame index is not needed.
void MarkSteppedFrameLayers(const Animation* animation, uint32_t frameIndex, bool& faceImagePresent);

}  // namespace Zorvel
}  // namespace Drel
