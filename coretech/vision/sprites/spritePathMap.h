// The process-wide registry of sprites and sprite sequences by AssetID: the
// low 16 bits of the MurmurHash2 (seed 0) of the asset name, which the engine
// process derives the same way. Every SpritePathMap object is a handle onto
// the one registry (it lives in a shared library, so a process has one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Drel {
namespace Vision {

using AssetID = uint16_t;

// MurmurHash2 of the name's bytes with seed 0 (the hash starts at the length).
constexpr uint32_t HashAssetName(std::string_view name) {
  constexpr uint32_t m = 0x5bd1e995u;
  constexpr int r = 24;
  uint32_t h = static_cast<uint32_t>(name.size());
  size_t at = 0;
  for (; at + 4 <= name.size(); at += 4) {
    uint32_t k = uint32_t{static_cast<uint8_t>(name[at])} | (uint32_t{static_cast<uint8_t>(name[at + 1])} << 8) |
                 (uint32_t{static_cast<uint8_t>(name[at + 2])} << 16) |
                 (uint32_t{static_cast<uint8_t>(name[at + 3])} << 24);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
  }
  switch (name.size() - at) {
    case 3:
      h ^= uint32_t{static_cast<uint8_t>(name[at + 2])} << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t{static_cast<uint8_t>(name[at + 1])} << 8;
      [[fallthrough]];
    case 1:
      h ^= uint32_t{static_cast<uint8_t>(name[at])};
      h *= m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

constexpr AssetID AssetIDOfName(std::string_view name) { return static_cast<AssetID>(HashAssetName(name) & 0xFFFFu); }

struct AssetInfo {
  bool isSpriteSequence = false;
  std::string assetName;
  std::string fullPath;  // the sprite file or the sequence folder
};

class SpritePathMap {
 public:
  static constexpr AssetID kClearSpriteBoxID = AssetIDOfName("clear_sprite_box");
  static constexpr AssetID kEmptySpriteBoxID = AssetIDOfName("empty_sprite_box");
  static constexpr AssetID kInvalidSpriteBoxID = AssetIDOfName("invalid_sprite_box");
  static constexpr AssetID kPlaceholderAssetID = AssetIDOfName("missing_asset_placeholder");
  static constexpr const char* kPlaceholderAssetName = "missing_asset_placeholder";

  // Registers the reserved sprite-box entries when they are not there yet.
  SpritePathMap();

  // The asset's id, or kInvalidSpriteBoxID when the name or its id is taken.
  AssetID AddAsset(const std::string& assetName, const std::string& fullPath, bool isSpriteSequence);
  // While loading: the hash id, unchecked, with the name kept for
  // CheckUnverifiedAssetIDs. Afterwards: the registered id or the placeholder's.
  AssetID GetAssetID(const std::string& assetName) const;
  // Ends loading and reports every name asked for that is not registered.
  void CheckUnverifiedAssetIDs();

  bool IsValidAssetID(AssetID assetID) const;
  bool IsSpriteSequence(AssetID assetID) const;
  // An unregistered id gives the placeholder's entry; with no placeholder
  // either, an empty non-sequence entry.
  const AssetInfo& GetInfoForAsset(AssetID assetID) const;
  const std::string& GetAssetFullPath(AssetID assetID) const;
  bool VerifyPlaceholderAsset() const;
};

}  // namespace Vision
}  // namespace Drel
