// Keyframes read from real animation files (JSON in the tree, binary files
// built by flatc) and the robot messages they build.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "cannedAnimLib/testing/animFixtures.h"
#include "drel/testing/captureLogger.h"

using namespace Drel::Zorvel;
using Drel::Testing::BinFixture;
using Drel::Testing::CaptureLogger;
using Drel::Testing::ParseJson;

namespace {

// Checks three things about keyframes: what the JSON and binary readers accept, at which times a
// keyframe yields a robot message, and what that message carries. Frames come either from fixture
// files, which are loaded once and then shared by the tests, or from inline JSON where a test
// needs a particular flaw. A test builds a keyframe, asks it for a message at a chosen time and
// compares the payload. Warnings and errors are caught by a CaptureLogger, which has to exist
// before the read whose log entries it is to count.
constexpr float kDegToRad = 0.017453292f;
// Serves as the key of the animation in both fixture files and as the prefix expected in the
// logged texts, so a new value has to be carried into the fixtures and into the strings below as
// well.
const std::string kAnim = "keyframe_fixture";

// The frame of the JSON fixture with this name and trigger time.
const Json::Value& FixtureFrame(const std::string& name, uint32_t trigger_ms) {
  // Parsed on the first call and kept for the rest of the run, because the function returns
  // references into this tree.
  static const Json::Value root = Drel::Testing::ReadJsonFixture("keyframes/test/fixtures/keyframes.json");
  // A missing animation name gives a null value, which iterates as empty, so the search falls
  // through to the failure below.
  for (const Json::Value& frame : root[kAnim]) {
    // The first match wins, so two fixture frames with the same name and trigger time would hide
    // the second. A frame without a trigger time converts from null to 0 and matches a search for
    // 0.
    if (frame["Name"].asString() == name && frame["triggerTime_ms"].asUInt() == trigger_ms) return frame;
  }
  // A fatal assertion needs a function returning void, so the failure is recorded here and a null
  // value is returned to keep the reference valid.
  ADD_FAILURE() << "no fixture frame " << name << " at " << trigger_ms;
  return Json::Value::nullSingleton();
}

// Reads a fixture frame into a default-constructed keyframe of the given type. A failed read is
// recorded but does not stop the test, since a function that returns a value cannot use ASSERT;
// the name and trigger time in the message tell which frame it was.
template <typename KeyFrame>
KeyFrame FromFixture(const std::string& name, uint32_t trigger_ms) {
  KeyFrame keyframe;
  EXPECT_EQ(RESULT_OK, keyframe.DefineFromJson(FixtureFrame(name, trigger_ms), kAnim)) << name << " " << trigger_ms;
  return keyframe;
}

// Gives the root of the binary fixture's keyframe tables. FlatBuffers tables are views into the
// file's buffer, so the file object is static and the returned pointers, and the tables reached
// through them, stay valid after the call.
const Drel::AnimFile::Keyframes* BinKeyframes() {
  static const BinFixture file("keyframes");
  const Drel::AnimFile::Keyframes* keyframes = file.Keyframes(kAnim);
  EXPECT_NE(nullptr, keyframes);
  return keyframes;
}

// Builds an empty keyframe from its kind's name, so that tables of cases can name kinds as text. A
// kind missing from the map makes at() throw std::out_of_range, which gtest reports as a failed
// test; a new kind needs an entry here before a case can use it.
std::unique_ptr<IKeyFrame> MakeKeyFrame(const std::string& kind) {
  static const std::map<std::string, std::function<std::unique_ptr<IKeyFrame>()>> factories = {
      {"HeadAngleKeyFrame", [] { return std::make_unique<HeadAngleKeyFrame>(); }},
      {"LiftHeightKeyFrame", [] { return std::make_unique<LiftHeightKeyFrame>(); }},
      {"BodyMotionKeyFrame", [] { return std::make_unique<BodyMotionKeyFrame>(); }},
      {"RecordHeadingKeyFrame", [] { return std::make_unique<RecordHeadingKeyFrame>(); }},
      {"TurnToRecordedHeadingKeyFrame", [] { return std::make_unique<TurnToRecordedHeadingKeyFrame>(); }},
      {"BackpackLightsKeyFrame", [] { return std::make_unique<BackpackLightsKeyFrame>(); }},
      {"EventKeyFrame", [] { return std::make_unique<EventKeyFrame>(); }},
      {"ProceduralFaceKeyFrame", [] { return std::make_unique<ProceduralFaceKeyFrame>(); }},
      {"RobotAudioKeyFrame", [] { return std::make_unique<RobotAudioKeyFrame>(); }},
  };
  return factories.at(kind)();
}

// Compares a body motion message with the expected payload. The null check and the tag check are
// fatal and come first, because the payload may be read only from a message that exists and holds
// this member. A fatal failure leaves this helper, not the calling test, which goes on with its
// next line.
void ExpectBodyPayload(const RobotMessage* message, float speed, float accel, int16_t radius) {
  ASSERT_NE(nullptr, message);
  ASSERT_EQ(ProcessLink::BodyMotionCommand::kTag, static_cast<ProcessLink::EngineToRobotTag>(message->GetTag()));
  const ProcessLink::BodyMotionCommand& command = message->Get_bodyMotionCommand();
  EXPECT_FLOAT_EQ(speed, command.speed);
  EXPECT_FLOAT_EQ(accel, command.accel);
  // A packed field is compared by value (+): a reference to it may be misaligned.
  EXPECT_EQ(radius, +command.curvatureRadius_mm);
}

}  // namespace

