/*
 * Turns each audio reference of a keyframe into the matching controller call and records the
 * playing ids of posted events in a set. That set lives in a shared block which the completion
 * callbacks reach through a weak pointer, so a callback can drop its id and pass the outcome to
 * the text-to-speech component. A mutex guards the set because callbacks and callers may be on
 * different threads. The speech event is the one event that also involves text-to-speech: its id
 * is looked up at posting and travels with the callback.
 */
#include "animProcess/audio/animationAudioClient.h"

#include <mutex>
#include <set>

#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/audioEngineController.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {

using AudioEngine::AudioCallbackContext;
using AudioEngine::AudioCallbackInfo;
using AudioEngine::AudioCallbackType;
using AudioEngine::AudioPlayingId;

constexpr auto kSpeechEvent = AudioMetaData::GameEvent::GenericEvent::Play__Robot_Qnr__External_Voice_Text;
constexpr auto kAbortEvent = AudioMetaData::GameEvent::GenericEvent::Play__Robot_Qnr_Scene__Anim_Abort;
constexpr auto kEventVolume = AudioMetaData::GameParameter::ParameterType::Event_Volume;

AudioEngine::AudioGameObject ToEngine(GameObjectType gameObject) {
  return static_cast<AudioEngine::AudioGameObject>(gameObject);
}

}  // namespace

// State shared between the client and its callbacks. The mutex covers playingIds; Remove holds it
// just for the erase, so it is free again when OnCallback calls into the text-to-speech component.
struct AnimationAudioClient::ActiveEvents {
  mutable std::mutex mutex;
  std::set<AudioPlayingId> playingIds;
  Anim::TextToSpeechComponent* textToSpeech = nullptr;

  // Erasing an id that is no longer in the set, as after ClearActiveEvents, changes nothing.
  void Remove(AudioPlayingId playingId) {
    std::lock_guard<std::mutex> lock(mutex);
    playingIds.erase(playingId);
  }

  // ttsID is the one captured when the event was posted; 0 means the event carried no speech, and
  // text-to-speech is not told. Complete and Error end the event and drop its id; the other types
  // are just logged and leave the set as it is.
  void OnCallback(const AudioCallbackInfo& info, uint8_t ttsID) {
    switch (info.callbackType) {
      case AudioCallbackType::Complete:
        Remove(info.playId);
        if (ttsID != 0 && textToSpeech != nullptr) textToSpeech->OnAudioComplete(ttsID);
        break;
      case AudioCallbackType::Error:
        LOG_WARNING("AnimationAudioClient.PostMoxetEvent.CallbackError", "%s", info.GetDescription().c_str());
        Remove(info.playId);
        if (ttsID != 0 && textToSpeech != nullptr) textToSpeech->OnAudioError(ttsID);
        break;
      case AudioCallbackType::Invalid:
        LOG_WARNING("AnimationAudioClient.PostMoxetEvent.CallbackInvalid", "%s", info.GetDescription().c_str());
        break;
      case AudioCallbackType::Duration:
      case AudioCallbackType::Marker:
        LOG_WARNING("AnimationAudioClient.PostMoxetEvent.CallbackUnexpected", "%s", info.GetDescription().c_str());
        break;
    }
  }
};

AnimationAudioClient::AnimationAudioClient(AudioEngine::AudioEngineController* controller)
    : _controller(controller), _active(std::make_shared<ActiveEvents>()) {}

AnimationAudioClient::~AnimationAudioClient() = default;

// Kept in the shared block rather than in the client, so callbacks of events already posted see
// the change too. Null turns the speech reports off. The pointer is not owned.
void AnimationAudioClient::SetTextToSpeechComponent(Anim::TextToSpeechComponent* textToSpeech) {
  _active->textToSpeech = textToSpeech;
}

