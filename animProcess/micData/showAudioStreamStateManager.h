// Answers a wake word and the voice assistant's states with animations and
// sounds through the streamer.
#pragma once

#include <cstdint>
#include <functional>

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

  // A trigger's response plays at the next Update; the callback then hears
  // whether it could. Any thread.
  using TriggerResponseCallback = std::function<void(bool success)>;
  virtual void SetPendingTriggerResponseWithGetIn(TriggerResponseCallback /*callback*/) {}
  virtual void SetPendingTriggerResponseWithoutGetIn(TriggerResponseCallback /*callback*/) {}
  virtual bool HasValidTriggerResponse() { return false; }
  virtual bool ShouldStartStream() { return false; }
  virtual bool ShouldSimulateStream() { return false; }
  // How long a stream keeps its job at least, in ms.
  virtual uint32_t GetMinStreamingDuration() { return 4000; }
  virtual bool HasAnyAlexaUXResponses() { return false; }

 private:
  AnimationStreamer* _streamer = nullptr;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
