// The keyframe that puts an image on the face: a full-face sprite, a sprite
// sequence shown frame by frame, or a composite image whose boxes the engine
// keeps changing while it shows. It owns its composite image and a queue of
// timed box changes, which the streamer applies as their times come.
//
// In animation files these frames are "FaceAnimationKeyFrame" and name a
// sprite sequence by its asset name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cannedAnimLib/keyframes/keyframe.h"
#include "coretech/vision/compositeImage/compositeImage.h"
#include "coretech/vision/compositeImage/compositeImageLayer.h"
#include "coretech/vision/sprites/spriteSequence.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"

namespace Drel {
namespace AnimFile {
struct FaceAnimation;
}

namespace Zorvel {

// One queued change of a composite image: show the asset in the box of the
// layer (or clear the box, or drop the layer).
struct CompositeImageUpdate {
  CompositeImageUpdate(Vision::SpriteCache* cache, const Vision::SpriteSequenceContainer* sequences,
                       Vision::LayerName layerName, const Vision::CompositeImageLayer::SpriteBox& spriteBox,
                       Vision::AssetID assetID)
      : spriteCache(cache), sequences(sequences), layerName(layerName), spriteBox(spriteBox), assetID(assetID) {}

  Vision::SpriteCache* spriteCache;
  const Vision::SpriteSequenceContainer* sequences;
  Vision::LayerName layerName;
  // The box's name "Count" removes the whole layer.
  Vision::CompositeImageLayer::SpriteBox spriteBox;
  // kClearSpriteBoxID stops the box from being drawn.
  Vision::AssetID assetID;
};

class SpriteSequenceKeyFrame : public IKeyFrame {
 public:
  // The face screen a full-face sprite must fill.
  static constexpr int kFaceRows = kFaceHeight;
  static constexpr int kFaceCols = kFaceWidth;

  // A full-face sprite, shown for one tick. It is drawn in the face's eye
  // colour when renderInEyeColor is set, else in its own colours.
  SpriteSequenceKeyFrame(const Vision::SpriteHandle& sprite, uint32_t triggerTime_ms, bool renderInEyeColor);
  // A whole sequence, each frame shown for frameInterval_ms (a non-zero
  // multiple of the tick; 0 is reported and replaced by one tick).
  SpriteSequenceKeyFrame(const Vision::SpriteSequence& sequence, uint32_t triggerTime_ms, uint32_t frameInterval_ms,
                         bool renderInEyeColor);
  // Takes over a composite image as it is (renderInEyeColor does not change
  // it); trigger time 0, shown until something replaces it. The image holds
  // the cache it resolves its assets with.
  SpriteSequenceKeyFrame(Vision::SpriteCache* cache, std::unique_ptr<Vision::CompositeImage> image,
                         uint32_t frameInterval_ms, bool renderInEyeColor);
  // Deep copies: the copy has an image of its own.
  SpriteSequenceKeyFrame(const SpriteSequenceKeyFrame& other);
  SpriteSequenceKeyFrame& operator=(const SpriteSequenceKeyFrame& other);
  ~SpriteSequenceKeyFrame() override;

  // Face images move nothing on the robot.
  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t) override { return nullptr; }
  // The sequence's length, or the image's full loop when that is longer,
  // cut so that trigger + duration does not pass 4294967295. A keyframe over
  // a given composite image never completes: its duration takes trigger +
  // duration to 4294967295.
  uint32_t GetKeyframeDuration_ms() const override;
  // Face images from the engine last as long as it asked, overriding the
  // rule above: duration_ms, or with 0 until something replaces them.
  void SetDisplayDuration_ms(uint32_t duration_ms) { _displayDuration_ms = duration_ms; }
  // True when the keyframe never completes.
  bool IsShownUntilReplaced() const;

  // Queues a change to apply once time_ms is reached (equal times keep
  // their queueing order) and marks the image changed.
  void QueueCompositeImageUpdate(const CompositeImageUpdate& update, uint32_t time_ms);
  // Whether the streamer should draw the image anew at time_ms (time since
  // the animation's start).
  bool NewImageContentAvailable(uint32_t time_ms) const;
  // Applies every queued change due by time_ms; returns the changed mark.
  bool ProcessCompositeImageUpdates(uint32_t time_ms);
  // The streamer has drawn the change.
  void ClearImageChanged() { _imageChanged = false; }
  bool IsImageChanged() const { return _imageChanged; }

  // Every box of the image is drawn in the eye colour, or in its own colours.
  void SetRenderInEyeColor(bool renderInEyeColor);
  bool HasProceduralEyesLayer() const;
  // Keeps every frame the image can show decoded for holdTime_ms.
  void CacheInternalSprites(Vision::SpriteCache* cache, uint32_t holdTime_ms) const;

  const Vision::CompositeImage& GetCompositeImage() const { return *_compositeImage; }
  Vision::CompositeImage& GetCompositeImage() { return *_compositeImage; }
  uint32_t GetInternalUpdateInterval_ms() const { return _internalUpdateInterval_ms; }
  // The image's frame for time_ms: whole intervals since the trigger time
  // (0 up to the trigger time).
  uint32_t GetFrameIndex(uint32_t time_ms) const;

  // Reads a "FaceAnimationKeyFrame" frame: "animName" (a folder in front is
  // dropped, with a warning), and "frameDuration_ms" and "triggerTime_ms"
  // where present. True when the sequence was found; a member of the wrong
  // kind fails the read.
  static bool ExtractDataFromJson(const Json::Value& frame, const Vision::SpriteSequenceContainer* sequences,
                                  const Vision::SpriteSequence*& sequence, uint32_t& triggerTime_ms,
                                  uint32_t& frameDuration_ms);
  // The same for a file table: the sequence named by field 1, the trigger
  // time of field 0.
  static bool ExtractDataFromFlatBuf(const AnimFile::FaceAnimation* table,
                                     const Vision::SpriteSequenceContainer* sequences,
                                     const Vision::SpriteSequence*& sequence, uint32_t& triggerTime_ms);

 protected:
  // Face images are read through ExtractDataFromJson; this always fails.
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;

 private:
  using UpdateQueue = std::multimap<uint32_t, CompositeImageUpdate>;

  // Stores the interval; an invalid one is reported, and 0 becomes one tick
  // so that the frame arithmetic never divides by it.
  void SetUpdateInterval(uint32_t frameInterval_ms);
  void ApplyUpdate(const CompositeImageUpdate& update, uint32_t time_ms);

  std::unique_ptr<Vision::CompositeImage> _compositeImage;
  bool _imageChanged = false;
  UpdateQueue _compositeImageUpdateMap;
  uint32_t _internalUpdateInterval_ms = ANIM_TIME_STEP_MS;
  // 0 for a given composite image: shown until replaced.
  uint32_t _sequenceLength_ms = 0;
  std::optional<uint32_t> _displayDuration_ms;
};

}  // namespace Zorvel
}  // namespace Drel
