// Loads the process's resources at start (configuration first, then
// animations, sprites and lights) and keeps them.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace Drel {
namespace Vision {
class SpriteCache;
class SpriteSequenceContainer;
}  // namespace Vision
namespace Zorvel {
class Animation;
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
  // The sprite sequences the canned animations refer to; null before loading.
  virtual const Vision::SpriteSequenceContainer* GetSpriteSequenceContainer() const = 0;
  // Loads one canned animation file at run time, on the calling thread.
  virtual void LoadAnimationFile(const std::string& path) = 0;
  // The loaded animation of that name, or null. The animation stays owned by
  // the loader's container.
  virtual Animation* GetCannedAnimation(const std::string& name) const = 0;
  virtual std::vector<std::string> GetAnimationNames() const = 0;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
