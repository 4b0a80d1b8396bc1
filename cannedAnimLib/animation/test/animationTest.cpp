// Animations defined from JSON frame lists and from clips of binary files
// built by flatc, and played through their tracks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "cannedAnimLib/animation/animation.h"
#include "cannedAnimLib/animation/cannedAnimationLoader.h"
#include "cannedAnimLib/testing/animFixtures.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"

using namespace Drel::Zorvel;
using Drel::Testing::BinFixture;
using Drel::Testing::CaptureLogger;
using Drel::Testing::FixtureSpriteSequences;
using Drel::Testing::ParseJson;
using Drel::Vision::LayerName;
using Drel::Vision::SpriteBoxName;
using Drel::Vision::SpriteRenderMethod;

namespace Drel {
namespace Zorvel {
// Defined with the library; the pre-caching test switches it on for one Init and off again.
CONSOLE_VAR_EXTERN(bool, kShouldPreCacheSprites);
}
}  // namespace Drel

namespace {

// Searches the clips in file order and reads each name without a null check, so it suits files
// whose clips are named at least up to the one sought. An unknown name fails the test but does not
// stop it, and the caller gets null.
const Drel::AnimFile::AnimClip* Clip(const BinFixture& file, const std::string& name) {
  for (const Drel::AnimFile::AnimClip* clip : *file.Clips()->clips()) {
    if (clip->name()->str() == name) return clip;
  }
  ADD_FAILURE() << "no clip " << name;
  return nullptr;
}

// Asks the keyframe for its message at its own trigger time. A keyframe that gives no message
// yields an empty vector, so two such keyframes compare as equal.
std::vector<uint8_t> MessageBytes(IKeyFrame& keyframe) {
  std::unique_ptr<RobotMessage> message = keyframe.CreateRobotMessage(keyframe.GetTriggerTime_ms());
  if (message == nullptr) return {};
  return std::vector<uint8_t>(message->GetBuffer(), message->GetBuffer() + message->Size());
}

// Compares two tracks keyframe by keyframe with the kind's own check.
template <typename FRAME_TYPE>
void ExpectSameTrack(Animation& a, Animation& b, const std::function<void(FRAME_TYPE&, FRAME_TYPE&)>& same) {
  auto& left = a.GetTrack<FRAME_TYPE>().GetAllKeyframes();
  auto& right = b.GetTrack<FRAME_TYPE>().GetAllKeyframes();
  // The loop below tests the left iterator alone against its end, so the lengths must match before
  // it starts. A failed ASSERT leaves this helper only; the calling test goes on with its next
  // track.
  ASSERT_EQ(left.size(), right.size()) << typeid(FRAME_TYPE).name();
  ASSERT_FALSE(left.empty()) << typeid(FRAME_TYPE).name() << ": the fixture fills every track";
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    SCOPED_TRACE(typeid(FRAME_TYPE).name());
    EXPECT_EQ(l->GetTriggerTime_ms(), r->GetTriggerTime_ms());
    EXPECT_EQ(l->GetKeyframeDuration_ms(), r->GetKeyframeDuration_ms());
    same(*l, *r);
  }
}

// For kinds whose whole content goes into a robot message: comparing the bytes covers each field
// of the message without naming it.
template <typename FRAME_TYPE>
void ExpectSameMessages(Animation& a, Animation& b) {
  ExpectSameTrack<FRAME_TYPE>(a, b, [](FRAME_TYPE& l, FRAME_TYPE& r) { EXPECT_EQ(MessageBytes(l), MessageBytes(r)); });
}

