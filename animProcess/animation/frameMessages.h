// What one tick of the streamer produces: at most one robot message per
// track, the tick's sounds, one animation event and the face frame. Filled
// by the extraction, thinned by the charger rules, then sent and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"

namespace Drel {
namespace Vision {
class ImageRGB565;
}
namespace Zorvel {
namespace Anim {

// An event keyframe that fell due, as it goes to the engine.
struct AnimationEventRecord {
  uint32_t timestamp_ms = 0;  // tick time stamp at extraction
  uint8_t tag = 0;            // the streaming animation's tag
  uint8_t eventId = 0;
};

struct FrameMessages {
  // faceImage is the streamer's face frame, drawn into during extraction.
  explicit FrameMessages(Vision::ImageRGB565& faceImage) : faceImage(faceImage) {}

  std::unique_ptr<RobotMessage> moveHeadMessage;
  std::unique_ptr<RobotMessage> moveLiftMessage;
  std::unique_ptr<RobotMessage> bodyMotionMessage;
  std::unique_ptr<RobotMessage> recHeadMessage;
  std::unique_ptr<RobotMessage> turnToRecHeadMessage;
  std::unique_ptr<RobotMessage> backpackLightsMessage;

  std::optional<RobotAudioKeyFrame> audioKeyFrameMessage;
  std::optional<AnimationEventRecord> eventMessage;

  // Set when faceImage holds a new frame for the display.
  bool haveFaceToSend = false;
  Vision::ImageRGB565& faceImage;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