void AnimationAudioClient::PlayAudioKeyFrame(const RobotAudioKeyFrame& keyFrame, Util::RandomGenerator* random) {
  if (_controller == nullptr) {
    return;
  }
  for (const AudioRef& ref : keyFrame.GetAudioReferencesList()) {
    switch (ref.GetKind()) {
      case AudioRef::Kind::EventGroup: {
        const AudioEventGroupRef& group = *ref.GetEventGroupRef();
        const AudioEventGroupRef::EventDef* event = group.RetrieveEvent(true, random);
        if (event == nullptr) {
          // Leaves the switch, not the loop: a group that yields no event is skipped and the
          // keyframe's next reference still runs.
          break;
        }
        const AudioPlayingId playingId = PostMoxetEvent(event->audioEventId, ToEngine(group.GetGameObject()));
        if (playingId != AudioEngine::kInvalidAudioPlayingId) {
          // The volume can be set only after the post, which is what yields the playing id.
          // Addressing it by that id limits it to this one playback, so other sounds on the same
          // game object keep their level.
          _controller->SetParameterWithPlayingId(static_cast<AudioEngine::AudioParameterId>(kEventVolume),
                                                 event->volume, playingId, 0, AudioEngine::AudioCurveType::Linear);
        }
        break;
      }
      case AudioRef::Kind::State: {
        const AudioStateRef& state = *ref.GetStateRef();
        // A state takes no game object, unlike the switch and the parameter below.
        _controller->SetState(state.stateGroupId, state.stateId);
        break;
      }
      case AudioRef::Kind::Switch: {
        const AudioSwitchRef& switchRef = *ref.GetSwitchRef();
        _controller->SetSwitchState(switchRef.switchGroupId, switchRef.stateId, ToEngine(switchRef.gameObject));
        break;
      }
      case AudioRef::Kind::Parameter: {
        const AudioParameterRef& parameter = *ref.GetParameterRef();
        _controller->SetParameter(parameter.parameterID, parameter.value, ToEngine(parameter.gameObject),
                                  static_cast<AudioEngine::AudioTimeMs>(parameter.time_ms),
                                  static_cast<AudioEngine::AudioCurveType>(parameter.curveType));
        break;
      }
    }
  }
}

AudioPlayingId AnimationAudioClient::PostMoxetEvent(AudioEngine::AudioEventId eventId,
                                                    AudioEngine::AudioGameObject gameObject) {
  if (_controller == nullptr) {
    return AudioEngine::kInvalidAudioPlayingId;
  }
  uint8_t ttsID = 0;
  Anim::TextToSpeechComponent* textToSpeech = _active->textToSpeech;
  if (eventId == static_cast<AudioEngine::AudioEventId>(kSpeechEvent) && textToSpeech != nullptr) {
    ttsID = textToSpeech->GetActiveTTSID();
    if (ttsID != 0) {
      // Reported before the post, so the component hears of the playing before a completion or an
      // error can reach it.
      textToSpeech->OnAudioPlaying(ttsID);
    }
  }

  auto context = std::make_unique<AudioCallbackContext>();
  context->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
  std::weak_ptr<ActiveEvents> active = _active;
  // ttsID is copied into the callback, so the outcome goes to the utterance that was active at
  // posting even if another is active by then.
  context->callback = [active, ttsID](const AudioCallbackContext*, const AudioCallbackInfo& info) {
    // The locked pointer keeps the shared block alive until OnCallback returns, even if the client
    // is destroyed meanwhile.
    if (std::shared_ptr<ActiveEvents> events = active.lock()) {
      events->OnCallback(info, ttsID);
    }
  };
  const AudioPlayingId playingId = _controller->PostAudioEvent(eventId, gameObject, std::move(context));
  // A refused event is not recorded; otherwise HasActiveEvents would stay true for a sound that
  // never started.
  if (playingId != AudioEngine::kInvalidAudioPlayingId) {
    std::lock_guard<std::mutex> lock(_active->mutex);
    _active->playingIds.insert(playingId);
  }
  return playingId;
}

// Posted without a callback context and not recorded, so the abort sound does not count as an
// active event. The set is not touched here either: ids leave it through their callbacks or
// ClearActiveEvents.
void AnimationAudioClient::AbortAnimation() {
  if (_controller != nullptr) {
    _controller->PostAudioEvent(static_cast<AudioEngine::AudioEventId>(kAbortEvent),
                                ToEngine(GameObjectType::Animation));
  }
}

bool AnimationAudioClient::HasActiveEvents() const {
  std::lock_guard<std::mutex> lock(_active->mutex);
  return !_active->playingIds.empty();
}

// Forgets the ids without stopping a sound. A completion that arrives later still reaches the
// text-to-speech component, since OnCallback does not check whether the id was in the set.
void AnimationAudioClient::ClearActiveEvents() {
  std::lock_guard<std::mutex> lock(_active->mutex);
  _active->playingIds.clear();
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
