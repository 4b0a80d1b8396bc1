/*
 * Merges one tick of an animation with the audio, backpack and face layers, and keeps an idle face
 * alive with blinks, eye darts and noise. On each tick Update advances the layer managers, then
 * ApplyLayersToAnim takes what the animation has due and puts the layers on top. Animation tracks
 * are read at stream time, while times given to the managers go through LayerTime, so that layers
 * can run on when the stream time restarts. Between ticks the component keeps the last animation
 * face without its layers and the position of the last sound taken. InitLayers sets up the
 * keep-alive activities, so it must come before KeepFaceAlive.
 */
#include "animProcess/animation/layers/trackLayerComponent.h"

#include "animProcess/animContext.h"
#include "animProcess/animation/layers/audioLayerManager.h"
#include "animProcess/animation/layers/backpackLayerManager.h"
#include "animProcess/animation/layers/faceLayerManager.h"
#include "cannedAnimLib/animation/animation.h"
#include "drel/util/logging/logging.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// How far ahead of the stream time the animation's sounds are taken: with 200, a sound at 300 is
// due from stream time 100 on. Sounds from layers are not shifted by it.
CONSOLE_VAR_RANGED(uint32_t, kAudioAnimationOffset_ms, "Audio.AnimationStreamer", 200, 0, 300);

namespace {

// Without a context the layers still need a generator; a fixed seed keeps
// such uses repeatable.
constexpr uint32_t kOwnRandomSeed = 1;

}  // namespace

// Each initialiser reads an earlier one, and members are initialised in the order of their
// declaration, so the class must declare _ownRandom, then _random, then the managers. A generator
// from the context is only borrowed and must outlive this object.
TrackLayerComponent::TrackLayerComponent(AnimContext* context)
    : _ownRandom(context == nullptr ? std::make_unique<Util::RandomGenerator>(kOwnRandomSeed) : nullptr),
      _random(context != nullptr ? context->GetRandom() : _ownRandom.get()),
      _audioLayerManager(std::make_unique<AudioLayerManager>(_random)),
      _backpackLayerManager(std::make_unique<BackpackLayerManager>(_random)),
      _faceLayerManager(std::make_unique<FaceLayerManager>(_random)),
      _lastProceduralFace(std::make_unique<ProceduralFace>()) {}

// Defined here, where the managers' types are complete, as unique_ptr needs in order to delete
// them.
TrackLayerComponent::~TrackLayerComponent() = default;

// Forgetting the audio position makes the next merge start from the animation's first sound.
// Layers already in the managers are not removed here.
void TrackLayerComponent::InitLayers() {
  _lastProceduralFace->Reset(false);
  SetupKeepFaceAliveActivities();
  _haveAudioPosition = false;
}

void TrackLayerComponent::Update(uint32_t time_ms) {
  // As long as one manager has something to send, the offset must stay, because the keyframe times
  // of its layers were set on the shifted clock.
  if (!HaveLayersToSend()) {
    // Held layers take the time they are given, so nothing depends on the
    // offset any more.
    _layerTimeOffset_ms = 0;
  }
  const uint32_t layerTime_ms = LayerTime(time_ms);
  _audioLayerManager->AdvanceTracks(layerTime_ms);
  _backpackLayerManager->AdvanceTracks(layerTime_ms);
  _faceLayerManager->AdvanceTracks(layerTime_ms);
}

// Keeps the layer clock running when the stream time jumps: going from 990 back to 0 adds 990, so
// stream time 0 stands for 990 to the layers. Several restarts add up. The subtraction is done in
// signed 64 bits, since a jump forward would wrap in uint32_t.
void TrackLayerComponent::RestartTime(uint32_t from_ms, uint32_t to_ms) {
  _layerTimeOffset_ms += static_cast<int64_t>(from_ms) - static_cast<int64_t>(to_ms);
}

bool TrackLayerComponent::HaveLayersToSend() const {
  return _audioLayerManager->HaveLayersToSend() || _backpackLayerManager->HaveLayersToSend() ||
         _faceLayerManager->HaveLayersToSend();
}

