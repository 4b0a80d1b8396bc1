// The backpack lights: light animations, pairing and battery lights.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Anim {

class BackpackLightComponent {
 public:
  virtual ~BackpackLightComponent() = default;

  // Builds the light animations from the robot data loader's maps.
  virtual void Init() = 0;
  virtual void Update() = 0;
  // The microphones' mute shows on the lights.
  virtual void SetMuted(bool /*muted*/) {}
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