TEST(KeyFrameMessages, EachMovingKindSendsWithinItsWindowOnly) {
  // One set of members serves all six moving kinds: each reader takes the ones it knows and must
  // ignore the rest. The variabilities are 0, so nothing random enters the test.
  const std::string members =
      R"("triggerTime_ms": 100, "durationTime_ms": 500, "angle_deg": 1, "angleVariability_deg": 0, "height_mm": 1,
         "heightVariability_mm": 0, "speed": 1, "radius_mm": 5, "offset_deg": 0, "speed_degPerSec": 0,
         "accel_degPerSec2": 0, "decel_degPerSec2": 0, "tolerance_deg": 0, "numHalfRevs": 0, "useShortestDir": false,
         "Front": "RED", "Middle": "RED", "Back": "RED")";
  // The tags are written as numbers rather than enum names, so renumbering a command in the
  // message definition fails here instead of passing unnoticed.
  const std::map<std::string, int> tags = {{"HeadAngleKeyFrame", 21},     {"LiftHeightKeyFrame", 20},
                                           {"BodyMotionKeyFrame", 17},    {"RecordHeadingKeyFrame", 25},
                                           {"TurnToRecordedHeadingKeyFrame", 26}, {"BackpackLightsKeyFrame", 30}};
  for (const auto& [kind, tag] : tags) {
    std::unique_ptr<IKeyFrame> keyframe = MakeKeyFrame(kind);
    ASSERT_EQ(RESULT_OK, keyframe->DefineFromJson(ParseJson("{" + members + "}"), kAnim)) << kind;
    // With the trigger at 100, times before it (0 and 99) still yield a message: the window has no
    // lower end, and the caller decides when to start asking. The upper end is one tick of 33 ms:
    // 132 is 32 ms past the trigger and sends, 133 is 33 ms past and does not. The duration of 500
    // ms keeps body motion's stop message well away from 133.
    for (uint32_t t : {0u, 99u, 100u, 132u}) {
      std::unique_ptr<RobotMessage> message = keyframe->CreateRobotMessage(t);
      ASSERT_NE(nullptr, message) << kind << " at " << t;
      EXPECT_EQ(tag, message->GetTag()) << kind;
    }
    EXPECT_EQ(nullptr, keyframe->CreateRobotMessage(133)) << kind << ": 33 ms after its trigger";
  }
  // These kinds have no robot message. They are asked at time 0 without being read first, a moment
  // at which the moving kinds above do send.
  for (const std::string kind : {"EventKeyFrame", "ProceduralFaceKeyFrame", "RobotAudioKeyFrame"}) {
    EXPECT_EQ(nullptr, MakeKeyFrame(kind)->CreateRobotMessage(0)) << kind;
  }
}