void ExpectSameAudio(const RobotAudioKeyFrame& l, const RobotAudioKeyFrame& r) {
  const auto& left = l.GetAudioReferencesList();
  const auto& right = r.GetAudioReferencesList();
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
    // The kinds are matched first, so in the branches below the right-hand getter of the same kind
    // can be used without a null check of its own.
    ASSERT_EQ(left[i].GetKind(), right[i].GetKind());
    if (const auto* group = left[i].GetEventGroupRef()) {
      const auto& events = group->GetEvents();
      const auto& other = right[i].GetEventGroupRef()->GetEvents();
      ASSERT_EQ(events.size(), other.size());
      for (size_t e = 0; e < events.size(); ++e) {
        EXPECT_EQ(events[e].audioEventId, other[e].audioEventId);
        EXPECT_FLOAT_EQ(events[e].volume, other[e].volume);
        EXPECT_FLOAT_EQ(events[e].probability, other[e].probability);
      }
    } else if (const auto* state = left[i].GetStateRef()) {
      EXPECT_EQ(state->stateGroupId, right[i].GetStateRef()->stateGroupId);
      EXPECT_EQ(state->stateId, right[i].GetStateRef()->stateId);
    } else if (const auto* switchRef = left[i].GetSwitchRef()) {
      EXPECT_EQ(switchRef->switchGroupId, right[i].GetSwitchRef()->switchGroupId);
      EXPECT_EQ(switchRef->stateId, right[i].GetSwitchRef()->stateId);
    } else {
      // What is neither a group, a state nor a switch is taken to be a parameter.
      const auto* p = left[i].GetParameterRef();
      const auto* q = right[i].GetParameterRef();
      EXPECT_EQ(p->parameterID, q->parameterID);
      EXPECT_FLOAT_EQ(p->value, q->value);
      EXPECT_EQ(p->time_ms, q->time_ms);
      EXPECT_EQ(p->curveType, q->curveType);
    }
  }
}

// The name given here is the 'test_anim' that the expected error texts below contain.
Result DefineJson(Animation& animation, const std::string& frames) {
  return animation.DefineFromJson("test_anim", ParseJson(frames), FixtureSpriteSequences());
}

// What the sprite boxes of an animation show at a time: per layer and box,
// the place, size, render method and frame count.
std::string SpriteBoxesAt(Animation& animation, uint32_t time_ms) {
  // Path map, cache and image are made anew for each call, so nothing drawn for an earlier time is
  // left in the result. What carries over between calls is the state of the animation's own
  // compositor.
  Drel::Vision::SpritePathMap pathMap;
  Drel::Vision::SpriteCache cache(&pathMap);
  Drel::Vision::CompositeImage image(&cache, nullptr, Json::Value(), 184, 96);
  animation.GetSpriteBoxCompositor().PopulateCompositeImage(&cache, FixtureSpriteSequences(), time_ms, image);
  std::string shown;
  for (const auto& layer : image.GetLayers()) {
    for (const auto& box : layer.second.GetLayoutMap()) {
      const auto& entries = layer.second.GetImageMap();
      // A box can be in the layout without an image of its own; its frame count is then shown as
      // "-" instead of a number.
      const auto entry = entries.find(box.first);
      shown += std::string(Drel::Vision::NameOf(layer.first)) + "/" + Drel::Vision::NameOf(box.first) + " at " +
               std::to_string(box.second.topLeftCorner.x) + "," + std::to_string(box.second.topLeftCorner.y) + " " +
               std::to_string(box.second.width) + "x" + std::to_string(box.second.height) + " method " +
               std::to_string(static_cast<int>(box.second.renderConfig.renderMethod)) + " frames " +
               (entry != entries.end() ? std::to_string(entry->second.spriteSequence.GetNumFrames()) : "-") + "; ";
    }
  }
  return shown;
}

}  // namespace

