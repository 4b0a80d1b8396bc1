/*
 * Checks how FaceLayerManager plays, holds, fades and drops its layers, and which of several
 * BackpackLayerManager layers wins. Small tracks are added as layers, advanced to a time, and
 * applied to a fresh default face, so the eye position read back is the sum of the layers alone.
 * Advancing is what holds or removes a layer, so the ticks in a test must run through the end of a
 * track before its end state can be seen. Reports are checked by counting captured log entries.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include "animProcess/animation/layers/backpackLayerManager.h"
#include "animProcess/animation/layers/faceLayerManager.h"
#include "animProcess/animation/layers/test/layerTestFaces.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using namespace Testing;

class FaceLayers : public ::testing::Test {
 protected:
  // The face the layers give at the time, combined onto a default face.
  bool FaceAt(uint32_t time_ms, ProceduralFace& face) {
    // Layers add to the face they are given, so starting from a default face keeps earlier calls
    // out of the result.
    face = ProceduralFace();
    return manager.ApplyLayersToFace(time_ms, face);
  }
  void Tick(uint32_t time_ms) { manager.AdvanceTracks(time_ms); }

  // Declared before the manager, which is given its address: it is built first and destroyed last.
  // The fixed seed keeps runs alike.
  Util::RandomGenerator random{7};
  FaceLayerManager manager{&random};
  Drel::Testing::CaptureLogger logs;
};

TEST_F(FaceLayers, OrdinaryLayerPlaysOnceAndIsRemoved) {
  manager.AddLayer("a", MakeFaceTrack({{100, 0.f}, {200, 10.f}}));
  ProceduralFace face;
  Tick(66);
  EXPECT_FALSE(FaceAt(66, face)) << "not due yet";
  EXPECT_TRUE(manager.HaveLayersToSend());
  // 150 lies 50 ms into the 100 ms between the keyframes, so the value is 0 + 0.5 * 10 = 5.
  Tick(150);
  ASSERT_TRUE(FaceAt(150, face));
  EXPECT_FLOAT_EQ(EyeX(face), 5.f) << "halfway between the two keyframes";
  Tick(200);
  ASSERT_TRUE(FaceAt(200, face));
  EXPECT_FLOAT_EQ(EyeX(face), 10.f);
  // The last keyframe lasts 33 ms, so the track ends at 200 + 33 = 233 and the layer goes with it.
  Tick(233);
  EXPECT_FALSE(manager.HasLayer("a"));
  EXPECT_FALSE(manager.HaveLayersToSend());
}

TEST_F(FaceLayers, PersistentLayerHoldsItsLastKeyFrame) {
  manager.AddPersistentLayer("shift", MakeFaceTrack({{0, 0.f}, {100, 8.f}}));
  ProceduralFace face;
  // Runs far past the last keyframe at 100, the last tick being 990. The keyframe already played
  // is dropped on the way, which leaves a track of one.
  for (uint32_t t = 0; t <= 1000; t += 33) {
    Tick(t);
  }
  const auto* layer = manager.GetLayer("shift");
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->isHeld);
  EXPECT_EQ(layer->track.TrackLength(), 1u);
  EXPECT_FALSE(manager.HaveLayersToSend()) << "a held layer alone has nothing new to send";
  ASSERT_TRUE(FaceAt(990, face));
  EXPECT_FLOAT_EQ(EyeX(face), 8.f);

  // A new animation starts the stream time again from 0: the held face stays.
  Tick(0);
  ASSERT_TRUE(FaceAt(0, face));
  EXPECT_FLOAT_EQ(EyeX(face), 8.f);
}

TEST_F(FaceLayers, RemovingFadesBackToNeutral) {
  struct Case {
    uint32_t fade_ms;
    size_t removalKeyFrames;
  };
  // Without a fade one neutral keyframe is enough; with a fade there are two, from the held face
  // to the neutral one.
  for (const Case& c : {Case{0, 1}, Case{200, 2}}) {
    SCOPED_TRACE(c.fade_ms);
    FaceLayerManager layers(&random);
    layers.AddPersistentLayer("squint", MakeFaceTrack({{0, 10.f}}));
    layers.AdvanceTracks(33);
    layers.AdvanceTracks(66);
    layers.RemovePersistentLayer("squint", 66, c.fade_ms);
    EXPECT_FALSE(layers.HasLayer("squint"));
    // The persistent layer is replaced by an ordinary one under its own name with "Remove" in
    // front, so it ends and is removed like any other layer.
    const auto* removal = layers.GetLayer("Removesquint");
    ASSERT_NE(removal, nullptr);
    EXPECT_FALSE(removal->isPersistent);
    EXPECT_EQ(removal->track.TrackLength(), c.removalKeyFrames);

    ProceduralFace face;
    if (c.fade_ms == 200) {
      // The fade runs from 66 to 266, so 166 is its middle and the 10 has gone down to 5.
      layers.AdvanceTracks(166);
      ASSERT_TRUE(layers.ApplyLayersToFace(166, face));
      EXPECT_FLOAT_EQ(EyeX(face), 5.f) << "halfway back";
    }
    // The last tick is 132 without a fade and 330 with one, in both cases late enough for the
    // removal layer to have played out.
    for (uint32_t t = 99; t <= 66 + c.fade_ms + 66; t += 33) {
      layers.AdvanceTracks(t);
    }
    EXPECT_EQ(layers.GetNumLayers(), 0u);
  }
  // Removing what is not there does nothing.
  manager.RemovePersistentLayer("missing", 0, 100);
  EXPECT_EQ(manager.GetNumLayers(), 0u);
  // One entry for each of the two cases in the loop; the missing name adds none.
  EXPECT_EQ(logs.Count("ITrackLayerManager.RemovePersistentLayer"), 2u);
}

TEST_F(FaceLayers, AddingToAPersistentLayerMovesOnFromItsEnd) {
  manager.AddToPersistentLayer("none", ProceduralFaceKeyFrame(FaceAtX(1.f), 0, 0));
  EXPECT_EQ(manager.GetNumLayers(), 0u) << "nothing to add to";

  manager.AddPersistentLayer("shift", MakeFaceTrack({{0, 4.f}}));
  for (uint32_t t = 0; t <= 99; t += 33) {
    Tick(t);
  }
  ASSERT_TRUE(manager.GetLayer("shift")->isHeld);
  // The time in the given keyframe is not used. The held keyframe has moved along to the last
  // tick, 99, and the new one follows 33 ms later, at 132.
  manager.AddToPersistentLayer("shift", ProceduralFaceKeyFrame(FaceAtX(12.f), 5000, 0));
  const auto* layer = manager.GetLayer("shift");
  EXPECT_FALSE(layer->isHeld);
  EXPECT_EQ(layer->track.GetLastKeyFrame().GetTriggerTime_ms(), 132u) << "after the held keyframe, not at 5000";
  EXPECT_TRUE(manager.HaveLayersToSend());
  Tick(132);
  ProceduralFace face;
  ASSERT_TRUE(FaceAt(132, face));
  // The new keyframe takes over from the held 4 and is not added to it, which would give 16.
  EXPECT_FLOAT_EQ(EyeX(face), 12.f);
}

TEST_F(FaceLayers, ANameUsedTwiceReplacesTheTrack) {
  manager.AddLayer("a", MakeFaceTrack({{0, 1.f}}));
  manager.AddLayer("a", MakeFaceTrack({{0, 2.f}}));
  manager.AddPersistentLayer("p", MakeFaceTrack({{0, 1.f}}));
  manager.AddPersistentLayer("p", MakeFaceTrack({{0, 3.f}}));
  EXPECT_EQ(logs.Count("TrackLayerManager.AddLayer.LayerAlreadyExists"), 1u);
  EXPECT_EQ(logs.Count("TrackLayerManager.AddPersistentLayer.LayerAlreadyExists"), 1u);
  ProceduralFace face;
  ASSERT_TRUE(FaceAt(0, face));
  // Only the second track of each name is left: 2 from the ordinary layer and 3 from the
  // persistent one.
  EXPECT_FLOAT_EQ(EyeX(face), 5.f);
}

TEST_F(FaceLayers, TracksThatBreakInterpolationAreReportedNotRefused) {
  FaceTrack gap;
  gap.AddKeyFrameToBack(ProceduralFaceKeyFrame(FaceAtX(1.f), 0, 33));
  // Pushed straight onto the list, because AddKeyFrameToBack would make the first keyframe last
  // until this one. Here the first ends at 33 and the next begins at 100.
  gap.GetAllKeyframes().push_back(ProceduralFaceKeyFrame(FaceAtX(2.f), 100, 33));
  manager.AddPersistentLayer("gap", gap);
  EXPECT_GE(logs.Count("ITrackLayerManager.ValidateTrack.ProceduralKeyframeTimeMismatch"), 1u);
  EXPECT_TRUE(manager.HasLayer("gap"));
}

TEST_F(FaceLayers, FramesDueTogetherGiveNoFace) {
  FaceTrack close;
  // The first keyframe runs to 100 although the second is due at 10, so at 20 both are due and
  // there is no pair to interpolate between.
  close.GetAllKeyframes().push_back(ProceduralFaceKeyFrame(FaceAtX(1.f), 0, 100));
  close.GetAllKeyframes().push_back(ProceduralFaceKeyFrame(FaceAtX(2.f), 10, 33));
  // The list was filled directly, so the track is set to its first keyframe before it is read.
  close.MoveToStart();
  ProceduralFace face;
  EXPECT_FALSE(FaceLayerManager::GetFaceHelper(close, 20, face));
  EXPECT_EQ(logs.Count("FaceLayerManager.GetFaceHelper.FramesTooClose"), 1u);
  FaceTrack empty;
  EXPECT_FALSE(FaceLayerManager::GetFaceHelper(empty, 20, face));
}

TEST_F(FaceLayers, AnEmptyPersistentLayerIsReportedAndDropped) {
  manager.AddPersistentLayer("empty", FaceTrack());
  Tick(0);
  EXPECT_EQ(logs.Count("AnimationStreamer.UpdateFace.EmptyPersistentLayer"), 1u);
  ASSERT_NE(manager.GetLayer("empty"), nullptr);
  // The first tick only makes the layer an ordinary one; the next tick removes it as a layer that
  // has ended.
  EXPECT_FALSE(manager.GetLayer("empty")->isPersistent);
  Tick(33);
  EXPECT_FALSE(manager.HasLayer("empty"));
}

// Builds the keyframe through its JSON reader and gives all three lights the same colour, so
// comparing one light is enough. A failed parse is reported as a test failure, but the keyframe is
// still returned.
BackpackLightsKeyFrame Lights(uint32_t trigger_ms, float red) {
  Json::Value color(Json::arrayValue);
  for (float channel : {red, 0.f, 0.f, 1.f}) {
    color.append(channel);
  }
  Json::Value frame(Json::objectValue);
  frame["triggerTime_ms"] = trigger_ms;
  frame["durationTime_ms"] = 33;
  frame["Front"] = color;
  frame["Middle"] = color;
  frame["Back"] = color;
  BackpackLightsKeyFrame keyframe;
  EXPECT_EQ(keyframe.DefineFromJson(frame, "test"), RESULT_OK);
  return keyframe;
}

TEST(BackpackLayers, TheLastLayerInNameOrderWins) {
  Util::RandomGenerator random(1);
  BackpackLayerManager manager(&random);
  // "b" is added first, so the order of adding would let the 0.5 of "a" win. Layers are applied by
  // name, "a" then "b", and the later one overwrites the colour.
  for (const auto& [name, red] : {std::pair<const char*, float>{"b", 1.f}, {"a", 0.5f}}) {
    Animations::Track<BackpackLightsKeyFrame> track;
    track.AddKeyFrameToBack(Lights(0, red));
    manager.AddLayer(name, track);
  }
  BackpackLightsKeyFrame merged = Lights(0, 0.f);
  ASSERT_TRUE(manager.ApplyLayersToBackpack(0, merged));
  // Compared with a keyframe built the same way, so the test does not depend on how a colour is
  // stored.
  EXPECT_EQ(merged.GetPayload().lights[0].onColor, Lights(0, 1.f).GetPayload().lights[0].onColor);
  // Both layers have a single keyframe at 0, which is over by 33, so nothing is left to apply.
  manager.AdvanceTracks(33);
  EXPECT_FALSE(manager.ApplyLayersToBackpack(33, merged));
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