TEST(KeyFrameMessages, BodyMotionStopsOnTheFirstTickPastItsDuration) {
  BodyMotionKeyFrame motion = FromFixture<BodyMotionKeyFrame>("BodyMotionKeyFrame", 0);
  // The 500 ms of motion plus one 33 ms tick, which keeps the keyframe alive long enough to send
  // its stop message.
  EXPECT_EQ(533u, motion.GetKeyframeDuration_ms());
  ExpectBodyPayload(motion.CreateRobotMessage(0).get(), 80.f, 0.f, 100);
  // Runs over the ticks 33 to 495, all inside the 500 ms of motion. The start message must not be
  // repeated there, nor the stop message sent early.
  for (uint32_t t = 33; t < 500; t += 33) {
    EXPECT_EQ(nullptr, motion.CreateRobotMessage(t)) << t;
  }
  // 528 is 16 ticks of 33 ms, the first tick past 500. The stop message is a speed of 0 with
  // 32767, the radius also expected for straight motion.
  ExpectBodyPayload(motion.CreateRobotMessage(528).get(), 0.f, 0.f, 32767);

  // Without the stop message the extra tick goes too: the duration falls back to 500, and the tick
  // at 528 yields nothing.
  motion.EnableStopMessage(false);
  EXPECT_EQ(500u, motion.GetKeyframeDuration_ms());
  EXPECT_EQ(nullptr, motion.CreateRobotMessage(528));
}

TEST(KeyFrameReaders, JsonRadiusWordsAndNumbers) {
  struct Case {
    uint32_t trigger;
    float speed, accel;
    int16_t radius;
  };
  // The fixture frames are picked by trigger time. Words and numbers take different paths: a
  // turning word has its speed converted from degrees to radians per second, so 90 becomes about
  // 1.571, while the number 0 keeps its speed unconverted although its radius is also sent as 0.
  // Acceleration is 0 where the radius ends up as 32767 and 50 where it is 0.
  const Case cases[] = {
      {600, 220.f, 0.f, 32767},                   // STRAIGHT at 300 mm/s: the straight limit
      {700, -300.f * kDegToRad, 50.f, 0},         // TURN_IN_PLACE at -400 deg/s: clamped, then rad/s
      {800, 90.f * kDegToRad, 50.f, 0},           // POINT_TURN
      {900, 220.f, 50.f, 0},                      // the number 0: the arc limit, no conversion
      {1000, 10.f, 0.f, 32767},                   // 40000 clamped to the message's 16 bits
  };
  for (const Case& c : cases) {
    // A new logger for each case, created before the read, so the count below belongs to this case
    // alone.
    CaptureLogger log;
    BodyMotionKeyFrame motion = FromFixture<BodyMotionKeyFrame>("BodyMotionKeyFrame", c.trigger);
    SCOPED_TRACE(c.trigger);
    ExpectBodyPayload(motion.CreateRobotMessage(c.trigger).get(), c.speed, c.accel, c.radius);
    // The word STRAIGHT also ends at 32767 but sets it directly, so a cast warning is expected
    // just for the frame holding 40000.
    EXPECT_EQ(c.trigger == 1000 ? 1u : 0u, log.Count("IKeyFrame.SafeNumericCast.InvalidCast"));
  }
}

