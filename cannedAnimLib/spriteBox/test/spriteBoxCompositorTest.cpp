/*
 * Feeds keyframes into a SpriteBoxCompositor, asks it for a composite image at chosen times and
 * checks which boxes were placed, where, and with which sprite frame. KeyFrame() builds the inputs
 * on Layer_3. The fixture's Populate() renders one time into a fresh _image and looks a box up on
 * that same layer, and ShownPath() then reads the frame out of that image, so it has to follow a
 * Populate() that found the box. The last test covers reading keyframes from JSON and from
 * FlatBuffers tables instead.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include "cannedAnimLib/spriteBox/spriteBoxCompositor.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace {

using Vision::CompositeImage;
using Vision::SpritePathMap;

// Of the three ids only this one ends up with a stored sequence: the container refuses 4001 for
// having no frames, and 4002 is never offered to it. The expected remap warning spells out 4002,
// so changing kSpriteID means changing that text too.
constexpr AssetID kSequenceID = 4000;
constexpr AssetID kEmptySequenceID = 4001;
constexpr AssetID kSpriteID = 4002;

// The fixed y of 7, width of 10 and Layer_3 are relied on by the checks and by the fixture's
// lookups. Alpha is left at its default of 0.
SpriteBoxKeyFrame KeyFrame(uint32_t time_ms, SpriteBoxName box, AssetID asset, int16_t x = 0,
                           SpriteSeqEndType endType = SpriteSeqEndType::Loop) {
  SpriteBoxKeyFrame keyFrame;
  keyFrame.triggerTime_ms = time_ms;
  keyFrame.spriteBoxName = box;
  keyFrame.assetID = asset;
  keyFrame.xPos = x;
  keyFrame.yPos = 7;
  keyFrame.width = 10;
  keyFrame.height = 12;
  keyFrame.layer = LayerName::Layer_3;
  keyFrame.renderMethod = SpriteRenderMethod::RGBA;
  keyFrame.spriteSeqEndType = endType;
  return keyFrame;
}

class SpriteBoxCompositorTest : public ::testing::Test {
 protected:
  SpriteBoxCompositorTest() {
    Vision::SpriteSequenceContainer::SequenceMap sequences;
    // The sequence's own setting is hold, yet the tests expect a Loop keyframe to wrap around,
    // which shows that the keyframe's end type decides.
    Vision::SpriteSequence four(Vision::LoopConfig::hold);
    // Each frame gets a distinct path, /seq/f0 to /seq/f3, by which ShownPath() tells the frames
    // apart.
    for (int i = 0; i < 4; ++i) four.AddFrame(std::make_shared<Vision::SpriteWrapper>("/seq/f" + std::to_string(i)));
    sequences.emplace(kSequenceID, four);
    sequences.emplace(kEmptySequenceID, Vision::SpriteSequence(Vision::LoopConfig::loop));
    Testing::CaptureLogger quiet;  // the empty one is refused
    _sequences = std::make_unique<Vision::SpriteSequenceContainer>(std::move(sequences));
  }

  // The placed box of a populated image, or null.
  const Vision::CompositeImageLayer::SpriteBox* Populate(SpriteBoxCompositor& compositor, uint32_t time_ms,
                                                         SpriteBoxName box = SpriteBoxName::SpriteBox_1) {
    // A new image per call keeps boxes of an earlier time from being found again. It also ends the
    // life of the previous one, so a pointer returned earlier must not be used after the next
    // call.
    _image = std::make_unique<CompositeImage>(&_cache, nullptr, Json::Value(), 184, 96);
    compositor.PopulateCompositeImage(&_cache, _sequences.get(), time_ms, *_image);
    const Vision::CompositeImageLayer* layer = _image->GetLayerByName(LayerName::Layer_3);
    if (layer == nullptr || layer->GetLayoutMap().count(box) == 0) return nullptr;
    return &layer->GetLayoutMap().at(box);
  }
  // The file of the frame shown by the box at frame index 0 of the image.
  std::string ShownPath(SpriteBoxName box = SpriteBoxName::SpriteBox_1) const {
    Vision::SpriteHandle frame;
    std::string path;
    // There is no null check here and at() throws for an absent box, hence the need for a
    // successful Populate() first. The path stays empty when the entry yields no frame.
    const auto& entry = _image->GetLayerByName(LayerName::Layer_3)->GetImageMap().at(box);
    if (entry.GetFrame(0, frame) && frame) frame->GetFullSpritePath(path);
    return path;
  }

  // Declaration order matters: the cache is constructed with the address of _spriteMap, and
  // _image, which is given the cache's address, is destroyed before both.
  SpritePathMap _spriteMap;
  Vision::SpriteCache _cache{&_spriteMap};
  std::unique_ptr<Vision::SpriteSequenceContainer> _sequences;
  std::unique_ptr<CompositeImage> _image;
};

TEST_F(SpriteBoxCompositorTest, OneKeyFramePerBoxAndTime) {
  Testing::CaptureLogger logs;
  SpriteBoxCompositor compositor;
  EXPECT_EQ(compositor.AddKeyFrameInternal(KeyFrame(40, SpriteBoxName::SpriteBox_1, kSpriteID)), Vision::RESULT_OK);
  // The different asset and x of 5 would show up in the position check below if the duplicate
  // replaced the first keyframe.
  EXPECT_EQ(compositor.AddKeyFrameInternal(KeyFrame(40, SpriteBoxName::SpriteBox_1, kSequenceID, 5)),
            Vision::RESULT_FAIL);
  EXPECT_TRUE(logs.HasText("SpriteBoxCompositor.AddKeyFrame.DuplicateKeyFrame",
                           "Attempted to add overlapping keyframe for SpriteBoxName: SpriteBox_1 at time: 40 ms"));
  // The same time is free in another box, since times only have to be unique within one box.
  EXPECT_EQ(compositor.AddKeyFrameInternal(KeyFrame(40, SpriteBoxName::SpriteBox_2, kSpriteID)), Vision::RESULT_OK);
  // The refused keyframe changed nothing.
  const auto* box = Populate(compositor, 40);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->topLeftCorner.x, 0);
}

TEST_F(SpriteBoxCompositorTest, BoxesMoveBetweenKeyFrames) {
  SpriteBoxCompositor compositor;
  compositor.AddKeyFrameInternal(KeyFrame(0, SpriteBoxName::SpriteBox_1, kSpriteID, 0));
  compositor.AddKeyFrameInternal(KeyFrame(100, SpriteBoxName::SpriteBox_1, kSpriteID, 100));
  // With x going from 0 to 100 over 100 ms, the expected x equals the time; past the last keyframe
  // it stays at 100. The final step back from 400 to 50 ms checks that the stored play position
  // does not stop time from running backwards.
  const struct {
    uint32_t time_ms;
    int x;
  } cases[] = {{0, 0}, {33, 33}, {50, 50}, {99, 99}, {100, 100}, {400, 100}, {50, 50}};  // then back to 50 ms
  for (const auto& c : cases) {
    const auto* box = Populate(compositor, c.time_ms);
    ASSERT_NE(box, nullptr) << c.time_ms;
    EXPECT_EQ(box->topLeftCorner.x, c.x) << c.time_ms;
    EXPECT_EQ(box->topLeftCorner.y, 7);  // equal on both sides: not moved
    EXPECT_EQ(box->width, 10);
  }

  // A keyframe takes effect exactly at its trigger time: nothing is placed at 59 ms, the box is
  // there at 60 ms.
  SpriteBoxCompositor late;
  late.AddKeyFrameInternal(KeyFrame(60, SpriteBoxName::SpriteBox_1, kSpriteID));
  EXPECT_EQ(Populate(late, 59), nullptr);
  EXPECT_NE(Populate(late, 60), nullptr);
}

TEST_F(SpriteBoxCompositorTest, SequencesLoopHoldOrClearAfterTheirLastFrame) {
  // Frames last 33 ms, so 165 ms is index 5 of a four-frame sequence: Loop wraps to 5 % 4 = 1,
  // Hold stays on 3 and Clear drops the box. At 99 ms the index is 3, the last frame, which Clear
  // still shows.
  const struct {
    SpriteSeqEndType endType;
    uint32_t time_ms;
    const char* shown;  // null: the box is left out
  } cases[] = {
      {SpriteSeqEndType::Loop, 165, "/seq/f1"}, {SpriteSeqEndType::Hold, 165, "/seq/f3"},
      {SpriteSeqEndType::Clear, 165, nullptr},  {SpriteSeqEndType::Clear, 99, "/seq/f3"},
      {SpriteSeqEndType::Loop, 66, "/seq/f2"},
  };
  for (const auto& c : cases) {
    SpriteBoxCompositor compositor;
    compositor.AddKeyFrameInternal(KeyFrame(0, SpriteBoxName::SpriteBox_1, kSequenceID, 0, c.endType));
    const auto* box = Populate(compositor, c.time_ms);
    EXPECT_EQ(box != nullptr, c.shown != nullptr) << c.time_ms;
    // Guards ShownPath(), which would throw or dereference null if the expectation above had
    // failed.
    if (box != nullptr && c.shown != nullptr) {
      EXPECT_EQ(ShownPath(), c.shown) << c.time_ms;
    }
  }

  // A sequence without frames is never stored, so it is not taken for one.
  Testing::CaptureLogger logs;
  SpriteBoxCompositor compositor;
  compositor.AddKeyFrameInternal(KeyFrame(0, SpriteBoxName::SpriteBox_1, kEmptySequenceID, 0, SpriteSeqEndType::Loop));
  EXPECT_NE(Populate(compositor, 165), nullptr);
  {
    // Nothing is compared here; the block only requires that drawing a box whose id has no stored
    // sequence runs through. The face takes rows before columns, while the composite image was
    // given 184 before 96.
    Vision::ImageRGBA face(96, 184);
    _image->OverlayImageWithFrame(face, 0);
  }
}

TEST_F(SpriteBoxCompositorTest, RemapsSwapAssetsButNotClearedBoxes) {
  Testing::CaptureLogger logs;
  SpriteBoxCompositor compositor;
  // With no keyframes at all there is no box to remap, which is reported differently from naming
  // an unknown box among existing ones, as SpriteBox_3 does below.
  compositor.AddSpriteBoxRemap(SpriteBoxName::SpriteBox_1, kSpriteID);
  EXPECT_TRUE(logs.HasText("SpriteBoxCompositor.AddSpriteBoxRemap.EmptyCompositor",
                           "Attempted to add remap for SpriteBox SpriteBox_1 with remapped AssetID 4002"));
  compositor.AddKeyFrameInternal(KeyFrame(0, SpriteBoxName::SpriteBox_1, kSequenceID));
  compositor.AddKeyFrameInternal(KeyFrame(100, SpriteBoxName::SpriteBox_1, SpritePathMap::kClearSpriteBoxID));
  compositor.AddKeyFrameInternal(KeyFrame(0, SpriteBoxName::SpriteBox_2, kSequenceID));
  compositor.AddSpriteBoxRemap(SpriteBoxName::SpriteBox_3, kSpriteID);
  EXPECT_EQ(logs.Count("SpriteBoxCompositor.AddSpriteBoxRemap.InvalidSpriteBox"), 1u);
  // Clearing is a keyframe's business, so the clear id is refused as a remap; the empty id, used
  // below for box 2, is the accepted way to hide a box.
  compositor.AddSpriteBoxRemap(SpriteBoxName::SpriteBox_1, SpritePathMap::kClearSpriteBoxID);
  EXPECT_EQ(logs.Count("SpriteBoxCompositor.SetAssetRemap.InvalidRemap"), 1u);

  compositor.AddSpriteBoxRemap(SpriteBoxName::SpriteBox_1, kSpriteID);
  compositor.AddSpriteBoxRemap(SpriteBoxName::SpriteBox_2, SpritePathMap::kEmptySpriteBoxID);
  ASSERT_NE(Populate(compositor, 50), nullptr);
  EXPECT_EQ(_image->GetLayerByName(LayerName::Layer_3)->GetImageMap().size(), 1u);  // box 2 hidden
  EXPECT_EQ(Populate(compositor, 100), nullptr);  // cleared whatever the remap

  // Copying leaves the remaps behind, so box 1 shows its sequence again and box 2 is visible once
  // more.
  SpriteBoxCompositor copied(compositor);
  ASSERT_NE(Populate(copied, 50), nullptr);
  EXPECT_EQ(ShownPath(), "/seq/f1");  // the keyframe's own sequence, frame 50 / 33
  EXPECT_NE(Populate(copied, 50, SpriteBoxName::SpriteBox_2), nullptr);
}

TEST_F(SpriteBoxCompositorTest, TrimmingClearingAndTimes) {
  SpriteBoxCompositor compositor;
  // An empty compositor has both its last keyframe time and its current time at 0, and 0 >= 0
  // counts as having frames left; advancing to 1 ms ends that.
  EXPECT_TRUE(compositor.HasFramesLeft());
  compositor.AdvanceTrack(1);
  EXPECT_FALSE(compositor.HasFramesLeft());
  compositor.Clear();  // never had a track: untouched
  for (uint32_t t : {0u, 100u, 200u}) compositor.AddKeyFrameInternal(KeyFrame(t, SpriteBoxName::SpriteBox_1, kSpriteID));
  compositor.AddKeyFrameInternal(KeyFrame(300, SpriteBoxName::SpriteBox_2, kSpriteID));
  EXPECT_EQ(compositor.GetLastKeyFrameTime_ms(250), 300u);
  EXPECT_EQ(compositor.GetLastKeyFrameTime_ms(450), 450u);

  compositor.AdvanceTrack(150);
  // At 150 ms the keyframe at 100 ms is in effect, so only the one at 0 ms goes. That frees time
  // 0, which is why adding a keyframe there succeeds again below.
  compositor.ClearUpToCurrent();
  EXPECT_EQ(Populate(compositor, 90), nullptr);  // the first keyframe is now at 100 ms
  EXPECT_NE(Populate(compositor, 150), nullptr);
  EXPECT_EQ(compositor.AddKeyFrameInternal(KeyFrame(0, SpriteBoxName::SpriteBox_1, kSpriteID)), Vision::RESULT_OK);
  EXPECT_TRUE(compositor.HasFramesLeft());

  compositor.Clear();
  // Reuses the image left by the last Populate() call, so this line depends on the ones before it.
  EXPECT_FALSE(compositor.PopulateCompositeImage(&_cache, _sequences.get(), 150, *_image));
  // Passing 0 exposes the stored last time itself, because the getter returns the larger of the
  // two.
  EXPECT_EQ(compositor.GetLastKeyFrameTime_ms(0), 0u);
}

TEST_F(SpriteBoxCompositorTest, KeyFramesFromFiles) {
  Testing::CaptureLogger logs;
  Json::Value json;
  ASSERT_TRUE(Json::Reader().parse(R"({"triggerTime_ms": 66, "spriteBoxName": "Colon", "assetName": "clear_sprite_box",
      "xPos": 70000, "yPos": -3, "width": 8, "height": 9, "layer": "Layer_2", "renderMethod": "CustomHue",
      "spriteSeqEndType": "Hold"})",
                                   json));
  // The JSON has no alpha, which therefore reads as 0, whereas the table below that omits it reads
  // as 100. The xPos of 70000 does not fit 16 bits and wraps to 70000 - 65536 = 4464.
  const SpriteBoxKeyFrame fromJson = SpriteBoxKeyFrame::FromJson(json);
  EXPECT_EQ(fromJson.triggerTime_ms, 66u);
  EXPECT_EQ(fromJson.spriteBoxName, SpriteBoxName::Colon);
  EXPECT_EQ(fromJson.assetID, SpritePathMap::kClearSpriteBoxID);
  EXPECT_EQ(fromJson.alpha, 0.0f);
  EXPECT_EQ(fromJson.xPos, static_cast<int16_t>(70000));
  EXPECT_EQ(fromJson.yPos, -3);
  EXPECT_EQ(fromJson.layer, LayerName::Layer_2);
  EXPECT_EQ(fromJson.renderMethod, SpriteRenderMethod::CustomHue);
  EXPECT_EQ(fromJson.spriteSeqEndType, SpriteSeqEndType::Hold);

  flatbuffers::FlatBufferBuilder builder;
  const auto table = AnimFile::CreateSpriteBoxDirect(builder, 33, "TensLeftOfColon", "NoSuchLayer", "empty_sprite_box",
                                                     nullptr, "Clear");
  builder.Finish(table);
  // This points into the builder's buffer, so the builder has to outlive every use of it,
  // including AddKeyFrame() further down.
  const auto* read = flatbuffers::GetRoot<AnimFile::SpriteBox>(builder.GetBufferPointer());
  const SpriteBoxKeyFrame fromFlatBuf = SpriteBoxKeyFrame::FromFlatBuf(*read);
  EXPECT_EQ(fromFlatBuf.triggerTime_ms, 33u);
  EXPECT_EQ(fromFlatBuf.alpha, 100.0f);
  EXPECT_EQ(fromFlatBuf.spriteBoxName, SpriteBoxName::TensLeftOfColon);
  EXPECT_EQ(fromFlatBuf.layer, LayerName::EmptyBoxLayer);
  EXPECT_EQ(fromFlatBuf.assetID, SpritePathMap::kEmptySpriteBoxID);
  EXPECT_EQ(fromFlatBuf.renderMethod, SpriteRenderMethod::RGBA);
  EXPECT_EQ(fromFlatBuf.spriteSeqEndType, SpriteSeqEndType::Clear);

  SpriteBoxCompositor compositor;
  EXPECT_EQ(compositor.AddKeyFrame(json), Vision::RESULT_OK);
  EXPECT_EQ(compositor.AddKeyFrame(read), Vision::RESULT_OK);
  // A null table is answered with a failure result instead of being read.
  EXPECT_EQ(compositor.AddKeyFrame(static_cast<const AnimFile::SpriteBox*>(nullptr)), Vision::RESULT_FAIL);
  compositor.CacheInternalSprites();
  EXPECT_EQ(logs.Count("SpriteBoxCompositor.CacheInternalSprites.CachingNotSupported"), 1u);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
