/*
 * Keeps one process-wide table from hashed asset names to their names, paths and kind;
 * SpritePathMap objects hold no state of their own. AddAsset fills the table while GetAssetID
 * hands out unchecked ids and notes the names. CheckUnverifiedAssetIDs then reports the noted
 * names that never arrived, and from there on GetAssetID checks each name itself. Lookups by id
 * fall back to the placeholder's entry. The registry's mutex guards all of this state.
 */
#include "coretech/vision/sprites/spritePathMap.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

namespace {

// The class-wide state, created on first use.
struct Registry {
  // Not recursive: code holding it must not call a SpritePathMap method that locks it again, which
  // is why the placeholder check is a free function taking the registry.
  std::mutex mutex;
  std::unordered_map<AssetID, AssetInfo> idToInfoMap;
  bool verified = false;
  // Null until a name is asked for during loading, and null again once the names have been
  // checked.
  std::unique_ptr<std::vector<std::string>> namesAskedBeforeVerification;
};

Registry& GetRegistry() {
  // A function-local static is initialised once even when threads race to the first call. Since
  // the object is never deleted, code running during static destruction can still use it.
  static Registry* registry = [] {
    auto* created = new Registry();  // lives until the process exits
    created->idToInfoMap.max_load_factor(1.0f);
    return created;
  }();
  return *registry;
}

const AssetInfo& EmptyInfo() {
  // Static because callers receive a reference, which must outlive the call.
  static const AssetInfo empty;
  return empty;
}

// Expects the registry's mutex to be held.
bool IsPlaceholderRegistered(const Registry& registry) {
  const auto iter = registry.idToInfoMap.find(SpritePathMap::kPlaceholderAssetID);
  return DREL_VERIFY(iter != registry.idToInfoMap.end(), "SpritePathMap.VerifyPlaceholderAsset.AssetNotFound",
                     "Placeholder asset specified as: %s not found", "iter != _idToInfoMap.end()",
                     SpritePathMap::kPlaceholderAssetName);
}

}  // namespace

SpritePathMap::SpritePathMap() {
  Registry& registry = GetRegistry();
  // emplace leaves an existing entry alone, so building further SpritePathMap objects changes
  // nothing.
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Stored under names that differ from the ones their ids come from.
  registry.idToInfoMap.emplace(kClearSpriteBoxID, AssetInfo{false, "ClearSpriteBox", ""});
  registry.idToInfoMap.emplace(kEmptySpriteBoxID, AssetInfo{false, "EmptySpriteBox", ""});
  registry.idToInfoMap.emplace(kInvalidSpriteBoxID, AssetInfo{false, "InvalidSpriteBox", ""});
}

AssetID SpritePathMap::AddAsset(const std::string& assetName, const std::string& fullPath, bool isSpriteSequence) {
  // Only 16 bits of the hash are kept, so different names can share an id: hashes 0x0001ABCD and
  // 0x0002ABCD both give 0xABCD.
  const AssetID assetID = AssetIDOfName(assetName);
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto existing = registry.idToInfoMap.find(assetID);
  if (existing == registry.idToInfoMap.end()) {
    registry.idToInfoMap.emplace(assetID, AssetInfo{isSpriteSequence, assetName, fullPath});
    return assetID;
  }
  // The stored name tells a repeated name from a collision of two names. In both cases the first
  // entry keeps its path and kind.
  if (existing->second.assetName == assetName) {
    LOG_WARNING("SpritePathMap.AddAsset.DuplicateAssetName",
                "Attempted to Add Asset with name %s, but name is already used", assetName.c_str());
  } else {
    LOG_ERROR("SpritePathMap.AddAsset.InvalidHash", "Asset name: %s produced a hash duplicated by asset name: %s",
              assetName.c_str(), existing->second.assetName.c_str());
  }
  return kInvalidSpriteBoxID;
}

AssetID SpritePathMap::GetAssetID(const std::string& assetName) const {
  const AssetID assetID = AssetIDOfName(assetName);
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The asset may still be added later, so a miss is no error yet. The name itself is kept because
  // the id cannot be turned back into it for the report.
  if (!registry.verified) {
    if (!registry.namesAskedBeforeVerification) {
      registry.namesAskedBeforeVerification = std::make_unique<std::vector<std::string>>();
    }
    registry.namesAskedBeforeVerification->push_back(assetName);
    return assetID;
  }
  if (registry.idToInfoMap.find(assetID) != registry.idToInfoMap.end()) {
    return assetID;
  }
  LOG_ERROR("SpritePathMap.GetAssetID.InvalidAssetName", "No asset with name %s is available. Returning asset ID for %s",
            assetName.c_str(), kPlaceholderAssetName);
  return kPlaceholderAssetID;
}

void SpritePathMap::CheckUnverifiedAssetIDs() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Set under the same lock that guards the list: a concurrent GetAssetID either adds its name
  // before this check or sees the flag and checks the name itself.
  registry.verified = true;
  if (!registry.namesAskedBeforeVerification) {
    return;
  }
  for (const std::string& assetName : *registry.namesAskedBeforeVerification) {
    const bool registered = registry.idToInfoMap.end() != registry.idToInfoMap.find(AssetIDOfName(assetName));
    DREL_VERIFY(registered, "SpritePathMap.GetAssetID.InvalidAssetName",
                "No asset with name %s is available. Ensure that it is present in EXTERNALS",
                "_idToInfoMap.end() != _idToInfoMap.find(HashAssetName(assetName))", assetName.c_str());
  }
  // A second call finds no list and returns early.
  registry.namesAskedBeforeVerification.reset();
}

bool SpritePathMap::IsValidAssetID(AssetID assetID) const {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The invalid id has an entry of its own from the constructor, so the lookup alone would accept
  // it.
  return assetID != kInvalidSpriteBoxID && registry.idToInfoMap.find(assetID) != registry.idToInfoMap.end();
}

// For an unregistered id this is the placeholder's flag.
bool SpritePathMap::IsSpriteSequence(AssetID assetID) const { return GetInfoForAsset(assetID).isSpriteSequence; }

const AssetInfo& SpritePathMap::GetInfoForAsset(AssetID assetID) const {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Entries are never removed and unordered_map nodes never move, so the
  // references stay valid while the registry lives.
  const auto iter = registry.idToInfoMap.find(assetID);
  if (iter != registry.idToInfoMap.end()) {
    return iter->second;
  }
  if (IsPlaceholderRegistered(registry)) {
    LOG_ERROR("SpritePathMap.GetAssetID.InvalidAssetID", "No asset with ID %d is available. Returning asset info for %s",
              assetID, kPlaceholderAssetName);
    return registry.idToInfoMap.find(kPlaceholderAssetID)->second;
  }
  LOG_ERROR("SpritePathMap.DefaultSpriteNotFound",
            "There must be a sprite named %s among the sprite assets, and isn't. CRASH IMMINENT.",
            kPlaceholderAssetName);
  // The path in this entry is empty, so callers of GetAssetFullPath get an empty string here.
  return EmptyInfo();
}

const std::string& SpritePathMap::GetAssetFullPath(AssetID assetID) const { return GetInfoForAsset(assetID).fullPath; }

bool SpritePathMap::VerifyPlaceholderAsset() const {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return IsPlaceholderRegistered(registry);
}

}  // namespace Vision
}  // namespace Drel