TEST(KeyFrameReaders, BinaryRadiusStringsAreNumbersWhenTheyHoldADigit) {
  // A null castWarning means that no cast warning may be logged. The speed, acceleration and
  // radius of a case that expects RESULT_FAIL are not looked at.
  struct Case {
    unsigned index;
    Result result;
    float speed, accel;
    int16_t radius;
    const char* castWarning;
  };
  const Case cases[] = {
      {0, RESULT_OK, 100.f, 0.f, 32767, "keyframe_fixture: cast of 40000 would be invalid, clamping to 32767"},
      {1, RESULT_OK, 50.f, 0.f, -50, nullptr},
      {2, RESULT_OK, 220.f, 0.f, 32767, nullptr},
      {3, RESULT_OK, -300.f * kDegToRad, 50.f, 0, nullptr},
      {4, RESULT_FAIL, 0.f, 0.f, 0, nullptr},  // no radius: an empty word
      {5, RESULT_OK, 0.f, 0.f, -32768, "keyframe_fixture: cast of -40000 would be invalid, clamping to -32768"},
      {6, RESULT_OK, 220.f, 50.f, 0, nullptr},
  };
  const auto* tables = BinKeyframes()->body_motion_key_frame();
  // The cases address the tables by index, so a table added to or taken from the fixture must be
  // matched by a change to the cases. Stopping here also avoids reading past the vector's end.
  ASSERT_EQ(7u, tables->size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CaptureLogger log;
    BodyMotionKeyFrame motion;
    // Fatal, because both branches below depend on the result: a refused keyframe has no payload
    // worth comparing.
    ASSERT_EQ(c.result, motion.DefineFromFlatBuf(tables->Get(c.index), kAnim));
    if (c.result != RESULT_OK) {
      // The text ends right after the colon and its space, since the refused word is empty.
      EXPECT_EQ("keyframe_fixture: Unrecognized string for 'radius_mm' field: ",
                log.TextOf("BodyMotionKeyFrame.BadRadiusString"));
      continue;
    }
    // Asks at the trigger time the table itself gave, so the cases need not state it.
    ExpectBodyPayload(motion.CreateRobotMessage(motion.GetTriggerTime_ms()).get(), c.speed, c.accel, c.radius);
    // Compares the full text, including the sign of the limit: 40000 is clamped to 32767 and
    // -40000 to -32768. An empty text stands for no warning.
    EXPECT_EQ(c.castWarning ? c.castWarning : "", log.TextOf("IKeyFrame.SafeNumericCast.InvalidCast"));
  }
}

TEST(KeyFrameReaders, TurnToRecordedHeadingLimitsAndDefaults) {
  TurnToRecordedHeadingKeyFrame fromJson = FromFixture<TurnToRecordedHeadingKeyFrame>("TurnToRecordedHeadingKeyFrame", 0);
  // The message is kept in a variable because the command below is a reference into it.
  std::unique_ptr<RobotMessage> message = fromJson.CreateRobotMessage(0);
  ASSERT_NE(nullptr, message);
  const ProcessLink::TurnToRecordedHeadingCommand& json = message->Get_turnToRecordedHeadingCommand();
  EXPECT_EQ(-90, +json.offset_deg);
  EXPECT_EQ(300, +json.speed_degPerSec);
  EXPECT_EQ(13636, +json.accel_degPerSec2);
  EXPECT_EQ(500, +json.decel_degPerSec2);
  EXPECT_EQ(3, +json.tolerance_deg);
  EXPECT_EQ(1, +json.numHalfRevs);
  EXPECT_TRUE(json.useShortestDir);
  EXPECT_EQ(300u, fromJson.GetKeyframeDuration_ms());

  // The binary reader must arrive at the same limits as the JSON reader above: 300 for speed and
  // 13636 for acceleration.
  const auto* tables = BinKeyframes()->turn_to_recorded_heading_key_frame();
  TurnToRecordedHeadingKeyFrame defaults, limited;
  ASSERT_EQ(RESULT_OK, defaults.DefineFromFlatBuf(tables->Get(0), kAnim));
  ASSERT_EQ(RESULT_OK, limited.DefineFromFlatBuf(tables->Get(1), kAnim));
  // GetPayload gives the stored values without a trigger time or a message. Table 0 must come out
  // with 1000 for both accelerations and 2 for the tolerance, not with zeros throughout.
  const ProcessLink::TurnToRecordedHeadingCommand& d = defaults.GetPayload();
  EXPECT_EQ(0, d.offset_deg);
  EXPECT_EQ(0, d.speed_degPerSec);
  EXPECT_EQ(1000, d.accel_degPerSec2);
  EXPECT_EQ(1000, d.decel_degPerSec2);
  EXPECT_EQ(2, d.tolerance_deg);
  EXPECT_EQ(0, d.numHalfRevs);
  EXPECT_FALSE(d.useShortestDir);
  EXPECT_EQ(300, limited.GetPayload().speed_degPerSec);
  EXPECT_EQ(13636, limited.GetPayload().accel_degPerSec2);
  // The limit works in both directions and keeps the sign.
  EXPECT_EQ(-13636, limited.GetPayload().decel_degPerSec2);
}

