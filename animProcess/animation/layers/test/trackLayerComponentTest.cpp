/*
 * Drives a TrackLayerComponent and one Animation tick by tick and checks which face and which
 * sound the merge gives out. A tick updates the layers, advances the animation's tracks and then
 * merges both into a LayeredKeyFrames; sound tests repeat this at 33 ms steps and note the ticks
 * on which a sound came out. The component keeps its last face and its audio position from tick to
 * tick, so the order of ticks inside a test is part of what is tested. Rewinding the animation
 * does not rewind that audio position, which takes a new-animation call.
 */
#include <gtest/gtest.h>

#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/layers/audioLayerManager.h"
#include "animProcess/animation/layers/faceLayerManager.h"
#include "animProcess/animation/layers/trackLayerComponent.h"
#include "animProcess/animation/layers/test/layerTestFaces.h"
#include "cannedAnimLib/animation/animation.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using namespace Testing;

// One group with one event, so the event id alone tells which keyframe was taken.
RobotAudioKeyFrame Sound(uint32_t trigger_ms, uint32_t eventId) {
  RobotAudioKeyFrame keyframe;
  keyframe.SetTriggerTime_ms(trigger_ms);
  Audio::AudioEventGroupRef group;
  group.AddEvent(eventId, 1.f, 1.f);
  keyframe.AddEventGroupRef(group);
  return keyframe;
}

// Reads only the first reference, which is the animation's own sound when layers have added theirs
// after it. Callers check haveAudioKeyFrame first, because a keyframe without sounds has no
// element 0.
uint32_t FirstEventId(const RobotAudioKeyFrame& keyframe) {
  return keyframe.GetAudioReferencesList().at(0).GetEventGroupRef()->GetEvents().at(0).audioEventId;
}

class LayerComponent : public ::testing::Test {
 protected:
  LayerComponent() {
    layers.InitLayers();
    animation.Init();
  }
  // One streamed tick: advance the animation and the layers, then merge.
  LayeredKeyFrames Tick(uint32_t time_ms, bool withAnimation = true, bool replaceLastFace = true) {
    // Layers and animation must both stand at time_ms before the merge reads them. Without the
    // animation its tracks are not advanced either, so it stays where it was.
    layers.Update(time_ms);
    if (withAnimation) {
      animation.AdvanceTracks(time_ms);
    }
    LayeredKeyFrames layered;
    layers.ApplyLayersToAnim(withAnimation ? &animation : nullptr, time_ms, layered, replaceLastFace);
    return layered;
  }
  // The sounds taken on the ticks from from_ms to to_ms: (tick time, first event id).
  std::vector<std::pair<uint32_t, uint32_t>> SoundsTaken(uint32_t from_ms, uint32_t to_ms) {
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    // The last tick is the last multiple of 33 from from_ms that does not pass to_ms: from 0 to
    // 400 the loop ends at 396.
    for (uint32_t t = from_ms; t <= to_ms; t += 33) {
      const LayeredKeyFrames layered = Tick(t);
      if (layered.haveAudioKeyFrame) {
        taken.emplace_back(t, FirstEventId(layered.audioKeyFrame));
      }
    }
    return taken;
  }
  std::vector<uint32_t> SoundIdsTaken(uint32_t from_ms, uint32_t to_ms) {
    std::vector<uint32_t> ids;
    for (const auto& [time_ms, id] : SoundsTaken(from_ms, to_ms)) {
      ids.push_back(id);
    }
    return ids;
  }

  Drel::Testing::CaptureLogger logs;
  // With no context the component uses its own generator, so the tests need no AnimContext.
  TrackLayerComponent layers{nullptr};
  Animation animation{"anim_test"};
};

TEST_F(LayerComponent, AnimationFaceFirstThenLayersCombinedOnTop) {
  animation.GetTrack<ProceduralFaceKeyFrame>().AddKeyFrameToBack(ProceduralFaceKeyFrame(FaceAtX(10.f), 0, 0));
  animation.GetTrack<ProceduralFaceKeyFrame>().AddKeyFrameToBack(ProceduralFaceKeyFrame(FaceAtX(20.f), 100, 0));
  animation.Init();
  // Each layer has the same value at 0 and 200, so it adds a constant at both ticks below: 1 + 2 =
  // 3.
  layers.GetFaceLayerManager().AddLayer("b", MakeFaceTrack({{0, 1.f}, {200, 1.f}}));
  layers.GetFaceLayerManager().AddLayer("a", MakeFaceTrack({{0, 2.f}, {200, 2.f}}));

  // At 66 of 100 ms the animation's face is at 10 + 0.66 * 10 = 16.6, and the layers bring it to
  // 19.6.
  LayeredKeyFrames layered = Tick(66);
  ASSERT_TRUE(layered.haveFaceKeyFrame);
  EXPECT_NEAR(EyeX(layered.faceKeyFrame.GetFace()), 16.6f + 3.f, 1e-4) << "interpolated animation face plus both layers";
  EXPECT_NEAR(EyeX(layers.GetLastProceduralFace()), 16.6f, 1e-4) << "the animation's face, without the layers";

  // Without replacing, the last face stays what it was.
  layered = Tick(99, true, false);
  EXPECT_NEAR(EyeX(layers.GetLastProceduralFace()), 16.6f, 1e-4);
  EXPECT_NEAR(EyeX(layered.faceKeyFrame.GetFace()), 19.9f + 3.f, 1e-4);
}

