#include "coretech/vision/sprites/spriteCache.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

SpriteCache::SpriteCache(const SpritePathMap* spriteMap) : _spriteMap(spriteMap) { _handles.max_load_factor(1.0f); }

SpriteHandle SpriteCache::GetSpriteHandleForAssetID(AssetID assetID, const std::shared_ptr<HueSatWrapper>& hueSat) {
  std::string fullPath;
  if (_spriteMap->IsSpriteSequence(assetID)) {
    LOG_ERROR("SpriteCache.GetSpriteHandleForNamedSprite.InvalidSpriteID",
              "AssetID: %d refers to a SpriteSequence, not a sprite. Returning missing sprite asset", assetID);
    fullPath = _spriteMap->GetAssetFullPath(SpritePathMap::kPlaceholderAssetID);
  } else {
    fullPath = _spriteMap->GetAssetFullPath(assetID);
  }
  return GetSpriteHandleForSpritePath(fullPath, hueSat);
}

SpriteHandle SpriteCache::GetSpriteHandleForSpritePath(const std::string& fullSpritePath,
                                                       const std::shared_ptr<HueSatWrapper>& hueSat) {
  const uint16_t key = HueSatKeyOf(hueSat);
  std::lock_guard<std::mutex> lock(_mutex);
  PathToHandle& byPath = _handles[key];
  byPath.max_load_factor(1.0f);
  std::shared_ptr<SpriteWrapper>& stored = byPath[fullSpritePath];
  if (!stored) {
    stored = std::make_shared<SpriteWrapper>(fullSpritePath);
    _ownHandles.emplace(stored.get(), stored);
  }
  return stored;
}

std::shared_ptr<SpriteWrapper> SpriteCache::FindOwnHandle(const SpriteHandle& handle) {
  std::lock_guard<std::mutex> lock(_mutex);
  const auto own = _ownHandles.find(handle.get());
  return own == _ownHandles.end() ? nullptr : own->second;
}

void SpriteCache::CacheSprite(const SpriteHandle& handle, const CacheSpec& forms, uint64_t holdTime_ms,
                              const std::shared_ptr<HueSatWrapper>& hueSat) {
  // The handle a sprite box draws from is cached, whatever key it was made
  // under: caching another handle of the same file would leave every frame
  // drawn from the file.
  std::shared_ptr<SpriteWrapper> own = handle ? FindOwnHandle(handle) : nullptr;
  std::string fullPath;
  // The path is asked for only when needed, since a handle without one logs.
  if (!own && handle && handle->GetFullSpritePath(fullPath)) {
    own = std::static_pointer_cast<SpriteWrapper>(GetSpriteHandleForSpritePath(fullPath, hueSat));
  }
  if (!own) {
    LOG_WARNING("SpriteCache.CacheSprite.UnableToFindSpriteToCache", "%s", "");
    return;
  }
  own->CacheSprite(forms, hueSat);
  const double releaseTime =
      static_cast<double>(_currentTime_ns) + static_cast<double>(holdTime_ms) * 1000000.0;
  // A hold beyond the clock's range is held until the end of time, not wrapped.
  constexpr double kEndOfTime = 18446744073709551616.0;  // 2^64
  const uint64_t releaseTime_ns =
      releaseTime >= kEndOfTime ? UINT64_MAX : static_cast<uint64_t>(releaseTime);
  _releaseSchedule.emplace(releaseTime_ns, own);
}

void SpriteCache::Update(uint64_t loopTime_ns) {
  _currentTime_ns = loopTime_ns;
  auto iter = _releaseSchedule.begin();
  while (iter != _releaseSchedule.end()) {
    if (iter->first == 0) {
      ++iter;  // held for good
    } else if (iter->first < _currentTime_ns) {
      iter->second->ClearCachedSprite();
      iter = _releaseSchedule.erase(iter);
    } else {
      break;
    }
  }
}

}  // namespace Vision
}  // namespace Drel
