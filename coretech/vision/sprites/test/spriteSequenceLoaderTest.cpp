/*
 * Runs the sprite sequence loader over real folders of PNG frames and reads the stored sequences
 * back. The fixture builds a temporary resources tree, the tests fill it with frames and JSON
 * descriptions, and Load turns the named directories into a container that FrameNames then queries
 * by the id hashed from a folder name. Files must be in place before Load is called. Two tests
 * skip the disk and hand names or JSON straight to the loader's per-folder methods. Captured log
 * messages are part of the expected results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <json/json.h>

#include "coretech/common/data/dataPlatform.h"
#include "coretech/vision/sprites/spriteSequenceLoader.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace {

using namespace Vision;

// A resources folder with sequence directories of real PNG frames.
class SequenceFolders : public ::testing::Test {
 protected:
  // An empty root would turn the paths below into "/resources" and the like at the top of the file
  // system. A fatal failure in SetUp also keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(_temporary.Root().empty());
    _root = _temporary.Root();
    _platform = std::make_unique<Util::Data::DataPlatform>(_root + "/persistent", _root + "/cache",
                                                           _root + "/resources");
  }
  // Creates the folder as a side effect. An existing one is left alone, so tests can call this
  // again just to spell out an expected path.
  std::string Folder(const std::string& directory, const std::string& name) const {
    const std::string path = _root + "/resources/" + directory + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }
  // The folder must exist already. A failed save ends only this helper, since ASSERT returns from
  // the function it stands in; the calling test carries on.
  void AddFrames(const std::string& folder, const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      ASSERT_EQ(Image(2, 3, 128).Save(folder + "/" + name, 90), RESULT_OK);
    }
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a following Load reads it.
  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // The loader is gone when this returns, while the container lives on in the test. The sprite map
  // and cache are the fixture's, so tests can inspect what a load left in them.
  std::unique_ptr<SpriteSequenceContainer> Load(const std::vector<std::string>& directories) {
    SpriteSequenceLoader loader(_frameColour);
    return loader.LoadSpriteSequences(_platform.get(), &_spriteMap, &_cache, directories);
  }

  // The file names of a stored sequence's frames, in play order.
  static std::vector<std::string> FrameNames(const SpriteSequenceContainer& container, const std::string& folderName) {
    std::vector<std::string> names;
    // An unknown id and a sequence refused for having no frames both come back as null, hence as
    // an empty list here.
    const SpriteSequence* sequence = container.GetSpriteSequence(AssetIDOfName(folderName));
    if (sequence == nullptr) return names;
    for (uint32_t i = 0; i < sequence->GetNumFrames(); ++i) {
      SpriteHandle frame;
      std::string path;
      if (sequence->GetFrame(i, frame) && frame->GetFullSpritePath(path)) {
        names.push_back(std::filesystem::path(path).filename().string());
      }
    }
    return names;
  }

  // Declared first and so destroyed last, after the platform and cache that work with paths below
  // it.
  Testing::ScopedSysRoot _temporary;
  std::string _root;
  std::unique_ptr<Util::Data::DataPlatform> _platform;
  SpritePathMap _spriteMap;
  // Takes the map's address, so the map must stay declared above it.
  SpriteCache _cache{&_spriteMap};
  // Load passes this same object to the loader, and the handle comparison in the first test looks
  // frames up with it.
  std::shared_ptr<HueSatWrapper> _frameColour = std::make_shared<HueSatWrapper>(114, 255);
};

TEST_F(SequenceFolders, NumberedFramesLoadInOrderAndHold) {
  Testing::CaptureLogger logs;
  // Written out of order on purpose: the play order has to come from the loader's sorting, not
  // from the order of creation.
  AddFrames(Folder("seqs", "numbered_three"), {"a_2.png", "a_0.png", "a_1.png"});
  const auto container = Load({"seqs"});
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(FrameNames(*container, "numbered_three"), (std::vector<std::string>{"a_0.png", "a_1.png", "a_2.png"}));
  const SpriteSequence* sequence = container->GetSpriteSequence(AssetIDOfName("numbered_three"));
  EXPECT_EQ(sequence->GetLoopConfig(), LoopConfig::hold);
  // Frames are the cache's handles under the face colour; nothing is decoded.
  SpriteHandle frame;
  ASSERT_TRUE(sequence->GetFrame(0, frame));
  // Handles are shared pointers, so equality means the very same object, not merely an equal path.
  EXPECT_EQ(frame, _cache.GetSpriteHandleForSpritePath(Folder("seqs", "numbered_three") + "/a_0.png", _frameColour));
  EXPECT_FALSE(frame->IsContentCached(nullptr).grayscale);
  // The folder is registered as a sequence under its name.
  EXPECT_TRUE(_spriteMap.IsSpriteSequence(AssetIDOfName("numbered_three")));
  EXPECT_TRUE(logs.Logs().empty());
}

TEST_F(SequenceFolders, NumberingFaultsStopSkipOrEmptyTheSequence) {
  Testing::CaptureLogger logs;
  AddFrames(Folder("seqs", "starts_at_one"), {"a_1.png", "a_2.png"});
  // Both names carry number 0. '.' sorts before '0' in byte order, so a_0.png is taken first and
  // a_00.png then finds one frame loaded and is skipped.
  AddFrames(Folder("seqs", "repeated_zero"), {"a_0.png", "a_00.png"});
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("a_" + std::to_string(i) + ".png");
  AddFrames(Folder("seqs", "twelve_unpadded"), twelve);
  const auto container = Load({"seqs"});
  ASSERT_NE(container, nullptr);

  // No frame 0: nothing loads, and a sequence without frames is not stored.
  EXPECT_FALSE(container->IsValidSpriteSequenceID(AssetIDOfName("starts_at_one")));
  // One report each from starts_at_one and twelve_unpadded. Loading stops at the first gap, so the
  // names after it add no further reports.
  EXPECT_EQ(logs.Count("SpriteSequenceLoader.LoadSequenceLegacy.MissingFrameNumbers"), 2u);
  EXPECT_EQ(logs.Count("SpriteSequenceContainer.EmptySequence"), 1u);
  EXPECT_EQ(FrameNames(*container, "repeated_zero"), (std::vector<std::string>{"a_0.png"}));
  EXPECT_TRUE(logs.HasText("SpriteSequenceLoader.LoadSequenceLegacy",
                           "Image a_00.png has frame number 0, but sequence already has 1 frames - skipping frame"));
  // Byte order puts a_10 after a_1, so the twelve stop after two frames.
  EXPECT_EQ(FrameNames(*container, "twelve_unpadded"), (std::vector<std::string>{"a_0.png", "a_1.png"}));
  bool sawBoth = false;
  for (const auto& log : logs.Logs()) {
    if (log.eventName != "SpriteSequenceLoader.LoadSequenceLegacy.MissingFrameNumbers") continue;
    EXPECT_NE(log.text.find("frame number,                         or specify"), std::string::npos);
    // Two frames are loaded when a_10.png arrives, so frame 2 is the one missing. Only the message
    // for twelve_unpadded can match, and it may come at any place in the log.
    sawBoth |= log.text.find("Missing frame 2, have frime name a_10.png") != std::string::npos;
  }
  EXPECT_TRUE(sawBoth);
}

TEST_F(SequenceFolders, FrameNamesThatCannotBeReadStopTheFolder) {
  // The first name lacks both '.' and '_' yet the '.' is reported, so that check comes first. In
  // a_.png nothing stands between the two marks, and in a.b_1 they are in reverse order.
  // 99999999999 does not fit 32 bits and counts as unreadable, while -1 is read and then refused.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"noextension", "Could not find '.' in frame filename noextension"},
      {"a0.png", "Could not find '_' in frame filename a0.png"},
      {"a_.png", "Unexpected relative positions for '.' and '_' in frame filename a_.png"},
      {"a.b_1", "Unexpected relative positions for '.' and '_' in frame filename a.b_1"},
      {"a_x.png", "Could not get frame number from substring 'x' of filename 'a_x.png'."},
      {"a_99999999999.png", "Could not get frame number from substring '99999999999' of filename 'a_99999999999.png'."},
      {"a_-1.png", "Found negative frame number (-1) for filename 'a_-1.png'."},
  };
  SpriteSequenceLoader loader(nullptr);
  for (const auto& c : cases) {
    Testing::CaptureLogger logs;
    SpriteSequence sequence;
    // A good frame 0 first, then the bad name, then a frame that is never read.
    loader.LoadSequenceLegacy(&_cache, "/f", {"a_0.png", c.name, "a_1.png"}, sequence);
    // a_1.png would have been a valid second frame, so a count of 1 shows that the bad name ends
    // the loading and is not just skipped.
    EXPECT_EQ(sequence.GetNumFrames(), 1u) << c.name;
    EXPECT_TRUE(logs.HasText("SpriteSequenceLoader.LoadSequenceLegacy", c.text)) << c.name;
  }
  // Leading blanks and a plus sign are part of a number.
  SpriteSequence sequence;
  loader.LoadSequenceLegacy(&_cache, "/f", {"a_ 0.png", "a_+1.png"}, sequence);
  EXPECT_EQ(sequence.GetNumFrames(), 2u);
}

TEST_F(SequenceFolders, ADescriptionListsFilesInPlayOrder) {
  Testing::CaptureLogger logs;
  const std::string listed = Folder("seqs", "listed");
  // By number, z_7.png would be a gap. It is absent from the result because the description alone
  // decides which files play, and repeats in its list are kept.
  AddFrames(listed, {"a.png", "b.png", "z_7.png"});
  WriteText(listed + "/sequence.json",
            R"({"loop": "loop", "sequence": [{"segmentType": "straightThrough", "fileList": ["b.png", "b.png", "a.png"]}]})");
  const std::string unlooped = Folder("seqs", "unlooped");
  AddFrames(unlooped, {"a.png"});
  // A description need not be called sequence.json. Without a "loop" entry the config becomes
  // error and a message is logged, but the frame still loads, or the container would not have
  // stored the sequence.
  WriteText(unlooped + "/x.json", R"({"sequence": [{"segmentType": "straightThrough", "fileList": ["a.png"]}]})");
  const auto container = Load({"seqs"});

  EXPECT_EQ(FrameNames(*container, "listed"), (std::vector<std::string>{"b.png", "b.png", "a.png"}));
  EXPECT_EQ(container->GetSpriteSequence(AssetIDOfName("listed"))->GetLoopConfig(), LoopConfig::loop);
  EXPECT_EQ(container->GetSpriteSequence(AssetIDOfName("unlooped"))->GetLoopConfig(), LoopConfig::error);
  EXPECT_TRUE(logs.HasText("SpriteSequence.LoopConfigFromString.ImproperString", "No config for "));
}

TEST_F(SequenceFolders, DescriptionsOfTheWrongKindsAreReportedNotFatal) {
  // The last column counts the frames that survive. A bad loop value costs no frames, and a bad
  // segment does not stop the next one from loading. In the last case only a.png remains of four
  // entries: 1 is no string, and the other two are not in the folder's listing.
  const struct {
    const char* json;
    const char* event;
    uint32_t frames;
  } cases[] = {
      {R"([1, 2])", "SpriteSequenceLoader.LoadSequenceFromSpec.NotAnObject", 0},
      {R"({"loop": "hold", "sequence": {"fileList": []}})", "SpriteSequenceLoader.LoadSequenceFromSpec.NoSequenceArray", 0},
      {R"({"loop": 3, "sequence": [{"segmentType": "straightThrough", "fileList": ["a.png"]}]})",
       "SpriteSequence.LoopConfigFromString.ImproperString", 1},
      {R"({"sequence": [{"segmentType": 7, "fileList": ["a.png"]}, "text"]})",
       "SpriteSequenceLoader.LoadSequenceFromSpec.InvalidSegmentType", 0},
      {R"({"sequence": [{"segmentType": "reverse", "fileList": ["a.png"]}]})",
       "SpriteSequenceLoader.LoadSequenceFromSpec.InvalidSegmentType", 0},
      {R"({"sequence": [{"segmentType": "straightThrough", "fileList": "a.png"},
                        {"segmentType": "straightThrough", "fileList": ["a.png"]}]})",
       "SpriteSequenceLoader.LoadSequenceFromSpec.FileListIsNotAnArray", 1},
      {R"({"sequence": [{"segmentType": "straightThrough", "fileList": [1, "a.png", "missing.png", "../a.png"]}]})",
       "SpriteSequenceLoader.LoadSequenceFromSpec.FileNotInFolder", 1},
  };
  SpriteSequenceLoader loader(nullptr);
  for (const auto& c : cases) {
    Testing::CaptureLogger logs;
    Json::Value description;
    ASSERT_TRUE(Json::Reader().parse(c.json, description)) << c.json;
    SpriteSequence sequence;
    // The list {"a.png"} stands for the folder's contents, so entries are matched against it.
    loader.LoadSequenceFromDescription(&_cache, "/folder", description, {"a.png"}, sequence);
    EXPECT_EQ(sequence.GetNumFrames(), c.frames) << c.json;
    EXPECT_GE(logs.Count(c.event), 1u) << c.json;
  }
}

TEST_F(SequenceFolders, AnUnreadableDescriptionLeavesTheSequenceEmpty) {
  Testing::CaptureLogger logs;
  const std::string broken = Folder("seqs", "broken_description");
  // This frame would load by its number if there were no description. The empty result shows that
  // a broken description does not fall back to numbering.
  AddFrames(broken, {"a_0.png"});
  WriteText(broken + "/sequence.json", "{\"sequence\": [");
  const auto container = Load({"seqs"});
  EXPECT_FALSE(container->IsValidSpriteSequenceID(AssetIDOfName("broken_description")));
  EXPECT_GE(logs.Count("DataPlatform.readAsJson"), 1u);
}

TEST_F(SequenceFolders, DirectoriesLoadInOrderAndTheFirstFolderOfANameWins) {
  Testing::CaptureLogger logs;
  AddFrames(Folder("assets", "shared_name"), {"a_0.png"});
  AddFrames(Folder("config", "shared_name"), {"a_0.png", "a_1.png"});
  AddFrames(Folder("config", "config_only"), {"c_0.png"});
  // "absent" is never created, and the load must still return a container with the sequences of
  // the others.
  const auto container = Load({"assets", "config", "absent"});
  ASSERT_NE(container, nullptr);
  // One frame means the assets folder won, as the config folder of that name holds two. The loser
  // is also refused by the sprite map, which gives the single duplicate warning below.
  EXPECT_EQ(FrameNames(*container, "shared_name").size(), 1u);
  EXPECT_EQ(_spriteMap.GetAssetFullPath(AssetIDOfName("shared_name")), Folder("assets", "shared_name"));
  EXPECT_EQ(logs.Count("SpritePathMap.AddAsset.DuplicateAssetName"), 1u);
  EXPECT_EQ(FrameNames(*container, "config_only").size(), 1u);

  SpriteSequenceLoader loader(nullptr);
  // Without a platform the result is null rather than an empty container.
  EXPECT_EQ(loader.LoadSpriteSequences(nullptr, &_spriteMap, &_cache, {"assets"}), nullptr);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