TEST_F(LayerComponent, LayersAloneGoOntoTheLastFace) {
  animation.GetTrack<ProceduralFaceKeyFrame>().AddKeyFrameToBack(ProceduralFaceKeyFrame(FaceAtX(10.f), 0, 0));
  animation.Init();
  // This tick stores the face at 10 as the last face, which the ticks without an animation then
  // build on.
  Tick(0);
  LayeredKeyFrames layered = Tick(33, false);
  EXPECT_FALSE(layered.haveFaceKeyFrame) << "no layers, no animation: nothing to draw";
  // The keyframe is filled with the last face even when the flag says there is nothing to draw.
  EXPECT_FLOAT_EQ(EyeX(layered.faceKeyFrame.GetFace()), 10.f);

  layers.GetFaceLayerManager().AddLayer("shift", MakeFaceTrack({{66, 5.f}}));
  layered = Tick(66, false);
  ASSERT_TRUE(layered.haveFaceKeyFrame);
  EXPECT_FLOAT_EQ(EyeX(layered.faceKeyFrame.GetFace()), 15.f);

}

TEST_F(LayerComponent, HeldLayersAloneHaveNothingToSend) {
  EXPECT_FALSE(layers.HaveLayersToSend());
  layers.GetFaceLayerManager().AddPersistentLayer("shift", MakeFaceTrack({{0, 5.f}}));
  EXPECT_TRUE(layers.HaveLayersToSend());
  // The single keyframe at 0 is the layer's last, so after this tick the layer is held and no
  // longer counts as something to send.
  Tick(33, false);
  EXPECT_FALSE(layers.HaveLayersToSend());
  layers.GetAudioLayerManager().GenerateSquint("squint", 66);
  EXPECT_TRUE(layers.HaveLayersToSend());
}

TEST_F(LayerComponent, AnimationSoundsAreTakenAheadOfTheStreamTime) {
  auto& sounds = animation.GetTrack<RobotAudioKeyFrame>();
  sounds.AddKeyFrameToBack(Sound(0, 11));
  sounds.AddKeyFrameToBack(Sound(300, 22));
  animation.Init();

  struct Case {
    uint32_t offset_ms;
    uint32_t secondTakenAt_ms;
  };
  // The sound at 300 is due once the tick time plus the offset reaches 300. With 200 that is from
  // 100 on, so tick 99 is too early and 132 takes it; with 0, tick 297 is too early and 330 takes
  // it.
  for (const Case& c : {Case{200, 132}, Case{0, 330}}) {
    SCOPED_TRACE(c.offset_ms);
    const uint32_t savedOffset = kAudioAnimationOffset_ms;
    kAudioAnimationOffset_ms = c.offset_ms;
    // Without this the second case would skip both sounds, as the component would still remember
    // taking them in the first.
    layers.OnNewAnimation();
    animation.Init();
    const std::vector<std::pair<uint32_t, uint32_t>> taken = SoundsTaken(0, 400);
    // Put back before the assertions: a failed ASSERT leaves the test at once and would leave the
    // changed offset to later tests.
    kAudioAnimationOffset_ms = savedOffset;
    ASSERT_EQ(taken.size(), 2u) << "each sound once";
    EXPECT_EQ(taken[0], std::make_pair(0u, 11u));
    EXPECT_EQ(taken[1].second, 22u);
    EXPECT_EQ(taken[1].first, c.secondTakenAt_ms) << "the first tick at which it is due, offset included";
  }
}

