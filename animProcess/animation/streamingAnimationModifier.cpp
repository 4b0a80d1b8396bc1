#include "animProcess/animation/streamingAnimationModifier.h"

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

using ProcessLink::EngineToRobot;
using ProcessLink::EngineToRobotTag;

constexpr auto kAnimationGameObject = static_cast<uint64_t>(AudioMetaData::GameObjectType::Animation);

}  // namespace

StreamingAnimationModifier::StreamingAnimationModifier(AnimationStreamer* streamer, Audio::AudioMuxInput* audioInput,
                                                       TextToSpeechComponent* textToSpeech)
    : _alterations(std::make_shared<Alterations>()), _audioInput(audioInput), _textToSpeech(textToSpeech) {
  if (streamer != nullptr) {
    std::weak_ptr<Alterations> alterations = _alterations;
    streamer->AddNewAnimationCallback([alterations]() {
      if (std::shared_ptr<Alterations> pending = alterations.lock()) {
        pending->clear();
      }
    });
  }
}

StreamingAnimationModifier::~StreamingAnimationModifier() = default;

void StreamingAnimationModifier::HandleMessage(const ProcessLink::AlterStreamingAnimation& message) {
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

  EngineToRobot alteration;
  switch (static_cast<EngineToRobotTag>(message.messageTag)) {
    case EngineToRobotTag::textToSpeechPlay:
      alteration.Set_textToSpeechPlay().ttsID = message.speechPlay;
      break;
    case EngineToRobotTag::postAudioEvent: {
      DREL_VERIFY(message.audioCallbackId == 0, "StreamingAnimationModifier.HandleMessage.InvalidCallbackID",
                  "Callbacks are not currently supported for altering the streaming animation",
                  "message.audioCallbackId == 0");
      DREL_VERIFY(message.audioGameObject == kAnimationGameObject,
                  "StreamingAnimationModifier.HandleMessage.PostAudioEvent.ImproperGameObject",
                  "All game objects sent through alter streaming animation must have object type Animation",
                  "message.audioGameObject == Animation");
      ProcessLink::PostAudioEvent& post = alteration.Set_postAudioEvent();
      post.gameObject = message.audioGameObject;
      post.audioEvent = message.audioEvent;
      post.callbackId = message.audioCallbackId;
      post.unread[0] = message.audioUnread[0];
      post.unread[1] = message.audioUnread[1];
      break;
    }
    case EngineToRobotTag::lockAnimTracks:
      alteration.Set_lockAnimTracks().whichTracks = message.lockedTracks;
      break;
    default:
      LOG_ERROR("AnimationComponent.AlterStreamingAnimationAtTime.UnsupportedMessageType",
                "Message Type %d is not currently implemented - update voro and and anim process to support",
                static_cast<int>(message.messageTag));
      return;
  }
  _alterations->emplace(key_ms, alteration);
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
  while (!_alterations->empty() && _alterations->begin()->first <= limit_ms) {
    // Taken out before it is applied: applying may start a new animation,
    // which empties the queue.
    Alterations::node_type due = _alterations->extract(_alterations->begin());
    ApplyMessageToStreamer(streamer, due.mapped());
  }
}

void StreamingAnimationModifier::ApplyMessageToStreamer(AnimationStreamer* streamer, const EngineToRobot& message) {
  switch (static_cast<EngineToRobotTag>(message.GetTag())) {
    case EngineToRobotTag::textToSpeechPlay:
      if (_textToSpeech != nullptr) _textToSpeech->HandleMessage(message.Get_textToSpeechPlay());
      break;
    case EngineToRobotTag::postAudioEvent:
      if (_audioInput != nullptr) _audioInput->HandleMessage(message.Get_postAudioEvent());
      break;
    case EngineToRobotTag::lockAnimTracks:
      streamer->SetLockedTracks(message.Get_lockAnimTracks().whichTracks);
      break;
    default:
      LOG_ERROR("StreamingAnimationModifier.ApplyMessageToStreamer.NoImplementation",
                "Attempted to apply message tag of type %d to streamer, but no implementation was found",
                static_cast<int>(message.GetTag()));
      break;
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
