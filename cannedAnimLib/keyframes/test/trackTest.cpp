// Tracks: their limits, ordering rules, kind rules and advancing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <json/value.h>

#include "cannedAnimLib/keyframes/track.h"
#include "drel/testing/captureLogger.h"

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;
using Drel::Zorvel::Animations::Track;

namespace {

// Drives Track with head angle, body motion and procedural face keyframes made by small builders.
// Tests add keyframes at the back, move the play position with AdvanceTrack and then look at the
// current keyframe, the length or the logged report. The list and the position into it are the
// state under test: adding, clearing, copying and moving must keep the two in step. The kind rules
// apply through AddKeyFrameToBack and AddNewKeyFrameToBack, and tests that need them off call
// AddKeyFrameToBackHelper.
HeadAngleKeyFrame Head(uint32_t trigger_ms, uint32_t duration_ms) { return HeadAngleKeyFrame(trigger_ms, duration_ms, 0); }

ProceduralFaceKeyFrame Face(uint32_t trigger_ms, uint32_t duration_ms = 0) {
  return ProceduralFaceKeyFrame(ProceduralFace(), trigger_ms, duration_ms);
}

// The result is checked with EXPECT because ASSERT returns without a value and so cannot be used
// in a function that returns a keyframe.
BodyMotionKeyFrame Motion(uint32_t trigger_ms, uint32_t duration_ms) {
  BodyMotionKeyFrame motion;
  const Json::Value frame = [&] {
    Json::Value f;
    f["triggerTime_ms"] = trigger_ms;
    f["durationTime_ms"] = duration_ms;
    f["speed"] = 10;
    f["radius_mm"] = "STRAIGHT";
    return f;
  }();
  EXPECT_EQ(RESULT_OK, motion.DefineFromJson(frame, "track_test"));
  return motion;
}

// Needs a keyframe to be left: at the end of the track GetCurrentKeyframe returns null, which is
// dereferenced here.
uint32_t CurrentTrigger(Track<HeadAngleKeyFrame>& track) { return track.GetCurrentKeyframe()->GetTriggerTime_ms(); }

}  // namespace

TEST(Track, RefusesTheKeyframeAfterTheLimit) {
  CaptureLogger log;
  Track<HeadAngleKeyFrame> track;
  // The track refuses when it holds more than 1000, so the keyframe added at a size of 1000 still
  // gets in and the length stops at 1001.
  for (uint32_t i = 0; i < 1001; ++i) {
    ASSERT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Head(i * 10, 10))) << i;
  }
  // 20000 is later than the last trigger of 10000, so the refusal comes from the limit and not
  // from the order of times.
  EXPECT_EQ(RESULT_FAIL, track.AddNewKeyFrameToBack(Head(20000, 10)));
  EXPECT_EQ(RESULT_FAIL, track.AddKeyFrameToBack(Head(20000, 10)));
  EXPECT_EQ(1001u, track.TrackLength());
  const std::string text = log.TextOf("Animation.Track.AddKeyFrameToBack.TooManyFrames");
  EXPECT_EQ(0u, text.find("There are already 1001 frames in track of type ")) << text;
  // The name comes from typeid, whose spelling depends on the compiler, so the class name is
  // searched for within the text.
  EXPECT_NE(std::string::npos, text.find("HeadAngleKeyFrame")) << text;
}

TEST(Track, CurrentPositionWhileAdding) {
  Track<HeadAngleKeyFrame> track;
  EXPECT_FALSE(track.HasFramesLeft());
  ASSERT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Head(0, 100)));
  EXPECT_EQ(0u, CurrentTrigger(track));
  track.AdvanceTrack(100);
  EXPECT_FALSE(track.HasFramesLeft());
  // Only an empty track makes an added keyframe current. Here the position is the list's end,
  // which stays the end after an append, so the new keyframe is not played.
  ASSERT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Head(100, 50)));
  EXPECT_FALSE(track.HasFramesLeft()) << "a track at its end stays there";

  CaptureLogger log;
  EXPECT_EQ(nullptr, track.GetCurrentKeyframe());
  EXPECT_EQ(1u, log.Count("Track.GetCurrentKeyframe.NoFramesLeft"));
  track.MoveToStart();
  EXPECT_EQ(0u, CurrentTrigger(track));
}

