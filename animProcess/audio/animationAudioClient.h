// Plays the sound keyframes of the animation the streamer streams: posts
// their events, states, switches and parameters on the audio controller,
// keeps the playing ids of its events until the engine reports them done,
// and tells the text-to-speech component how an animation's speech event
// went. Owned by the streamer; every call is a no-op without a controller.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {
class AudioEngineController;
}
namespace Util {
class RandomGenerator;
}
namespace Zorvel {
class RobotAudioKeyFrame;
namespace Anim {
class TextToSpeechComponent;
}
namespace Audio {

class AnimationAudioClient {
 public:
  // controller may be null.
  explicit AnimationAudioClient(AudioEngine::AudioEngineController* controller);
  ~AnimationAudioClient();
  AnimationAudioClient(const AnimationAudioClient&) = delete;
  AnimationAudioClient& operator=(const AnimationAudioClient&) = delete;

  void SetTextToSpeechComponent(Anim::TextToSpeechComponent* textToSpeech);

  // Every reference of the keyframe, in its order. random picks one event of
  // each event group (null: the first one).
  void PlayAudioKeyFrame(const RobotAudioKeyFrame& keyFrame, Util::RandomGenerator* random);
  // Posts one event with a completion callback. The playing id, 0 when it did
  // not play.
  AudioEngine::AudioPlayingId PostMoxetEvent(AudioEngine::AudioEventId eventId,
                                             AudioEngine::AudioGameObject gameObject);
  // The abort sound of the animation game object.
  void AbortAnimation();

  // Events posted and not yet reported finished. Any thread.
  bool HasActiveEvents() const;
  void ClearActiveEvents();

 private:
  struct ActiveEvents;

  AudioEngine::AudioEngineController* _controller;
  // The callbacks hold this weakly: one delivered after the client has gone
  // finds nothing and does nothing.
  std::shared_ptr<ActiveEvents> _active;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
