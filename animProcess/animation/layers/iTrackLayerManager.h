// Named keyframe tracks ("layers") of one keyframe kind, laid over whatever
// the streamer plays. An ordinary layer plays once and is dropped; a
// persistent layer, once played out, keeps repeating its last keyframe (it
// is "held") until it is removed, which fades it back to neutral through an
// ordinary layer named "Remove" + its name. Layers are visited in name order.
// Everything runs on the main loop, on the streamer's stream time.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/track.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Util {
class RandomGenerator;
}
namespace Zorvel {
namespace Anim {

template <typename KeyFrameType>
class ITrackLayerManager {
 public:
  using TrackType = Animations::Track<KeyFrameType>;
  // Merges what the layer's track has at the time into the keyframe; true
  // when it contributed.
  using MergeFunction = std::function<bool(TrackType& layerTrack, uint32_t time_ms, KeyFrameType& merged)>;

  struct Layer {
    TrackType track;
    bool isPersistent = false;
    // A persistent layer that has played out and repeats its last keyframe.
    bool isHeld = false;
  };

  explicit ITrackLayerManager(Util::RandomGenerator* random) : _random(random) {}
  virtual ~ITrackLayerManager() = default;

  // A name in use already is warned about and its track replaced.
  void AddLayer(const std::string& name, const TrackType& track);
  void AddPersistentLayer(const std::string& name, const TrackType& track);
  // Appends after the end of the layer's last keyframe; nothing without the layer.
  void AddToPersistentLayer(const std::string& name, const KeyFrameType& keyframe);
  // Replaces the layer by its fade back to neutral over duration_ms from
  // time_ms (at once for 0). Nothing when there is no such layer.
  void RemovePersistentLayer(const std::string& name, uint32_t time_ms, uint32_t duration_ms);

  bool HasLayer(const std::string& name) const { return _layers.count(name) != 0; }
  // True while a layer is not merely held.
  bool HaveLayersToSend() const;
  void AdvanceTracks(uint32_t time_ms);
  // Visits every layer in name order; true when any merged.
  bool ApplyLayersToKeyFrame(uint32_t time_ms, KeyFrameType& keyframe, const MergeFunction& merge);
  // Logs what would break interpolation; refuses nothing.
  void ValidateTrack(const TrackType& track) const;

  size_t GetNumLayers() const { return _layers.size(); }
  // Null without such a layer.
  const Layer* GetLayer(const std::string& name) const;

 protected:
  // The resting keyframe a removed layer fades to.
  virtual KeyFrameType CreateNeutralKeyFrame(uint32_t triggerTime_ms) const = 0;

  Util::RandomGenerator* GetRandom() const { return _random; }
  const std::map<std::string, Layer>& GetLayers() const { return _layers; }

 private:
  void InsertLayer(const std::string& name, const TrackType& track, bool isPersistent, const char* existsEvent);