// Defines one animation from two sources and compares them track by track, then by what their
// sprite boxes show over time. The kinds with robot messages are compared by bytes, the others by
// getters.
TEST(Animation, TheSameAnimationFromJsonAndFromItsBinaryFile) {
  const Json::Value root = Drel::Testing::ReadJsonFixture("animation/test/fixtures/anim_same.json");
  const BinFixture file("anim_same");
  Animation fromJson, fromBin;
  ASSERT_EQ(RESULT_OK, fromJson.DefineFromJson("anim_same", root["anim_same"], FixtureSpriteSequences()));
  ASSERT_EQ(RESULT_OK, fromBin.DefineFromFlatBuf("anim_same", Clip(file, "anim_same"), FixtureSpriteSequences()));
  EXPECT_EQ("anim_same", fromBin.GetName());

  ExpectSameTrack<HeadAngleKeyFrame>(fromJson, fromBin, [](HeadAngleKeyFrame& l, HeadAngleKeyFrame& r) {
    EXPECT_EQ(l.GetAngle_deg(), r.GetAngle_deg());
    EXPECT_EQ(l.GetAngleVariability_deg(), r.GetAngleVariability_deg());
  });
  ExpectSameTrack<LiftHeightKeyFrame>(fromJson, fromBin, [](LiftHeightKeyFrame& l, LiftHeightKeyFrame& r) {
    EXPECT_EQ(l.GetHeight_mm(), r.GetHeight_mm());
    EXPECT_EQ(l.GetHeightVariability_mm(), r.GetHeightVariability_mm());
  });
  ExpectSameMessages<BodyMotionKeyFrame>(fromJson, fromBin);
  ExpectSameMessages<RecordHeadingKeyFrame>(fromJson, fromBin);
  ExpectSameMessages<TurnToRecordedHeadingKeyFrame>(fromJson, fromBin);
  ExpectSameMessages<BackpackLightsKeyFrame>(fromJson, fromBin);
  ExpectSameTrack<EventKeyFrame>(fromJson, fromBin,
                                 [](EventKeyFrame& l, EventKeyFrame& r) { EXPECT_EQ(l.GetAnimEvent(), r.GetAnimEvent()); });
  ExpectSameTrack<ProceduralFaceKeyFrame>(fromJson, fromBin, [](ProceduralFaceKeyFrame& l, ProceduralFaceKeyFrame& r) {
    EXPECT_FLOAT_EQ(l.GetFace().GetFaceAngle(), r.GetFace().GetFaceAngle());
    EXPECT_FLOAT_EQ(l.GetFace().GetFaceCenterX(), r.GetFace().GetFaceCenterX());
    EXPECT_FLOAT_EQ(l.GetFace().GetFaceCenterY(), r.GetFace().GetFaceCenterY());
    EXPECT_FLOAT_EQ(l.GetFace().GetFaceScaleX(), r.GetFace().GetFaceScaleX());
    EXPECT_FLOAT_EQ(l.GetFace().GetFaceScaleY(), r.GetFace().GetFaceScaleY());
  });
  ExpectSameTrack<RobotAudioKeyFrame>(fromJson, fromBin, ExpectSameAudio);
  ExpectSameTrack<SpriteSequenceKeyFrame>(fromJson, fromBin, [](SpriteSequenceKeyFrame& l, SpriteSequenceKeyFrame& r) {
    EXPECT_EQ(l.GetInternalUpdateInterval_ms(), r.GetInternalUpdateInterval_ms());
    EXPECT_EQ(l.GetCompositeImage().GetFullLoopLength(), r.GetCompositeImage().GetFullLoopLength());
    EXPECT_TRUE(l.GetCompositeImage().GetLayerByName(LayerName::EmptyBoxLayer) != nullptr);
    EXPECT_TRUE(r.GetCompositeImage().GetLayerByName(LayerName::EmptyBoxLayer) != nullptr);
  });
  // 99 ms is three times 33 ms.
  EXPECT_EQ(99u, fromBin.GetTrack<SpriteSequenceKeyFrame>().GetFirstKeyFrame().GetKeyframeDuration_ms());
  // The times rise, and both animations are asked for the same ones in the same order, so their
  // play positions move alike. 100 lies between two multiples of 33 (99 and 132), the other times
  // are such multiples.
  for (uint32_t t : {0u, 66u, 100u, 132u, 300u}) {
    const std::string shown = SpriteBoxesAt(fromBin, t);
    EXPECT_EQ(SpriteBoxesAt(fromJson, t), shown) << t;
    // Two empty strings would also be equal, so the comparison above needs this check to mean
    // anything.
    EXPECT_FALSE(shown.empty()) << t;
  }
  Animation replay(fromBin);  // a copy starts without play positions
  EXPECT_EQ("Layer_2/SpriteBox_1 at 11,21 30x40 method 1 frames 1; Layer_3/SpriteBox_2 at -5,0 8x8 method 0 frames 1; ",
            SpriteBoxesAt(replay, 66));
  // Between 66 and 132 the first box moves from 11,21 to 12,22 and its method changes from 1 to 0,
  // while the second box is gone.
  EXPECT_EQ("Layer_2/SpriteBox_1 at 12,22 30x40 method 0 frames 1; ", SpriteBoxesAt(replay, 132))
      << "the second box cleared after its two frames";
  EXPECT_EQ(fromJson.GetLastKeyFrameEndTime_ms(), fromBin.GetLastKeyFrameEndTime_ms());
  // Equality alone would pass if both sources were wrong in the same way, so the end time is also
  // pinned to a number.
  EXPECT_EQ(700u, fromBin.GetLastKeyFrameEndTime_ms());
}

