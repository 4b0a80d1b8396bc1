// Animations defined from JSON frame lists and from clips of binary files
// built by flatc, and played through their tracks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cannedAnimLib/animation/animation.h"
#include "cannedAnimLib/testing/animFixtures.h"
#include "drel/testing/captureLogger.h"

using namespace Drel::Zorvel;
using Drel::Testing::BinFixture;
using Drel::Testing::CaptureLogger;
using Drel::Testing::ParseJson;

namespace {

const Drel::AnimFile::AnimClip* Clip(const BinFixture& file, const std::string& name) {
  for (const Drel::AnimFile::AnimClip* clip : *file.Clips()->clips()) {
    if (clip->name()->str() == name) return clip;
  }
  ADD_FAILURE() << "no clip " << name;
  return nullptr;
}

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
  ASSERT_EQ(left.size(), right.size()) << typeid(FRAME_TYPE).name();
  ASSERT_FALSE(left.empty()) << typeid(FRAME_TYPE).name() << ": the fixture fills every track";
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    SCOPED_TRACE(typeid(FRAME_TYPE).name());
    EXPECT_EQ(l->GetTriggerTime_ms(), r->GetTriggerTime_ms());
    EXPECT_EQ(l->GetKeyframeDuration_ms(), r->GetKeyframeDuration_ms());
    same(*l, *r);
  }
}

template <typename FRAME_TYPE>
void ExpectSameMessages(Animation& a, Animation& b) {
  ExpectSameTrack<FRAME_TYPE>(a, b, [](FRAME_TYPE& l, FRAME_TYPE& r) { EXPECT_EQ(MessageBytes(l), MessageBytes(r)); });
}

void ExpectSameAudio(const RobotAudioKeyFrame& l, const RobotAudioKeyFrame& r) {
  const auto& left = l.GetAudioReferencesList();
  const auto& right = r.GetAudioReferencesList();
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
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
      const auto* p = left[i].GetParameterRef();
      const auto* q = right[i].GetParameterRef();
      EXPECT_EQ(p->parameterID, q->parameterID);
      EXPECT_FLOAT_EQ(p->value, q->value);
      EXPECT_EQ(p->time_ms, q->time_ms);
      EXPECT_EQ(p->curveType, q->curveType);
    }
  }
}

Result DefineJson(Animation& animation, const std::string& frames) {
  return animation.DefineFromJson("test_anim", ParseJson(frames), nullptr);
}

}  // namespace

TEST(Animation, TheSameAnimationFromJsonAndFromItsBinaryFile) {
  const Json::Value root = Drel::Testing::ReadJsonFixture("animation/test/fixtures/anim_same.json");
  const BinFixture file("anim_same");
  Animation fromJson, fromBin;
  ASSERT_EQ(RESULT_OK, fromJson.DefineFromJson("anim_same", root["anim_same"], nullptr));
  ASSERT_EQ(RESULT_OK, fromBin.DefineFromFlatBuf("anim_same", Clip(file, "anim_same"), nullptr));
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
  EXPECT_EQ(fromJson.GetLastKeyFrameEndTime_ms(), fromBin.GetLastKeyFrameEndTime_ms());
  EXPECT_EQ(700u, fromBin.GetLastKeyFrameEndTime_ms());
}

TEST(Animation, JsonDefinitionFailures) {
  struct Case {
    const char* frames;
    const char* error;
    const char* text;
  };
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
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    Animation animation;
    EXPECT_EQ(RESULT_FAIL, DefineJson(animation, c.frames)) << c.frames;
    EXPECT_NE(std::string::npos, log.TextOf(c.error).find(c.text)) << c.frames << "\nlogged: " << log.TextOf(c.error);
  }
  CaptureLogger log;
  Animation twice;
  DefineJson(twice, cases[5].frames);
  EXPECT_EQ(1u, log.Count("Animation.Track.AddKeyFrameToBack.BadTriggerTime"));
  EXPECT_EQ(1u, twice.GetTrack<HeadAngleKeyFrame>().TrackLength()) << "the frames before the failure stay";
}

TEST(Animation, EmptyFramesAndEndTime) {
  for (const char* empty : {"[]", "null", R"("none")"}) {
    Animation animation;
    EXPECT_EQ(RESULT_OK, DefineJson(animation, empty)) << empty;
    EXPECT_EQ(0u, animation.GetLastKeyFrameEndTime_ms());
  }

  Animation animation;
  ASSERT_EQ(RESULT_OK, DefineJson(animation, R"([
      {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 100, "angle_deg": 5,
       "angleVariability_deg": 0},
      {"Name": "RobotAudioKeyFrame", "triggerTime_ms": 200, "states": [{"stateGroupId": 1, "stateId": 2}]}])"));
  EXPECT_EQ(233u, animation.GetLastKeyFrameEndTime_ms());
  ASSERT_EQ(RESULT_OK, animation.Init());
  EXPECT_TRUE(animation.IsInitialized());
  EXPECT_TRUE(animation.HasFramesLeft());
  animation.AdvanceTracks(100);
  EXPECT_FALSE(animation.GetTrack<HeadAngleKeyFrame>().HasFramesLeft());
  EXPECT_TRUE(animation.HasFramesLeft());

  const Animation copy(animation);  // keeps every track's position
  animation.AdvanceTracks(1000);
  EXPECT_FALSE(animation.HasFramesLeft());
  EXPECT_TRUE(copy.HasFramesLeft());
  EXPECT_EQ(RESULT_OK, animation.Init());
  EXPECT_TRUE(animation.GetTrack<HeadAngleKeyFrame>().HasFramesLeft()) << "Init rewinds";
  animation.Clear();
  EXPECT_FALSE(animation.IsInitialized());
  EXPECT_EQ(0u, animation.GetLastKeyFrameEndTime_ms());
}

TEST(Animation, BinaryClipDefaultsAndFailures) {
  const BinFixture file("anim_same");
  CaptureLogger log;
  Animation turns;
  EXPECT_EQ(RESULT_FAIL, turns.DefineFromFlatBuf("anim_turns", Clip(file, "anim_turns"), nullptr));
  EXPECT_EQ("Adding TurnToRecordedHeading frame 2 failed", log.TextOf("Animation.DefineFromFlatBuf.AddKeyFrameFailure"));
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
  EXPECT_EQ(2u, log.Count("Animation.DefineFromFlatBuf.NoKeyframes"));
}

TEST(Animation, TruncatedOrLyingBinaryFilesFailTheVerifier) {
  const BinFixture file("anim_same");
  const std::vector<uint8_t>& whole = file.Bytes();
  ASSERT_NE(nullptr, file.Clips());
  CaptureLogger log;
  for (size_t length : {size_t(0), size_t(4), whole.size() / 2, whole.size() * 3 / 4}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
    EXPECT_EQ(nullptr, GetVerifiedAnimClips(cut.data(), cut.size(), "cut.bin")) << length;
  }
  std::vector<uint8_t> lying = whole;
  const uint32_t farAway = 0x7FFFFFF0u;
  std::memcpy(lying.data(), &farAway, sizeof(farAway));  // the root offset points past the end
  EXPECT_EQ(nullptr, GetVerifiedAnimClips(lying.data(), lying.size(), "lying.bin"));
  EXPECT_EQ(1u, log.Count("AnimFileBuffer.Verify.Empty"));
  EXPECT_EQ(4u, log.Count("AnimFileBuffer.Verify.Malformed"));
}