TEST(KeyFrameMessages, HeadAndLiftValuesAndTheirVariability) {
  HeadAngleKeyFrame steady = FromFixture<HeadAngleKeyFrame>("HeadAngleKeyFrame", 100);
  // Without variability, repeated messages must carry the same angle, so the message is asked for
  // several times.
  for (int i = 0; i < 3; ++i) {
    // Copied by value, because the message is a temporary that is gone at the end of this
    // statement. The keyframe holds degrees and milliseconds, the command radians and seconds: 20
    // degrees is about 0.349 rad.
    const ProcessLink::HeadAngleCommand command = steady.CreateRobotMessage(100)->Get_headAngleCommand();
    EXPECT_FLOAT_EQ(20.f * kDegToRad, command.angle_rad);
    EXPECT_FLOAT_EQ(0.2f, command.duration_sec);
  }
  EXPECT_EQ(-56, FromFixture<HeadAngleKeyFrame>("HeadAngleKeyFrame", 500).GetAngle_deg());

  HeadAngleKeyFrame varied = FromFixture<HeadAngleKeyFrame>("HeadAngleKeyFrame", 400);
  HeadAngleKeyFrame nearTop = FromFixture<HeadAngleKeyFrame>("HeadAngleKeyFrame", 600);
  LiftHeightKeyFrame nearFloor = FromFixture<LiftHeightKeyFrame>("LiftHeightKeyFrame", 400);
  // Collects the distinct angles, to tell a fresh draw for each message from one draw kept by the
  // keyframe.
  std::set<int> drawn;
  for (int i = 0; i < 200; ++i) {
    const float degrees = varied.CreateRobotMessage(400)->Get_headAngleCommand().angle_rad / kDegToRad;
    // Draws are made in whole degrees around 20, up to 5 either way. The trip through radians
    // leaves a small rounding error, hence the rounding and the tolerance of 0.001.
    const int whole = static_cast<int>(std::lround(degrees));
    EXPECT_NEAR(whole, degrees, 1e-3);
    EXPECT_GE(whole, 15);
    EXPECT_LE(whole, 25);
    drawn.insert(whole);
    // Draws beyond the stored width stay at its end.
    EXPECT_LE(+nearTop.CreateRobotMessage(600)->Get_headAngleCommand().angle_rad, 127.f * kDegToRad + 1e-5f);
    EXPECT_GE(+nearFloor.CreateRobotMessage(400)->Get_liftHeightCommand().height_mm, 0.f);
  }
  // 15 to 25 gives 11 possible values. A keyframe that drew once and kept the value would leave a
  // single entry here after 200 messages.
  EXPECT_GT(drawn.size(), 5u);

  LiftHeightKeyFrame lift;
  ASSERT_EQ(RESULT_OK, lift.DefineFromFlatBuf(BinKeyframes()->lift_height_key_frame()->Get(0), kAnim));
  const ProcessLink::LiftHeightCommand command = lift.CreateRobotMessage(40)->Get_liftHeightCommand();
  EXPECT_FLOAT_EQ(60.f, command.height_mm);
  EXPECT_FLOAT_EQ(0.33f, command.duration_sec);
}