// Gives one malformed frame list after another to the JSON definition and checks the failure, the
// logged event and its text. The order of the cases matters, because the end of the test picks one
// of them by index.
TEST(Animation, JsonDefinitionFailures) {
  // frames is the JSON given, error the name of the event that must be logged, and text a part of
  // that event's message.
  struct Case {
    const char* frames;
    const char* error;
    const char* text;
  };
  // Frame numbers in the messages count from 0: in the first case the second frame is the one
  // refused, and its message says "frame 1". A 'Name' that is absent and one that is a number must
  // give the same error.
  const Case cases[] = {
      {R"([{"Name": "RecordHeadingKeyFrame", "triggerTime_ms": 0},
           {"Name": "DeviceAudioKeyFrame", "triggerTime_ms": 10}])",
       "Animation.DefineFromJson.AddKeyFrameFailure", "Adding DeviceAudioKeyFrame frame 1 failed."},
      {R"([{"Name": "RecordHeadingKeyFrame", "triggerTime_ms": 0}, {"Name": "RecordHeadingKeyFrame",
           "triggerTime_ms": 40}, 7])",
       "Animation.DefineFromJson.FrameMissing", "frame 2 of 'test_anim' animation is missing or incorrect type."},
      {R"([{"triggerTime_ms": 0}])", "Animation.DefineFromJson.FrameNameMissing",
       "Missing 'Name' field for frame 0 of 'test_anim' animation."},
      {R"([{"Name": 4, "triggerTime_ms": 0}])", "Animation.DefineFromJson.FrameNameMissing",
       "Missing 'Name' field for frame 0 of 'test_anim' animation."},
      {R"([{"Name": "WiggleKeyFrame", "triggerTime_ms": 0}])", "Animation.DefineFromJson.UnrecognizedFrameName",
       "Frame 0 in 'test_anim' animation has unrecognized name 'WiggleKeyFrame'."},
      {R"([{"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 1, "angle_deg": 0,
            "angleVariability_deg": 0},
           {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 1, "angle_deg": 0,
            "angleVariability_deg": 0}])",
       "Animation.DefineFromJson.AddKeyFrameFailure", "Adding HeadAngleKeyFrame frame 1 failed."},
      {R"([{"Name": "LiftHeightKeyFrame", "triggerTime_ms": 0, "durationTime_ms": "long", "height_mm": 0,
            "heightVariability_mm": 0}])",
       "Animation.DefineFromJson.AddKeyFrameFailure", "Adding LiftHeightKeyFrame frame 0 failed."},
      {R"({"frames": []})", "Animation.DefineFromJson.FramesNotAnArray", "are an object"},
      {R"([{"Name": "FaceAnimationKeyFrame", "triggerTime_ms": 0, "animName": "no_such_sequence"}])",
       "Animation.DefineFromJson.AddKeyFrameFailure", "Adding FaceAnimationKeyFrame frame 0 failed."},
      {R"([{"Name": "FaceAnimationKeyFrame", "triggerTime_ms": 0, "animName": "anim_same_face",
            "frameDuration_ms": 0}])",
       "Animation.DefineFromJson.ZeroFrameDuration", "frame duration of 0"},
      {R"([{"Name": "SpriteBoxKeyFrame", "triggerTime_ms": 0, "spriteBoxName": "SpriteBox_1"},
           {"Name": "SpriteBoxKeyFrame", "triggerTime_ms": 0, "spriteBoxName": "SpriteBox_1"}])",
       "Animation.DefineFromJson.AddKeyFrameFailure", "Adding SpriteBoxKeyFrame frame 1 failed."},
  };
  for (const Case& c : cases) {
    // A new logger for each case, so that an event logged by an earlier case cannot satisfy a
    // later one.
    CaptureLogger log;
    Animation animation;
    EXPECT_EQ(RESULT_FAIL, DefineJson(animation, c.frames)) << c.frames;
    // Only a part of the message has to match, which lets a case such as "are an object" leave the
    // rest of the wording open.
    EXPECT_NE(std::string::npos, log.TextOf(c.error).find(c.text)) << c.frames << "\nlogged: " << log.TextOf(c.error);
  }
  CaptureLogger log;
  Animation twice;
  // Case 5 has two head frames, both triggered at 0. The second is refused for its time and the
  // first is kept, which gives one log entry and a track length of 1.
  DefineJson(twice, cases[5].frames);
  EXPECT_EQ(1u, log.Count("Animation.Track.AddKeyFrameToBack.BadTriggerTime"));
  EXPECT_EQ(1u, twice.GetTrack<HeadAngleKeyFrame>().TrackLength()) << "the frames before the failure stay";
}

