// Face image keyframes: how long they last, when they have new content, and
// the box changes queued on their composite images.
#include <gtest/gtest.h>

#include <limits>

#include "cannedAnimLib/keyframes/spriteSequenceKeyFrame.h"
#include "cannedAnimLib/keyframes/track.h"
#include "cannedAnimLib/testing/animFixtures.h"
#include "drel/testing/captureLogger.h"

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;
using Drel::Testing::FaceSequence;
using Drel::Testing::FaceSprite;
using Drel::Testing::FixtureSpriteSequences;
using Drel::Vision::AssetIDOfName;
using Drel::Vision::CompositeImage;
using Drel::Vision::CompositeImageLayer;
using Drel::Vision::LayerName;
using Drel::Vision::LoopConfig;
using Drel::Vision::SpriteBoxName;
using Drel::Vision::SpritePathMap;
using Drel::Vision::SpriteRenderMethod;

namespace {

// Checks face image keyframes built from fixture sequences, single sprites and bare composite
// images. The box tests follow one path: Update makes a change, QueueCompositeImageUpdate holds it
// with a time, ProcessCompositeImageUpdates applies what is due, and Entry or GetLayerByName reads
// the result from the keyframe's composite image. Queueing alone adds no layer, so a test
// processes before it looks for a box. Where a report is expected, a CaptureLogger is created
// ahead of the call that logs it. kNever is the completion time of a keyframe without an end.
constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();

// A null JSON layout gives an image without layers, so what a test later finds in it came from a
// queued change. The size is 184 columns by 96 rows, the one the keyframe's size check expects.
std::unique_ptr<CompositeImage> EmptyImage() {
  return std::make_unique<CompositeImage>(nullptr, nullptr, Json::Value(), 184, 96);
}

// Looks in the box where a keyframe places its own sequence. Both at() calls need that entry, so
// this suits keyframes made from a sequence or sprite, not those made from EmptyImage().
SpriteRenderMethod MethodOf(const SpriteSequenceKeyFrame& keyframe) {
  const auto& layer = keyframe.GetCompositeImage().GetLayers().at(LayerName::EmptyBoxLayer);
  return layer.GetLayoutMap().at(SpriteBoxName::StaticBackground).renderConfig.renderMethod;
}

// Changes of one box, resolved through the fixture sequences.
class CompositeUpdateTest : public ::testing::Test {
 protected:
  // Position, size and render method are the same for each change, so tests differ by box, asset
  // and layer alone. The update receives a pointer to the fixture's _cache, which lives as long as
  // the test body runs.
  CompositeImageUpdate Update(SpriteBoxName box, Drel::Vision::AssetID asset,
                              LayerName layer = LayerName::Layer_1) {
    const CompositeImageLayer::SpriteBox spriteBox(box, Drel::Vision::MakeSpriteRenderConfig(SpriteRenderMethod::RGBA),
                                                   Drel::Point2i(4, 5), 20, 10);
    return CompositeImageUpdate(&_cache, FixtureSpriteSequences(), layer, spriteBox, asset);
  }
  // A missing layer and a missing box both give null, which lets tests assert absence without at()
  // failing. The result points into the keyframe's image, so read it before that box or layer is
  // removed.
  const CompositeImageLayer::SpriteEntry* Entry(const SpriteSequenceKeyFrame& keyframe, LayerName layer,
                                                SpriteBoxName box) {
    const CompositeImageLayer* found = keyframe.GetCompositeImage().GetLayerByName(layer);
    if (found == nullptr || found->GetImageMap().count(box) == 0) return nullptr;
    return &found->GetImageMap().at(box);
  }

  SpritePathMap _pathMap;
  // Declared after _pathMap because it holds that map's address: members are destroyed in reverse
  // order, so the cache goes first.
  Drel::Vision::SpriteCache _cache{&_pathMap};
  // The blink has 2 frames and the face has 3, so a frame count tells which of the two a box
  // holds.
  const Drel::Vision::AssetID _blink = AssetIDOfName("anim_same_blink");
  const Drel::Vision::AssetID _face = AssetIDOfName("anim_same_face");
};

}  // namespace

