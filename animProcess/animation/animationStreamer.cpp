/*
 * Plays one animation at a time and turns its tracks into messages for the robot body, the engine,
 * the audio client and the face display, one time step per Update. SetStreamingAnimation and its
 * variants choose what plays. Update then moves the tracks to _relativeStreamTime_ms, gathers what
 * is due into a FrameMessages, strips what the charger forbids and sends the rest. The start and
 * end flags tell a playing loop from a finished one. With nothing streaming, the layer component
 * alone supplies the face. Init must run before the first Update, as it prepares the layers and
 * starts the initial face.
 */
#include "animProcess/animation/animationStreamer.h"

#include <json/value.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/capture/faceCapture.h"
#include "animProcess/animation/layers/trackLayerComponent.h"
#include "animProcess/audio/animationAudioClient.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/audio/proceduralAudioClient.h"
#include "animProcess/robotDataLoader.h"
#include "cannedAnimLib/animation/markSteppedFrameLayers.h"
#include "cannedAnimLib/keyframes/spriteSequenceKeyFrame.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/colors/colorRGBA.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/logging/logging.h"
#include "voro/robotToEngine.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr const char* kLogChannel = "Animations";
constexpr const char* kWebVizModuleName = "animations";
// After a sprite frame, the layers leave the face alone for two ticks.
constexpr uint32_t kFaceHoldAfterSprite_ms = 2 * ANIM_TIME_STEP_MS;
// Keep-alive layers fade out over this when an animation (re)starts.
constexpr uint32_t kKeepAliveFadeOnNewAnim_ms = 99;
// Update counts this down and sends the status when it reaches zero, so the engine hears the state
// every second tick.
constexpr int kStreamerStatusPeriod_ticks = 2;
// Engine faces given without an end.
constexpr uint32_t kFaceUntilReplaced_ms = 4294967295u;

// Track flags are single bits of one byte, which lets _lockedTracks and _tracksInUse hold sets of
// tracks.
constexpr uint8_t Bit(AnimTrackFlag flag) { return static_cast<uint8_t>(flag); }

// Animations that may move the body on the charger.
const std::array<const char*, 5>& ChargerSafePrefixes() {
  // Matched against the start of the name, so every variant that continues one of these strings
  // passes.
  static const std::array<const char*, 5> prefixes = {
      "anim_chargerdocking_comeoff_", "anim_chargerdocking_settle_", "anim_movement_forward_",
      "anim_onboarding_driveoff_charger_", "anim_onboarding_wakeup_"};
  return prefixes;
}

// Animations known to leave the body unlocked on the charger; the body
// messages are dropped without a warning.
const std::array<const char*, 5>& ExpectedUnlockedOnCharger() {
  // Compared as whole names, unlike the prefixes above: another numbered variant of the same
  // animation does not match.
  static const std::array<const char*, 5> names = {"anim_lookatphone_loop_01", "anim_onboarding_wakeword_getin_01",
                                                   "anim_avs_l_getin_03", "anim_avs_suddenspeak_03",
                                                   AnimationStreamer::kProceduralAnimName};
  return names;
}

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal rather than reading past its end, and position
  // 0 is valid even for an empty text.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

uint32_t CurrentTimeStamp_ms() { return BaseStationTimer::getInstance()->GetCurrentTimeStamp(); }
float CurrentTime_s() { return BaseStationTimer::getInstance()->GetCurrentTimeInSeconds(); }

// The robot message of a track's current keyframe once it is due.
template <typename FRAME_TYPE>
std::unique_ptr<RobotMessage> TakeDueRobotMessage(Animation& anim, uint32_t time_ms) {
  // Null means that nothing is to be sent: the track has run out, has no current keyframe, or the
  // keyframe is not due yet. Which keyframe is current was settled earlier in the tick, by
  // AdvanceTracks in Update.
  Animations::Track<FRAME_TYPE>& track = anim.GetTrack<FRAME_TYPE>();
  if (!track.HasFramesLeft()) {
    return nullptr;
  }
  FRAME_TYPE* keyframe = track.GetCurrentKeyframe();
  if (keyframe == nullptr || !keyframe->IsTimeToPlay(time_ms)) {
    return nullptr;
  }
  return keyframe->CreateRobotMessage(time_ms);
}

// The console reaches the streamer of the process through this.
AnimationStreamer* sConsoleStreamer = nullptr;
// Shared by the whole process rather than kept per streamer, so it can be read and set while no
// streamer exists.
bool sKeepFaceAliveEnabled = true;

}  // namespace

// While this is false, SendIfTrackUnlocked drops the backpack messages, and the streamer never
// claims the lights.
CONSOLE_VAR(bool, kEnableBackpackLightsTrack, "AnimationStreamer", false);
CONSOLE_VAR(bool, kShouldDisplayKeyframeNumber, "ManualAnimationPlayback", false);
CONSOLE_VAR_RANGED(uint32_t, kNumberOfFramesToIncrement, "ManualAnimationPlayback", 1u, 0u, 4294967295u);

namespace {

void ToggleManualControlOfAnimStreamer(Util::ConsoleFunctionContextRef) {
  if (sConsoleStreamer != nullptr) {
    sConsoleStreamer->ToggleManualControl();
  }
}

void IncrementPlaybackFrame(Util::ConsoleFunctionContextRef) {
  if (sConsoleStreamer != nullptr) {
    sConsoleStreamer->IncrementPlaybackFrame(kNumberOfFramesToIncrement);
  }
}

void ToggleKeepFaceAlive(Util::ConsoleFunctionContextRef) {
  const bool enable = !AnimationStreamer::IsKeepFaceAliveEnabled();
  if (sConsoleStreamer != nullptr) {
    sConsoleStreamer->EnableKeepFaceAlive(enable, 0);
  } else {
    // With no streamer there are no layers to remove and no neutral face to restart, so changing
    // the flag is enough.
    AnimationStreamer::SetKeepFaceAliveEnabled(enable);
  }
  LOG_INFO(kLogChannel, "ConsoleFunc.ToggleKeepFaceAlive", "KeepFaceAlive now %s", enable ? "ON" : "OFF");
}

const Util::IConsoleFunction kToggleManualControlFunc("ToggleManualControlOfAnimStreamer",
                                                      ToggleManualControlOfAnimStreamer, "ManualAnimationPlayback",
                                                      "");
const Util::IConsoleFunction kIncrementPlaybackFrameFunc("IncrementPlaybackFrame", IncrementPlaybackFrame,
                                                         "ManualAnimationPlayback", "");
const Util::IConsoleFunction kToggleKeepFaceAliveFunc("ToggleKeepFaceAlive", ToggleKeepFaceAlive,
                                                      "Face.ParameterizedFace", "");

}  // namespace