TEST(Track, RefusesATriggerTimeThatIsNotLater) {
  CaptureLogger log;
  Track<HeadAngleKeyFrame> track;
  ASSERT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Head(100, 50)));
  // An equal trigger time is refused just like an earlier one. The duration of 50 checked below
  // shows that the first keyframe is the one that stayed.
  EXPECT_EQ(RESULT_FAIL, track.AddNewKeyFrameToBack(Head(100, 70)));
  EXPECT_EQ(RESULT_FAIL, track.AddNewKeyFrameToBack(Head(40, 70)));
  ASSERT_EQ(1u, track.TrackLength());
  EXPECT_EQ(50u, track.GetFirstKeyFrame().GetKeyframeDuration_ms());
  EXPECT_EQ("New keyframe (t=100) must be after the last keyframe (t=100)",
            log.TextOf("Animation.Track.AddKeyFrameToBack.BadTriggerTime"));

  // The refused face keyframe leaves the previous one's duration alone.
  Track<ProceduralFaceKeyFrame> faces;
  ASSERT_EQ(RESULT_OK, faces.AddNewKeyFrameToBack(Face(100, 80)));
  // The order is checked before the face rule runs. Otherwise the rule would set the previous
  // duration to 40 - 100, which wraps to 4,294,967,236.
  EXPECT_EQ(RESULT_FAIL, faces.AddNewKeyFrameToBack(Face(40)));
  EXPECT_EQ(80u, faces.GetFirstKeyFrame().GetKeyframeDuration_ms());
}

TEST(Track, AdvancePastCompletedKeyframes) {
  struct Case {
    uint32_t time_ms;
    int currentTrigger;  // -1: no keyframe left
  };
  // A keyframe is over at its completion time, not after it: 99 still plays the first, 100 is the
  // second's, and at 150 none is left.
  const Case cases[] = {{0, 0}, {99, 0}, {100, 100}, {149, 100}, {150, -1}};
  for (const Case& c : cases) {
    Track<HeadAngleKeyFrame> track;
    track.AddNewKeyFrameToBack(Head(0, 100));
    track.AddNewKeyFrameToBack(Head(100, 50));
    track.AdvanceTrack(c.time_ms);
    if (c.currentTrigger < 0) {
      EXPECT_FALSE(track.HasFramesLeft()) << c.time_ms;
    } else {
      EXPECT_EQ(static_cast<uint32_t>(c.currentTrigger), CurrentTrigger(track)) << c.time_ms;
    }
  }

  CaptureLogger log;
  Track<HeadAngleKeyFrame> overlapping;
  overlapping.AddNewKeyFrameToBack(Head(0, 200));
  overlapping.AddNewKeyFrameToBack(Head(100, 50));
  // The first keyframe lasts until 200, so it stays current although the second was due at 100.
  // The report gives the time passed in, 120, as the start of the next one.
  overlapping.AdvanceTrack(120);
  EXPECT_EQ(0u, CurrentTrigger(overlapping));
  EXPECT_EQ("Keyframe lasts till 200, but next frame wants to start at 120",
            log.TextOf("Track.AdvanceTrack.KeyframeStillActiveButTimeToPlayNextFrame"));
}

TEST(Track, BodyMotionFollowedWithinATickSendsNoStop) {
  struct Case {
    uint32_t nextTrigger_ms;
    bool firstStops;
  };
  // The first motion ends at 500. For 510, one tick earlier is 477, before that end, so its stop
  // is dropped. For 600 it is 567, so the stop remains.
  for (const Case c : {Case{510, false}, Case{600, true}}) {
    Track<BodyMotionKeyFrame> track;
    ASSERT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Motion(0, 500)));
    ASSERT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Motion(c.nextTrigger_ms, 100)));
    EXPECT_EQ(c.firstStops, track.GetFirstKeyFrame().IsStopMessageEnabled()) << c.nextTrigger_ms;
    EXPECT_TRUE(track.GetLastKeyFrame().IsStopMessageEnabled());
  }
}

TEST(Track, FaceKeyframesLastUntilTheNextOne) {
  Track<ProceduralFaceKeyFrame> faces;
  for (uint32_t trigger : {0u, 100u, 250u}) {
    ASSERT_EQ(RESULT_OK, faces.AddNewKeyFrameToBack(Face(trigger, 70)));
  }
  auto iter = faces.GetAllKeyframes().begin();
  // Adding a keyframe rewrites the duration of the one before: 100 - 0 = 100 and 250 - 100 = 150.
  // The last has no successor and keeps its 70.
  EXPECT_EQ(100u, (iter++)->GetKeyframeDuration_ms());
  EXPECT_EQ(150u, (iter++)->GetKeyframeDuration_ms());
  EXPECT_EQ(70u, iter->GetKeyframeDuration_ms());

  CaptureLogger log;
  faces.AdvanceTrack(0);
  EXPECT_EQ(0u, log.Count("ITrackLayerManager.ValidateTrack.ProceduralKeyframeTimeMismatch"));

  Track<ProceduralFaceKeyFrame> gapped;
  ProceduralFaceKeyFrame* previous = nullptr;
  // The helper skips the face rule, so the duration of 50 stays and leaves a gap up to 100, which
  // AdvanceTrack reports before it moves.
  gapped.AddKeyFrameToBackHelper(Face(0, 50), previous);
  gapped.AddKeyFrameToBackHelper(Face(100, 50), previous);
  gapped.AdvanceTrack(0);
  EXPECT_EQ("VERIFY(safetyCheckIter->GetTimestampActionComplete_ms() == nextIter->GetTriggerTime_ms()): Previous "
            "keyframe ends at 50, but next frame does not trigger until 100, interpolation will break",
            log.TextOf("ITrackLayerManager.ValidateTrack.ProceduralKeyframeTimeMismatch"));
}

