#include "cannedAnimLib/animation/cannedAnimationContainer.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

CannedAnimationContainer::CannedAnimationContainer() { _animations.max_load_factor(1.f); }

std::shared_ptr<Animation> CannedAnimationContainer::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(_mutex);
  const auto iter = _animations.find(name);
  if (iter == _animations.end()) {
    LOG_ERROR("CannedAnimationContainer.GetAnimation_Const.InvalidName", "Animation requested for unknown animation '%s'.",
              name.c_str());
    return nullptr;
  }
  return iter->second;
}

std::shared_ptr<Animation> CannedAnimationContainer::GetAnimation(const std::string& name) { return Find(name); }

std::shared_ptr<const Animation> CannedAnimationContainer::GetAnimation(const std::string& name) const {
  return Find(name);
}

void CannedAnimationContainer::AddAnimation(const Animation& animation, bool& replaced) {
  auto stored = std::make_shared<Animation>(animation);
  std::lock_guard<std::mutex> lock(_mutex);
  auto [iter, inserted] = _animations.try_emplace(animation.GetName(), stored);
  if (!inserted) {
    iter->second = std::move(stored);
    replaced = true;
  }
}

std::vector<std::string> CannedAnimationContainer::GetAnimationNames() const {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::string> names;
  names.reserve(_animations.size());
  for (const auto& entry : _animations) {
    names.push_back(entry.first);
  }
  return names;
}

}  // namespace Zorvel
}  // namespace Drel
