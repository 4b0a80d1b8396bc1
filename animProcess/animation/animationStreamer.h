// The streamer of canned and procedural animations: once per 33 ms tick,
// between the streaming modifier's two steps, it advances the one animation
// it streams, lays the track layers over it and sends the frame: head, lift,
// body and backpack messages to the robot body, events and start/end to the
// engine, the face to the display. Owned by the engine; main loop only,
// except SetPendingStreamingAnimation.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "animProcess/animation/engineFaces/faceImageChunkAssembler.h"
#include "animProcess/animation/frameMessages.h"
#include "cannedAnimLib/animation/animation.h"
#include "coretech/vision/compositeImage/compositeImageBuilder.h"
#include "coretech/vision/image/image.h"
#include "voro/engineToRobot.h"
#include "voro/enums.h"

namespace Drel {
namespace Zorvel {
class ProceduralFace;
namespace Audio {
class AnimationAudioClient;
class ProceduralAudioClient;
}  // namespace Audio
namespace Anim {

class AnimContext;
class TextToSpeechComponent;
class TrackLayerComponent;

class AnimationStreamer {
 public:
  using Tag = uint8_t;
  using NewAnimationCallback = std::function<void()>;

  // The run-time animation that engine faces and copies of canned ones go into.
  static constexpr const char* kProceduralAnimName = "PROCEDURAL_ANIM";
  // The face shown when nothing else is.
  static constexpr const char* kNeutralFaceAnimName = "anim_neutral_eyes_01";
  // Number of loops meaning "until aborted".
  static constexpr uint32_t kLoopForever = 0;

  // context may be null (tests): nothing is looked up or sent through it then.
  explicit AnimationStreamer(AnimContext* context);
  // Virtual only so that the engine's tests can put a recording double here.
  virtual ~AnimationStreamer();

  AnimationStreamer(const AnimationStreamer&) = delete;
  AnimationStreamer& operator=(const AnimationStreamer&) = delete;

  // Finds the neutral face and sets up the layers and the initial face.
  // RESULT_OK always.
  virtual Result Init(TextToSpeechComponent* textToSpeech);
  // One frame. RESULT_OK, or RESULT_FAIL when the streaming animation could
  // not be played or its end message did not go out.
  virtual Result Update();

  // A null animation stops streaming. RESULT_FAIL when something streams and
  // interruptRunning is false, or when the animation cannot be initialised
  // (it is not kept then).
  Result SetStreamingAnimation(Animation* anim, Tag tag, uint32_t numLoops = 1, uint32_t startAt_ms = 0,
                               bool interruptRunning = true, bool overrideEyeHue = false,
                               bool renderInEyeHue = true, bool isInternalAnim = false,
                               bool shouldClearProceduralAnim = true);
  // An empty name aborts whatever streams; a name the loader does not hold
  // stops streaming.
  Result SetStreamingAnimationByName(const std::string& name, Tag tag, uint32_t numLoops = 1,
                                     uint32_t startAt_ms = 0, bool interruptRunning = true,
                                     bool overrideEyeHue = false, bool renderInEyeHue = true);
  // Any thread: started on the next tick.
  void SetPendingStreamingAnimation(const std::string& name, uint32_t numLoops);

  // Tag 0 aborts whatever streams; another tag only the animation carrying it.
  void Abort(Tag tag = 0, bool shouldClearProceduralAnim = true);

  void SetLockedTracks(uint8_t whichTracks);
  uint8_t GetLockedTracks() const { return _lockedTracks; }
  uint8_t GetTracksInUse() const { return _tracksInUse; }

  // Empty when nothing streams.
  std::string GetStreamingAnimationName() const;
  const Animation* GetStreamingAnimation() const { return _streamingAnimation; }
  Animation* GetProceduralAnimation() { return _proceduralAnimation.get(); }
  Tag GetStreamingTag() const { return _tag; }

  // Run in order whenever a new animation (or loop) is set up.
  void AddNewAnimationCallback(NewAnimationCallback callback);

  void SetOnCharger(bool onCharger);
  // While set, face images from the engine also go to the info screens.
  void SetRedirectFaceImagesToDebugScreen(bool redirect) { _redirectFaceImagesToDebugScreen = redirect; }
  bool IsRedirectingFaceImagesToDebugScreen() const { return _redirectFaceImagesToDebugScreen; }
  void SetQuietOnCharger(bool quietOnCharger);

  uint32_t GetRelativeStreamTime_ms() const { return _relativeStreamTime_ms; }
  // The track layers laid over this tick's frame (for the loop performance
  // metric); 0 from the start of every Update until they are laid.
  uint16_t GetTickLayerCount() const { return _tickLayerCount; }