// A null context is accepted: the audio clients then get a null controller, and the capture gets
// no data platform.
AnimationStreamer::AnimationStreamer(AnimContext* context)
    : _context(context),
      _proceduralAnimation(std::make_unique<Animation>(kProceduralAnimName)),
      _trackLayerComponent(std::make_unique<TrackLayerComponent>(context)),
      _animAudioClient(std::make_unique<Audio::AnimationAudioClient>(
          context != nullptr ? context->GetAudioController() : nullptr)),
      _proceduralAudioClient(std::make_unique<Audio::ProceduralAudioClient>(
          context != nullptr ? context->GetAudioController() : nullptr)),
      _faceDrawBuf(kFaceHeight, kFaceWidth) {
  _faceDrawBuf.FillWith(Vision::PixelRGB565(0));
  sConsoleStreamer = this;

  FaceCaptureView captureView;
  // The view keeps addresses of members and lambdas that capture this, so it must not outlive the
  // streamer; the destructor clears it.
  captureView.faceImage = &_faceDrawBuf;
  captureView.relativeStreamTime_ms = &_relativeStreamTime_ms;
  captureView.streamingAnimationName = [this]() { return GetStreamingAnimationName(); };
  captureView.manualPlaybackFrame = [this]() { return _manualFrameCounter; };
  SetFaceCaptureView(captureView);
  if (_context != nullptr && _context->GetDataPlatform() != nullptr) {
    SetFaceCaptureDataPlatform(*_context->GetDataPlatform());
  }
}

AnimationStreamer::~AnimationStreamer() {
  // Done in the destructor body, while the image buffer and the stream time that the view points
  // to still exist.
  ClearFaceCaptureView();
  // A streamer built later may have taken over the console pointer; destroying the older one must
  // not cut the newer one off.
  if (sConsoleStreamer == this) {
    sConsoleStreamer = nullptr;
  }
}

Result AnimationStreamer::Init(TextToSpeechComponent* textToSpeech) {
  _textToSpeech = textToSpeech;
  _animAudioClient->SetTextToSpeechComponent(textToSpeech);
  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  // The shared pointer keeps the neutral animation alive for the raw pointer taken from it on the
  // next line. If it is missing, Init still goes on and returns RESULT_OK, and RestartNeutralFace
  // then passes null, which only stops what is streaming.
  _neutralFaceHold = loader != nullptr ? loader->GetSharedCannedAnimation(kNeutralFaceAnimName) : nullptr;
  _neutralFaceAnimation = _neutralFaceHold.get();
  if (_neutralFaceAnimation == nullptr) {
    LOG_ERROR("AnimationStreamer.Constructor.NeutralFaceDataNotFound",
              "Could not find expected neutral face animation file called %s", kNeutralFaceAnimName);
  } else {
    const auto& faceTrack = _neutralFaceAnimation->GetTrack<ProceduralFaceKeyFrame>();
    // Without a face keyframe there is nothing to take, and the default face stays as it was.
    if (!faceTrack.IsEmpty()) {
      ProceduralFace::SetDefaultFace(faceTrack.GetFirstKeyFrame().GetFace());
    }
  }

  // Has to come before SetProceduralFace below, because starting an animation already calls into
  // the layer component.
  _trackLayerComponent->Init(*this);

  // The initial face: every eye parameter halfway, streamed until replaced.
  const std::vector<float> eyeParams(kNumEyeParams, 0.5f);
  ProceduralFace initialFace;
  initialFace.SetFromValues(eyeParams, eyeParams, 0.f, 0.f, 0.f, 0.f, 0.f);
  SetProceduralFace(initialFace, kFaceUntilReplaced_ms);
  ProceduralFace::SetBlankFace(initialFace);
  return RESULT_OK;
}

TrackLayerComponent* AnimationStreamer::GetTrackLayerComponent() { return _trackLayerComponent.get(); }

