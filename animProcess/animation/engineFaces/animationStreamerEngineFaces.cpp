// The faces the engine and the process's own screens put on the screen
// through the streamer: face images (whole or in chunks), composite images
// and their box changes, and copies of canned animations whose sprite boxes
// the engine remaps or extends. All of them play through the procedural
// animation, so they start, end and interrupt like any animation.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <json/value.h>

#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/robotDataLoader.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

// Chunk capacities come from the message arrays themselves, so the limits below follow when a
// message changes. The RGB capacity is counted in array elements, one per pixel, and not in bytes.
constexpr size_t kBinaryChunkBytes = sizeof(ProcessLink::DisplayFaceImageChunk::faceData);
constexpr size_t kGrayscaleChunkBytes = sizeof(ProcessLink::DisplayFaceImageGrayscaleChunk::faceData);
constexpr size_t kRGBChunkPixels = sizeof(ProcessLink::DisplayFaceImageRGBChunk::faceData) /
                                   sizeof(ProcessLink::DisplayFaceImageRGBChunk::faceData[0]);
constexpr size_t kMaxRemaps = sizeof(ProcessLink::PlayAnimWithSpriteBoxRemaps::spriteBoxRemaps) /
                              sizeof(ProcessLink::PlayAnimWithSpriteBoxRemaps::spriteBoxRemaps[0]);

SpriteBoxKeyFrame FromRecord(const ProcessLink::SpriteBoxKeyFrameRecord& record) {
  SpriteBoxKeyFrame keyFrame;
  keyFrame.triggerTime_ms = record.triggerTime_ms;
  keyFrame.alpha = record.alpha;
  keyFrame.assetID = record.assetID;
  keyFrame.xPos = record.xPos;
  keyFrame.yPos = record.yPos;
  keyFrame.width = record.width;
  keyFrame.height = record.height;
  keyFrame.spriteBoxName = record.spriteBoxName;
  keyFrame.layer = record.layer;
  keyFrame.renderMethod = record.renderMethod;
  keyFrame.spriteSeqEndType = record.spriteSeqEndType;
  return keyFrame;
}

// Keyframes past what the message holds are not read.
template <size_t N>
void AddSpriteBoxKeyFramesTo(Animation& anim, const ProcessLink::SpriteBoxKeyFrameRecord (&records)[N],
                             uint8_t count) {
  SpriteBoxCompositor& compositor = anim.GetSpriteBoxCompositor();
  const size_t used = std::min<size_t>(count, N);
  for (size_t i = 0; i < used; ++i) {
    compositor.AddKeyFrameInternal(FromRecord(records[i]));
  }
}

}  // namespace

// Queues an image at the end of the procedural animation's sprite track. Waiting images that were
// to stay until replaced are dropped first, then the new one is added and, if it came without a
// start time, placed right after its predecessor.
Result AnimationStreamer::AddFaceImageKeyFrame(const SpriteSequenceKeyFrame& keyframe) {
  Animations::Track<SpriteSequenceKeyFrame>& track = _proceduralAnimation->GetTrack<SpriteSequenceKeyFrame>();
  // An image waiting behind the one shown, but meant to stay only until
  // replaced, gives way to the new one instead of holding it back forever.
  auto& frames = track.GetAllKeyframes();
  // The image on screen is spared, since the track's current position still refers to it. Once the
  // track has no frames left there is nothing to spare.
  while (!frames.empty() && frames.back().IsShownUntilReplaced() &&
         (!track.HasFramesLeft() || &frames.back() != track.GetCurrentKeyframe())) {
    frames.pop_back();
  }

  SpriteSequenceKeyFrame* previous = nullptr;
  const Result result = track.AddKeyFrameToBackHelper(keyframe, previous);
  if (result != RESULT_OK) {
    LOG_ERROR("Animation.AddKeyFrameToBack.Failed", "AnimationName:%s", _proceduralAnimation->GetName().c_str());
    return result;
  }
  SpriteSequenceKeyFrame& added = track.GetLastKeyFrame();
  // A trigger time of 0 stands for "after the one before": if the previous image completes at 1000
  // ms, this one starts at 1000. Any other time is kept as given.
  if (previous != nullptr && added.GetTriggerTime_ms() == 0) {
    added.SetTriggerTime_ms(previous->GetTimestampActionComplete_ms());
  }
  return RESULT_OK;
}