TEST_F(LayerComponent, NewAnimationTakesTheFirstSoundAgain) {
  animation.GetTrack<RobotAudioKeyFrame>().AddKeyFrameToBack(Sound(0, 11));
  animation.Init();
  EXPECT_TRUE(Tick(0).haveAudioKeyFrame);
  // Init rewinds the animation, but the component still remembers one sound taken at time 0 and
  // skips it.
  animation.Init();
  EXPECT_FALSE(Tick(0).haveAudioKeyFrame) << "the same animation again, without a new-animation call";
  layers.OnNewAnimation();
  const LayeredKeyFrames layered = Tick(0);
  ASSERT_TRUE(layered.haveAudioKeyFrame);
  EXPECT_EQ(FirstEventId(layered.audioKeyFrame), 11u);
}

TEST_F(LayerComponent, InitListensForTheStreamersNewAnimations) {
  animation.GetTrack<RobotAudioKeyFrame>().AddKeyFrameToBack(Sound(0, 11));
  animation.Init();
  AnimationStreamer streamer(nullptr);
  // From here on the streamer tells the component about new animations, so the test does not call
  // OnNewAnimation itself.
  layers.Init(streamer);
  ASSERT_TRUE(Tick(0).haveAudioKeyFrame);
  animation.Init();
  ASSERT_FALSE(Tick(0).haveAudioKeyFrame);
  streamer.SetStreamingAnimation(nullptr, 0);  // stopping counts as a new animation
  EXPECT_TRUE(Tick(0).haveAudioKeyFrame);
}

TEST_F(LayerComponent, DroppedSoundsDoNotLoseThePosition) {
  // The streamer clears played keyframes of its procedural animation and appends new ones.
  auto& sounds = animation.GetTrack<RobotAudioKeyFrame>();
  sounds.AddKeyFrameToBack(Sound(0, 11));
  animation.Init();
  ASSERT_TRUE(Tick(0).haveAudioKeyFrame);
  Tick(33);
  // The position is a trigger time, not a place in the list, so it outlives the removal: 400 is
  // later than the remembered 0, and 22 is found as the next sound.
  animation.ClearUpToCurrent();
  sounds.AddKeyFrameToBack(Sound(400, 22));
  EXPECT_EQ(SoundIdsTaken(66, 400), std::vector<uint32_t>{22u});
}

// What the allocator does in an optimised build, made certain: the memory of
// the dropped keyframe holds the new one.
TEST_F(LayerComponent, ASoundWhereADroppedOneWasIsStillTaken) {
  auto& sounds = animation.GetTrack<RobotAudioKeyFrame>();
  sounds.AddKeyFrameToBack(Sound(0, 11));
  animation.Init();
  ASSERT_TRUE(Tick(0).haveAudioKeyFrame);
  // The new sound is written into the same list element. Only its trigger time, 400 against the
  // remembered 0, tells it from the one already taken.
  sounds.GetAllKeyframes().front() = Sound(400, 22);
  EXPECT_EQ(SoundIdsTaken(33, 400), std::vector<uint32_t>{22u});
}

TEST_F(LayerComponent, SoundsOfOneTimeAreTakenOnSuccessiveTicks) {
  auto& sounds = animation.GetTrack<RobotAudioKeyFrame>();
  sounds.AddKeyFrameToBack(Sound(0, 11));
  sounds.AddKeyFrameToBack(Sound(0, 22));
  sounds.AddKeyFrameToBack(Sound(300, 33));
  animation.Init();
  // Tick 0 takes 11 and tick 33 skips one keyframe of time 0 and takes 22. The sound at 300 is due
  // from 100 on with the default offset of 200, so at tick 132.
  const std::vector<std::pair<uint32_t, uint32_t>> expected{{0u, 11u}, {33u, 22u}, {132u, 33u}};
  EXPECT_EQ(SoundsTaken(0, 400), expected) << "one sound per tick, none twice";
}

TEST_F(LayerComponent, LayerSoundsFollowTheAnimationsSound) {
  animation.GetTrack<RobotAudioKeyFrame>().AddKeyFrameToBack(Sound(0, 11));
  animation.Init();
  layers.GetAudioLayerManager().GenerateSquint("squint", 0);
  const LayeredKeyFrames layered = Tick(0);
  ASSERT_TRUE(layered.haveAudioKeyFrame);
  // Both sounds share one keyframe: the animation's reference is added first and the layer's is
  // appended.
  const auto& refs = layered.audioKeyFrame.GetAudioReferencesList();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].GetEventGroupRef()->GetEvents()[0].audioEventId, 11u);
  EXPECT_EQ(refs[1].GetEventGroupRef()->GetEvents()[0].audioEventId, AudioLayerManager::kSquintAudioEventId);
  EXPECT_FALSE(Tick(33).haveAudioKeyFrame) << "each sound plays on one tick";
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
