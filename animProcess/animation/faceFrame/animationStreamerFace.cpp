// The face side of the streamer's tick: the face of the layers and the
// animation drawn into the face frame, and the frame sent to the display.
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/faceDisplay/faceDisplay.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void AnimationStreamer::ExtractLayerAndFaceMessages(const Animation* /*anim*/, uint8_t /*lockedTracks*/,
                                                    uint32_t /*time_ms*/, bool /*shouldReplaceLastFace*/,
                                                    FrameMessages& /*stateToSend*/) {}

void AnimationStreamer::SendFaceToDisplay(const Vision::ImageRGB565& faceImg) {
  FaceDisplay::getInstance()->DrawToFace(faceImg);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
