// Alterations of the streaming animation that the engine queues: those due
// before a frame are applied before the streamer's update, those that fall
// inside it afterwards.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimationStreamer;

class StreamingAnimationModifier {
 public:
  virtual ~StreamingAnimationModifier() = default;

  virtual void ApplyAlterationsBeforeUpdate(AnimationStreamer* streamer) = 0;
  virtual void ApplyAlterationsAfterUpdate(AnimationStreamer* streamer) = 0;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