TEST(SpriteSequenceKeyFrame, Durations) {
  const SpriteSequenceKeyFrame twelve(FaceSequence(12, LoopConfig::loop), 0, 66, true);
  EXPECT_EQ(792u, twelve.GetKeyframeDuration_ms()) << "12 frames of 66 ms; the loop is 12 frames as well";

  const SpriteSequenceKeyFrame sprite(FaceSprite(80), 200, false);
  // A sprite given no interval lasts one 33 ms tick, so with a trigger of 200 it completes at 233.
  EXPECT_EQ(33u, sprite.GetKeyframeDuration_ms());
  EXPECT_EQ(233u, sprite.GetTimestampActionComplete_ms());

  // A trigger of 500 added to the largest 32-bit value would wrap to 499. The completion time has
  // to stay at the maximum for both triggers.
  for (uint32_t trigger : {0u, 500u}) {
    SpriteSequenceKeyFrame composite(nullptr, EmptyImage(), 33, true);
    composite.SetTriggerTime_ms(trigger);
    EXPECT_EQ(kNever, composite.GetTimestampActionComplete_ms()) << trigger;
    EXPECT_TRUE(composite.IsShownUntilReplaced());
  }

  // The engine's own durations win over the sequence's.
  SpriteSequenceKeyFrame timed(FaceSprite(80), 100, true);
  timed.SetDisplayDuration_ms(500);
  EXPECT_EQ(600u, timed.GetTimestampActionComplete_ms());
  EXPECT_FALSE(timed.IsShownUntilReplaced());
  // Zero is not an empty duration here: it means the keyframe is shown until another replaces it.
  timed.SetDisplayDuration_ms(0);
  EXPECT_EQ(kNever, timed.GetTimestampActionComplete_ms());

  // A file's frame duration can carry a late keyframe past the end of 32-bit
  // time: it then shows to the end instead of ending before it starts.
  const uint32_t hugeInterval_ms = ANIM_TIME_STEP_MS * 100000000u;
  // The interval is 3,300,000,000 ms, which still fits in 32 bits. With one frame the sum with the
  // trigger overflows (5,300,000,000 would wrap to 1,005,032,704, before the start); with two
  // frames the duration itself already does.
  for (uint32_t frames : {1u, 2u}) {
    const SpriteSequenceKeyFrame late(FaceSequence(frames, LoopConfig::loop), 2000000000u, hugeInterval_ms, true);
    EXPECT_EQ(kNever, late.GetTimestampActionComplete_ms()) << frames;
  }
  const SpriteSequenceKeyFrame early(FaceSequence(1, LoopConfig::loop), 0, hugeInterval_ms, true);
  EXPECT_EQ(hugeInterval_ms, early.GetTimestampActionComplete_ms()) << "a duration that fits is kept";
}