// Replaces the running animation, or stops it when anim is null; interruptRunning does not matter
// in that case. A refused call returns RESULT_FAIL and leaves the running animation untouched.
// Only the raw pointer is stored, so the caller must keep the animation alive while it streams, as
// SetStreamingAnimationByName does with its shared pointer.
Result AnimationStreamer::SetStreamingAnimation(Animation* anim, Tag tag, uint32_t numLoops, uint32_t startAt_ms,
                                                bool interruptRunning, bool overrideEyeHue, bool renderInEyeHue,
                                                bool isInternalAnim, bool shouldClearProceduralAnim) {
  if (_streamingAnimation != nullptr) {
    if (anim != nullptr && !interruptRunning) {
      LOG_INFO(kLogChannel, "AnimationStreamer.SetStreamingAnimation.NotInterrupting",
               "Already streaming %s, will not interrupt with %s", _streamingAnimation->GetName().c_str(),
               anim->GetName().c_str());
      return RESULT_FAIL;
    }
    LOG_INFO(kLogChannel, "AnimationStreamer.SetStreamingAnimation.Aborting",
             "Animation %s is interrupting animation %s", anim != nullptr ? anim->GetName().c_str() : "NULL",
             _streamingAnimation->GetName().c_str());
    // Tag 0 matches whatever is running, so this stops it whoever started it.
    Abort(0, shouldClearProceduralAnim);
  }

  _streamingAnimation = anim;
  if (anim == nullptr) {
    // InitStreamingAnimation, which otherwise runs the callbacks, is not reached for null.
    RunNewAnimationCallbacks();
    return RESULT_OK;
  }

  // Must follow Abort, which sets this flag. Clearing it means that an animation which ends by
  // itself does not bring the neutral face back; one that is aborted does.
  _neutralFaceInterrupted = false;
  _numLoops = numLoops;
  // The loop settings have to be in place before the first tick, since the start and end messages
  // depend on them.
  _loopCtr = 0;
  _isInternalAnim = isInternalAnim;
  const Result initResult = InitStreamingAnimation(tag, startAt_ms, overrideEyeHue, renderInEyeHue);
  if (initResult != RESULT_OK) {
    // An animation that cannot be played is not kept: it would fail every
    // tick until something replaced it.
    LOG_ERROR("AnimationStreamer.SetStreamingAnimation.InitFailed", "Failed to initialize animation %s",
              anim->GetName().c_str());
    _streamingAnimation = nullptr;
    return initResult;
  }
  return RESULT_OK;
}

Result AnimationStreamer::SetStreamingAnimationByName(const std::string& name, Tag tag, uint32_t numLoops,
                                                      uint32_t startAt_ms, bool interruptRunning,
                                                      bool overrideEyeHue, bool renderInEyeHue) {
  // An empty name is a request to stop, not an error.
  if (name.empty()) {
    Abort(0, true);
    return RESULT_OK;
  }
  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  std::shared_ptr<Animation> anim = loader != nullptr ? loader->GetSharedCannedAnimation(name) : nullptr;
  // If there is no loader or it yields no animation, anim is null here, and the call stops the
  // running animation and returns RESULT_OK.
  const Result result = SetStreamingAnimation(anim.get(), tag, numLoops, startAt_ms, interruptRunning,
                                              overrideEyeHue, renderInEyeHue, false, true);
  // The hold changes only if the new animation really took over. After a refusal the old hold must
  // stay, because the old animation is still streaming through a raw pointer.
  if (_streamingAnimation != nullptr && _streamingAnimation == anim.get()) {
    _streamingCannedAnimation = std::move(anim);
  }
  return result;
}

// Only stores the request; the next Update starts it. A second call before that replaces the
// first, and an empty name leaves nothing pending. The mutex allows the call to come from a thread
// other than the one running Update.
void AnimationStreamer::SetPendingStreamingAnimation(const std::string& name, uint32_t numLoops) {
  std::lock_guard<std::mutex> lock(_pendingAnimMutex);
  _pendingAnimName = name;
  _pendingAnimNumLoops = numLoops;
}

// Runs for the first start and again for each further loop, so the new-animation callbacks also
// run once per loop.
Result AnimationStreamer::InitStreamingAnimation(Tag tag, uint32_t startAt_ms, bool overrideEyeHue,
                                                 bool renderInEyeHue) {
  RunNewAnimationCallbacks();
  _manualFrameCounter = 0;

  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  // Comes before the tag, the times and the flags are touched, so on failure those keep their old
  // values and the caller has to drop the animation.
  const Result initResult = _streamingAnimation->Init(loader != nullptr ? loader->GetSpriteCache() : nullptr);
  if (initResult != RESULT_OK) {
    return initResult;
  }
  // Writes to the keyframes of the animation object itself. Further loops pass false and so change
  // nothing here.
  if (overrideEyeHue) {
    for (SpriteSequenceKeyFrame& keyframe : _streamingAnimation->GetTrack<SpriteSequenceKeyFrame>().GetAllKeyframes()) {
      keyframe.SetRenderInEyeColor(renderInEyeHue);
    }
  }

  _tag = tag;
  _startTime_ms = CurrentTimeStamp_ms();
  // Needs both the old stream time and the new one, so it must run before the next line overwrites
  // the old. With the old time at 500 and a start at 0, the layers are told (500, 0).
  _trackLayerComponent->RestartTime(_relativeStreamTime_ms, startAt_ms);
  _relativeStreamTime_ms = startAt_ms;
  // Both flags are cleared so that this loop goes through its own start and end.
  _startOfAnimationSent = false;
  _endOfAnimationSent = false;

  _trackLayerComponent->RemoveKeepFaceAlive(startAt_ms, kKeepAliveFadeOnNewAnim_ms);
  // Applies only when keep-alive is off and the animation has no procedural face frames of its
  // own.
  if (!sKeepFaceAliveEnabled && _streamingAnimation->GetTrack<ProceduralFaceKeyFrame>().IsEmpty()) {
    _trackLayerComponent->ResetLastFaceToBlank();
  }
  return RESULT_OK;
}

void AnimationStreamer::RunNewAnimationCallbacks() {
  // A callback must not add another one: push_back during this loop can invalidate its iterators.
  for (const NewAnimationCallback& callback : _newAnimationCallbacks) {
    callback();
  }
}

void AnimationStreamer::AddNewAnimationCallback(NewAnimationCallback callback) {
  _newAnimationCallbacks.push_back(std::move(callback));
}

