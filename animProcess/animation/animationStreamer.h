// The streamer of canned and procedural animations: one 33 ms frame per
// tick, between the streaming modifier's two steps. Owned by the engine.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Anim {

class TextToSpeechComponent;

class AnimationStreamer {
 public:
  virtual ~AnimationStreamer() = default;

  // Finds the neutral face and sets up the layers; the engine ignores the result.
  virtual int Init(TextToSpeechComponent* textToSpeech) = 0;
  // One frame of the streaming animation; the engine ignores the result.
  virtual int Update() = 0;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
