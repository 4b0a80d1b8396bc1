// The store of sprite handles, one per (hue/saturation key, sprite file),
// shared by every user of the sprite, and the timed release of their decoded
// contents on the main loop's clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteWrapper.h"

namespace Drel {
namespace Vision {

class SpriteCache {
 public:
  // The path map is not owned and must outlive the cache.
  explicit SpriteCache(const SpritePathMap* spriteMap);
  virtual ~SpriteCache() = default;

  const SpritePathMap* GetSpritePathMap() const { return _spriteMap; }

  // A sequence id gives the placeholder sprite (with an error); an
  // unregistered id the placeholder through the path map.
  SpriteHandle GetSpriteHandleForAssetID(AssetID assetID, const std::shared_ptr<HueSatWrapper>& hueSat = nullptr);
  // Thread-safe: the sequence loader's workers ask while the main loop reads.
  SpriteHandle GetSpriteHandleForSpritePath(const std::string& fullSpritePath,
                                            const std::shared_ptr<HueSatWrapper>& hueSat = nullptr);

  // Caches the handle's contents now and schedules their release holdTime_ms
  // after the current loop time. Main loop only.
  void CacheSprite(const SpriteHandle& handle, const CacheSpec& forms, uint64_t holdTime_ms,
                   const std::shared_ptr<HueSatWrapper>& hueSat = nullptr);
  // Releases the contents whose hold time has passed; once per tick.
  void Update(uint64_t loopTime_ns);

 private:
  using PathToHandle = std::unordered_map<std::string, std::shared_ptr<SpriteWrapper>>;

  // The stored handle that is this very object, null for a handle of another origin.
  std::shared_ptr<SpriteWrapper> FindOwnHandle(const SpriteHandle& handle);

  const SpritePathMap* const _spriteMap;
  std::mutex _mutex;
  uint64_t _currentTime_ns = 0;
  std::unordered_map<uint16_t, PathToHandle> _handles;
  // Every handle above by its address (handles are never dropped).
  std::unordered_map<const ISpriteWrapper*, std::shared_ptr<SpriteWrapper>> _ownHandles;
  std::multimap<uint64_t, std::shared_ptr<SpriteWrapper>> _releaseSchedule;
};

}  // namespace Vision
}  // namespace Drel