// Tag 0 stops any animation. With _tag at 7, Abort(5) changes nothing, while Abort(7) and Abort(0)
// stop it. With nothing streaming, the holds are still dropped and the stream time still goes back
// to 0.
void AnimationStreamer::Abort(Tag tag, bool shouldClearProceduralAnim) {
  if (_streamingAnimation != nullptr && tag != 0 && tag != _tag) {
    // Someone else's animation: it keeps streaming where it is.
    return;
  }
  if (_streamingAnimation != nullptr) {
    LOG_INFO(kLogChannel, "AnimationStreamer.Abort", "Tag=%d %s hasFramesLeft=%d startSent=%d endSent=%d",
             static_cast<int>(_tag), _streamingAnimation->GetName().c_str(),
             static_cast<int>(_streamingAnimation->HasFramesLeft()), static_cast<int>(_startOfAnimationSent),
             static_cast<int>(_endOfAnimationSent));
    // The mask is passed by value, so StopTracks can clear the same bits in _tracksInUse while it
    // works.
    StopTracks(_tracksInUse);
    // An animation that has not begun its current loop has no start to close, so no end is
    // reported. This must run while _streamingAnimation is still set, as the message takes its
    // name from it.
    if (_startOfAnimationSent) {
      SendEndOfAnimation(true);
    }
    // SendEndOfAnimation normally hands the lights back; this covers the cases where it was not
    // called or its message did not go out.
    if (_backpackLightsOwned) {
      _backpackLightsOwned = false;
      SendBackpackLightsOwner(false);
    }
    _animAudioClient->AbortAnimation();
    if (_streamingAnimation == _proceduralAnimation.get() && shouldClearProceduralAnim) {
      _proceduralAnimation->Clear();
    }
    // Makes the keep-alive code restart the neutral face before it resumes, since the abort may
    // have left the face mid-expression.
    _neutralFaceInterrupted = true;
    _streamingAnimation = nullptr;
  }
  _holdForCompositeImage = false;
  _lockFaceTrackAtEnd = false;
  // As in InitStreamingAnimation, the layers must be told of the jump before the old time is lost.
  _trackLayerComponent->RestartTime(_relativeStreamTime_ms, 0);
  _relativeStreamTime_ms = 0;
}

void AnimationStreamer::SetLockedTracks(uint8_t whichTracks) {
  if ((whichTracks & Bit(AnimTrackFlag::BACKPACK_LIGHTS_TRACK)) != 0) {
    LOG_ERROR("AnimationStreamer.SetLockedTracks.BackpackLightTrack",
              "Backpack light track is always locked, why are you trying to lock it");
  }
  // The mask replaces the previous one as a whole, including a face lock that the end of an
  // animation may have added. The backpack bit is logged above but stored all the same.
  _lockedTracks = whichTracks;
}

std::string AnimationStreamer::GetStreamingAnimationName() const {
  return _streamingAnimation != nullptr ? _streamingAnimation->GetName() : std::string();
}

void AnimationStreamer::SetOnCharger(bool onCharger) { SetChargerFlags(onCharger, _quietOnCharger); }

void AnimationStreamer::SetQuietOnCharger(bool quietOnCharger) { SetChargerFlags(_onCharger, quietOnCharger); }

void AnimationStreamer::SetChargerFlags(bool onCharger, bool quietOnCharger) {
  // Only the combination of both flags counts. If quiet is set off the charger, nothing changes
  // until the body is placed on it; then wasQuiet is false, isQuiet is true and the sounds go off
  // once.
  const bool wasQuiet = _onCharger && _quietOnCharger;
  _onCharger = onCharger;
  _quietOnCharger = quietOnCharger;
  const bool isQuiet = _onCharger && _quietOnCharger;
  if (isQuiet != wasQuiet) {
    _trackLayerComponent->SetKeepAliveSoundsEnabled(!isQuiet);
  }
}

// One tick. The order matters: a pending animation starts first, the layers and tracks move to the
// current time, the messages are extracted, the charger rules thin them out, and only then is
// anything sent.
Result AnimationStreamer::Update() {
  _tickLayerCount = 0;
  {
    // The lock is held while the animation starts, so a new-animation callback run from here must
    // not call SetPendingStreamingAnimation: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(_pendingAnimMutex);
    if (!_pendingAnimName.empty()) {
      SetStreamingAnimationByName(_pendingAnimName, 1, _pendingAnimNumLoops, 0, true, false, true);
      // Cleared whatever the result, so a name that cannot be played is not tried again each tick.
      _pendingAnimName.clear();
      _pendingAnimNumLoops = 0;
    }
  }

  if (_manualPlayback) {
    // In manual mode the frame counter is the clock: at counter 4 the stream time is four time
    // steps, however many ticks have passed. An animation started just above has reset the
    // counter, so it begins at 0.
    _relativeStreamTime_ms = _manualFrameCounter * ANIM_TIME_STEP_MS;
  }

  FrameMessages stateToSend(_faceDrawBuf);

  _trackLayerComponent->Update(_relativeStreamTime_ms);

  if (_streamingAnimation != nullptr) {
    _streamingAnimation->AdvanceTracks(_relativeStreamTime_ms);
    // Played frames are dropped only from the procedural animation, which SetProceduralFace
    // refills. A canned animation needs its frames for the next loop.
    if (_streamingAnimation == _proceduralAnimation.get()) {
      _streamingAnimation->ClearUpToCurrent();
    }
  }

  Result result = RESULT_OK;
  // Manual playback shows the layers and the face only. ExtractAnimationMessages is bypassed, so
  // no head, lift or body keyframes are taken, no start or end is reported, and the animation does
  // not finish by itself.
  if (_manualPlayback) {
    if (_streamingAnimation != nullptr) {
      ExtractLayerAndFaceMessages(_streamingAnimation, _lockedTracks, _relativeStreamTime_ms, true, stateToSend);
      MarkSteppedFrameLayers(_streamingAnimation, _manualFrameCounter, stateToSend.haveFaceToSend);
      if (kShouldDisplayKeyframeNumber && stateToSend.haveFaceToSend) {
        stateToSend.faceImage.DrawText(Point2f(20.f, 20.f), std::to_string(_manualFrameCounter),
                                       NamedColors::GREEN, 0.5f, false, 1, false);
      }
    }
  } else {
    // Comes before the extraction, so a neutral face restarted here is already played in this
    // tick.
    UpdateKeepFaceAlive();
    result = ExtractAnimationMessages(stateToSend);
    if (_incrementTimeThisTick) {
      _relativeStreamTime_ms += ANIM_TIME_STEP_MS;
    }
    // A skipped step lasts one tick only; ExtractAnimationMessages asks for it anew at each loop
    // restart.
    _incrementTimeThisTick = true;
  }

  if (_streamingAnimation != nullptr) {
    InvalidateBannedTracks(_streamingAnimation->GetName(), stateToSend);
  }
  SendAnimationMessages(stateToSend);

  // Released only at the end of the tick, once nothing above can still use the raw pointer. The
  // hold is kept while the same animation is streaming.
  if (_streamingCannedAnimation != nullptr && _streamingCannedAnimation.get() != _streamingAnimation) {
    _streamingCannedAnimation.reset();
  }

  if (--_streamerStatusCountdown <= 0) {
    SendStreamerStatus();
    _streamerStatusCountdown = kStreamerStatusPeriod_ticks;
  }
  CaptureFaceTick();
  return result;
}