TEST(Track, ClearUpToCurrentAndCopies) {
  Track<HeadAngleKeyFrame> track;
  for (uint32_t trigger : {0u, 100u, 200u, 300u}) {
    track.AddNewKeyFrameToBack(Head(trigger, 100));
  }
  track.AdvanceTrack(200);
  ASSERT_EQ(200u, CurrentTrigger(track));

  // An iterator belongs to its own list, so the copy walks to the same index, 2, in its own
  // keyframes. Clearing the front of the original then leaves the copy's four in place.
  Track<HeadAngleKeyFrame> copy(track);
  EXPECT_EQ(200u, CurrentTrigger(copy)) << "the copy is at the same index";
  track.ClearUpToCurrent();
  EXPECT_EQ(2u, track.TrackLength());
  EXPECT_EQ(200u, track.GetFirstKeyFrame().GetTriggerTime_ms());
  EXPECT_EQ(200u, CurrentTrigger(track));
  EXPECT_EQ(4u, copy.TrackLength());

  copy.AdvanceTrack(1000);
  // The position is the end, so the range before it is the whole list.
  copy.ClearUpToCurrent();
  EXPECT_TRUE(copy.IsEmpty()) << "at the end everything goes";
  track.Clear();
  EXPECT_TRUE(track.IsEmpty());
  EXPECT_FALSE(track.HasFramesLeft());
}

// A track handed on by move (an animation given to the store) plays on from
// where it was; its position at the end stays at the end of the new owner.
TEST(Track, AMovedTrackPlaysOnFromWhereItWas) {
  struct Case {
    const char* what;
    uint32_t advancedTo_ms;
    bool framesLeft;
    uint32_t currentTrigger_ms;
  };
  const Case cases[] = {
      {"at the start", 0, true, 0},
      {"in the middle", 200, true, 200},
      {"past the last keyframe", 1000, false, 0},
  };
  for (const Case& c : cases) {
    for (const bool byAssignment : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byAssignment ? ", by assignment" : ", by construction"));
      Track<HeadAngleKeyFrame> track;
      for (uint32_t trigger : {0u, 100u, 200u, 300u}) {
        track.AddNewKeyFrameToBack(Head(trigger, 100));
      }
      track.AdvanceTrack(c.advancedTo_ms);

      std::optional<Track<HeadAngleKeyFrame>> taker;
      if (byAssignment) {
        taker.emplace();
        // Gives the taker a keyframe of its own, so the length of 4 below also shows that
        // assignment drops what was there before.
        taker->AddNewKeyFrameToBack(Head(5000, 100));
        *taker = std::move(track);
      } else {
        taker.emplace(std::move(track));
      }
      Track<HeadAngleKeyFrame>& moved = *taker;
      EXPECT_EQ(4u, moved.TrackLength());
      ASSERT_EQ(c.framesLeft, moved.HasFramesLeft());
      if (c.framesLeft) {
        EXPECT_EQ(c.currentTrigger_ms, CurrentTrigger(moved));
      }
      // From the start or the middle this lands on the keyframe at 200, which leaves two after
      // clearing. From the end it stays there, and clearing removes all four, which needs the
      // position to be the new list's own end.
      moved.AdvanceTrack(250);
      moved.ClearUpToCurrent();
      EXPECT_EQ(c.framesLeft ? 2u : 0u, moved.TrackLength());

      // What was moved from is an empty track that takes keyframes again.
      EXPECT_TRUE(track.IsEmpty());
      EXPECT_FALSE(track.HasFramesLeft());
      // The source's position was reset along with its list, so the first keyframe added to it
      // becomes current again.
      EXPECT_EQ(RESULT_OK, track.AddNewKeyFrameToBack(Head(10, 100)));
      EXPECT_EQ(10u, CurrentTrigger(track));
    }
  }
}
