/*
 * Keeps timed keyframes for sprite boxes and, for a requested time, places the sprites then
 * showing into a composite image. JSON and FlatBuffer input is reduced to one keyframe struct and
 * filed in a track per box, ordered by trigger time. PopulateCompositeImage asks each track for
 * its keyframe in effect, then picks a sequence frame or a cached sprite for it. The track map is
 * created by the first keyframe, so a remap can be set only after its box has one. Tracks remember
 * their play position, which must be invalidated whenever their keyframes change.
 */
#include "cannedAnimLib/spriteBox/spriteBoxCompositor.h"

#include <algorithm>

#include "coretech/common/json/jsonTools.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using Vision::NameOf;
using Vision::SpritePathMap;

namespace {

// Sequence frames are found by whole division by this period: 0 to 32 ms after the trigger is
// frame 0, and 33 ms is frame 1.
constexpr uint32_t kFramePeriod_ms = 33;

// Gives the enum's zero value for a null name, so that an absent string is not passed to
// EnumFromString.
template <typename Enum>
Enum EnumOfName(const char* name) {
  return name != nullptr ? EnumFromString<Enum>(name) : static_cast<Enum>(0);
}

}  // namespace

// ---- keyframes ---------------------------------------------------------------

SpriteBoxKeyFrame SpriteBoxKeyFrame::FromJson(const Json::Value& json) {
  SpriteBoxKeyFrame keyFrame;
  JsonTools::GetValueOptional<uint32_t>(json, "triggerTime_ms", keyFrame.triggerTime_ms);
  keyFrame.spriteBoxName = EnumFromString<SpriteBoxName>(JsonTools::GetStringMember(json, "spriteBoxName"));
  keyFrame.assetID = SpritePathMap().GetAssetID(JsonTools::GetStringMember(json, "assetName"));
  keyFrame.alpha = static_cast<float>(JsonTools::GetIntMember(json, "alpha"));
  // Positions and sizes are stored in 16 bits, so input has to lie between -32768 and 32767 to
  // keep its value.
  keyFrame.xPos = static_cast<int16_t>(JsonTools::GetIntMember(json, "xPos"));
  keyFrame.yPos = static_cast<int16_t>(JsonTools::GetIntMember(json, "yPos"));
  keyFrame.width = static_cast<int16_t>(JsonTools::GetIntMember(json, "width"));
  keyFrame.height = static_cast<int16_t>(JsonTools::GetIntMember(json, "height"));
  keyFrame.layer = EnumFromString<LayerName>(JsonTools::GetStringMember(json, "layer"));
  keyFrame.renderMethod = EnumFromString<SpriteRenderMethod>(JsonTools::GetStringMember(json, "renderMethod"));
  keyFrame.spriteSeqEndType = EnumFromString<SpriteSeqEndType>(JsonTools::GetStringMember(json, "spriteSeqEndType"));
  return keyFrame;
}

SpriteBoxKeyFrame SpriteBoxKeyFrame::FromFlatBuf(const AnimFile::SpriteBox& table) {
  SpriteBoxKeyFrame keyFrame;
  keyFrame.triggerTime_ms = static_cast<uint32_t>(table.trigger_time_ms());
  // FlatBuffers returns null for a string field that was not written, so each string is tested
  // before it is read.
  keyFrame.spriteBoxName = EnumOfName<SpriteBoxName>(table.sprite_box_name() ? table.sprite_box_name()->c_str() : nullptr);
  keyFrame.layer = EnumOfName<LayerName>(table.layer() ? table.layer()->c_str() : nullptr);
  keyFrame.assetID = SpritePathMap().GetAssetID(table.asset_name() ? table.asset_name()->str() : std::string());
  keyFrame.renderMethod =
      EnumOfName<SpriteRenderMethod>(table.render_method() ? table.render_method()->c_str() : nullptr);
  keyFrame.spriteSeqEndType =
      EnumOfName<SpriteSeqEndType>(table.sprite_seq_end_type() ? table.sprite_seq_end_type()->c_str() : nullptr);
  keyFrame.alpha = table.alpha();
  keyFrame.xPos = static_cast<int16_t>(table.x_pos());
  keyFrame.yPos = static_cast<int16_t>(table.y_pos());
  keyFrame.width = static_cast<int16_t>(table.width());
  keyFrame.height = static_cast<int16_t>(table.height());
  return keyFrame;
}