TEST(KeyFrameReaders, EventNames) {
  struct Case {
    const char* frame;
    Result result;
    const char* warning;
  };
  // Names are matched with their case, so "tapped_block" is refused. "Count" is refused like an
  // unknown name even though it looks like an enum entry, and the number 3 is refused rather than
  // turned into text, which jsoncpp would do on request.
  const Case cases[] = {
      {R"({"triggerTime_ms": 0, "event_id": "TAPPED_BLOCK"})", RESULT_OK, nullptr},
      {R"({"triggerTime_ms": 0, "event_id": 3})", RESULT_FAIL, "EventKeyFrame.EventIDNotString"},
      {R"({"triggerTime_ms": 0, "event_id": "Count"})", RESULT_FAIL, "EventKeyFrame.UnrecognizedEventName"},
      {R"({"triggerTime_ms": 0, "event_id": "tapped_block"})", RESULT_FAIL, "EventKeyFrame.UnrecognizedEventName"},
      {R"({"triggerTime_ms": 0})", RESULT_FAIL, "EventKeyFrame.NoEventIDFound"},
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    EventKeyFrame event;
    EXPECT_EQ(c.result, event.DefineFromJson(ParseJson(c.frame), kAnim)) << c.frame;
    if (c.warning) {
      // Exactly one entry at warning level, so a refusal that is logged twice, or at another
      // level, fails as well.
      EXPECT_EQ(1u, log.Count(c.warning, Drel::Util::LogLevel::Warning)) << c.frame;
    }
  }
  EXPECT_EQ(AnimEvent::DANCE_BEAT_SYNC, FromFixture<EventKeyFrame>("EventKeyFrame", 0).GetAnimEvent());

  // Binary tables go through the same kind of name check: a known name is taken, and the other two
  // tables must be refused.
  const auto* tables = BinKeyframes()->event_key_frame();
  EventKeyFrame tapped, count, unnamed;
  EXPECT_EQ(RESULT_OK, tapped.DefineFromFlatBuf(tables->Get(0), kAnim));
  EXPECT_EQ(AnimEvent::TAPPED_BLOCK, tapped.GetAnimEvent());
  EXPECT_EQ(RESULT_FAIL, count.DefineFromFlatBuf(tables->Get(1), kAnim));
  EXPECT_EQ(RESULT_FAIL, unnamed.DefineFromFlatBuf(tables->Get(2), kAnim));
}

TEST(KeyFrameReaders, BackpackLightsFromJsonAndFromTheBinaryTable) {
  const BackpackLightsKeyFrame lights = FromFixture<BackpackLightsKeyFrame>("BackpackLightsKeyFrame", 10);
  const ProcessLink::BackpackLightsCommand& json = lights.GetPayload();
  EXPECT_EQ(0xFF0000FFu, json.lights[0].onColor);
  EXPECT_EQ(0xFF0000FFu, json.lights[0].offColor);
  EXPECT_EQ(0x00FF00FFu, json.lights[1].onColor);
  EXPECT_EQ(0x0000FF80u, json.lights[2].offColor);
  EXPECT_EQ(0, json.lights[1].onPeriod_ms);
  EXPECT_EQ(1, json.trailing);
  EXPECT_EQ(500u, lights.GetKeyframeDuration_ms());

  BackpackLightsKeyFrame fromBin;
  // The binary path has two steps here: the table is first turned into JSON and then read by the
  // ordinary reader, so a change to that reader's member names must be made in the conversion too.
  const Json::Value converted = BackpackLightsKeyFrame::JsonFromFlatBuf(BinKeyframes()->backpack_lights_key_frame()->Get(0));
  ASSERT_EQ(RESULT_OK, fromBin.DefineFromJson(converted, kAnim));
  EXPECT_EQ(10u, fromBin.GetTriggerTime_ms());
  EXPECT_EQ(0xFF0000FFu, fromBin.GetPayload().lights[0].onColor);
  EXPECT_EQ(0x00FF00FFu, fromBin.GetPayload().lights[1].onColor);
  EXPECT_EQ(0x0000FFFFu, fromBin.GetPayload().lights[2].onColor);

  // Created after the good reads, so the text below comes from the refused frame.
  CaptureLogger log;
  BackpackLightsKeyFrame twoChannels;
  // A colour may be a word or an array of channels. Two channels are too few, and the error must
  // name 'Middle', not 'Front', whose word is valid.
  EXPECT_EQ(RESULT_FAIL, twoChannels.DefineFromJson(
                             ParseJson(R"({"triggerTime_ms": 0, "durationTime_ms": 5, "Front": "RED",
                                          "Middle": [1, 0], "Back": "RED"})"),
                             kAnim));
  EXPECT_EQ("keyframe_fixture: Failed to get 'Middle' LED color from Json file",
            log.TextOf("BackpackLightsKeyFrame.SetMembersFromJson"));
}

