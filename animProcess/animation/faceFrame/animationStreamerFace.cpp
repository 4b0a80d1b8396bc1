// The face side of the streamer's tick: the face of the layers and the
// animation drawn into the face frame (procedural face, face image keyframe
// and sprite boxes), and the frame's last steps on its way to the display
// (gamma, capture, system overlays).
#include <algorithm>
#include <limits>
#include <memory>

#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/capture/faceCapture.h"
#include "animProcess/animation/faceFrame/faceFrameCompositor.h"
#include "animProcess/animation/faceFrame/faceGamma.h"
#include "animProcess/animation/faceFrame/faceGammaLut.h"
#include "animProcess/animation/faceFrame/faceSystemOverlays.h"
#include "animProcess/animation/faceFrame/proceduralFaceRenderer.h"
#include "animProcess/animation/layers/layeredKeyFrames.h"
#include "animProcess/animation/layers/trackLayerComponent.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/robotDataLoader.h"
#include "cannedAnimLib/keyframes/spriteSequenceKeyFrame.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr uint8_t Bit(AnimTrackFlag flag) { return static_cast<uint8_t>(flag); }

// One drawer serves the process (its unchanged-face check and noise frames
// are process-wide state of the face), as do the compositor's canvas and
// the frame that is mapped and marked on its way to the display, so that
// the streamer's own face frame stays as composed.
struct FaceFrameState {
  ProceduralFaceRenderer renderer;
  FaceFrameCompositor compositor;
  Vision::ImageRGB565 displayFrame;
  Util::RandomGenerator fallbackRandom{1};
  const AnimContext* boundContext = nullptr;
  bool bound = false;
};

FaceFrameState& State() {
  static FaceFrameState* state = new FaceFrameState();
  return *state;
}

// The console side of the face path follows the streamer it serves: the
// override face is registered once, and "LoadFaceGammaLUT" reads the cache
// folder of the streamer's data platform.
FaceFrameState& StateFor(const AnimContext* context) {
  FaceFrameState& state = State();
  if (!state.bound || state.boundContext != context) {
    ProceduralFaceRenderer::RegisterOverrideFaceWithConsole();
    const Util::Data::DataPlatform* platform = context != nullptr ? context->GetDataPlatform() : nullptr;
    SetFaceGammaCacheFolder(platform != nullptr ? platform->resourcePath(Util::Data::DataPlatform::Scope::Cache, "")
                                                : std::string());
    state.boundContext = context;
    state.bound = true;
  }
  return state;
}

// The face image keyframe of the track due at time_ms, or null.
SpriteSequenceKeyFrame* DueSpriteKeyFrame(Animation& animation, uint32_t time_ms) {
  Animations::Track<SpriteSequenceKeyFrame>& track = animation.GetTrack<SpriteSequenceKeyFrame>();
  if (!track.HasFramesLeft()) {
    return nullptr;
  }
  SpriteSequenceKeyFrame* keyFrame = track.GetCurrentKeyframe();
  return keyFrame != nullptr && keyFrame->IsTimeToPlay(time_ms) ? keyFrame : nullptr;
}

uint32_t CurrentTimeStamp_ms() { return BaseStationTimer::getInstance()->GetCurrentTimeStamp(); }

}  // namespace

void AnimationStreamer::ExtractLayerAndFaceMessages(Animation* animation, uint8_t lockedTracks, uint32_t time_ms,
                                                    bool shouldReplaceLastFace, FrameMessages& stateToSend) {
  FaceFrameState& state = StateFor(_context);

  LayeredKeyFrames layered;
  _trackLayerComponent->ApplyLayersToAnim(animation, time_ms, layered, shouldReplaceLastFace);
  _tickLayerCount = static_cast<uint16_t>(std::min<size_t>(
      _trackLayerComponent->GetNumLayers() + _tickLayerCount, std::numeric_limits<uint16_t>::max()));

  if ((lockedTracks & Bit(AnimTrackFlag::BACKPACK_LIGHTS_TRACK)) == 0 && layered.haveBackpackKeyFrame) {
    stateToSend.backpackLightsMessage = layered.backpackKeyFrame.CreateRobotMessage(time_ms);
  }
  if ((lockedTracks & Bit(AnimTrackFlag::AUDIO_TRACK)) == 0 && layered.haveAudioKeyFrame) {
    stateToSend.audioKeyFrameMessage = layered.audioKeyFrame;
  }

  // With the face track locked nothing is drawn: not the layers' face, not
  // the animation's images, not its sprite boxes.
  if ((lockedTracks & Bit(AnimTrackFlag::FACE_TRACK)) != 0) {
    return;
  }

  Util::RandomGenerator& random = _context != nullptr ? *_context->GetRandom() : state.fallbackRandom;
  SpriteSequenceKeyFrame* spriteKeyFrame = animation != nullptr ? DueSpriteKeyFrame(*animation, time_ms) : nullptr;
  const bool drawProcedural =
      animation == nullptr ||
      (layered.haveFaceKeyFrame && (spriteKeyFrame == nullptr || spriteKeyFrame->HasProceduralEyesLayer() ||
                                    !spriteKeyFrame->NewImageContentAvailable(time_ms)));
  if (drawProcedural) {
    state.renderer.Render(layered.faceKeyFrame.GetFace(), random, _faceDrawBuf);
    stateToSend.haveFaceToSend = true;
  }
  if (animation == nullptr) {
    return;
  }

  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  Vision::SpriteCache* spriteCache = loader != nullptr ? loader->GetSpriteCache() : nullptr;
  const Vision::SpriteSequenceContainer* sequences = loader != nullptr ? loader->GetSpriteSequenceContainer() : nullptr;
  Vision::CompositeImage image(spriteCache, ProceduralFace::GetHueSatWrapper(), Json::Value(), kFaceWidth, kFaceHeight);
  const bool boxesPlaced =
      animation->GetSpriteBoxCompositor().PopulateCompositeImage(spriteCache, sequences, time_ms, image);

  uint32_t frameIndex = 0;
  if (spriteKeyFrame != nullptr && (spriteKeyFrame->NewImageContentAvailable(time_ms) || drawProcedural)) {
    spriteKeyFrame->ProcessCompositeImageUpdates(time_ms);
    image.MergeInImage(spriteKeyFrame->GetCompositeImage());
    spriteKeyFrame->ClearImageChanged();
    frameIndex = spriteKeyFrame->GetFrameIndex(time_ms);
  } else if (!boxesPlaced) {
    return;
  }

  state.compositor.Compose(image, frameIndex, drawProcedural ? &_faceDrawBuf : nullptr, _faceDrawBuf);
  stateToSend.haveFaceToSend = true;
}

void AnimationStreamer::SendFaceToDisplay(const Vision::ImageRGB565& faceImg) {
  FaceFrameState& state = StateFor(_context);
  Vision::ImageRGB565& frame = state.displayFrame;
  FaceGamma& gamma = ProcessFaceGamma();
  gamma.Update(GetConsoleGammaType(), GetConsoleGamma());
  gamma.ApplyInto(faceImg, frame);

  CaptureFaceHook(frame);

  DrawSystemOverlays(frame, ReadFaceOverlayFacts());
  const uint32_t now_ms = CurrentTimeStamp_ms();
  DrawPlaybackTime(frame, _relativeStreamTime_ms, now_ms >= _startTime_ms ? now_ms - _startTime_ms : 0);

  // The display takes this frame's pixels and leaves a spare buffer here,
  // which the next frame's copy overwrites.
  FaceDisplay::getInstance()->HandOverToFace(frame);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