// ---- tracks ------------------------------------------------------------------

SpriteBoxCompositor::Track::Track(const Track& other)
    : keyFrames(other.keyFrames),
      firstTriggerTime_ms(other.firstTriggerTime_ms),
      lastTriggerTime_ms(other.lastTriggerTime_ms) {}

// Copies the keyframes and their time range but not the playback state. The iterators inEffect and
// next point into this track's own map, whose contents have just been replaced, so they must be
// found again. The remap is dropped too, as it is by the copy constructor.
SpriteBoxCompositor::Track& SpriteBoxCompositor::Track::operator=(const Track& other) {
  if (this != &other) {
    keyFrames = other.keyFrames;
    firstTriggerTime_ms = other.firstTriggerTime_ms;
    lastTriggerTime_ms = other.lastTriggerTime_ms;
    lastQueryTime_ms = 0;
    playPositionValid = false;
    remap = SpritePathMap::kInvalidSpriteBoxID;
  }
  return *this;
}

// Finds the last keyframe triggered at or before time_ms and returns a copy with remap and
// movement applied. False means the box shows nothing: no keyframe has triggered yet, or the asset
// is the clear or empty one.
bool SpriteBoxCompositor::Track::GetKeyFrameInEffect(uint32_t time_ms, SpriteBoxKeyFrame& keyFrame) {
  if (keyFrames.empty() || time_ms < firstTriggerTime_ms) {
    return false;
  }
  // The scan below only moves forward, so an earlier time than the last query restarts it from the
  // first keyframe. Rising times continue from where they stopped.
  if (!playPositionValid || time_ms < lastQueryTime_ms) {
    inEffect = keyFrames.begin();
    next = std::next(inEffect);
    playPositionValid = true;
  }
  lastQueryTime_ms = time_ms;
  // A keyframe takes effect exactly at its trigger time. With triggers at 0, 100 and 200, time 150
  // leaves inEffect at 100 and next at 200.
  while (next != keyFrames.end() && next->first <= time_ms) {
    inEffect = next;
    ++next;
  }

  keyFrame = inEffect->second;
  // Tested before the remap, so a clear keyframe still hides a remapped box. The empty asset is
  // tested after it, so remapping to empty hides the box as well.
  if (keyFrame.assetID == SpritePathMap::kClearSpriteBoxID) {
    return false;
  }
  if (remap != SpritePathMap::kInvalidSpriteBoxID) {
    keyFrame.assetID = remap;
  }
  if (keyFrame.assetID == SpritePathMap::kEmptySpriteBoxID) {
    return false;
  }
  // The position moves in a straight line towards the next keyframe; the last one has no target
  // and stays put. From x 10 at 100 ms to x 20 at 200 ms, time 150 gives 15. Map keys are unique,
  // so the divisor is never zero.
  if (time_ms != keyFrame.triggerTime_ms && next != keyFrames.end()) {
    const SpriteBoxKeyFrame& following = next->second;
    const float progress = static_cast<float>(time_ms - keyFrame.triggerTime_ms) /
                           static_cast<float>(following.triggerTime_ms - keyFrame.triggerTime_ms);
    // Equal ends return early, so float rounding followed by truncation cannot shift a box that is
    // standing still.
    auto towards = [progress](int16_t from, int16_t to) {
      return from == to ? from
                        : static_cast<int16_t>(progress * static_cast<float>(to) +
                                               (1.0f - progress) * static_cast<float>(from));
    };
    keyFrame.xPos = towards(keyFrame.xPos, following.xPos);
    keyFrame.yPos = towards(keyFrame.yPos, following.yPos);
  }
  return true;
}

// ---- the compositor ----------------------------------------------------------

SpriteBoxCompositor::SpriteBoxCompositor(const SpriteBoxCompositor& other)
    : _lastKeyFrameTime_ms(other._lastKeyFrameTime_ms),
      _tracks(other._tracks ? std::make_unique<TrackMap>(*other._tracks) : nullptr) {}