// The shared way to start the procedural animation for face images and composite images. The
// caller sets up the sprite track first, then passes the tag to play under.
Result AnimationStreamer::StreamProceduralAnimation(Tag tag, bool isInternalAnim) {
  return SetStreamingAnimation(_proceduralAnimation.get(), tag, 1, 0, true, false, true, isInternalAnim, true);
}

// Shows one image through the procedural animation. If that is already streaming, the image joins
// its track and playback carries on; otherwise the track is emptied, the image added and streaming
// started with tag 0.
Result AnimationStreamer::SetFaceImage(const Vision::SpriteHandle& sprite, bool renderInEyeHue,
                                       uint32_t duration_ms) {
  // The debug screen gets an extra copy; the image still goes through the track as usual. A null
  // sprite has no contents to draw and skips this step.
  if (_redirectFaceImagesToDebugScreen && sprite != nullptr) {
    const Vision::ImageRGB565 image(Vision::ImageRGB(sprite->GetSpriteContentsRGBA(nullptr)));
    FaceInfoScreenManager::getInstance()->DrawCameraImage(image);
  }

  Animations::Track<SpriteSequenceKeyFrame>& track = _proceduralAnimation->GetTrack<SpriteSequenceKeyFrame>();
  // While another animation plays, whatever the sprite track still holds belongs to an earlier run
  // and must not be shown before the new image.
  if (_streamingAnimation != _proceduralAnimation.get()) {
    track.Clear();
  } else if (track.HasFramesLeft() && track.GetCurrentKeyframe()->IsShownUntilReplaced()) {
    // Shown until replaced: replaced now.
    track.Clear();
    SetStreamingAnimation(nullptr, 0, 1, 0, true, false, true, true, true);
  }
  // Worked out after the branches above, because the stop just made can change _streamingAnimation
  // and the image then has to start a new run.
  const bool streaming = _streamingAnimation == _proceduralAnimation.get();
  // With an empty track in a running stream there is no previous image to follow, so the image is
  // set to start at the current stream time, say 500 ms. Otherwise 0 lets AddFaceImageKeyFrame
  // place it: behind an image that ends at 800 ms it starts at 800.
  const uint32_t triggerTime_ms = streaming && track.IsEmpty() ? _relativeStreamTime_ms : 0;

  SpriteSequenceKeyFrame keyframe(sprite, triggerTime_ms, renderInEyeHue);
  keyframe.SetDisplayDuration_ms(duration_ms);
  const Result result = AddFaceImageKeyFrame(keyframe);
  if (!DREL_VERIFY(result == RESULT_OK, "AnimationStreamer.SetFaceImage.FailedToAddKeyFrame", "",
                   "result == RESULT_OK")) {
    return result;
  }
  if (!streaming) {
    return StreamProceduralAnimation(0, true);
  }
  return RESULT_OK;
}

// Takes ownership of the image and makes it the sole content of the sprite track. Unlike
// SetFaceImage it does not queue behind a running image: it stops the procedural animation if that
// is playing and starts it anew.
Result AnimationStreamer::SetCompositeImage(std::unique_ptr<Vision::CompositeImage> image, uint32_t frameInterval_ms,
                                            uint32_t duration_ms) {
  // Ends the hold set by PlayAnimationHeldForCompositeImage, as the awaited image is here.
  _holdForCompositeImage = false;
  Tag tag = 0;
  // The tag has to be saved before the stop below, which may change _tag. If something else is
  // playing, the image runs under tag 0.
  if (_streamingAnimation == _proceduralAnimation.get()) {
    // The image takes over the procedural animation, and with it its tag.
    tag = _tag;
    SetStreamingAnimation(nullptr, 0, 1, 0, true, false, true, true, false);
  }
  Animations::Track<SpriteSequenceKeyFrame>& track = _proceduralAnimation->GetTrack<SpriteSequenceKeyFrame>();
  track.Clear();

  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  // Without a context or data loader the keyframe gets a null sprite cache.
  SpriteSequenceKeyFrame keyframe(loader != nullptr ? loader->GetSpriteCache() : nullptr, std::move(image),
                                  frameInterval_ms, false);
  keyframe.SetDisplayDuration_ms(duration_ms);
  const Result result = AddFaceImageKeyFrame(keyframe);
  if (!DREL_VERIFY(result == RESULT_OK, "AnimationStreamer.SetCompositeImage.FailedToAddKeyFrame", "",
                   "result == RESULT_OK")) {
    return result;
  }
  return StreamProceduralAnimation(tag, false);
}