TEST(SpriteSequenceKeyFrame, FrameIntervals) {
  struct Case {
    uint32_t interval_ms;
    bool reported;
    uint32_t used_ms;
  };
  // 50 is not a multiple of the 33 ms tick, so it is reported but still used. 0 is reported and
  // replaced by 33, since frame numbers come from dividing by the interval.
  for (const Case c : {Case{66, false, 66}, Case{33, false, 33}, Case{50, true, 50}, Case{0, true, 33}}) {
    // A fresh logger for each case keeps the count from including reports of earlier intervals.
    CaptureLogger log;
    const SpriteSequenceKeyFrame keyframe(FaceSequence(2, LoopConfig::loop), 0, c.interval_ms, true);
    EXPECT_EQ(c.reported ? 1u : 0u, log.Count("SpriteSequenceKeyFrame.SetCompositeImage.InvalidTimeStep"))
        << c.interval_ms;
    EXPECT_EQ(c.used_ms, keyframe.GetInternalUpdateInterval_ms()) << c.interval_ms;
    EXPECT_EQ(2 * c.used_ms, keyframe.GetKeyframeDuration_ms()) << c.interval_ms;
    // The index counts intervals since the trigger and is not wrapped to the sequence: 200 / 66
    // gives 3 although there are 2 frames.
    EXPECT_EQ(200 / c.used_ms, keyframe.GetFrameIndex(200)) << c.interval_ms;
    (void)keyframe.NewImageContentAvailable(99);  // no division by 0 either
  }
  CaptureLogger log;
  // A keyframe made from a ready image goes through the same interval check as one made from a
  // sequence, and the message quotes the 0 that was passed in.
  SpriteSequenceKeyFrame composite(nullptr, EmptyImage(), 0, true);
  EXPECT_EQ("VERIFY((_internalUpdateInterval_ms != 0) && ((_internalUpdateInterval_ms % ANIM_TIME_STEP_MS) == 0)): "
            "Update interval 0 is not a multiple of anim time step 33",
            log.TextOf("SpriteSequenceKeyFrame.SetCompositeImage.InvalidTimeStep"));
}

TEST(SpriteSequenceKeyFrame, NewContentOfA66MsInterval) {
  const SpriteSequenceKeyFrame keyframe(FaceSequence(2, LoopConfig::loop), 0, 66, true);
  // Steps by one tick, so the times alternate: 0, 66, 132, 198 and 264 bring a new frame, while
  // 33, 99, 165 and 231 fall halfway through one.
  for (uint32_t t = 0; t <= 264; t += 33) {
    const bool onInterval = (t % 66) == 0;
    EXPECT_EQ(onInterval, keyframe.NewImageContentAvailable(t)) << t;
  }

  // Up to 32 ms after its trigger a keyframe always has content; a single
  // frame has nothing new on later intervals.
  const SpriteSequenceKeyFrame later(FaceSequence(2, LoopConfig::loop), 100, 66, true);
  // 50 lies before the trigger of 100, where an unsigned 50 - 100 would wrap. 132 is the last
  // millisecond of the first tick, and 133 is 33 ms in, halfway through the 66 ms interval.
  EXPECT_TRUE(later.NewImageContentAvailable(50));
  EXPECT_TRUE(later.NewImageContentAvailable(132));
  EXPECT_FALSE(later.NewImageContentAvailable(133));
  const SpriteSequenceKeyFrame single(FaceSequence(1, LoopConfig::hold), 0, 66, true);
  EXPECT_FALSE(single.NewImageContentAvailable(132));
}

TEST_F(CompositeUpdateTest, AChangeAppliesOnceDueWithTheFrameOffsetOfItsTime) {
  SpriteSequenceKeyFrame keyframe(FaceSequence(2, LoopConfig::loop), 0, 66, true);
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_1, _blink), 500);
  EXPECT_TRUE(keyframe.IsImageChanged()) << "queueing marks the image";
  // Cleared so that the checks below start from an unmarked image and do not see the mark left by
  // queueing.
  keyframe.ClearImageChanged();

  // 495 is 33 ms past the frame at 462, so no new frame starts, and the change at 500 is not due
  // yet. Processing must then report no change and create no layer.
  EXPECT_FALSE(keyframe.NewImageContentAvailable(495));
  EXPECT_FALSE(keyframe.ProcessCompositeImageUpdates(495));
  EXPECT_EQ(nullptr, keyframe.GetCompositeImage().GetLayerByName(LayerName::Layer_1));

  // 527 is 65 ms into the frame that began at 462, so the content comes from the change due at 500
  // and not from a frame boundary.
  EXPECT_TRUE(keyframe.NewImageContentAvailable(527)) << "the change is due";
  EXPECT_TRUE(keyframe.ProcessCompositeImageUpdates(528));
  const CompositeImageLayer::SpriteEntry* entry = Entry(keyframe, LayerName::Layer_1, SpriteBoxName::SpriteBox_1);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(8u, entry->frameStartOffset) << "528 / 66";
  EXPECT_EQ(2u, entry->spriteSequence.GetNumFrames());
  // The box starts at frame 8 and runs for 2 frames, so the whole image needs 8 + 2 = 10 frames to
  // show it once.
  EXPECT_EQ(10u, keyframe.GetCompositeImage().GetFullLoopLength());
  EXPECT_NE(nullptr, Entry(keyframe, LayerName::EmptyBoxLayer, SpriteBoxName::StaticBackground))
      << "the sequence's own layer stays";
}

