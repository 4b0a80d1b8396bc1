/*
 * Keeps animations in a map under their own names, behind the container's mutex; lookups go
 * through Find and insertions through the moving AddAnimation. A second, file-wide mutex guards a
 * pointer to the container made last, which the constructor sets, the destructor clears and a
 * console function uses to change one keyframe. That function holds the file-wide mutex while its
 * lookup takes the container's own, so code that holds a container's mutex must not take the
 * file-wide one.
 */
#include "cannedAnimLib/animation/cannedAnimationContainer.h"

#include <iterator>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

namespace {

// The lift height of the spinner game's tap, tuned from the console on the
// last container made.
CONSOLE_VAR(int32_t, kAdjustHeightOfSpinnerLift, "CubeSpinner", 81);

std::mutex gTapContainerMutex;
CannedAnimationContainer* gTapContainer = nullptr;

void SetNewTapHeight(Util::ConsoleFunctionContextRef) {
  std::lock_guard<std::mutex> lock(gTapContainerMutex);
  // Null before the first container is made and after the last one made is destroyed; an older
  // container still alive is not taken up again.
  if (gTapContainer == nullptr) {
    return;
  }
  const std::shared_ptr<Animation> tap = gTapContainer->GetAnimation("anim_spinner_tap_01");
  if (tap == nullptr) {
    return;
  }
  auto& lifts = tap->GetTrack<LiftHeightKeyFrame>().GetAllKeyframes();
  // The second keyframe is the one changed, so a shorter track is left as it is.
  if (lifts.size() >= 2) {
    std::next(lifts.begin())->SetHeight_mm(static_cast<uint8_t>(kAdjustHeightOfSpinnerLift));
  }
}

Util::IConsoleFunction gSetNewTapHeight("SetNewTapHeight", &SetNewTapHeight, "CubeSpinner", "");

}  // namespace

CannedAnimationContainer::CannedAnimationContainer() {
  _animations.max_load_factor(1.f);
  std::lock_guard<std::mutex> lock(gTapContainerMutex);
  gTapContainer = this;
}

CannedAnimationContainer::~CannedAnimationContainer() {
  // The console function must never reach a container that is gone.
  std::lock_guard<std::mutex> lock(gTapContainerMutex);
  // A container made later may have taken the pointer over, and then it must stay.
  if (gTapContainer == this) {
    gTapContainer = nullptr;
  }
}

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
  AddAnimation(Animation(animation), replaced);
}

void CannedAnimationContainer::AddAnimation(Animation&& animation, bool& replaced) {
  auto stored = std::make_shared<Animation>(std::move(animation));
  std::lock_guard<std::mutex> lock(_mutex);
  // For a taken name try_emplace changes nothing, so stored still owns the new animation for the
  // swap below.
  auto [iter, inserted] = _animations.try_emplace(stored->GetName(), stored);
  if (!inserted) {
    // The old pointer is put aside before the assignment, which would otherwise drop the
    // container's share in it.
    _replaced.push_back(std::move(iter->second));
    iter->second = std::move(stored);
    replaced = true;
  }
}

std::vector<std::string> CannedAnimationContainer::GetAnimationNames() const {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::string> names;
  names.reserve(_animations.size());
  // The names come in the hash map's order, which is unspecified.
  for (const auto& entry : _animations) {
    names.push_back(entry.first);
  }
  return names;
}

}  // namespace Zorvel
}  // namespace Drel