// Covers frame lists without content, then the end time, advancing, copying, rewinding and
// clearing of an animation with two tracks.
TEST(Animation, EmptyFramesAndEndTime) {
  // An empty array, a JSON null and a JSON string are all accepted as an animation without frames,
  // whereas the object in the failure test is refused.
  for (const char* empty : {"[]", "null", R"("none")"}) {
    Animation animation;
    EXPECT_EQ(RESULT_OK, DefineJson(animation, empty)) << empty;
    EXPECT_EQ(0u, animation.GetLastKeyFrameEndTime_ms());
    ASSERT_EQ(RESULT_OK, animation.Init());
    EXPECT_TRUE(animation.HasFramesLeft()) << "the sprite boxes' answer at time 0";
    // A single step is enough to use up an animation that has no keyframes.
    animation.AdvanceTracks(ANIM_TIME_STEP_MS);
    EXPECT_FALSE(animation.HasFramesLeft());
  }

  Animation animation;
  ASSERT_EQ(RESULT_OK, DefineJson(animation, R"([
      {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 100, "angle_deg": 5,
       "angleVariability_deg": 0},
      {"Name": "RobotAudioKeyFrame", "triggerTime_ms": 200, "states": [{"stateGroupId": 1, "stateId": 2}]}])"));
  // The head movement ends at 0 + 100 = 100. The audio frame at 200 counts until 233, 33 ms after
  // its trigger, and as the later of the two it gives the end time.
  EXPECT_EQ(233u, animation.GetLastKeyFrameEndTime_ms());
  ASSERT_EQ(RESULT_OK, animation.Init());
  EXPECT_TRUE(animation.IsInitialized());
  EXPECT_TRUE(animation.HasFramesLeft());
  // At 100 the head frame, which runs from 0 to 100, is over, while the audio frame at 200 is
  // still ahead.
  animation.AdvanceTracks(100);
  EXPECT_FALSE(animation.GetTrack<HeadAngleKeyFrame>().HasFramesLeft());
  EXPECT_TRUE(animation.HasFramesLeft());

  // Taken between the two advances: the original then moves past its end, and the copy must still
  // stand where it was, before the audio frame.
  const Animation copy(animation);  // keeps every track's position
  animation.AdvanceTracks(1000);
  EXPECT_FALSE(animation.HasFramesLeft());
  EXPECT_TRUE(copy.HasFramesLeft());
  // The animation has been played to its end here, so a second Init must bring the head track back
  // to its start.
  EXPECT_EQ(RESULT_OK, animation.Init());
  EXPECT_TRUE(animation.GetTrack<HeadAngleKeyFrame>().HasFramesLeft()) << "Init rewinds";
  // Clear undoes the initialisation as well as removing the frames, so the animation would have to
  // be defined and initialised again before playing.
  animation.Clear();
  EXPECT_FALSE(animation.IsInitialized());
  EXPECT_EQ(0u, animation.GetLastKeyFrameEndTime_ms());
}