// Changes what one sprite box of the current composite image shows, without restarting the
// animation. It fails if the procedural animation is not streaming; if the animation has no sprite
// keyframe left, it logs a warning and still returns RESULT_OK.
Result AnimationStreamer::UpdateCompositeImage(Vision::LayerName layerName,
                                               const Vision::CompositeImageLayer::SpriteBox& spriteBox,
                                               Vision::AssetID assetID, uint32_t applyAt_ms) {
  if (_streamingAnimation != _proceduralAnimation.get()) {
    return RESULT_FAIL;
  }
  Animations::Track<SpriteSequenceKeyFrame>& track = _proceduralAnimation->GetTrack<SpriteSequenceKeyFrame>();
  if (!track.HasFramesLeft()) {
    LOG_WARNING("AnimationStreamer.UpdateCompositeImage.NoCompositeImage",
                "Keyframe does not have a composite image to update");
    return RESULT_OK;
  }
  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  const CompositeImageUpdate update(loader != nullptr ? loader->GetSpriteCache() : nullptr,
                                    loader != nullptr ? loader->GetSpriteSequenceContainer() : nullptr, layerName,
                                    spriteBox, assetID);
  // The change is queued on the keyframe with its time and not applied here. The check for frames
  // left above must come first, as it ensures there is a current keyframe.
  track.GetCurrentKeyframe()->QueueCompositeImageUpdate(update, applyAt_ms);
  return RESULT_OK;
}

// Replaces the procedural animation with a copy of source, or with an empty one when source is
// null. Working on a copy keeps remaps and added keyframes out of the shared canned animation.
void AnimationStreamer::ResetProceduralAnimation(const Animation* source) {
  // The assignment below destroys the old object. If _streamingAnimation pointed to it, the
  // pointer would be left dangling, so it is moved away first.
  if (_streamingAnimation == _proceduralAnimation.get()) {
    ParkOnNeutralFace();
  }
  _proceduralAnimation = source != nullptr ? std::make_unique<Animation>(*source) : std::make_unique<Animation>();
  // A copy brings the source's name with it, so the name has to be set after the copy is made.
  _proceduralAnimation->SetName(kProceduralAnimName);
}

// Changes just the pointer and stops nothing, so callers go on to start another animation, which
// then interrupts the neutral face.
void AnimationStreamer::ParkOnNeutralFace() {
  // The interruption that follows then ends the previous animation under the
  // neutral face's name, with the previous animation's tag.
  _streamingAnimation = _neutralFaceAnimation;
}

Result AnimationStreamer::StreamEngineBuiltAnimation(Tag tag) {
  // Engine-built faces show the sprites' own colours.
  return SetStreamingAnimation(_proceduralAnimation.get(), tag, 1, 0, true, true, false, false, true);
}

// Plays a copy of a canned animation that waits for a composite image still to come.
// SetCompositeImage releases the hold.
void AnimationStreamer::PlayAnimationHeldForCompositeImage(const std::string& animName, Tag tag) {
  ParkOnNeutralFace();
  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  // With no loader the source is null, and an empty animation is played in place of the canned
  // one.
  ResetProceduralAnimation(loader != nullptr ? loader->GetCannedAnimation(animName) : nullptr);
  StreamEngineBuiltAnimation(tag);
  // Set last, so that starting the animation cannot undo it.
  _holdForCompositeImage = true;
}

// Plays a copy of a canned animation in which chosen sprite boxes show other assets. The remaps go
// into the copy after the reset, which would discard them, and before streaming starts, so the
// first frame already uses them.
void AnimationStreamer::PlayAnimWithSpriteBoxRemaps(const ProcessLink::PlayAnimWithSpriteBoxRemaps& msg) {
  ParkOnNeutralFace();
  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  ResetProceduralAnimation(loader != nullptr ? loader->GetCannedAnimation(std::string(msg.GetAnimName())) : nullptr);
  SpriteBoxCompositor& compositor = _proceduralAnimation->GetSpriteBoxCompositor();
  // The count comes with the message and is capped at the array's length, so a larger number
  // cannot read past the array.
  const size_t used = std::min<size_t>(msg.numRemaps, kMaxRemaps);
  for (size_t i = 0; i < used; ++i) {
    compositor.AddSpriteBoxRemap(msg.spriteBoxRemaps[i].spriteBoxName, msg.spriteBoxRemaps[i].remappedAssetID);
  }
  StreamEngineBuiltAnimation(msg.tag);
  // Applied after the start, so that it holds for this animation and is not overwritten by the
  // switch to it.
  _lockFaceTrackAtEnd = msg.lockFaceTrackAtEnd != 0;
}

