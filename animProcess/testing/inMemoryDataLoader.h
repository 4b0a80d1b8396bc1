// A data loader over animations made in memory, for the tests and fuzzers
// that drive the streamer without a resources tree: nothing is read from
// disk, the sprite cache has no files behind it and added animation files
// are only recorded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "animProcess/robotDataLoader.h"
#include "cannedAnimLib/animation/animation.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class InMemoryDataLoader : public RobotDataLoader {
 public:
  InMemoryDataLoader() : _spriteCache(&_spritePaths) {}

  // Replaces an animation of the same name; names keep the order in which
  // they first came.
  void Add(const Animation& animation) {
    std::shared_ptr<Animation>& slot = _animations[animation.GetName()];
    if (slot == nullptr) {
      _names.push_back(animation.GetName());
    }
    slot = std::make_shared<Animation>(animation);
  }

  void LoadConfigData() override {}
  void LoadNonConfigData() override {}
  void LoadAnimationFile(const std::string& path) override { loadedPaths.push_back(path); }
  const Json::Value& GetWebServerAnimConfig() const override { return _webServerConfig; }
  Vision::SpriteCache* GetSpriteCache() const override { return &_spriteCache; }
  const Vision::SpriteSequenceContainer* GetSpriteSequenceContainer() const override { return nullptr; }
  Animation* GetCannedAnimation(const std::string& name) const override {
    return GetSharedCannedAnimation(name).get();
  }
  std::shared_ptr<Animation> GetSharedCannedAnimation(const std::string& name) const override {
    const auto found = _animations.find(name);
    return found != _animations.end() ? found->second : nullptr;
  }
  std::vector<std::string> GetAnimationNames() const override { return _names; }

  // The files LoadAnimationFile was asked for, in order.
  std::vector<std::string> loadedPaths;

 private:
  Json::Value _webServerConfig;
  Vision::SpritePathMap _spritePaths;
  mutable Vision::SpriteCache _spriteCache;
  std::map<std::string, std::shared_ptr<Animation>> _animations;
  std::vector<std::string> _names;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
