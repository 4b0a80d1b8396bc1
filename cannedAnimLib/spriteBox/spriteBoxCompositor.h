// The sprite boxes of one animation over time: per box, the keyframes that
// place a sprite or a sequence in it, the engine's remaps of what a box shows,
// and for any time the composite image of every box with a keyframe in effect.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include <json/value.h>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "coretech/vision/compositeImage/compositeImage.h"
#include "voro/enums.h"

namespace Drel {
namespace Zorvel {

using Vision::AssetID;
using Vision::Result;

// One placement of an asset in a box from its trigger time on.
struct SpriteBoxKeyFrame {
  uint32_t triggerTime_ms = 0;
  float alpha = 0.0f;
  AssetID assetID = 0;
  int16_t xPos = 0;
  int16_t yPos = 0;
  int16_t width = 0;
  int16_t height = 0;
  SpriteBoxName spriteBoxName = static_cast<SpriteBoxName>(0);
  LayerName layer = static_cast<LayerName>(0);
  SpriteRenderMethod renderMethod = static_cast<SpriteRenderMethod>(0);
  SpriteSeqEndType spriteSeqEndType = static_cast<SpriteSeqEndType>(0);

  // Asset names become ids through the sprite path map; a missing number
  // reads as 0, a missing or unknown name as the enum's value 0.
  static SpriteBoxKeyFrame FromJson(const Json::Value& json);
  static SpriteBoxKeyFrame FromFlatBuf(const AnimFile::SpriteBox& table);
};

class SpriteBoxCompositor {
 public:
  SpriteBoxCompositor() = default;
  // Keyframes and their times; not the current time, play positions or remaps.
  SpriteBoxCompositor(const SpriteBoxCompositor& other);
  SpriteBoxCompositor& operator=(const SpriteBoxCompositor& other);
  // Everything, play positions too, without a copy.
  SpriteBoxCompositor(SpriteBoxCompositor&& other) noexcept = default;
  SpriteBoxCompositor& operator=(SpriteBoxCompositor&& other) noexcept = default;

  Result AddKeyFrame(const Json::Value& json);
  Result AddKeyFrame(const AnimFile::SpriteBox* table);
  // Refused (with an error) when the box already has a keyframe at that time.
  Result AddKeyFrameInternal(const SpriteBoxKeyFrame& keyFrame);
  // From now on the box shows assetID instead of its keyframes' assets.
  void AddSpriteBoxRemap(SpriteBoxName spriteBox, AssetID assetID);
  void CacheInternalSprites() const;

  // Places the sprite of every box with a keyframe in effect at time_ms into
  // image; true when any box was placed. Moves the play positions.
  bool PopulateCompositeImage(Vision::SpriteCache* cache, const Vision::SpriteSequenceContainer* sequences,
                              uint32_t time_ms, Vision::CompositeImage& image);

  void Reset() { _currentTime_ms = 0; }
  void AdvanceTrack(uint32_t time_ms) { _currentTime_ms = time_ms; }
  // Drops every keyframe before the one in effect at the current time.
  void ClearUpToCurrent();
  bool HasFramesLeft() const { return _lastKeyFrameTime_ms >= _currentTime_ms; }
  uint32_t GetLastKeyFrameTime_ms(uint32_t time_ms) const {
    return time_ms > _lastKeyFrameTime_ms ? time_ms : _lastKeyFrameTime_ms;
  }
  void Clear();

 private:
  struct Track {
    Track() = default;
    // Keyframes and trigger times only.
    Track(const Track& other);
    Track& operator=(const Track& other);

    // The keyframe in effect at time_ms, moved towards the next one; false
    // when there is none or it shows nothing.
    bool GetKeyFrameInEffect(uint32_t time_ms, SpriteBoxKeyFrame& keyFrame);

    std::map<uint32_t, SpriteBoxKeyFrame> keyFrames;
    uint32_t firstTriggerTime_ms = UINT32_MAX;
    uint32_t lastTriggerTime_ms = 0;
    uint32_t lastQueryTime_ms = 0;
    bool playPositionValid = false;
    std::map<uint32_t, SpriteBoxKeyFrame>::const_iterator inEffect;
    std::map<uint32_t, SpriteBoxKeyFrame>::const_iterator next;
    AssetID remap = Vision::SpritePathMap::kInvalidSpriteBoxID;
  };
  using TrackMap = std::unordered_map<SpriteBoxName, Track>;

  uint32_t _lastKeyFrameTime_ms = 0;
  uint32_t _currentTime_ms = 0;
  std::unique_ptr<TrackMap> _tracks;
};

}  // namespace Zorvel
}  // namespace Drel