// Plays sprite box keyframes from the message, either on top of a copy of the named canned
// animation or, with an empty name, by themselves.
void AnimationStreamer::PlayAnimWithSpriteBoxKeyFrames(const ProcessLink::PlayAnimWithSpriteBoxKeyFrames& msg) {
  // Parking comes before the branch because Clear, unlike ResetProceduralAnimation, does not move
  // the streaming pointer off the animation it empties.
  ParkOnNeutralFace();
  const std::string animName(msg.GetAnimName());
  if (animName.empty()) {
    _proceduralAnimation->Clear();
  } else {
    RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
    ResetProceduralAnimation(loader != nullptr ? loader->GetCannedAnimation(animName) : nullptr);
  }
  AddSpriteBoxKeyFramesTo(*_proceduralAnimation, msg.spriteBoxKeyFrames, msg.numKeyFrames);
  StreamEngineBuiltAnimation(msg.tag);
}

// Extends the animation that is already playing, without restarting it or changing its tag. If the
// procedural animation is not streaming, the keyframes are dropped with an error in the log.
void AnimationStreamer::AddSpriteBoxKeyFrames(const ProcessLink::AddSpriteBoxKeyFrames& msg) {
  if (_streamingAnimation != _proceduralAnimation.get()) {
    LOG_ERROR("AnimationStreamer.AddSpriteBoxKeyFrames.NoAnimation",
              "Attempted to add keyframes to running anim, but no _proceduralAnim was running");
    return;
  }
  AddSpriteBoxKeyFramesTo(*_proceduralAnimation, msg.spriteBoxKeyFrames, msg.numKeyFrames);
}

// The last step for binary, grayscale and RGB images once their chunks are complete. Keep-alive is
// turned off before the image is queued, with the image's own duration passed along, so that it
// does not draw over the image.
void AnimationStreamer::ShowAssembledFaceImage(Vision::ImageRGBA image, bool renderInEyeHue, uint32_t duration_ms) {
  const Vision::SpriteHandle sprite = std::make_shared<Vision::SpriteWrapper>(std::move(image));
  EnableKeepFaceAlive(false, duration_ms);
  SetFaceImage(sprite, renderInEyeHue, duration_ms);
  _neutralFaceInterrupted = true;
}

// Turns packed bits into gray bytes, so that binary images can share the rest of the path with
// grayscale ones. The message carries no pixel count: each chunk is taken as full.
void AnimationStreamer::Process_displayFaceImageChunk(const ProcessLink::DisplayFaceImageChunk& msg) {
  // One bit per pixel, most significant first: off is black, on full white.
  std::array<uint8_t, kBinaryChunkBytes * 8> pixels;
  for (size_t i = 0; i < kBinaryChunkBytes; ++i) {
    for (size_t bit = 0; bit < 8; ++bit) {
      // Byte 0xA0 becomes 255, 0, 255 and then five zeros. Bit 3 of byte 2 lands at pixel 2 * 8 +
      // 3 = 19.
      pixels[i * 8 + bit] = (msg.faceData[i] & (0x80u >> bit)) != 0 ? 255 : 0;
    }
  }
  AddGrayFaceImageChunk(_faceImageBinaryChunks, msg.imageId, msg.chunkIndex, pixels.data(), pixels.size(),
                        msg.duration_ms);
}

void AnimationStreamer::Process_displayFaceImageGrayscaleChunk(const ProcessLink::DisplayFaceImageGrayscaleChunk& msg) {
  // The sender's count is capped at what the message can hold, so AddChunk is not told to read
  // past faceData.
  const size_t count = std::min<size_t>(msg.numPixels, kGrayscaleChunkBytes);
  AddGrayFaceImageChunk(_faceImageGrayscaleChunks, msg.imageId, msg.chunkIndex, msg.faceData, count, msg.duration_ms);
}