TEST_F(CompositeUpdateTest, ChangesOfEqualTimeApplyInTheirOrder) {
  SpriteSequenceKeyFrame keyframe(nullptr, EmptyImage(), 33, true);
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_1, _blink), 100);
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_1, _face), 100);
  // Queued last but due first, at 40. One call at 100 has to apply all three by time and keep the
  // queueing order for the two that share 100.
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_2, _face), 40);
  keyframe.ProcessCompositeImageUpdates(100);
  ASSERT_NE(nullptr, Entry(keyframe, LayerName::Layer_1, SpriteBoxName::SpriteBox_1));
  EXPECT_EQ(3u, Entry(keyframe, LayerName::Layer_1, SpriteBoxName::SpriteBox_1)->spriteSequence.GetNumFrames())
      << "the later of two equal times wins";
  EXPECT_NE(nullptr, Entry(keyframe, LayerName::Layer_1, SpriteBoxName::SpriteBox_2));
}

TEST_F(CompositeUpdateTest, ClearingBoxesAndLayers) {
  SpriteSequenceKeyFrame keyframe(nullptr, EmptyImage(), 33, true);
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_1, _blink), 0);
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_2, _face), 0);
  keyframe.ProcessCompositeImageUpdates(0);

  // The clear ID in place of an asset removes the named box and leaves its neighbour in the same
  // layer.
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_1, SpritePathMap::kClearSpriteBoxID), 33);
  keyframe.ProcessCompositeImageUpdates(33);
  EXPECT_EQ(nullptr, Entry(keyframe, LayerName::Layer_1, SpriteBoxName::SpriteBox_1));
  EXPECT_NE(nullptr, Entry(keyframe, LayerName::Layer_1, SpriteBoxName::SpriteBox_2));

  CaptureLogger log;
  // Clearing a box on a layer that does not exist is reported and otherwise has no effect. In
  // particular it must not create Layer_3 on the way.
  keyframe.QueueCompositeImageUpdate(
      Update(SpriteBoxName::SpriteBox_1, SpritePathMap::kClearSpriteBoxID, LayerName::Layer_3), 66);
  keyframe.ProcessCompositeImageUpdates(66);
  EXPECT_EQ("VERIFY(nullptr != layerPtr): Attempted to clear SB: SpriteBox_1 on Layer: Layer_3, but layer isn't "
            "present in image",
            log.TextOf("AnimationStreamer.UpdateCompositeImage.LayerNotFound"));
  EXPECT_EQ(nullptr, keyframe.GetCompositeImage().GetLayerByName(LayerName::Layer_3)) << "nothing was made";

  // With Count as the box the change addresses the whole layer, and the asset does not get shown.
  // Layer_1 still held SpriteBox_2 at this point, so the layer goes although it was not empty.
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::Count, _face), 99);
  keyframe.ProcessCompositeImageUpdates(99);
  EXPECT_EQ(nullptr, keyframe.GetCompositeImage().GetLayerByName(LayerName::Layer_1)) << "Count drops the layer";
}