  // The message pump shows it every valid robot body message.
  Audio::ProceduralAudioClient& GetProceduralAudioClient() { return *_proceduralAudioClient; }

  TrackLayerComponent* GetTrackLayerComponent();
  Vision::ImageRGB565& GetFaceDrawBuf() { return _faceDrawBuf; }

  // Engine faces: streams face through the procedural animation for
  // duration_ms (4294967295: until replaced).
  Result SetProceduralFace(const ProceduralFace& face, uint32_t duration_ms);

  // Keep-alive and the engine's eye layers.
  void EnableKeepFaceAlive(bool enable, uint32_t disableTimeout_ms);
  void SetKeepFaceAliveFocus(bool enable);
  static bool IsKeepFaceAliveEnabled();
  static void SetKeepFaceAliveEnabled(bool enable);
  void Process_addOrUpdateEyeShift(const ProcessLink::AddOrUpdateEyeShift& msg);
  void Process_removeEyeShift(const ProcessLink::RemoveEyeShift& msg);
  void Process_addSquint(const ProcessLink::AddSquint& msg);
  void Process_removeSquint(const ProcessLink::RemoveSquint& msg);

  // Manual playback (console): time comes from a frame counter.
  void ToggleManualControl();
  void IncrementPlaybackFrame(uint32_t numFrames);
  bool IsManualControl() const { return _manualPlayback; }

 private:
  Result InitStreamingAnimation(Tag tag, uint32_t startAt_ms, bool overrideEyeHue, bool renderInEyeHue);
  void RunNewAnimationCallbacks();

  Result ExtractAnimationMessages(FrameMessages& stateToSend);
  Result ExtractMessagesFromStreamingAnim(FrameMessages& stateToSend);
  // Face and layers of one tick; defined with the face frame composition.
  // The layers, sprite boxes and face image keyframes of the animation move
  // their play positions as the tick uses them.
  void ExtractLayerAndFaceMessages(Animation* animation, uint8_t lockedTracks, uint32_t time_ms,
                                   bool shouldReplaceLastFace, FrameMessages& stateToSend);
  void InvalidateBannedTracks(const std::string& animName, FrameMessages& stateToSend) const;
  void SendAnimationMessages(FrameMessages& stateToSend);
  bool SendIfTrackUnlocked(std::unique_ptr<RobotMessage>& msg, AnimTrackFlag track);
  void StopTracks(uint8_t whichTracks);

  Result SendStartOfAnimation();
  Result SendEndOfAnimation(bool abortingAnim);
  void SendBackpackLightsOwner(bool isStreamerOwner);
  void SendStreamerStatus();
  void PublishToWebViz(const char* type) const;

  void SetChargerFlags(bool onCharger, bool quietOnCharger);
  void UpdateKeepFaceAlive();
  void RestartNeutralFace();

  // The face frame's last steps (gamma, capture, overlays) and the display;
  // defined with the face frame composition.
  void SendFaceToDisplay(const Vision::ImageRGB565& faceImg);

  AnimContext* _context = nullptr;

  Animation* _streamingAnimation = nullptr;
  Animation* _neutralFaceAnimation = nullptr;
  // The loader may replace a canned animation while it streams: these keep
  // the streaming one and the neutral face alive until they are done with.
  std::shared_ptr<Animation> _streamingCannedAnimation;
  std::shared_ptr<Animation> _neutralFaceHold;
  std::unique_ptr<Animation> _proceduralAnimation;
  std::unique_ptr<TrackLayerComponent> _trackLayerComponent;

  uint32_t _numLoops = 1;
  uint32_t _loopCtr = 0;

  std::mutex _pendingAnimMutex;
  std::string _pendingAnimName;
  uint32_t _pendingAnimNumLoops = 0;

  bool _startOfAnimationSent = false;
  bool _endOfAnimationSent = false;
  bool _holdForCompositeImage = false;
  bool _neutralFaceInterrupted = false;
  bool _backpackLightsOwned = false;
  bool _isInternalAnim = true;

  uint32_t _startTime_ms = 0;
  uint32_t _relativeStreamTime_ms = 0;
  uint16_t _tickLayerCount = 0;
  bool _incrementTimeThisTick = true;
  uint32_t _lockFaceTrackUntil_ms = 0;
  float _lastAnimStreamTime_s = std::numeric_limits<float>::lowest();

  Tag _tag = 0;
  uint8_t _lockedTracks = 0;
  uint8_t _tracksInUse = 0;

  TextToSpeechComponent* _textToSpeech = nullptr;
  std::unique_ptr<Audio::AnimationAudioClient> _animAudioClient;
  std::unique_ptr<Audio::ProceduralAudioClient> _proceduralAudioClient;

  float _keepFaceAliveDelay_s = 0.5f;

  Vision::ImageRGB565 _faceDrawBuf;

