// Backpack-light layers: the last layer in name order that is due sets the
// lights of the tick.
#pragma once

#include "animProcess/animation/layers/iTrackLayerManager.h"
#include "cannedAnimLib/keyframes/keyframe.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class BackpackLayerManager : public ITrackLayerManager<BackpackLightsKeyFrame> {
 public:
  explicit BackpackLayerManager(Util::RandomGenerator* random) : ITrackLayerManager(random) {}

  // Overwrites the keyframe with every due layer keyframe; true when any was due.
  bool ApplyLayersToBackpack(uint32_t time_ms, BackpackLightsKeyFrame& keyframe);

 protected:
  // All lights off.
  BackpackLightsKeyFrame CreateNeutralKeyFrame(uint32_t triggerTime_ms) const override;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