// Adds gray pixels to the image being assembled and shows it when the last chunk is in. The caller
// passes the assembler for its kind of message, which keeps track of the chunks by image ID and
// index.
void AnimationStreamer::AddGrayFaceImageChunk(FaceImageChunkAssembler& chunks, uint32_t imageId, uint32_t chunkIndex,
                                              const uint8_t* pixels, size_t count, uint32_t duration_ms) {
  // Any result but Complete ends here without showing anything, so a partly filled buffer does not
  // reach the face.
  if (chunks.AddChunk(imageId, chunkIndex, pixels, count, _faceImageBinary.GetDataPointer()) !=
      FaceImageChunkAssembler::ChunkResult::Complete) {
    return;
  }
  Vision::ImageRGBA image;
  image.SetFromGray(_faceImageBinary);
  // Gray images have no colour of their own and are drawn in the eye hue; RGB images pass false
  // here to keep theirs.
  ShowAssembledFaceImage(std::move(image), true, duration_ms);
}

void AnimationStreamer::Process_displayFaceImageRGBChunk(const ProcessLink::DisplayFaceImageRGBChunk& msg) {
  const size_t count = std::min<size_t>(msg.numPixels, kRGBChunkPixels);
  // The raw values are converted into a local array first, as the assembler copies finished
  // pixels. Entries from count onward are left alone and not passed on.
  std::array<Vision::PixelRGB565, kRGBChunkPixels> pixels;
  for (size_t i = 0; i < count; ++i) {
    pixels[i] = Vision::PixelRGB565(msg.faceData[i]);
  }
  if (_faceImageRGBChunks.AddChunk(msg.imageId, msg.chunkIndex, pixels.data(), count,
                                   _faceImageRGB.GetDataPointer()) != FaceImageChunkAssembler::ChunkResult::Complete) {
    return;
  }
  Vision::ImageRGBA image(kFaceHeight, kFaceWidth);
  // RGB565 has no alpha channel, so every pixel is made fully opaque with 255.
  image.SetFromRGB565(_faceImageRGB, 255);
  ShowAssembledFaceImage(std::move(image), false, msg.duration_ms);
}

// Collects the chunks of a composite image over several messages and shows the image when the
// builder has enough. The builder lives between calls and is null when no image is in progress.
void AnimationStreamer::Process_displayCompositeImageChunk(const ProcessLink::DisplayCompositeImageChunk& msg) {
  // A new ID while a build is in progress means the old image will not be finished, so its chunks
  // are dropped and this message starts afresh. Mixing them would join layers of two images.
  if (_compositeImageBuilder != nullptr && msg.compositeImageID != _compositeImageId) {
    LOG_WARNING("AnimationStreamer.Process_displayCompositeImageChunk.MissingChunk",
                "Composite image was being built with image ID %d, but new ID %d received so wiping image",
                static_cast<int>(_compositeImageId), static_cast<int>(msg.compositeImageID));
    _compositeImageBuilder.reset();
  }
  _compositeImageId = msg.compositeImageID;

  RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  Vision::SpriteCache* cache = loader != nullptr ? loader->GetSpriteCache() : nullptr;
  const Vision::SpriteSequenceContainer* sequences = loader != nullptr ? loader->GetSpriteSequenceContainer() : nullptr;
  if (_compositeImageBuilder == nullptr) {
    // The first chunk goes in through the constructor, so it must not be added a second time.
    _compositeImageBuilder = std::make_unique<Vision::CompositeImageBuilder>(cache, sequences, msg.compositeImageChunk);
  } else {
    _compositeImageBuilder->AddImageChunk(cache, sequences, msg.compositeImageChunk);
  }
  if (!_compositeImageBuilder->CanBuildImage()) {
    return;
  }

  auto image = std::make_unique<Vision::CompositeImage>(cache, ProceduralFace::GetHueSatWrapper(), Json::Value(), 0, 0);
  const bool built = _compositeImageBuilder->GetCompositeImage(*image);
  // Dropped before the result is checked, so that after a failed build the next chunk starts a new
  // image instead of extending the broken one.
  _compositeImageBuilder.reset();
  if (!DREL_VERIFY(built, "AnimationStreamer.Process_displayCompositeImageChunk.FailedToBuildImage",
                   "Composite image failed to build", "built")) {
    return;
  }
  SetCompositeImage(std::move(image), msg.frameInterval_ms, msg.duration_ms);
}

// Unpacks the sprite box and passes the change on. The result is not used: when the procedural
// animation is not streaming, the message has no effect.
void AnimationStreamer::Process_updateCompositeImage(const ProcessLink::UpdateCompositeImage& msg) {
  UpdateCompositeImage(msg.layerName, Vision::CompositeImageLayer::SpriteBox(msg.spriteBoxChunk), msg.assetID,
                       msg.applyAt_ms);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