SpriteBoxCompositor& SpriteBoxCompositor::operator=(const SpriteBoxCompositor& other) {
  // Without this test, self-assignment would lose the remaps and the current time.
  if (this != &other) {
    _lastKeyFrameTime_ms = other._lastKeyFrameTime_ms;
    _currentTime_ms = 0;
    _tracks = other._tracks ? std::make_unique<TrackMap>(*other._tracks) : nullptr;
  }
  return *this;
}

Result SpriteBoxCompositor::AddKeyFrame(const Json::Value& json) {
  return AddKeyFrameInternal(SpriteBoxKeyFrame::FromJson(json));
}

Result SpriteBoxCompositor::AddKeyFrame(const AnimFile::SpriteBox* table) {
  if (table == nullptr) {
    LOG_ERROR("SpriteBoxCompositor.AddKeyFrame.NullKeyFrame", "A sprite box keyframe table is missing");
    return Vision::RESULT_FAIL;
  }
  return AddKeyFrameInternal(SpriteBoxKeyFrame::FromFlatBuf(*table));
}

Result SpriteBoxCompositor::AddKeyFrameInternal(const SpriteBoxKeyFrame& keyFrame) {
  if (!_tracks) {
    _tracks = std::make_unique<TrackMap>();
    _tracks->max_load_factor(1.0f);
  }
  Track& track = (*_tracks)[keyFrame.spriteBoxName];
  // The first keyframe at a given time wins; a second one for the same box is refused and changes
  // nothing. A newly created track cannot fail here, so no empty track is left behind.
  if (!track.keyFrames.emplace(keyFrame.triggerTime_ms, keyFrame).second) {
    LOG_ERROR("SpriteBoxCompositor.AddKeyFrame.DuplicateKeyFrame",
              "Attempted to add overlapping keyframe for SpriteBoxName: %s at time: %d ms",
              NameOf(keyFrame.spriteBoxName), static_cast<int>(keyFrame.triggerTime_ms));
    return Vision::RESULT_FAIL;
  }
  // The new keyframe may fall between inEffect and next. With those at 100 and 200, a keyframe
  // added at 150 would otherwise be missed.
  track.playPositionValid = false;
  track.firstTriggerTime_ms = std::min(track.firstTriggerTime_ms, keyFrame.triggerTime_ms);
  track.lastTriggerTime_ms = std::max(track.lastTriggerTime_ms, keyFrame.triggerTime_ms);
  _lastKeyFrameTime_ms = std::max(_lastKeyFrameTime_ms, keyFrame.triggerTime_ms);
  return Vision::RESULT_OK;
}

// The remap replaces the asset of the whole track, not of one keyframe, and lasts until it is set
// again or the track is assigned over or removed. Passing kInvalidSpriteBoxID turns it off.
void SpriteBoxCompositor::AddSpriteBoxRemap(SpriteBoxName spriteBox, AssetID assetID) {
  if (assetID == SpritePathMap::kClearSpriteBoxID) {
    LOG_ERROR("SpriteBoxCompositor.SetAssetRemap.InvalidRemap",
              "kClearSpriteBoxID should not be used in engine. Use kEmptySpriteBoxID instead.");
    return;
  }
  if (!_tracks) {
    LOG_ERROR("SpriteBoxCompositor.AddSpriteBoxRemap.EmptyCompositor",
              "Attempted to add remap for SpriteBox %s with remapped AssetID %d", NameOf(spriteBox), assetID);
    return;
  }
  const auto track = _tracks->find(spriteBox);
  if (track == _tracks->end()) {
    LOG_ERROR("SpriteBoxCompositor.AddSpriteBoxRemap.InvalidSpriteBox",
              "Attempted to add remap for invalid SpriteBox %s with remapped AssetID %d", NameOf(spriteBox), assetID);
    return;
  }
  track->second.remap = assetID;
}

void SpriteBoxCompositor::CacheInternalSprites() const {
  LOG_WARNING("SpriteBoxCompositor.CacheInternalSprites.CachingNotSupported",
              "Caching of internal sprites from the SpriteBoxCompositor is currently unsupported");
}