TEST(KeyFrameReaders, RecordHeadingAndProceduralFace) {
  RecordHeadingKeyFrame record;
  ASSERT_EQ(RESULT_OK, record.DefineFromFlatBuf(BinKeyframes()->record_heading_key_frame()->Get(0), kAnim));
  EXPECT_EQ(20u, record.GetTriggerTime_ms());
  // Recording takes no time of its own, so the keyframe lasts one tick.
  EXPECT_EQ(33u, record.GetKeyframeDuration_ms());
  // A size of 1 byte leaves no room for a payload after the tag.
  EXPECT_EQ(1u, record.CreateRobotMessage(20)->Size());

  ProceduralFaceKeyFrame fromBin;
  ASSERT_EQ(RESULT_OK, fromBin.DefineFromFlatBuf(BinKeyframes()->procedural_face_key_frame()->Get(0), kAnim));
  EXPECT_FLOAT_EQ(5.f, fromBin.GetFace().GetFaceAngle());
  EXPECT_EQ(33u, fromBin.GetKeyframeDuration_ms());
  // The JSON fixture must give the same face angle as the binary table, which holds the two
  // readers together.
  EXPECT_FLOAT_EQ(5.f, FromFixture<ProceduralFaceKeyFrame>("ProceduralFaceKeyFrame", 0).GetFace().GetFaceAngle());
}

TEST(KeyFrameReaders, ProceduralFaceInterpolatesTowardsTheNextTrigger) {
  ProceduralFace level, tilted;
  tilted.SetFaceAngle(10.f);
  const ProceduralFaceKeyFrame from(level, 100, 100), to(tilted, 200, 0);
  // Halfway between the triggers: (150 - 100) / (200 - 100) = 0.5, so the angle is half of 10. At
  // 250 the fraction would be 1.5 and is held at 1, which gives the next face unchanged.
  EXPECT_FLOAT_EQ(5.f, from.GetInterpolatedFace(to, 150).GetFaceAngle());
  EXPECT_FLOAT_EQ(10.f, from.GetInterpolatedFace(to, 250).GetFaceAngle());
  // Times are unsigned, so 50 - 100 becomes 4294967246; divided by 100 this is far above 1 and is
  // held at 1. A change to signed arithmetic would alter this result.
  EXPECT_FLOAT_EQ(10.f, from.GetInterpolatedFace(to, 50).GetFaceAngle()) << "before the trigger wraps to 1";
  // Equal trigger times leave an interval of 0 to divide by; the result must be the next face, not
  // an undefined angle.
  const ProceduralFaceKeyFrame sameTime(tilted, 100, 0);
  EXPECT_FLOAT_EQ(10.f, from.GetInterpolatedFace(sameTime, 100).GetFaceAngle());
}

TEST(KeyFrameReaders, ZeroDurationIsReportedWhenCompletionIsAsked) {
  CaptureLogger log;
  // The completion time is the trigger time plus the duration. With a duration of 0 it equals the
  // trigger time, and the question itself logs the entry counted below.
  const HeadAngleKeyFrame head(4000000000u, 0, 0);
  EXPECT_EQ(4000000000u, head.GetTimestampActionComplete_ms());
  EXPECT_EQ(1u, log.Count("IKeyframe.GetTimestampActionComplete_ms.DurationZero"));
  // The sum is taken in 32 bits and wraps: 4294967290 + 10 = 4294967300, less 4294967296 leaves 4.
  // Callers that compare completion times meet this near the top of the range.
  const LiftHeightKeyFrame wrapping(4294967290u, 10, 0);
  EXPECT_EQ(4u, wrapping.GetTimestampActionComplete_ms());
}