// Handles three cases: a loop still playing or about to end, a loop whose end has been sent, and
// no animation at all. The end of a loop and the start of the next fall in different ticks.
Result AnimationStreamer::ExtractAnimationMessages(FrameMessages& stateToSend) {
  if (_streamingAnimation != nullptr) {
    if (!_endOfAnimationSent || _streamingAnimation->HasFramesLeft()) {
      const Result extractResult = ExtractMessagesFromStreamingAnim(stateToSend);
      // Refreshed on each tick that plays, even a failing one, so the keep-alive delay counts from
      // the last such tick.
      _lastAnimStreamTime_s = CurrentTime_s();
      if (extractResult != RESULT_OK) {
        return extractResult;
      }
      // Running out of frames is not enough: the last keyframe must also have lasted its full
      // time. The loop must have been started and not yet ended, or the end would be sent without
      // a start or sent twice.
      if (_streamingAnimation->HasFramesLeft() ||
          _relativeStreamTime_ms < _streamingAnimation->GetLastKeyFrameEndTime_ms() || !_startOfAnimationSent ||
          _endOfAnimationSent) {
        return RESULT_OK;
      }
      // End of this loop: the body stops, head and lift keep their last command.
      _tracksInUse &= static_cast<uint8_t>(~(Bit(AnimTrackFlag::HEAD_TRACK) | Bit(AnimTrackFlag::LIFT_TRACK)));
      StopTracks(_tracksInUse);
      const Result endResult = SendEndOfAnimation(false);
      // A one-time request: the face track is locked once this loop has ended, and stays so until
      // SetLockedTracks sets a new mask.
      if (_lockFaceTrackAtEnd) {
        _lockFaceTrackAtEnd = false;
        _lockedTracks |= Bit(AnimTrackFlag::FACE_TRACK);
      }
      if (_animAudioClient->HasActiveEvents()) {
        LOG_WARNING("AnimationStreamer.ExtractMessagesFromStreamingAnim.EndOfAnimation.ActiveAudioEvent",
                    "AnimName: '%s'", _streamingAnimation->GetName().c_str());
      }
      return endResult;
    }

    // With _numLoops at 2, the first loop ends with the counter at 0; here it becomes 1, which is
    // below 2, so the animation restarts. After the second loop it becomes 2 and streaming stops.
    ++_loopCtr;
    if (_numLoops == kLoopForever || _loopCtr < _numLoops) {
      const Result initResult = InitStreamingAnimation(_tag, 0, false, true);
      if (initResult != RESULT_OK) {
        _streamingAnimation = nullptr;
        return initResult;
      }
      // This tick only restarted the animation. If the time moved on from 0 now, the next tick
      // would miss the frames due at 0.
      _incrementTimeThisTick = false;
      return RESULT_OK;
    }
    _streamingAnimation = nullptr;
    return RESULT_OK;
  }

  if (_trackLayerComponent->HaveLayersToSend()) {
    // A local copy, so the short hold after a sprite frame never ends up in the stored lock mask.
    // The hold is over as soon as the clock reaches the stored time.
    uint8_t lockedTracks = _lockedTracks;
    if (CurrentTimeStamp_ms() < _lockFaceTrackUntil_ms) {
      lockedTracks |= Bit(AnimTrackFlag::FACE_TRACK);
    }
    ExtractLayerAndFaceMessages(nullptr, lockedTracks, _relativeStreamTime_ms, false, stateToSend);
  }
  return RESULT_OK;
}