TEST_F(CompositeUpdateTest, EyeColourAndTheProceduralEyesLayer) {
  SpriteSequenceKeyFrame keyframe(FaceSprite(90), 0, true);
  EXPECT_EQ(SpriteRenderMethod::EyeColor, MethodOf(keyframe));
  // Switches the render method of a box that is already in the image, without building the
  // keyframe anew. The next check shows the constructor's last argument selecting the same method.
  keyframe.SetRenderInEyeColor(false);
  EXPECT_EQ(SpriteRenderMethod::RGBA, MethodOf(keyframe));
  EXPECT_EQ(SpriteRenderMethod::RGBA, MethodOf(SpriteSequenceKeyFrame(FaceSprite(90), 0, false)));

  EXPECT_FALSE(keyframe.HasProceduralEyesLayer());
  // The layer exists once a change naming it has been processed, so the answer turns from false to
  // true without the keyframe being replaced.
  keyframe.QueueCompositeImageUpdate(Update(SpriteBoxName::FaceKeyframe, _face, LayerName::Procedural_Eyes), 0);
  keyframe.ProcessCompositeImageUpdates(0);
  EXPECT_TRUE(keyframe.HasProceduralEyesLayer());
}

TEST_F(CompositeUpdateTest, CopiesOwnTheirImageAndQueue) {
  SpriteSequenceKeyFrame original(FaceSequence(2, LoopConfig::loop), 0, 66, true);
  original.QueueCompositeImageUpdate(Update(SpriteBoxName::SpriteBox_1, _blink), 100);
  // Copied while the change is still waiting: the copy must be able to apply it, and doing so must
  // not reach the original's image.
  SpriteSequenceKeyFrame copy(original);
  copy.ProcessCompositeImageUpdates(100);
  EXPECT_NE(nullptr, Entry(copy, LayerName::Layer_1, SpriteBoxName::SpriteBox_1));
  EXPECT_EQ(nullptr, Entry(original, LayerName::Layer_1, SpriteBoxName::SpriteBox_1));

  original = copy;
  EXPECT_NE(nullptr, Entry(original, LayerName::Layer_1, SpriteBoxName::SpriteBox_1));
  // After the assignment the two must not share an image, or clearing the copy's layer would take
  // the box from the original too.
  copy.GetCompositeImage().ClearLayerByName(LayerName::Layer_1);
  EXPECT_NE(nullptr, Entry(original, LayerName::Layer_1, SpriteBoxName::SpriteBox_1));
  EXPECT_EQ(66u, original.GetInternalUpdateInterval_ms());
}

TEST(SpriteSequenceKeyFrame, ASpriteOfTheWrongSizeIsReportedAndStillShows) {
  CaptureLogger log;
  // The arguments after the sprite's number are its rows and columns. The image then takes the
  // sprite's own height of 100 instead of the expected 96.
  const SpriteSequenceKeyFrame keyframe(FaceSprite(90, 100, 184), 0, true);
  EXPECT_NE(std::string::npos, log.TextOf("SpriteSequenceKeyFrame.Constructor.ImproperDimensions")
                                   .find("Expected 96 rows and 184 cols, received 100 rows and 184 cols"));
  EXPECT_EQ(100, keyframe.GetCompositeImage().GetHeight());
  EXPECT_EQ(1u, keyframe.GetCompositeImage().GetFullLoopLength());
}