// Every member of the wrong kind, out of range or missing fails the keyframe
// with an error that names it; nothing throws.
TEST(KeyFrameReaders, BadMembersAreLoggedAndRefused) {
  struct Case {
    const char* kind;
    const char* frame;
    const char* event;
    const char* textPart;
  };
  const char* kMember = "IKeyFrame.GetMemberFromJsonMacro";
  // Missing and null are different cases for 'radius_mm': an absent member has an event of its
  // own, a null one fails as a member that cannot be read. Numbers outside the target's range are
  // refused rather than clamped, such as 1e12 for a 32-bit duration, -1 for a trigger time or -5
  // for a tolerance.
  const Case cases[] = {
      {"HeadAngleKeyFrame", R"([1, 2])", "IKeyFrame.ReadFromJson", "Expecting 'triggerTime_ms'"},
      {"HeadAngleKeyFrame", R"({"durationTime_ms": 1})", "IKeyFrame.ReadFromJson", "Expecting 'triggerTime_ms'"},
      {"HeadAngleKeyFrame", R"({"triggerTime_ms": -1})", kMember, "'triggerTime_ms' holds an integer"},
      {"HeadAngleKeyFrame", R"({"triggerTime_ms": "0"})", kMember, "'triggerTime_ms' holds a string"},
      {"HeadAngleKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": "abc", "angle_deg": 1,
                               "angleVariability_deg": 0})", kMember, "'durationTime_ms' holds a string"},
      {"HeadAngleKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "angle_deg": [1],
                               "angleVariability_deg": 0})", kMember, "'angle_deg' holds an array"},
      {"HeadAngleKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "angle_deg": 1})", kMember,
       "Failed to get 'angleVariability_deg'"},
      {"LiftHeightKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "height_mm": {},
                                "heightVariability_mm": 0})", kMember, "'height_mm' holds an object"},
      {"LiftHeightKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1e12, "height_mm": 1,
                                "heightVariability_mm": 0})", kMember, "'durationTime_ms' holds a number"},
      {"BodyMotionKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "speed": "fast", "radius_mm": 0})",
       kMember, "'speed' holds a string"},
      {"BodyMotionKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "speed": 1, "radius_mm": [0]})", kMember,
       "'radius_mm' holds an array"},
      {"BodyMotionKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "speed": 1, "radius_mm": null})",
       kMember, "Failed to get 'radius_mm'"},
      {"BodyMotionKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "speed": 1})",
       "BodyMotionKeyFrame.SetMembersFromJson.MissingRadius", "Missing 'radius_mm' field."},
      {"BodyMotionKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "speed": 1, "radius_mm": "ARC"})",
       "BodyMotionKeyFrame.BadRadiusString", "Unrecognized string for 'radius_mm' field: ARC"},
      {"TurnToRecordedHeadingKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "offset_deg": 0,
          "speed_degPerSec": 0, "accel_degPerSec2": 0, "decel_degPerSec2": 0, "tolerance_deg": -5, "numHalfRevs": 0,
          "useShortestDir": true})", kMember, "'tolerance_deg' holds an integer"},
      {"TurnToRecordedHeadingKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "offset_deg": 0,
          "speed_degPerSec": 0, "accel_degPerSec2": 0, "decel_degPerSec2": 0, "tolerance_deg": 0, "numHalfRevs": 0,
          "useShortestDir": "yes"})", kMember, "'useShortestDir' holds a string"},
      {"BackpackLightsKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "Front": 7, "Middle": "RED",
                                    "Back": "RED"})", "BackpackLightsKeyFrame.SetMembersFromJson", "'Front'"},
      {"BackpackLightsKeyFrame", R"({"triggerTime_ms": 0, "durationTime_ms": 1, "Front": ["a", 0, 0],
                                    "Middle": "RED", "Back": "RED"})", "BackpackLightsKeyFrame.SetMembersFromJson",
       "'Front'"},
      {"BackpackLightsKeyFrame", R"({"triggerTime_ms": 0, "Front": "RED", "Middle": "RED", "Back": "RED"})", kMember,
       "Failed to get 'durationTime_ms'"},
  };
  for (const Case& c : cases) {
    CaptureLogger log;
    std::unique_ptr<IKeyFrame> keyframe = MakeKeyFrame(c.kind);
    // jsoncpp's own conversions throw on a wrong kind, so the reader has to check before it
    // converts. An exception here would end the loop and keep the remaining cases from running.
    EXPECT_EQ(RESULT_FAIL, keyframe->DefineFromJson(ParseJson(c.frame), kAnim)) << c.frame;
    const std::string text = log.TextOf(c.event);
    // Looks for a part of the text, so the cases need not repeat the animation name and the rest
    // of the message.
    EXPECT_NE(std::string::npos, text.find(c.textPart)) << c.frame << "\nlogged: " << text;
  }
}