Result AnimationStreamer::ExtractMessagesFromStreamingAnim(FrameMessages& stateToSend) {
  Animation& anim = *_streamingAnimation;
  if (!anim.IsInitialized()) {
    LOG_ERROR("Animation.Update", "%s: Animation must be initialized before it can be played/updated.",
              anim.GetName().c_str());
    return RESULT_FAIL;
  }
  // Checked before the start is sent, so an animation waiting for its composite image has not been
  // reported as started either.
  if (!anim.HasFramesLeft() || _holdForCompositeImage) {
    return RESULT_OK;
  }
  if (!_startOfAnimationSent) {
    // The result is not needed: if the message did not go out, _startOfAnimationSent stays false
    // and the next pass with frames left tries again.
    SendStartOfAnimation();
    // Leaves only this loop's sounds for the HasActiveEvents check at its end.
    _animAudioClient->ClearActiveEvents();
  }

  // One time value serves all tracks, so keyframes placed at the same moment are taken in the same
  // tick.
  const uint32_t time_ms = _relativeStreamTime_ms;
  stateToSend.moveHeadMessage = TakeDueRobotMessage<HeadAngleKeyFrame>(anim, time_ms);
  stateToSend.moveLiftMessage = TakeDueRobotMessage<LiftHeightKeyFrame>(anim, time_ms);
  stateToSend.bodyMotionMessage = TakeDueRobotMessage<BodyMotionKeyFrame>(anim, time_ms);
  stateToSend.recHeadMessage = TakeDueRobotMessage<RecordHeadingKeyFrame>(anim, time_ms);
  stateToSend.turnToRecHeadMessage = TakeDueRobotMessage<TurnToRecordedHeadingKeyFrame>(anim, time_ms);

  Animations::Track<EventKeyFrame>& eventTrack = anim.GetTrack<EventKeyFrame>();
  if (eventTrack.HasFramesLeft()) {
    const EventKeyFrame* eventKeyFrame = eventTrack.GetCurrentKeyframe();
    if (eventKeyFrame != nullptr && eventKeyFrame->IsTimeToPlay(time_ms)) {
      stateToSend.eventMessage =
          AnimationEventRecord{CurrentTimeStamp_ms(), _tag, static_cast<uint8_t>(eventKeyFrame->GetAnimEvent())};
    }
  }

  // A new sprite frame keeps the layers off the face for a moment after the
  // animation, so that its last image is not drawn over at once.
  bool spriteFrameDue = false;
  Animations::Track<SpriteSequenceKeyFrame>& spriteTrack = anim.GetTrack<SpriteSequenceKeyFrame>();
  // A locked face shows no sprite, so it must not start the hold either.
  if ((_lockedTracks & Bit(AnimTrackFlag::FACE_TRACK)) == 0 && spriteTrack.HasFramesLeft()) {
    const SpriteSequenceKeyFrame* spriteKeyFrame = spriteTrack.GetCurrentKeyframe();
    spriteFrameDue = spriteKeyFrame != nullptr && spriteKeyFrame->IsTimeToPlay(time_ms) &&
                     spriteKeyFrame->NewImageContentAvailable(time_ms);
  }

  ExtractLayerAndFaceMessages(&anim, _lockedTracks, time_ms, true, stateToSend);

  if (spriteFrameDue) {
    // ExtractAnimationMessages applies this when nothing streams. Each new sprite frame moves it
    // forward, so the hold ends two ticks after the last one.
    _lockFaceTrackUntil_ms = CurrentTimeStamp_ms() + kFaceHoldAfterSprite_ms;
  }
  return RESULT_OK;
}

// Edits only the messages of this tick and leaves the lock mask alone, so the limits vanish as
// soon as the body leaves the charger.
void AnimationStreamer::InvalidateBannedTracks(const std::string& animName, FrameMessages& stateToSend) const {
  if (!_onCharger) {
    return;
  }
  // In quiet mode the name of the animation makes no difference; the face and the events still go
  // out.
  if (_quietOnCharger) {
    stateToSend.moveHeadMessage.reset();
    stateToSend.moveLiftMessage.reset();
    stateToSend.bodyMotionMessage.reset();
    stateToSend.audioKeyFrameMessage.reset();
    return;
  }
  // With the body track locked, SendIfTrackUnlocked drops the body messages anyway.
  if ((_lockedTracks & Bit(AnimTrackFlag::BODY_TRACK)) != 0) {
    return;
  }
  const auto& prefixes = ChargerSafePrefixes();
  const bool mayMove = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&animName](const char* prefix) { return StartsWith(animName, prefix); });
  if (!mayMove) {
    stateToSend.bodyMotionMessage.reset();
  }
  const auto& expected = ExpectedUnlockedOnCharger();
  const bool isExpected =
      std::any_of(expected.begin(), expected.end(), [&animName](const char* name) { return animName == name; });
  if (!isExpected) {
    LOG_WARNING("AnimationStreamer.InvalidateBannedTracks.UnknownIssue",
                "Animation '%s' did not have its body track locked when on the charger", animName.c_str());
  }
}

void AnimationStreamer::SendAnimationMessages(FrameMessages& stateToSend) {
  SendIfTrackUnlocked(stateToSend.moveHeadMessage, AnimTrackFlag::HEAD_TRACK);
  SendIfTrackUnlocked(stateToSend.moveLiftMessage, AnimTrackFlag::LIFT_TRACK);
  SendIfTrackUnlocked(stateToSend.bodyMotionMessage, AnimTrackFlag::BODY_TRACK);
  SendIfTrackUnlocked(stateToSend.recHeadMessage, AnimTrackFlag::BODY_TRACK);
  SendIfTrackUnlocked(stateToSend.turnToRecHeadMessage, AnimTrackFlag::BODY_TRACK);
  const bool sentBackpack = SendIfTrackUnlocked(stateToSend.backpackLightsMessage, AnimTrackFlag::BACKPACK_LIGHTS_TRACK);
  // Ownership is announced once, with the first lights message sent, and given back by
  // SendEndOfAnimation or Abort.
  if (sentBackpack && !_backpackLightsOwned) {
    _backpackLightsOwned = true;
    SendBackpackLightsOwner(true);
  }

  if (stateToSend.audioKeyFrameMessage.has_value()) {
    _animAudioClient->PlayAudioKeyFrame(*stateToSend.audioKeyFrameMessage,
                                        _context != nullptr ? _context->GetRandom() : nullptr);
    stateToSend.audioKeyFrameMessage.reset();
  }

  if (stateToSend.eventMessage.has_value()) {
    ProcessLink::RobotToEngine msg;
    ProcessLink::AnimationEvent& event = msg.Set_animationEvent();
    event.timestamp = stateToSend.eventMessage->timestamp_ms;
    event.tag = stateToSend.eventMessage->tag;
    event.event_id = stateToSend.eventMessage->eventId;
    AnimProcessMessages::SendAnimToEngine(msg);
    stateToSend.eventMessage.reset();
  }

  if (stateToSend.haveFaceToSend) {
    SendFaceToDisplay(stateToSend.faceImage);
  }
}

