#include "animProcess/animation/streamingAnimationModifier.h"

#include <map>

#include "animProcess/animation/animationStreamer.h"
#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "cannedAnimLib/keyframes/keyframe.h"
#include "drel/util/logging/logging.h"
#include "lib/audio/audioMuxInput.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

using ProcessLink::EngineToRobotTag;

constexpr auto kAnimationGameObject = static_cast<uint64_t>(AudioMetaData::GameObjectType::Animation);

}  // namespace

// The waiting alterations by time, equal times in arrival order, at most
// kMaxAlterations of them. A flood is told in two warnings, never one per
// message: one at the first refusal, one with the number refused once the
// queue has emptied.
class StreamingAnimationModifier::AlterationQueue {
 public:
  // True when one more fits; otherwise the arrival is counted as refused.
  bool Admit() {
    if (_pending.size() < kMaxAlterations) return true;
    if (_refused++ == 0) {
      LOG_WARNING("StreamingAnimationModifier.HandleMessage.QueueFull",
                  "%zu alterations are waiting; more are refused until they are applied or discarded",
                  _pending.size());
    }
    return false;
  }

  // After Admit: behind those of the same time.
  void Add(uint32_t key_ms, const Alteration& alteration) { _pending.emplace(key_ms, alteration); }

  // Takes out the earliest alteration when its time is at most limit_ms.
  bool TakeDue(uint32_t limit_ms, Alteration* due) {
    if (_pending.empty() || _pending.begin()->first > limit_ms) return false;
    *due = _pending.begin()->second;
    _pending.erase(_pending.begin());
    ReportWhenEmptied();
    return true;
  }

  void Clear() {
    _pending.clear();
    ReportWhenEmptied();
  }

 private:
  void ReportWhenEmptied() {
    if (!_pending.empty() || _refused == 0) return;
    LOG_WARNING("StreamingAnimationModifier.QueueEmptied.Refused",
                "%u alterations were refused while %zu were waiting", _refused, kMaxAlterations);
    _refused = 0;
  }

  std::multimap<uint32_t, Alteration> _pending;
  uint32_t _refused = 0;
};

StreamingAnimationModifier::StreamingAnimationModifier(AnimationStreamer* streamer, Audio::AudioMuxInput* audioInput,
                                                       TextToSpeechComponent* textToSpeech)
    : _alterations(std::make_shared<AlterationQueue>()), _audioInput(audioInput), _textToSpeech(textToSpeech) {
  if (streamer != nullptr) {
    std::weak_ptr<AlterationQueue> alterations = _alterations;
    streamer->AddNewAnimationCallback([alterations]() {
      if (std::shared_ptr<AlterationQueue> pending = alterations.lock()) {
        pending->Clear();
      }
    });
  }
}

StreamingAnimationModifier::~StreamingAnimationModifier() = default;

void StreamingAnimationModifier::HandleMessage(const ProcessLink::AlterStreamingAnimation& message) {
  // A refused arrival logs nothing of its own (not even a rounding), so a
  // flood leaves two lines, not one per message.
  if (!_alterations->Admit()) return;
  uint32_t time_ms = message.relativeStreamTime_ms;
  if (time_ms % ANIM_TIME_STEP_MS != 0) {
    const uint32_t aligned_ms = time_ms - time_ms % ANIM_TIME_STEP_MS;
    LOG_WARNING("StreamingAnimationModifier.DelayPending.InvalidDelay",
                "Delay %d is not a multiple of animation time step %d -                         it will be "
                "updated to %d to align with preceeding frame",
                static_cast<int>(time_ms), static_cast<int>(ANIM_TIME_STEP_MS), static_cast<int>(aligned_ms));
    time_ms = aligned_ms;
  }
  // Applied right after the frame of that time: one past it, so the step
  // after the update (stream time - 1) is the first to reach it.
  const uint32_t key_ms = time_ms + (message.applyBeforeTick == 0 ? 1 : 0);

  Alteration alteration;
  switch (static_cast<EngineToRobotTag>(message.messageTag)) {
    case EngineToRobotTag::textToSpeechPlay:
      alteration = ProcessLink::TextToSpeechPlay{message.speechPlay};
      break;
    case EngineToRobotTag::postAudioEvent: {
      DREL_VERIFY(message.audioCallbackId == 0, "StreamingAnimationModifier.HandleMessage.InvalidCallbackID",
                  "Callbacks are not currently supported for altering the streaming animation",
                  "message.audioCallbackId == 0");
      DREL_VERIFY(message.audioGameObject == kAnimationGameObject,
                  "StreamingAnimationModifier.HandleMessage.PostAudioEvent.ImproperGameObject",
                  "All game objects sent through alter streaming animation must have object type Animation",
                  "message.audioGameObject == Animation");
      ProcessLink::PostAudioEvent post{};
      post.gameObject = message.audioGameObject;
      post.audioEvent = message.audioEvent;
      post.callbackId = message.audioCallbackId;
      post.unread[0] = message.audioUnread[0];
      post.unread[1] = message.audioUnread[1];
      alteration = post;
      break;
    }
    case EngineToRobotTag::lockAnimTracks:
      alteration = ProcessLink::LockAnimTracks{message.lockedTracks};
      break;
    default:
      LOG_ERROR("AnimationComponent.AlterStreamingAnimationAtTime.UnsupportedMessageType",
                "Message Type %d is not currently implemented - update voro and and anim process to support",
                static_cast<int>(message.messageTag));
      return;
  }
  _alterations->Add(key_ms, alteration);
}

void StreamingAnimationModifier::ApplyAlterationsBeforeUpdate(AnimationStreamer* streamer) {
  if (streamer != nullptr) {
    ApplyAlterationsUpTo(streamer, streamer->GetRelativeStreamTime_ms());
  }
}

void StreamingAnimationModifier::ApplyAlterationsAfterUpdate(AnimationStreamer* streamer) {
  if (streamer == nullptr) {
    return;
  }
  // Below the stream time. At time 0 nothing is below it: "time - 1" would
  // wrap to the end of time and let every waiting change out at once.
  const uint32_t time_ms = streamer->GetRelativeStreamTime_ms();
  if (time_ms > 0) {
    ApplyAlterationsUpTo(streamer, time_ms - 1);
  }
}

void StreamingAnimationModifier::ApplyAlterationsUpTo(AnimationStreamer* streamer, uint32_t limit_ms) {
  // Each is taken out before it is applied: applying may start a new
  // animation, which empties the queue.
  Alteration due;
  while (_alterations->TakeDue(limit_ms, &due)) {
    ApplyMessageToStreamer(streamer, due);
  }
}

// Only the three supported changes can wait (an unsupported tag is refused
// at arrival), so every alteration has a place to go.
void StreamingAnimationModifier::ApplyMessageToStreamer(AnimationStreamer* streamer, const Alteration& alteration) {
  if (const auto* speech = std::get_if<ProcessLink::TextToSpeechPlay>(&alteration)) {
    if (_textToSpeech != nullptr) _textToSpeech->HandleMessage(*speech);
  } else if (const auto* post = std::get_if<ProcessLink::PostAudioEvent>(&alteration)) {
    if (_audioInput != nullptr) _audioInput->HandleMessage(*post);
  } else if (const auto* lock = std::get_if<ProcessLink::LockAnimTracks>(&alteration)) {
    streamer->SetLockedTracks(lock->whichTracks);
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