void TrackLayerComponent::SetKeepAliveSoundsEnabled(bool enabled) {
  _audioLayerManager->SetKeepAliveSoundsEnabled(enabled);
}

// Changes only the stored face, which is what layers are drawn on when the animation gives no
// face.
void TrackLayerComponent::ResetLastFaceToBlank() { _lastProceduralFace->Reset(true); }

// ---- merging -----------------------------------------------------------------------

size_t TrackLayerComponent::GetNumLayers() const {
  // A name used in two managers, as a squint is for face and sound, counts once in each.
  return _audioLayerManager->GetNumLayers() + _backpackLayerManager->GetNumLayers() +
         _faceLayerManager->GetNumLayers();
}

// Call after Update for the same time. A null animation merges the layers alone. The audio and
// backpack flags are only ever set here, not cleared, so each tick needs a fresh LayeredKeyFrames.
void TrackLayerComponent::ApplyLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered,
                                            bool shouldReplaceLastFace) {
  ApplyAudioLayersToAnim(animation, time_ms, layered);
  ApplyBackpackLayersToAnim(animation, time_ms, layered);
  ApplyFaceLayersToAnim(animation, time_ms, layered, shouldReplaceLastFace);
}

void TrackLayerComponent::ApplyAudioLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered) {
  if (animation != nullptr) {
    auto& frames = animation->GetTrack<RobotAudioKeyFrame>().GetAllKeyframes();
    // The streamer drops played keyframes of its procedural animation and
    // appends to it, so the position is found again each tick. A keyframe
    // appended after a drop may sit at the address of a dropped one, so the
    // position is kept by trigger time (keyframes are in time order) and by
    // how many keyframes of that time were taken, never by address.
    auto next = frames.begin();
    if (_haveAudioPosition) {
      // Counted down on a copy, as the member is still needed below. With two sounds of time 0
      // taken, the loop passes both and stops at a third of time 0 or at the first later one.
      uint32_t sameTimeToSkip = _audioTakenAtLastTrigger;
      while (next != frames.end() && (next->GetTriggerTime_ms() < _lastTakenAudioTrigger_ms ||
                                      (next->GetTriggerTime_ms() == _lastTakenAudioTrigger_ms && sameTimeToSkip > 0))) {
        if (next->GetTriggerTime_ms() == _lastTakenAudioTrigger_ms) {
          --sameTimeToSkip;
        }
        ++next;
      }
    }
    // At most one keyframe is taken per tick, so others that are also due wait for the following
    // ticks.
    if (next != frames.end() && next->IsTimeToPlay(time_ms + kAudioAnimationOffset_ms)) {
      const uint32_t trigger_ms = next->GetTriggerTime_ms();
      layered.audioKeyFrame.SetTriggerTime_ms(trigger_ms);
      // A copy, so the references in the animation's own keyframe are left alone and can be played
      // again.
      RobotAudioKeyFrame::AudioRefList refs = next->GetAudioReferencesList();
      layered.audioKeyFrame.AddAudioRefs(refs);
      layered.haveAudioKeyFrame = true;
      // Must be worked out before the position is overwritten below, or the keyframe would be
      // compared with itself. Without a position the count starts at 1, whatever old trigger time
      // is stored.
      const bool sameTimeAsLast = _haveAudioPosition && trigger_ms == _lastTakenAudioTrigger_ms;
      _audioTakenAtLastTrigger = sameTimeAsLast ? _audioTakenAtLastTrigger + 1 : 1;
      _haveAudioPosition = true;
      _lastTakenAudioTrigger_ms = trigger_ms;
    }
  }
  // Layer sounds join the animation's sound in the same keyframe, or stand alone in it if the
  // animation had none due.
  if (_audioLayerManager->ApplyLayersToAudio(LayerTime(time_ms), layered.audioKeyFrame)) {
    layered.haveAudioKeyFrame = true;
  }
}