// Two face images, a head movement and a late sprite box, to show that the sprite boxes count in
// the end time, in what is left to play and in clearing, as the tracks do.
TEST(Animation, FaceImagesAndSpriteBoxesPlayWithTheOtherTracks) {
  Animation animation;
  ASSERT_EQ(RESULT_OK, DefineJson(animation, R"([
      {"Name": "FaceAnimationKeyFrame", "triggerTime_ms": 0, "animName": "anim_twelve", "frameDuration_ms": 66},
      {"Name": "FaceAnimationKeyFrame", "triggerTime_ms": 0, "animName": "faces/anim_same_blink"},
      {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 100, "angle_deg": 5,
       "angleVariability_deg": 0},
      {"Name": "SpriteBoxKeyFrame", "triggerTime_ms": 1500, "spriteBoxName": "SpriteBox_1",
       "assetName": "anim_same_face", "layer": "Layer_1", "width": 10, "height": 10}])"));
  const auto& faces = animation.GetTrack<SpriteSequenceKeyFrame>();
  // Unlike the head frames of the failure test, where a second frame at the same trigger time is
  // refused.
  ASSERT_EQ(2u, faces.TrackLength()) << "face images of one trigger time are both kept";
  // 792 = 12 * 66: the keyframe lasts for its number of images times the frame duration given in
  // the JSON.
  EXPECT_EQ(792u, faces.GetFirstKeyFrame().GetKeyframeDuration_ms());
  EXPECT_EQ(66u, faces.GetFirstKeyFrame().GetInternalUpdateInterval_ms());
  // The last keyframe is the second one, for "faces/anim_same_blink", which names no frame
  // duration; its image sits in the static background box of the EmptyBoxLayer.
  EXPECT_EQ(SpriteRenderMethod::EyeColor, faces.GetLastKeyFrame()
                                              .GetCompositeImage()
                                              .GetLayers()
                                              .at(LayerName::EmptyBoxLayer)
                                              .GetLayoutMap()
                                              .at(SpriteBoxName::StaticBackground)
                                              .renderConfig.renderMethod);
  // The faces end by 792 and the head movement at 100, so the sprite box decides. It counts with
  // its trigger time alone, with nothing added for a duration.
  EXPECT_EQ(1500u, animation.GetLastKeyFrameEndTime_ms()) << "the last sprite box is the latest";

  ASSERT_EQ(RESULT_OK, animation.Init());
  // 800 is just past the 792 at which the first face image ends, and well before the sprite box at
  // 1500.
  animation.AdvanceTracks(800);
  EXPECT_FALSE(animation.GetTrack<SpriteSequenceKeyFrame>().HasFramesLeft());
  EXPECT_TRUE(animation.HasFramesLeft()) << "the sprite box at 1500 is still to come";
  // Copied in mid-play: the copy must hold both face images, including those already played, and
  // the same end time.
  const Animation copy(animation);
  EXPECT_EQ(2u, copy.GetTrack<SpriteSequenceKeyFrame>().TrackLength());
  EXPECT_EQ(1500u, copy.GetLastKeyFrameEndTime_ms());
  // One millisecond past the trigger of the last sprite box, after which nothing is left.
  animation.AdvanceTracks(1501);
  EXPECT_FALSE(animation.HasFramesLeft());

  // The face track has been played through, so clearing up to the current position takes all of
  // it.
  animation.ClearUpToCurrent();
  EXPECT_TRUE(animation.GetTrack<SpriteSequenceKeyFrame>().IsEmpty());
  animation.Clear();
  EXPECT_EQ(0u, animation.GetLastKeyFrameEndTime_ms()) << "Clear empties the sprite boxes too";
}

