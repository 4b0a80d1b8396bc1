#include <gtest/gtest.h>

#include "coretech/vision/sprites/spritePathMap.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

using Util::LogLevel;

// The registry is process-wide and entries are never removed, so every test
// uses names of its own.

// Expected values computed outside this code base from the hash's definition
// (MurmurHash2, m = 0x5bd1e995, r = 24, seed 0).
TEST(AssetIDs, HashOfATableOfNames) {
  struct Case {
    std::string name;
    uint32_t hash;
    AssetID id;
  };
  const Case cases[] = {
      {"", 0x00000000u, 0},
      {"a", 0x92685f5eu, 24414},  // one tail byte
      {"ab", 0x1aa14063u, 16483},  // two
      {"abc", 0x13577c9bu, 31899},  // three
      {"abcd", 0x26873021u, 12321},  // one whole block
      {"abcde", 0x5f09a8deu, 43230},
      {"anim_eyes_blink_01", 0x433f9fd6u, 40918},
      {"face_icon_with_a_rather_long_name_0123456789", 0x87288868u, 34920},
      // Bytes above 0x7F are mixed in unsigned, in blocks and in the tail.
      {"\xfc\xff\x80x", 0xc6337597u, 30103},
      {"\xff\xfe\xfd", 0x3d614590u, 17808},
      {"\x80", 0x9b891bb0u, 7088},
      {"sprite\xc3\xa9", 0xb1be44ecu, 17644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HashAssetName(c.name), c.hash);
    EXPECT_EQ(AssetIDOfName(c.name), c.id);
  }
  static_assert(HashAssetName("abc") == 0x13577C9Bu, "the hash is usable at compile time");
}

TEST(AssetIDs, ReservedIdsAndEntries) {
  EXPECT_EQ(SpritePathMap::kClearSpriteBoxID, 7992);
  EXPECT_EQ(SpritePathMap::kEmptySpriteBoxID, 10191);
  EXPECT_EQ(SpritePathMap::kInvalidSpriteBoxID, 1558);
  EXPECT_EQ(SpritePathMap::kPlaceholderAssetID, 21310);

  Testing::CaptureLogger logs;
  SpritePathMap first;
  SpritePathMap second;  // constructing again adds nothing
  struct Reserved {
    AssetID id;
    const char* storedName;
  };
  for (const Reserved& r : {Reserved{SpritePathMap::kClearSpriteBoxID, "ClearSpriteBox"},
                            Reserved{SpritePathMap::kEmptySpriteBoxID, "EmptySpriteBox"},
                            Reserved{SpritePathMap::kInvalidSpriteBoxID, "InvalidSpriteBox"}}) {
    SCOPED_TRACE(r.storedName);
    const AssetInfo& info = second.GetInfoForAsset(r.id);
    EXPECT_EQ(info.assetName, r.storedName);
    EXPECT_EQ(info.fullPath, "");
    EXPECT_FALSE(info.isSpriteSequence);
  }
  EXPECT_TRUE(first.IsValidAssetID(SpritePathMap::kClearSpriteBoxID));
  EXPECT_TRUE(first.IsValidAssetID(SpritePathMap::kEmptySpriteBoxID));
  // Registered, yet it stands for no asset.
  EXPECT_FALSE(first.IsValidAssetID(SpritePathMap::kInvalidSpriteBoxID));

  // The stored name differs from the one the id comes from, so a sprite of
  // that name is an id clash.
  EXPECT_EQ(first.AddAsset("clear_sprite_box", "/sprites/clear_sprite_box.png", false),
            SpritePathMap::kInvalidSpriteBoxID);
  EXPECT_TRUE(logs.HasText("SpritePathMap.AddAsset.InvalidHash",
                           "Asset name: clear_sprite_box produced a hash duplicated by asset name: ClearSpriteBox"));
  EXPECT_EQ(logs.Count("SpritePathMap.AddAsset.InvalidHash", LogLevel::Error), 1u);
  EXPECT_EQ(first.GetInfoForAsset(SpritePathMap::kClearSpriteBoxID).fullPath, "");
  EXPECT_EQ(logs.Count("SpritePathMap.AddAsset.DuplicateAssetName"), 0u);
}

TEST(AssetIDs, DuplicateNamesAndIdClashesKeepTheFirstRegistration) {
  Testing::CaptureLogger logs;
  SpritePathMap map;
  const AssetID id = map.AddAsset("dup_test_sprite", "/assets/dup_test_sprite.png", false);
  EXPECT_EQ(id, AssetIDOfName("dup_test_sprite"));
  EXPECT_TRUE(map.IsValidAssetID(id));

  EXPECT_EQ(map.AddAsset("dup_test_sprite", "/config/dup_test_sprite.png", true), SpritePathMap::kInvalidSpriteBoxID);
  EXPECT_EQ(logs.Count("SpritePathMap.AddAsset.DuplicateAssetName", LogLevel::Warning), 1u);
  EXPECT_TRUE(logs.HasText("SpritePathMap.AddAsset.DuplicateAssetName",
                           "Attempted to Add Asset with name dup_test_sprite, but name is already used"));
  EXPECT_EQ(map.GetAssetFullPath(id), "/assets/dup_test_sprite.png");
  EXPECT_FALSE(map.IsSpriteSequence(id));

  // Two different names whose ids agree (both 24703).
  ASSERT_EQ(AssetIDOfName("clash_sprite_108"), AssetIDOfName("clash_sprite_146"));
  const AssetID clashId = map.AddAsset("clash_sprite_108", "/assets/seq/clash_sprite_108", true);
  EXPECT_EQ(clashId, 24703);
  EXPECT_EQ(map.AddAsset("clash_sprite_146", "/assets/clash_sprite_146.png", false), SpritePathMap::kInvalidSpriteBoxID);
  EXPECT_TRUE(logs.HasText("SpritePathMap.AddAsset.InvalidHash",
                           "Asset name: clash_sprite_146 produced a hash duplicated by asset name: clash_sprite_108"));
  EXPECT_EQ(map.GetInfoForAsset(clashId).assetName, "clash_sprite_108");
  EXPECT_TRUE(map.IsSpriteSequence(clashId));
}