void TrackLayerComponent::ApplyBackpackLayersToAnim(Animation* animation, uint32_t time_ms,
                                                    LayeredKeyFrames& layered) {
  if (animation != nullptr) {
    auto& track = animation->GetTrack<BackpackLightsKeyFrame>();
    // Unlike audio, this reads the track's own current keyframe, so the tracks must already have
    // been advanced to time_ms.
    if (track.HasFramesLeft() && track.GetCurrentKeyframe()->IsTimeToPlay(time_ms)) {
      layered.backpackKeyFrame = *track.GetCurrentKeyframe();
      layered.haveBackpackKeyFrame = true;
    }
  }
  if (_backpackLayerManager->ApplyLayersToBackpack(LayerTime(time_ms), layered.backpackKeyFrame)) {
    layered.haveBackpackKeyFrame = true;
  }
}

void TrackLayerComponent::ApplyFaceLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered,
                                                bool shouldReplaceLastFace) {
  // Starts from a copy of the last face, so that layers without an animation face change what was
  // last shown.
  ProceduralFace face = *_lastProceduralFace;
  bool haveFace = false;
  if (animation != nullptr) {
    ProceduralFace animFace;
    if (FaceLayerManager::GetFaceHelper(animation->GetTrack<ProceduralFaceKeyFrame>(), time_ms, animFace)) {
      face = animFace;
      haveFace = true;
      // Stored before the layers are added. If the merged face were kept, a shift of 5 on a face
      // at 10 would give 15 on one tick and 20 on the next without an animation.
      if (shouldReplaceLastFace) {
        *_lastProceduralFace = animFace;
      }
    }
  }
  if (_faceLayerManager->ApplyLayersToFace(LayerTime(time_ms), face)) {
    haveFace = true;
  }
  // Filled in either case; only haveFaceKeyFrame tells whether there is something new to draw.
  layered.faceKeyFrame = ProceduralFaceKeyFrame(face, 0, 0);
  layered.haveFaceKeyFrame = haveFace;
}

// ---- keep-alive ----------------------------------------------------------------------

void TrackLayerComponent::SetupKeepFaceAliveActivities() {
  // InitLayers may run again, and without this each activity would then be in the list twice.
  _keepAliveActivities.clear();
  // The countdown of 0 makes the first KeepFaceAlive call perform the activity at once. The
  // functions capture this, so the list is tied to this object.
  _keepAliveActivities.push_back(KeepAliveActivity{
      kKeepAliveEyeBlinkLayer, [this](uint32_t time_ms) { return PerformBlink(time_ms); },
      [this]() { return _faceLayerManager->GetNextBlinkTime_ms(); }, true, 0});
  _keepAliveActivities.push_back(KeepAliveActivity{
      kKeepAliveEyeDartLayer, [this](uint32_t time_ms) { return PerformEyeDart(time_ms); },
      [this]() { return _faceLayerManager->GetNextEyeDartTime_ms(); }, true, 0});
}

bool TrackLayerComponent::PerformBlink(uint32_t time_ms) {
  BlinkFrameEvents frames;
  if (!_faceLayerManager->GenerateBlink(time_ms, frames)) {
    LOG_WARNING("TrackLayerComponent.SetupKeepFaceAliveActivities.eyeBlinkPerform", "AddBlinkToFaceTrack.Failed");
    return false;
  }
  // The face layer fills frames while making the blink, and the sound is built from them, so the
  // face must come first. A failed blink returns above without a sound.
  _audioLayerManager->GenerateBlink(kKeepAliveEyeBlinkLayer, frames);
  return true;
}

bool TrackLayerComponent::PerformEyeDart(uint32_t time_ms) {
  bool madeDart = false;
  if (!_faceLayerManager->GenerateEyeDart(time_ms, _isFocused, madeDart)) {
    LOG_WARNING("TrackLayerComponent.SetupKeepFaceAliveActivities.eyeDartPerform", "AddEyeDartToFaceTrack.Failed");
    return false;
  }
  // A successful call may still make no dart. Then there is no sound, but the activity counts as
  // performed and gets a new interval.
  if (madeDart) {
    _audioLayerManager->GenerateEyeDart(kKeepAliveEyeDartLayer);
  }
  return true;
}