// Runs Init with and without the console switch and looks at one sprite handle to see whether its
// image was decoded. The image is a real file in a temporary root, so that there is something to
// decode.
TEST(Animation, PreCachingDecodesTheFaceImagesForTheWholeAnimation) {
  Drel::Testing::ScopedSysRoot root;
  Drel::Vision::Image face(96, 184, 120);
  const std::string path = root.Path("/precache_face.png");
  ASSERT_EQ(Drel::Vision::RESULT_OK, face.Save(path, 90));
  Drel::Vision::SpritePathMap pathMap;
  Drel::Vision::SpriteCache cache(&pathMap);
  // The same handle goes into the sequence, so what Init caches through the animation can be
  // observed here from outside.
  const Drel::Vision::SpriteHandle frame = cache.GetSpriteHandleForSpritePath(path);
  Drel::Vision::SpriteSequence sequence(Drel::Vision::LoopConfig::hold);
  sequence.AddFrame(frame);
  pathMap.AddAsset("anim_precache_face", root.Path("/spriteSequences/anim_precache_face"), true);
  Drel::Vision::SpriteSequenceContainer::SequenceMap map;
  map.emplace(Drel::Vision::AssetIDOfName("anim_precache_face"), sequence);
  const Drel::Vision::SpriteSequenceContainer sequences(std::move(map));

  Animation animation;
  ASSERT_EQ(RESULT_OK, animation.DefineFromJson("precache", ParseJson(R"([{"Name": "FaceAnimationKeyFrame",
      "triggerTime_ms": 0, "animName": "anim_precache_face"}])"), &sequences));
  // The cache is passed already in this first call, so the check below shows that the switch
  // decides about pre-caching, not the presence of a cache.
  ASSERT_EQ(RESULT_OK, animation.Init(&cache));
  EXPECT_FALSE(frame->IsContentCached(nullptr).grayscale) << "off by default";

  CaptureLogger log;
  kShouldPreCacheSprites = true;
  // The result is kept and asserted only after the switch is off again: a failing ASSERT returns
  // from the test at once and would leave the switch on for the tests that follow.
  const Result result = animation.Init(&cache);
  kShouldPreCacheSprites = false;
  ASSERT_EQ(RESULT_OK, result);
  EXPECT_TRUE(frame->IsContentCached(nullptr).grayscale) << "eye-coloured boxes keep their grey form";
  EXPECT_EQ(1u, log.Count("SpriteBoxCompositor.CacheInternalSprites.CachingNotSupported"));
  // The time is in nanoseconds: 34 * 1000000 is 34 ms, one more than the 33 ms for which the image
  // is held, so this update must let it go.
  cache.Update(uint64_t{34} * 1000000);
  EXPECT_FALSE(frame->IsContentCached(nullptr).grayscale) << "held for the 33 ms of the animation";
}

// Checks the turn command's values as read from a binary clip, then three ways in which a clip
// fails: a refused frame, no keyframes at all, and a sprite sequence that cannot be found.
TEST(Animation, BinaryClipDefaultsAndFailures) {
  const BinFixture file("anim_same");
  CaptureLogger log;
  Animation turns;
  EXPECT_EQ(RESULT_FAIL, turns.DefineFromFlatBuf("anim_turns", Clip(file, "anim_turns"), nullptr));
  EXPECT_EQ("Adding TurnToRecordedHeading frame 2 failed", log.TextOf("Animation.DefineFromFlatBuf.AddKeyFrameFailure"));
  // The definition failed at frame 2, but the frames added before it stay in the track, so the
  // first one can still be read. The reference points into turns, which must not be cleared while
  // it is used.
  const ProcessLink::TurnToRecordedHeadingCommand& defaults =
      turns.GetTrack<TurnToRecordedHeadingKeyFrame>().GetFirstKeyFrame().GetPayload();
  EXPECT_EQ(0, defaults.offset_deg);
  EXPECT_EQ(0, defaults.speed_degPerSec);
  EXPECT_EQ(1000, defaults.accel_degPerSec2);
  EXPECT_EQ(1000, defaults.decel_degPerSec2);
  EXPECT_EQ(2, defaults.tolerance_deg);
  EXPECT_EQ(0, defaults.numHalfRevs);
  EXPECT_FALSE(defaults.useShortestDir);

  Animation bare;
  EXPECT_EQ(RESULT_FAIL, bare.DefineFromFlatBuf("anim_no_keyframes", Clip(file, "anim_no_keyframes"), nullptr));
  EXPECT_EQ(RESULT_FAIL, bare.DefineFromFlatBuf("none", nullptr, nullptr));
  // A clip without keyframes and a null clip end in the same event, hence two entries for the two
  // calls above.
  EXPECT_EQ(2u, log.Count("Animation.DefineFromFlatBuf.NoKeyframes"));

  // The cast gives both elements of the braced list the same pointer type, which the range loop
  // needs to deduce the list's type.
  for (const Drel::Vision::SpriteSequenceContainer* sequences : {FixtureSpriteSequences(),
                                                                 static_cast<decltype(FixtureSpriteSequences())>(nullptr)}) {
    CaptureLogger missingLog;
    Animation missing;
    EXPECT_EQ(11, missing.DefineFromFlatBuf("anim_missing_sequence", Clip(file, "anim_missing_sequence"), sequences));
    // Ties the literal 11 to the named constant, so that a change of the constant's value shows up
    // here.
    EXPECT_EQ(11, RESULT_FAIL_MISSING_SPRITE_SEQUENCE);
    // With the fixture sequences keyframe 0 is found and keyframe 1 is not; without any sequences
    // keyframe 0 already fails.
    const int badIndex = sequences != nullptr ? 1 : 0;
    EXPECT_EQ("Unable to extract sprite sequence for animation anim_missing_sequence keyframe " +
                  std::to_string(badIndex),
              missingLog.TextOf("Animation.DefineFromFlatBuf.ExtractDataFromFlatBuf"));
    // The frames before the failing one are kept, so their number equals its index: 1 with
    // sequences, 0 without.
    EXPECT_EQ(static_cast<size_t>(badIndex), missing.GetTrack<SpriteSequenceKeyFrame>().TrackLength());
  }
}