bool AnimationStreamer::SendIfTrackUnlocked(std::unique_ptr<RobotMessage>& msg, AnimTrackFlag track) {
  if (msg == nullptr) {
    return false;
  }
  // Taken out of the caller's slot before the lock is checked, so a message for a locked track is
  // discarded rather than kept for a later tick.
  std::unique_ptr<RobotMessage> message = std::move(msg);
  const uint8_t bit = Bit(track);
  if ((_lockedTracks & bit) != 0) {
    return false;
  }
  switch (track) {
    case AnimTrackFlag::HEAD_TRACK:
    case AnimTrackFlag::LIFT_TRACK:
    case AnimTrackFlag::BODY_TRACK:
      // The send result is ignored: true means that the message was handed over and the track
      // counts as in use, not that the body received it.
      AnimProcessMessages::SendAnimToRobot(*message);
      _tracksInUse |= bit;
      return true;
    case AnimTrackFlag::BACKPACK_LIGHTS_TRACK:
      if (!kEnableBackpackLightsTrack) {
        return false;
      }
      AnimProcessMessages::SendAnimToRobot(*message);
      _tracksInUse |= bit;
      return true;
    default:
      LOG_WARNING("AnimationStreamer.SendIfTrackUnlocked.InvalidTrack", "%s",
                  EnumToString(track) != nullptr ? EnumToString(track) : "?");
      return false;
  }
}

// Sends each chosen motor a command with no field filled in. The backpack bit sends nothing, but
// is cleared from _tracksInUse like the others.
void AnimationStreamer::StopTracks(uint8_t whichTracks) {
  if ((whichTracks & Bit(AnimTrackFlag::HEAD_TRACK)) != 0) {
    RobotMessage msg;
    msg.Set_moveHeadCommand();
    AnimProcessMessages::SendAnimToRobot(msg);
  }
  if ((whichTracks & Bit(AnimTrackFlag::LIFT_TRACK)) != 0) {
    RobotMessage msg;
    msg.Set_moveLiftCommand();
    AnimProcessMessages::SendAnimToRobot(msg);
  }
  if ((whichTracks & Bit(AnimTrackFlag::BODY_TRACK)) != 0) {
    RobotMessage msg;
    msg.Set_driveWheelsCommand();
    AnimProcessMessages::SendAnimToRobot(msg);
  }
  _tracksInUse &= static_cast<uint8_t>(~whichTracks);
}

Result AnimationStreamer::SendStartOfAnimation() {
  // The engine hears of the first loop only, and never of internal animations such as procedural
  // faces. The flags and the web view are updated for each loop.
  if (_loopCtr == 0 && !_isInternalAnim) {
    ProcessLink::RobotToEngine msg;
    ProcessLink::AnimationStarted& started = msg.Set_animationStarted();
    started.tag = _tag;
    const std::string& name = _streamingAnimation->GetName();
    // Cuts a name of 300 characters to its first 255 and passes a shorter one whole. The view
    // points into the animation's own name, so nothing is copied at this step.
    started.AssignAnimName(std::string_view(name).substr(0, 255));
    if (!AnimProcessMessages::SendAnimToEngine(msg)) {
      return RESULT_FAIL;
    }
  }
  _startOfAnimationSent = true;
  _endOfAnimationSent = false;
  PublishToWebViz("start");
  return RESULT_OK;
}

Result AnimationStreamer::SendEndOfAnimation(bool abortingAnim) {
  // An abort is reported in any loop, a normal end only in the last: with _numLoops at 3, that is
  // when _loopCtr is 2.
  if (!_isInternalAnim && (abortingAnim || _numLoops == _loopCtr + 1)) {
    ProcessLink::RobotToEngine msg;
    ProcessLink::AnimationEnded& ended = msg.Set_animationEnded();
    ended.streamTimeAnimEnded = _relativeStreamTime_ms;
    ended.tag = _tag;
    ended.wasAborted = abortingAnim;
    const std::string& name = _streamingAnimation->GetName();
    ended.AssignAnimName(std::string_view(name).substr(0, 255));
    if (!AnimProcessMessages::SendAnimToEngine(msg)) {
      // The flags stay as they were, so at a normal end the next tick finds the same conditions
      // and tries again.
      return RESULT_FAIL;
    }
  }
  _startOfAnimationSent = false;
  // Set after each loop, not just the last; this is what lets ExtractAnimationMessages go on to
  // the next loop or stop.
  _endOfAnimationSent = true;
  PublishToWebViz("stop");
  if (_backpackLightsOwned) {
    _backpackLightsOwned = false;
    SendBackpackLightsOwner(false);
  }
  return RESULT_OK;
}

void AnimationStreamer::SendBackpackLightsOwner(bool isStreamerOwner) {
  RobotMessage msg;
  msg.Set_backpackLightsOwnerCommand().owner = isStreamerOwner ? 1 : 0;
  AnimProcessMessages::SendAnimToRobot(msg);
}

void AnimationStreamer::SendStreamerStatus() {
  ProcessLink::RobotToEngine msg;
  ProcessLink::AnimationState& state = msg.Set_animationState();
  state.numProcAnimFaceKeyframes =
      static_cast<uint32_t>(_proceduralAnimation->GetTrack<SpriteSequenceKeyFrame>().TrackLength());
  state.lockedTracks = _lockedTracks;
  state.tracksInUse = _tracksInUse;
  AnimProcessMessages::SendAnimToEngine(msg);
}

void AnimationStreamer::PublishToWebViz(const char* type) const {
  WebService::WebService* webService = _context != nullptr ? _context->GetWebService() : nullptr;
  // Callers must publish before _streamingAnimation is cleared. The JSON is built only if a client
  // is listening.
  if (webService == nullptr || _streamingAnimation == nullptr ||
      !webService->IsWebVizClientSubscribed(kWebVizModuleName)) {
    return;
  }
  Json::Value data;
  data["type"] = type;
  data["animation"] = _streamingAnimation->GetName();
  webService->SendToWebSockets(kWebVizModuleName, data);
}