  Util::RandomGenerator* _random;  // not owned; may be null
  std::map<std::string, Layer> _layers;
};

// ---- implementation ---------------------------------------------------------

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::InsertLayer(const std::string& name, const TrackType& track,
                                                   bool isPersistent, const char* existsEvent) {
  auto found = _layers.find(name);
  if (found != _layers.end()) {
    LOG_WARNING(existsEvent, "Layer %s already exists, replacing its track", name.c_str());
    found->second = Layer{track, isPersistent, false};
    found->second.track.MoveToStart();
    return;
  }
  Layer& layer = _layers.emplace(name, Layer{track, isPersistent, false}).first->second;
  layer.track.MoveToStart();
}

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::AddLayer(const std::string& name, const TrackType& track) {
  InsertLayer(name, track, false, "TrackLayerManager.AddLayer.LayerAlreadyExists");
}

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::AddPersistentLayer(const std::string& name, const TrackType& track) {
  ValidateTrack(track);
  InsertLayer(name, track, true, "TrackLayerManager.AddPersistentLayer.LayerAlreadyExists");
}

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::AddToPersistentLayer(const std::string& name, const KeyFrameType& keyframe) {
  auto found = _layers.find(name);
  if (found == _layers.end()) {
    return;
  }
  Layer& layer = found->second;
  KeyFrameType appended = keyframe;
  if (!layer.track.IsEmpty()) {
    appended.SetTriggerTime_ms(layer.track.GetLastKeyFrame().GetTimestampActionComplete_ms());
  }
  layer.track.AddKeyFrameToBack(appended);
  layer.isHeld = false;
  ValidateTrack(layer.track);
}

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::RemovePersistentLayer(const std::string& name, uint32_t time_ms,
                                                             uint32_t duration_ms) {
  auto found = _layers.find(name);
  if (found == _layers.end()) {
    return;
  }
  LOG_INFO("TrackLayerManager", "ITrackLayerManager.RemovePersistentLayer", "%s, (Layers remaining=%lu)",
           name.c_str(), static_cast<unsigned long>(_layers.size() - 1));
  TrackType removal;
  if (duration_ms != 0 && found->second.track.HasFramesLeft()) {
    KeyFrameType current = *found->second.track.GetCurrentKeyframe();
    current.SetTriggerTime_ms(time_ms);
    removal.AddKeyFrameToBack(current);
  }
  removal.AddKeyFrameToBack(CreateNeutralKeyFrame(time_ms + duration_ms));
  _layers.erase(found);
  AddLayer("Remove" + name, removal);
}

template <typename KeyFrameType>
bool ITrackLayerManager<KeyFrameType>::HaveLayersToSend() const {
  for (const auto& entry : _layers) {
    if (!(entry.second.isPersistent && entry.second.isHeld)) {
      return true;
    }
  }
  return false;
}

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::AdvanceTracks(uint32_t time_ms) {
  for (auto iter = _layers.begin(); iter != _layers.end();) {
    Layer& layer = iter->second;
    if (layer.isHeld && !layer.track.IsEmpty()) {
      // A held layer shows its last keyframe now, also after the stream time
      // has started again from 0 for a new animation.
      layer.track.GetLastKeyFrame().SetTriggerTime_ms(time_ms);
      layer.track.MoveToStart();
    }
    layer.track.AdvanceTrack(time_ms);
    if (!layer.isPersistent) {
      layer.track.ClearUpToCurrent();
    }
    if (layer.track.HasFramesLeft()) {
      ++iter;
      continue;
    }
    if (!layer.isPersistent) {
      iter = _layers.erase(iter);
      continue;
    }
    if (layer.track.IsEmpty()) {
      LOG_WARNING("AnimationStreamer.UpdateFace.EmptyPersistentLayer",
                  "Persistent face layer is empty - perhaps live frames were used? (layer=%s)", iter->first.c_str());
      layer.isPersistent = false;
      layer.isHeld = false;
      ++iter;
      continue;
    }
    auto& frames = layer.track.GetAllKeyframes();
    frames.erase(frames.begin(), std::prev(frames.end()));
    frames.back().SetTriggerTime_ms(time_ms);
    layer.track.MoveToStart();
    layer.isHeld = true;
    ++iter;
  }
}

template <typename KeyFrameType>
bool ITrackLayerManager<KeyFrameType>::ApplyLayersToKeyFrame(uint32_t time_ms, KeyFrameType& keyframe,
                                                             const MergeFunction& merge) {
  bool merged = false;
  for (auto& entry : _layers) {
    merged = merge(entry.second.track, time_ms, keyframe) || merged;
  }
  return merged;
}

template <typename KeyFrameType>
void ITrackLayerManager<KeyFrameType>::ValidateTrack(const TrackType& track) const {
  const auto& frames = track.GetAllKeyframes();
  for (auto iter = frames.begin(); iter != frames.end(); ++iter) {
    const uint32_t ends_ms = iter->GetTimestampActionComplete_ms();
    DREL_VERIFY(iter->GetTriggerTime_ms() != ends_ms, "ITrackLayerManager.ValidateTrack.KeyframeWithNoLength",
                "All keyframes must have a duration", "keyframe duration != 0");
    const auto next = std::next(iter);
    if (next != frames.end()) {
      const uint32_t nextStarts_ms = next->GetTriggerTime_ms();
      DREL_VERIFY(ends_ms == nextStarts_ms, "ITrackLayerManager.ValidateTrack.ProceduralKeyframeTimeMismatch",
                  "Previous keyframe ends at %u, but next frame does not trigger until %u, interpolation will break",
                  "keyframe end == next trigger", ends_ms, nextStarts_ms);
    }
  }
}

template <typename KeyFrameType>
const typename ITrackLayerManager<KeyFrameType>::Layer* ITrackLayerManager<KeyFrameType>::GetLayer(
    const std::string& name) const {
  auto found = _layers.find(name);
  return found == _layers.end() ? nullptr : &found->second;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
