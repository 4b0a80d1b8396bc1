// Changes the engine schedules into the streaming animation (engine message
// 162): a sound, the prepared speech or new locked tracks, each at a time
// into the animation. They wait in time order; those due before a frame are
// applied before the streamer's update, those due right after it in the
// update's wake. A new animation or loop discards whatever still waits.
// At most kMaxAlterations wait: the engine is a peer, and a flood of changes
// for far-off times must not grow the process. Main loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
class AudioMuxInput;
}
namespace Anim {

class AnimationStreamer;
class TextToSpeechComponent;

class StreamingAnimationModifier {
 public:
  // Arrivals beyond this many waiting alterations are refused.
  static constexpr size_t kMaxAlterations = 1000;

  // Any of the three may be null: what would go to a missing one is dropped
  // when it falls due.
  StreamingAnimationModifier(AnimationStreamer* streamer, Audio::AudioMuxInput* audioInput,
                             TextToSpeechComponent* textToSpeech);
  // Virtual only so that the engine's tests can put a recording double here.
  virtual ~StreamingAnimationModifier();
  StreamingAnimationModifier(const StreamingAnimationModifier&) = delete;
  StreamingAnimationModifier& operator=(const StreamingAnimationModifier&) = delete;

  virtual void HandleMessage(const ProcessLink::AlterStreamingAnimation& message);
  virtual void ApplyAlterationsBeforeUpdate(AnimationStreamer* streamer);
  virtual void ApplyAlterationsAfterUpdate(AnimationStreamer* streamer);

 private:
  // The change itself, all that waits of its engine message.
  using Alteration =
      std::variant<ProcessLink::TextToSpeechPlay, ProcessLink::PostAudioEvent, ProcessLink::LockAnimTracks>;
  class AlterationQueue;

  // Applies, earliest first, every alteration whose time is at most limit_ms.
  void ApplyAlterationsUpTo(AnimationStreamer* streamer, uint32_t limit_ms);
  void ApplyMessageToStreamer(AnimationStreamer* streamer, const Alteration& alteration);

  // Shared with the streamer's new-animation callback, which holds it
  // weakly: the streamer may outlive the modifier.
  std::shared_ptr<AlterationQueue> _alterations;
  Audio::AudioMuxInput* _audioInput;
  TextToSpeechComponent* _textToSpeech;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
