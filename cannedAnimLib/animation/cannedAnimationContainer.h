// The canned animations of the process by name. Animations are held by
// shared ownership: replacing one (a file added at run time) never frees an
// animation that the streamer is still playing. A replaced animation is
// also kept by the container itself, so that a plain pointer taken from an
// earlier lookup stays valid for the container's life (replacements are
// rare: files added by hand). Adding and looking up are serialised, so a
// load on another thread may add while the main loop looks animations up.
//
// The last container made is the one the console function "SetNewTapHeight"
// changes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cannedAnimLib/animation/animation.h"

namespace Drel {
namespace Zorvel {

class CannedAnimationContainer {
 public:
  CannedAnimationContainer();
  ~CannedAnimationContainer();
  CannedAnimationContainer(const CannedAnimationContainer&) = delete;
  CannedAnimationContainer& operator=(const CannedAnimationContainer&) = delete;

  // Null, with an error, for a name the container does not hold.
  std::shared_ptr<Animation> GetAnimation(const std::string& name);
  std::shared_ptr<const Animation> GetAnimation(const std::string& name) const;
  // Stores a copy under the animation's own name; replaced is set when an
  // animation of that name was there (and left alone otherwise).
  void AddAnimation(const Animation& animation, bool& replaced);
  // The same, taking the animation itself instead of a copy.
  void AddAnimation(Animation&& animation, bool& replaced);
  std::vector<std::string> GetAnimationNames() const;

 private:
  std::shared_ptr<Animation> Find(const std::string& name) const;

  mutable std::mutex _mutex;
  std::unordered_map<std::string, std::shared_ptr<Animation>> _animations;
  std::vector<std::shared_ptr<Animation>> _replaced;
};

}  // namespace Zorvel
}  // namespace Drel