TEST(SpriteSequenceKeyFrame, ExtractDataFromJson) {
  struct Case {
    const char* frame;
    // The output values are compared only when this is true, so the trigger and duration in the
    // failing rows are not checked.
    bool found;
    uint32_t trigger_ms;
    uint32_t frameDuration_ms;
    const char* warning;  // the path warning, or null
  };
  // Everything up to the last slash is dropped from a name, so "a/b/anim_same_face" is found,
  // while "anim_same_face/" leaves no name and fails. Values of the wrong type make the call
  // return false instead of throwing.
  const Case cases[] = {
      {R"({"animName": "anim_same_blink", "triggerTime_ms": 40})", true, 40, 33, nullptr},
      {R"({"animName": "faces/anim_same_face", "triggerTime_ms": 0, "frameDuration_ms": 66})", true, 0, 66,
       "Removing path from animation name: faces/anim_same_face"},
      {R"({"animName": "a/b/anim_same_face"})", true, 7, 33, "Removing path from animation name: a/b/anim_same_face"},
      {R"({"animName": "anim_same_face/", "triggerTime_ms": 0})", false, 0, 33,
       "Removing path from animation name: anim_same_face/"},
      {R"({"animName": "no_such_sequence", "triggerTime_ms": 0})", false, 0, 33, nullptr},
      {R"({"triggerTime_ms": 0})", false, 0, 33, nullptr},
      {R"({"animName": "anim_same_face", "frameDuration_ms": "slow"})", false, 7, 33, nullptr},
      {R"({"animName": 12})", false, 7, 33, nullptr},
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    const Drel::Vision::SpriteSequence* sequence = nullptr;
    // Starts at 7, a value no row supplies, so a result of 7 shows that a missing triggerTime_ms
    // leaves the caller's value alone. The frame duration of 33 is kept in the same way.
    uint32_t trigger_ms = 7;
    uint32_t frameDuration_ms = 33;
    EXPECT_EQ(c.found, SpriteSequenceKeyFrame::ExtractDataFromJson(Drel::Testing::ParseJson(c.frame),
                                                                   FixtureSpriteSequences(), sequence, trigger_ms,
                                                                   frameDuration_ms))
        << c.frame;
    if (c.found) {
      EXPECT_EQ(c.trigger_ms, trigger_ms) << c.frame;
      EXPECT_EQ(c.frameDuration_ms, frameDuration_ms) << c.frame;
      EXPECT_NE(nullptr, sequence);
    }
    EXPECT_EQ(c.warning ? c.warning : "", log.TextOf("SpriteSequenceKeyFrame.Process")) << c.frame;
  }
  const Drel::Vision::SpriteSequence* sequence = nullptr;
  uint32_t trigger_ms = 0, frameDuration_ms = 33;
  CaptureLogger log;
  // The name is valid here, so the failure comes from the null sequence container.
  EXPECT_FALSE(SpriteSequenceKeyFrame::ExtractDataFromJson(Drel::Testing::ParseJson(R"({"animName": "anim_same_face"})"),
                                                           nullptr, sequence, trigger_ms, frameDuration_ms));
}

TEST(SpriteSequenceKeyFrame, TracksOfFaceImagesKeepTheirOrderRulesOff) {
  Animations::Track<SpriteSequenceKeyFrame> track;
  SpriteSequenceKeyFrame* previous = nullptr;
  // The helper does not compare trigger times, which lets two keyframes share 100.
  // AddNewKeyFrameToBack would refuse the second.
  ASSERT_EQ(RESULT_OK, track.AddKeyFrameToBackHelper(SpriteSequenceKeyFrame(FaceSprite(1), 100, true), previous));
  EXPECT_EQ(nullptr, previous);
  ASSERT_EQ(RESULT_OK, track.AddKeyFrameToBackHelper(SpriteSequenceKeyFrame(FaceSprite(2), 100, true), previous));
  ASSERT_NE(nullptr, previous);
  EXPECT_EQ(100u, previous->GetTriggerTime_ms());
  EXPECT_EQ(2u, track.TrackLength());

  // Each keyframe completes at 100 + 33 = 133, and completion counts as reached at that very time,
  // so one call passes both.
  track.AdvanceTrack(133);
  EXPECT_FALSE(track.HasFramesLeft()) << "both lasted one tick from 100";
  // The copy finds its position by index. Here that is 2, one past the last keyframe, which must
  // become the end of the copy's own list.
  const Animations::Track<SpriteSequenceKeyFrame> copy(track);
  EXPECT_EQ(2u, copy.TrackLength());
  EXPECT_FALSE(copy.HasFramesLeft());
}