Result AnimationStreamer::SetProceduralFace(const ProceduralFace& face, uint32_t duration_ms) {
  // Restarting a streaming procedural animation clears it; stop it first so
  // that the new face is not cleared with it, and start the track afresh.
  if (_streamingAnimation == _proceduralAnimation.get()) {
    SetStreamingAnimation(nullptr, 0, 1, 0, true, false, true, true, true);
  }
  Animations::Track<ProceduralFaceKeyFrame>& track = _proceduralAnimation->GetTrack<ProceduralFaceKeyFrame>();
  // Safe to refill even if another animation is running: Abort clears the procedural animation
  // only when that is the one streaming.
  track.Clear();
  Result result = track.AddKeyFrameToBack(ProceduralFaceKeyFrame(face, 0, duration_ms));
  if (result == RESULT_OK && duration_ms > ANIM_TIME_STEP_MS) {
    // The second keyframe repeats the face for the last step, so it holds to the end: a duration
    // of two steps puts it at one step, lasting one. For kFaceUntilReplaced_ms, start plus length
    // is exactly the largest uint32_t and does not wrap. A duration of one step or less needs only
    // the first.
    result = track.AddKeyFrameToBack(ProceduralFaceKeyFrame(face, duration_ms - ANIM_TIME_STEP_MS, ANIM_TIME_STEP_MS));
  }
  if (!DREL_VERIFY(result == RESULT_OK, "AnimationStreamer.SetProceduralFace.FailedToCreateAnim", "",
                   "result == RESULT_OK")) {
    return result;
  }
  return SetStreamingAnimation(_proceduralAnimation.get(), 0, 1, 0, true, false, true, true, true);
}

bool AnimationStreamer::IsKeepFaceAliveEnabled() { return sKeepFaceAliveEnabled; }
// Changes the flag alone; EnableKeepFaceAlive also deals with the layers and the neutral face.
void AnimationStreamer::SetKeepFaceAliveEnabled(bool enable) { sKeepFaceAliveEnabled = enable; }

void AnimationStreamer::RestartNeutralFace() {
  SetStreamingAnimation(_neutralFaceAnimation, 0, 1, 0, true, false, true, true, true);
}

void AnimationStreamer::UpdateKeepFaceAlive() {
  // Keep-alive waits until something has streamed and then until more than the delay has passed,
  // so it does not cut in between two animations that follow closely.
  if (_streamingAnimation != nullptr || _lastAnimStreamTime_s <= 0.f ||
      CurrentTime_s() - _lastAnimStreamTime_s <= _keepFaceAliveDelay_s) {
    return;
  }
  if (!sKeepFaceAliveEnabled) {
    _trackLayerComponent->AddKeepAliveNoiseLayer();
    return;
  }
  if (_neutralFaceInterrupted) {
    RestartNeutralFace();
    // SetStreamingAnimation returns before clearing this flag when no neutral animation was
    // loaded. Without this line the restart would then be repeated each tick.
    _neutralFaceInterrupted = false;
  }
  _trackLayerComponent->KeepFaceAlive(_relativeStreamTime_ms);
}

// Only a real change has side effects: turning off fades the layers out over disableTimeout_ms,
// and turning on restarts the neutral face if an abort removed it. Starting an animation clears
// that flag, so the restart does not cut a running one.
void AnimationStreamer::EnableKeepFaceAlive(bool enable, uint32_t disableTimeout_ms) {
  if (!enable && sKeepFaceAliveEnabled) {
    _trackLayerComponent->RemoveKeepFaceAlive(_relativeStreamTime_ms, disableTimeout_ms);
  } else if (enable && !sKeepFaceAliveEnabled && _neutralFaceInterrupted) {
    RestartNeutralFace();
    _neutralFaceInterrupted = false;
  }
  // Set last, because the tests above compare the request with the old state.
  sKeepFaceAliveEnabled = enable;
}

void AnimationStreamer::SetKeepFaceAliveFocus(bool enable) { _trackLayerComponent->SetFocused(enable); }

// Like the other eye handlers below, this passes the current stream time, the clock the layers run
// on and which RestartTime adjusts whenever it jumps.
void AnimationStreamer::Process_addOrUpdateEyeShift(const ProcessLink::AddOrUpdateEyeShift& msg) {
  _trackLayerComponent->AddOrUpdateEyeShift(std::string(msg.GetName()), msg.xPix, msg.yPix, msg.duration_ms,
                                            _relativeStreamTime_ms, msg.xMax, msg.yMax, msg.lookUpMaxScale,
                                            msg.lookDownMinScale, msg.outerEyeScaleIncrease);
}

void AnimationStreamer::Process_removeEyeShift(const ProcessLink::RemoveEyeShift& msg) {
  _trackLayerComponent->RemoveEyeShift(std::string(msg.GetName()), _relativeStreamTime_ms, msg.disableTimeout_ms);
}

void AnimationStreamer::Process_addSquint(const ProcessLink::AddSquint& msg) {
  _trackLayerComponent->AddSquint(std::string(msg.GetName()), msg.squintScaleX, msg.squintScaleY, msg.upperLidAngle,
                                  _relativeStreamTime_ms);
}

void AnimationStreamer::Process_removeSquint(const ProcessLink::RemoveSquint& msg) {
  _trackLayerComponent->RemoveSquint(std::string(msg.GetName()), _relativeStreamTime_ms, msg.disableTimeout_ms);
}

void AnimationStreamer::ToggleManualControl() {
  _manualPlayback = !_manualPlayback;
  if (_manualPlayback) {
    // Manual control picks up at the current frame. The division rounds down, so a time of three
    // and a half steps gives frame 3. On leaving, playback goes on from the last frame shown.
    _manualFrameCounter = _relativeStreamTime_ms / ANIM_TIME_STEP_MS;
  }
}

// Takes effect at the next Update, and only in manual mode; otherwise ToggleManualControl
// overwrites the counter on entry.
void AnimationStreamer::IncrementPlaybackFrame(uint32_t numFrames) { _manualFrameCounter += numFrames; }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