// Returns true if at least one box was added to the image. Querying moves the tracks' play
// positions, which is why this method is not const.
bool SpriteBoxCompositor::PopulateCompositeImage(Vision::SpriteCache* cache,
                                                 const Vision::SpriteSequenceContainer* sequences, uint32_t time_ms,
                                                 Vision::CompositeImage& image) {
  if (!_tracks) {
    return false;
  }
  bool placed = false;
  for (auto& entry : *_tracks) {
    SpriteBoxKeyFrame keyFrame;
    if (!entry.second.GetKeyFrameInEffect(time_ms, keyFrame)) {
      continue;
    }
    Vision::SpriteHandle sprite;
    // Sequences take precedence; the cache is asked only when the asset is not a known sequence.
    if (sequences != nullptr && sequences->IsValidSpriteSequenceID(keyFrame.assetID)) {
      const Vision::SpriteSequence* sequence = sequences->GetSpriteSequence(keyFrame.assetID);
      const uint32_t numFrames = sequence->GetNumFrames();
      // The container keeps no sequence without frames; the guard keeps the
      // modulo below safe whatever a sequence holds.
      if (numFrames == 0) {
        continue;
      }
      // The keyframe in effect never triggers after time_ms, so the subtraction cannot wrap below
      // zero. A trigger at 100 and a time of 200 give index 3; for a sequence of three frames,
      // Loop then shows frame 0, Hold frame 2 and Clear nothing.
      uint32_t index = static_cast<uint16_t>((time_ms - keyFrame.triggerTime_ms) / kFramePeriod_ms);
      switch (keyFrame.spriteSeqEndType) {
        case SpriteSeqEndType::Loop:
          index %= numFrames;
          break;
        case SpriteSeqEndType::Hold:
          index = std::min(index, numFrames - 1);
          break;
        case SpriteSeqEndType::Clear:
          break;
        default:
          break;
      }
      if (keyFrame.spriteSeqEndType == SpriteSeqEndType::Clear && index >= numFrames) {
        continue;
      }
      sequence->GetFrame(index, sprite);
    } else if (cache != nullptr) {
      sprite = cache->GetSpriteHandleForAssetID(keyFrame.assetID);
    }
    image.AddImageToLayer(sprite, entry.first, keyFrame.layer, keyFrame.renderMethod, keyFrame.xPos, keyFrame.yPos,
                          keyFrame.width, keyFrame.height);
    placed = true;
  }
  return placed;
}

// Drops keyframes that playback has passed but keeps the one in effect, since it still decides
// what is shown. With triggers at 0, 100 and 200 and a current time of 150, only the one at 0
// goes.
void SpriteBoxCompositor::ClearUpToCurrent() {
  if (!_tracks) {
    return;
  }
  for (auto track = _tracks->begin(); track != _tracks->end();) {
    auto& keyFrames = track->second.keyFrames;
    if (keyFrames.empty()) {
      // erase returns the following track, so this path must skip the increment at the end of the
      // loop.
      track = _tracks->erase(track);
      continue;
    }
    // The keyframe in effect: the last at or before the current time, or the first.
    auto inEffect = keyFrames.upper_bound(_currentTime_ms);
    if (inEffect != keyFrames.begin()) {
      --inEffect;
    }
    if (inEffect != keyFrames.begin()) {
      keyFrames.erase(keyFrames.begin(), inEffect);
      // GetKeyFrameInEffect compares against this time, so it has to follow the new first
      // keyframe. The last trigger time stays correct because the final keyframe is never erased
      // here.
      track->second.firstTriggerTime_ms = keyFrames.begin()->first;
      // The cached iterators may point at keyframes that were just erased.
      track->second.playPositionValid = false;
    }
    ++track;
  }
}

void SpriteBoxCompositor::Clear() {
  if (!_tracks) {
    return;
  }
  _tracks.reset();
  // AddKeyFrameInternal only ever raises this value, so an old maximum would outlive the keyframes
  // it came from.
  _lastKeyFrameTime_ms = 0;
  _currentTime_ms = 0;
}

}  // namespace Zorvel
}  // namespace Drel
