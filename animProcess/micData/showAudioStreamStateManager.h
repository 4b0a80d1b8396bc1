// Answers a wake word and the voice assistant's states with animations and
// sounds through the streamer.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimationStreamer;

class ShowAudioStreamStateManager {
 public:
  virtual ~ShowAudioStreamStateManager() = default;

  void SetAnimationStreamer(AnimationStreamer* streamer) { _streamer = streamer; }
  AnimationStreamer* GetAnimationStreamer() const { return _streamer; }

  virtual void Update() = 0;

 private:
  AnimationStreamer* _streamer = nullptr;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