// Runs before any placeholder is registered when the cases run one per
// process (as CTest runs them); skipped otherwise.
TEST(AssetIDs, UnregisteredIdWithoutPlaceholderGivesAnEmptyEntry) {
  SpritePathMap map;
  {
    Testing::CaptureLogger quiet;
    if (map.VerifyPlaceholderAsset()) {
      GTEST_SKIP() << "a placeholder is registered in this process already";
    }
  }
  Testing::CaptureLogger logs;
  const AssetID unregistered = AssetIDOfName("never_registered_without_placeholder");
  const AssetInfo& info = map.GetInfoForAsset(unregistered);
  EXPECT_EQ(info.fullPath, "");
  EXPECT_FALSE(info.isSpriteSequence);
  EXPECT_EQ(map.GetAssetFullPath(unregistered), "");
  EXPECT_FALSE(map.IsSpriteSequence(unregistered));
  EXPECT_GE(logs.Count("SpritePathMap.VerifyPlaceholderAsset.AssetNotFound", LogLevel::Error), 1u);
  EXPECT_TRUE(logs.HasText("SpritePathMap.VerifyPlaceholderAsset.AssetNotFound",
                           "VERIFY(iter != _idToInfoMap.end()): Placeholder asset specified as: "
                           "missing_asset_placeholder not found"));
  EXPECT_TRUE(logs.HasText("SpritePathMap.DefaultSpriteNotFound",
                           "There must be a sprite named missing_asset_placeholder among the sprite assets, "
                           "and isn't. CRASH IMMINENT."));
}

TEST(AssetIDs, LoadingPhaseThenVerifiedPhase) {
  Testing::CaptureLogger logs;
  SpritePathMap map;
  map.AddAsset("missing_asset_placeholder", "/assets/missing_asset_placeholder.png", false);
  const AssetID eyes = map.AddAsset("phase_test_eyes", "/assets/phase_test_eyes.png", false);
  logs.Clear();  // the placeholder may be registered already

  // While loading, ids are hashes handed out unchecked, every request kept.
  const AssetID missingBefore = map.GetAssetID("phase_test_not_there");
  EXPECT_EQ(missingBefore, AssetIDOfName("phase_test_not_there"));
  EXPECT_EQ(map.GetAssetID("phase_test_not_there"), missingBefore);
  EXPECT_EQ(map.GetAssetID("phase_test_eyes"), eyes);
  EXPECT_EQ(map.GetAssetID("clear_sprite_box"), SpritePathMap::kClearSpriteBoxID);
  EXPECT_TRUE(logs.Logs().empty());

  map.CheckUnverifiedAssetIDs();
  // Each request of the missing name is reported, the registered ones not.
  EXPECT_EQ(logs.Count("SpritePathMap.GetAssetID.InvalidAssetName", LogLevel::Error), 2u);
  EXPECT_TRUE(logs.HasText("SpritePathMap.GetAssetID.InvalidAssetName",
                           "VERIFY(_idToInfoMap.end() != _idToInfoMap.find(HashAssetName(assetName))): No asset "
                           "with name phase_test_not_there is available. Ensure that it is present in EXTERNALS"));
  logs.Clear();

  // Verified: unregistered names map to the placeholder.
  EXPECT_EQ(map.GetAssetID("phase_test_eyes"), eyes);
  EXPECT_EQ(map.GetAssetID("phase_test_not_there"), SpritePathMap::kPlaceholderAssetID);
  EXPECT_TRUE(logs.HasText("SpritePathMap.GetAssetID.InvalidAssetName",
                           "No asset with name phase_test_not_there is available. Returning asset ID for "
                           "missing_asset_placeholder"));
  // Checking again has nothing left to report.
  logs.Clear();
  map.CheckUnverifiedAssetIDs();
  EXPECT_TRUE(logs.Logs().empty());

  // An id handed out earlier for the missing name falls back on lookup.
  const AssetInfo& fallback = map.GetInfoForAsset(missingBefore);
  EXPECT_EQ(fallback.assetName, "missing_asset_placeholder");
  EXPECT_EQ(&fallback, &map.GetInfoForAsset(SpritePathMap::kPlaceholderAssetID));
  EXPECT_TRUE(logs.HasText("SpritePathMap.GetAssetID.InvalidAssetID",
                           "No asset with ID " + std::to_string(missingBefore) +
                               " is available. Returning asset info for missing_asset_placeholder"));
  EXPECT_FALSE(map.IsValidAssetID(missingBefore));
  EXPECT_TRUE(map.VerifyPlaceholderAsset());
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
