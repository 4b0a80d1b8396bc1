/*
 * Lays backpack light layers over the tick's light keyframe; a due layer replaces the whole
 * keyframe instead of blending with it, and the neutral keyframe has every light off.
 */
#include "animProcess/animation/layers/backpackLayerManager.h"

#include <json/value.h>

namespace Drel {
namespace Zorvel {
namespace Anim {

bool BackpackLayerManager::ApplyLayersToBackpack(uint32_t time_ms, BackpackLightsKeyFrame& keyframe) {
  return ApplyLayersToKeyFrame(time_ms, keyframe,
                               [](TrackType& track, uint32_t time, BackpackLightsKeyFrame& merged) {
                                 if (!track.HasFramesLeft() || !track.GetCurrentKeyframe()->IsTimeToPlay(time)) {
                                   return false;
                                 }
                                 // Whole assignment, so the trigger time and duration are
                                 // overwritten too, and if several layers are due the last one
                                 // applied wins.
                                 merged = *track.GetCurrentKeyframe();
                                 return true;
                               });
}

BackpackLightsKeyFrame BackpackLayerManager::CreateNeutralKeyFrame(uint32_t triggerTime_ms) const {
  Json::Value off(Json::arrayValue);
  // Four zero channels make up one dark light, and the same array serves all three lights.
  for (int channel = 0; channel < 4; ++channel) {
    off.append(0.0);
  }
  Json::Value frame(Json::objectValue);
  frame["triggerTime_ms"] = triggerTime_ms;
  frame["durationTime_ms"] = ANIM_TIME_STEP_MS;
  frame["Front"] = off;
  frame["Middle"] = off;
  frame["Back"] = off;
  BackpackLightsKeyFrame keyframe;
  keyframe.DefineFromJson(frame, "BackpackLayerManager.Neutral");
  return keyframe;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