// Cuts a good file at several lengths and damages its start; each result must be refused by the
// verifier, with null returned.
TEST(Animation, TruncatedOrLyingBinaryFilesFailTheVerifier) {
  const BinFixture file("anim_same");
  const std::vector<uint8_t>& whole = file.Bytes();
  // The whole file has to pass first, or the refusals below would say nothing about the cutting.
  ASSERT_NE(nullptr, file.Clips());
  CaptureLogger log;
  // Length 0 is reported as empty; 4 bytes, a half and three quarters of the file are reported as
  // malformed.
  for (size_t length : {size_t(0), size_t(4), whole.size() / 2, whole.size() * 3 / 4}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
    EXPECT_EQ(nullptr, GetVerifiedAnimClips(cut.data(), cut.size(), "cut.bin")) << length;
  }
  std::vector<uint8_t> lying = whole;
  const uint32_t farAway = 0x7FFFFFF0u;
  // A FlatBuffer starts with the 32-bit offset of its root table, so overwriting the first four
  // bytes redirects the root while the length stays right.
  std::memcpy(lying.data(), &farAway, sizeof(farAway));  // the root offset points past the end
  EXPECT_EQ(nullptr, GetVerifiedAnimClips(lying.data(), lying.size(), "lying.bin"));
  EXPECT_EQ(1u, log.Count("AnimFileBuffer.Verify.Empty"));
  // Three of the four cuts plus the file with the false root offset make 4; the cut of length 0 is
  // counted under the event above.
  EXPECT_EQ(4u, log.Count("AnimFileBuffer.Verify.Malformed"));
}

// Writes a binary file that has a nameless clip to disk and loads it through the loader, which
// must pass over that clip and still store the named one.
TEST(Animation, ABinaryClipWithoutANameIsSkippedAndTheOthersLoad) {
  Drel::Testing::ScopedSysRoot root;
  const BinFixture file("anim_nameless");
  const std::string path = root.Path("/resources/anim_nameless.bin");
  ASSERT_TRUE(Drel::Util::FileUtils::CreateDirectory(path, true));
  ASSERT_TRUE(Drel::Util::FileUtils::WriteFile(path, file.Bytes()));
  const Drel::Util::Data::DataPlatform platform(root.Path("/persistent"), root.Path("/cache"), root.Path("/resources"));
  std::atomic<float> progress{0.f};
  std::atomic<bool> abortLoad{false};
  // The loader keeps plain pointers to the platform, the progress and the abort flag, so they are
  // declared before it and outlive it.
  CannedAnimationLoader loader(&platform, FixtureSpriteSequences(), &progress, &abortLoad);
  CannedAnimationContainer container;

  CaptureLogger log;
  // Called directly, without SetFileCount, so the progress step is still 0 and the progress does
  // not move in this test.
  loader.LoadAnimationFile(path, container);
  EXPECT_EQ("Skipped a clip without a name in " + path,
            log.TextOf("CannedAnimationLoader.LoadAnimationFile.ClipNameMissing"));
  // Comparing the whole list shows that nothing was stored for the nameless clip; with a single
  // name the container's unspecified order does not matter.
  EXPECT_EQ(std::vector<std::string>{"anim_named"}, container.GetAnimationNames());
  EXPECT_EQ(200u, container.GetAnimation("anim_named")->GetLastKeyFrameEndTime_ms());
}
