// Init against the streamer lives apart, so that the layers build and are
// tested without the streamer.
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/layers/trackLayerComponent.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void TrackLayerComponent::Init(AnimationStreamer& streamer) {
  InitLayers();
  streamer.AddNewAnimationCallback([this]() { OnNewAnimation(); });
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