// Meant to be called once per tick, as each call takes one time step off every countdown, whatever
// time_ms is.
void TrackLayerComponent::KeepFaceAlive(uint32_t time_ms) {
  bool performedFaceActivity = false;
  for (KeepAliveActivity& activity : _keepAliveActivities) {
    const int before_ms = activity.countdown_ms;
    activity.countdown_ms -= static_cast<int>(ANIM_TIME_STEP_MS);
    // An activity is due when its countdown runs out within this step: with a step of 33, a
    // countdown of 33 performs now and one of 34 waits for the next call.
    if (before_ms > static_cast<int>(ANIM_TIME_STEP_MS)) {
      continue;
    }
    if (activity.perform(LayerTime(time_ms)) && activity.isFaceActivity) {
      performedFaceActivity = true;
    }
    // Set anew after a failure too, so a failed activity waits a whole interval before the next
    // try. What was left of the old countdown is not carried over.
    activity.countdown_ms = activity.interval_ms();
  }
  // Noise is added only on ticks without a blink or dart.
  if (!performedFaceActivity) {
    AddKeepAliveNoiseLayer();
  }
}

// All four removals use the same layer time and duration, so face and sound end together. The
// countdowns are not touched, so a later KeepFaceAlive call starts the activities again.
void TrackLayerComponent::RemoveKeepFaceAlive(uint32_t streamTime_ms, uint32_t duration_ms) {
  const uint32_t time_ms = LayerTime(streamTime_ms);
  _audioLayerManager->RemovePersistentLayer(kKeepAliveEyeDartLayer, time_ms, duration_ms);
  _faceLayerManager->RemovePersistentLayer(kKeepAliveEyeDartLayer, time_ms, duration_ms);
  _audioLayerManager->RemovePersistentLayer(kKeepAliveEyeBlinkLayer, time_ms, duration_ms);
  _faceLayerManager->RemovePersistentLayer(kKeepAliveEyeBlinkLayer, time_ms, duration_ms);
}

void TrackLayerComponent::AddKeepAliveNoiseLayer() { _faceLayerManager->AddKeepAliveNoiseLayer(); }

// ---- engine layers ---------------------------------------------------------------------

void TrackLayerComponent::AddOrUpdateEyeShift(const std::string& name, float xPix, float yPix, uint32_t duration_ms,
                                              uint32_t time_ms, float /*xMax*/, float /*yMax*/,
                                              float lookUpMaxScale, float lookDownMinScale,
                                              float outerEyeScaleIncrease) {
  _faceLayerManager->AddOrUpdateEyeShift(name, xPix, yPix, duration_ms, LayerTime(time_ms), lookUpMaxScale,
                                         lookDownMinScale, outerEyeScaleIncrease);
}

void TrackLayerComponent::RemoveEyeShift(const std::string& name, uint32_t time_ms, uint32_t duration_ms) {
  // The name is removed from both managers; one that has no such layer is left as it is.
  _faceLayerManager->RemovePersistentLayer(name, LayerTime(time_ms), duration_ms);
  _audioLayerManager->RemovePersistentLayer(name, LayerTime(time_ms), duration_ms);
}

void TrackLayerComponent::AddSquint(const std::string& name, float /*squintScaleX*/, float /*squintScaleY*/,
                                    float /*upperLidAngle*/, uint32_t time_ms) {
  // Face and sound get the same name, by which RemoveSquint later finds both.
  _faceLayerManager->AddSquint(name, LayerTime(time_ms));
  _audioLayerManager->GenerateSquint(name, LayerTime(time_ms));
}

void TrackLayerComponent::RemoveSquint(const std::string& name, uint32_t time_ms, uint32_t duration_ms) {
  _faceLayerManager->RemovePersistentLayer(name, LayerTime(time_ms), duration_ms);
  _audioLayerManager->RemovePersistentLayer(name, LayerTime(time_ms), duration_ms);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
