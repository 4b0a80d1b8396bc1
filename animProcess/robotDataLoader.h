// Loads the process's resources at start (configuration first, then
// animations, sprites and lights) and keeps them.
#pragma once

#include <json/value.h>

namespace Drel {
namespace Vision {
class SpriteCache;
}
}  // namespace Drel

namespace Drel {
namespace Zorvel {
namespace Anim {

class RobotDataLoader {
 public:
  virtual ~RobotDataLoader() = default;

  virtual void LoadConfigData() = 0;
  virtual void LoadNonConfigData() = 0;
  // The web service's settings for this process.
  virtual const Json::Value& GetWebServerAnimConfig() const = 0;
  // The cache of the sprites the loader registered; released on the loop's clock.
  virtual Vision::SpriteCache* GetSpriteCache() const = 0;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