  int _streamerStatusCountdown = 2;
  bool _redirectFaceImagesToDebugScreen = false;
  bool _lockFaceTrackAtEnd = false;

  std::vector<NewAnimationCallback> _newAnimationCallbacks;

  bool _onCharger = false;
  bool _quietOnCharger = false;

  bool _manualPlayback = false;
  uint32_t _manualFrameCounter = 0;

  // ---- Faces from the engine (engineFaces/animationStreamerEngineFaces.cpp) ----
 public:
  // Shows the sprite (a 96 x 184 RGBA image) through the procedural
  // animation for duration_ms, 0 meaning until replaced. An image shown
  // until replaced gives way at once; one with a duration is followed.
  Result SetFaceImage(const Vision::SpriteHandle& sprite, bool renderInEyeHue, uint32_t duration_ms);
  // Streams the image through the procedural animation with the tag of the
  // procedural animation it replaces, so the engine hears its start and end.
  Result SetCompositeImage(std::unique_ptr<Vision::CompositeImage> image, uint32_t frameInterval_ms,
                           uint32_t duration_ms);
  // Queues a change of one box of the composite image being shown. RESULT_FAIL
  // when the procedural animation does not stream.
  Result UpdateCompositeImage(Vision::LayerName layerName, const Vision::CompositeImageLayer::SpriteBox& spriteBox,
                              Vision::AssetID assetID, uint32_t applyAt_ms);
  // Streams a copy of the canned animation, holding it until a composite
  // image arrives.
  void PlayAnimationHeldForCompositeImage(const std::string& animName, Tag tag);
  void PlayAnimWithSpriteBoxRemaps(const ProcessLink::PlayAnimWithSpriteBoxRemaps& msg);
  void PlayAnimWithSpriteBoxKeyFrames(const ProcessLink::PlayAnimWithSpriteBoxKeyFrames& msg);
  // Only while the procedural animation streams.
  void AddSpriteBoxKeyFrames(const ProcessLink::AddSpriteBoxKeyFrames& msg);
  // The procedural animation becomes a copy of source, or empty without one.
  void ResetProceduralAnimation(const Animation* source);

  // Face images sent in chunks, and the composite image and its box changes.
  void Process_displayFaceImageChunk(const ProcessLink::DisplayFaceImageChunk& msg);
  void Process_displayFaceImageGrayscaleChunk(const ProcessLink::DisplayFaceImageGrayscaleChunk& msg);
  void Process_displayFaceImageRGBChunk(const ProcessLink::DisplayFaceImageRGBChunk& msg);
  void Process_displayCompositeImageChunk(const ProcessLink::DisplayCompositeImageChunk& msg);
  void Process_updateCompositeImage(const ProcessLink::UpdateCompositeImage& msg);

 private:
  // Appends to the procedural animation's face image track; a keyframe at
  // time 0 follows the one before it.
  Result AddFaceImageKeyFrame(const SpriteSequenceKeyFrame& keyframe);
  // Streams the procedural animation as the engine's faces do.
  Result StreamProceduralAnimation(Tag tag, bool isInternalAnim);
  // A finished chunked image: keep-alive off, the image shown.
  void ShowAssembledFaceImage(Vision::ImageRGBA image, bool renderInEyeHue, uint32_t duration_ms);
  // The one-bit and grey kinds share the grey image they are assembled in.
  void AddGrayFaceImageChunk(FaceImageChunkAssembler& chunks, uint32_t imageId, uint32_t chunkIndex,
                             const uint8_t* pixels, size_t count, uint32_t duration_ms);
  // Nothing may point at the procedural animation while it is replaced.
  void ParkOnNeutralFace();
  Result StreamEngineBuiltAnimation(Tag tag);

  Vision::Image _faceImageBinary{kFaceHeight, kFaceWidth, 0};
  FaceImageChunkAssembler _faceImageBinaryChunks{2, kFaceHeight * kFaceWidth / 2, kFaceHeight * kFaceWidth,
                                                 "AnimationStreamer.Process_displayFaceImageChunk"};
  FaceImageChunkAssembler _faceImageGrayscaleChunks{15, 1200, kFaceHeight * kFaceWidth,
                                                    "AnimationStreamer.Process_displayFaceImageGrayscaleChunk"};
  Vision::ImageRGB565 _faceImageRGB{kFaceHeight, kFaceWidth};
  FaceImageChunkAssembler _faceImageRGBChunks{30, 600, kFaceHeight * kFaceWidth,
                                              "AnimationStreamer.Process_displayFaceImageRGBChunk"};
  uint32_t _compositeImageId = 0;
  std::unique_ptr<Vision::CompositeImageBuilder> _compositeImageBuilder;
  // ---- end of faces from the engine ----
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
