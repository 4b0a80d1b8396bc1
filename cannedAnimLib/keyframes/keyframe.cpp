/*
 * Turns canned-animation frames, in JSON or binary form, into timed keyframes and then into robot
 * messages. Reading stores the trigger time first, then the kind's reader fills its members. Drive
 * and turn limits are applied at this point, so the stored payload is already clamped when
 * CreateRobotMessage copies it. Head and lift keyframes instead keep raw values and build a
 * message on demand, varying them with one random generator that both share. Backpack lights have
 * a single reader, the JSON one, and their binary table is first rewritten as JSON. Events and
 * faces give no robot message; faces are blended between neighbours instead.
 */
#include "cannedAnimLib/keyframes/keyframe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <json/value.h>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "cannedAnimLib/keyframes/keyframeJson.h"
#include "coretech/common/colors/colorRGBA.h"
#include "coretech/common/json/jsonTools.h"
#include "drel/util/logging/logging.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {

using KeyFrameJson::GetRequiredMember;

namespace {

// Pi divided by 180: 90 degrees times this gives about 1.5708 radians.
constexpr float kDegToRad = 0.017453292f;
// With 33 ms ticks this is 32. A window of 33 would let two ticks, one at the trigger time and one
// 33 ms later, both send the message.
constexpr uint32_t kMessageWindow_ms = ANIM_TIME_STEP_MS - 1;
constexpr const char* kAnimationsChannel = "Animations";

// A value narrowed to int16_t; one beyond its range becomes the nearest end,
// with a warning.
int16_t SafeNumericCast(long value, const std::string& animName) {
  // The limits are held as long, so the comparison happens before any narrowing. For example 40000
  // becomes 32767 and -40000 becomes -32768, where a plain cast could change the sign.
  constexpr long kMin = std::numeric_limits<int16_t>::min();
  constexpr long kMax = std::numeric_limits<int16_t>::max();
  if (value >= kMin && value <= kMax) {
    return static_cast<int16_t>(value);
  }
  const long clamped = value < kMin ? kMin : kMax;
  const std::string reason =
      "cast of " + std::to_string(value) + " would be invalid, clamping to " + std::to_string(clamped);
  LOG_WARNING("IKeyFrame.SafeNumericCast.InvalidCast", "%s: %s", animName.c_str(), reason.c_str());
  return static_cast<int16_t>(clamped);
}

// Limits |value| to limit, keeping the sign; true when it clamped.
template <typename T>
bool ClampMagnitude(T& value, T limit) {
  // The limit must not be negative. A value equal to the limit is left alone and reported as not
  // clamped, so callers log only real changes.
  if (value > limit) {
    value = limit;
    return true;
  }
  if (value < -limit) {
    value = -limit;
    return true;
  }
  return false;
}

// The stored value drawn within its variability, inside [lowest, highest].
int VariedValue(int value, int variability, int lowest, int highest) {
  // Without variability the value is returned before the generator is touched, so such keyframes
  // do not advance the shared random sequence.
  if (variability == 0) {
    return value;
  }
  // The draw is made in int, where value plus or minus variability cannot overflow for the 8-bit
  // inputs used here. An angle of 120 with variability 20 may draw 135, which the clamp brings
  // down to 127 so that it still fits the stored type's range.
  const int drawn = KeyFrameRandomGenerator().RandIntInRange(value - variability, value + variability);
  return std::clamp(drawn, lowest, highest);
}

}  // namespace

// The generator is built on the first call and then kept, so every head and lift draw comes from
// one sequence. Drawing for one keyframe therefore changes what the next one gets.
Util::RandomGenerator& KeyFrameRandomGenerator() {
  static Util::RandomGenerator generator(0);
  return generator;
}

// ---- IKeyFrame ---------------------------------------------------------------

Result IKeyFrame::DefineFromJson(const Json::Value& frame, const std::string& animName) {
  // Absence is checked apart from conversion so that a missing trigger time gets its own log text.
  if (KeyFrameJson::FindMember(frame, "triggerTime_ms") == nullptr) {
    LOG_ERROR("IKeyFrame.ReadFromJson", "%s: Expecting 'triggerTime_ms' field in KeyFrame Json", animName.c_str());
    return RESULT_FAIL;
  }
  uint32_t triggerTime_ms = 0;
  if (!GetRequiredMember(frame, "triggerTime_ms", triggerTime_ms, animName)) {
    return RESULT_FAIL;
  }
  // The trigger time is stored only after it has been read successfully, and before the kind's own
  // reader runs. If that reader fails, the new trigger time stays in the keyframe.
  _triggerTime_ms = triggerTime_ms;
  return SetMembersFromJson(frame, animName);
}

// The duration comes from the virtual getter, so additions made by a kind count here. A body
// motion triggered at 100 with 66 ms and its stop message enabled completes at 199, not 166.
uint32_t IKeyFrame::GetTimestampActionComplete_ms() const {
  const uint32_t duration_ms = GetKeyframeDuration_ms();
  DREL_VERIFY(duration_ms != 0, "IKeyframe.GetTimestampActionComplete_ms.DurationZero", "",
              "GetKeyframeDuration_ms() != 0");
  return _triggerTime_ms + duration_ms;
}

bool IKeyFrame::IsInMessageWindow(uint32_t time_ms) const {
  // The first test guards the unsigned subtraction, which would wrap for times before the trigger.
  // With a trigger at 100, times up to 132 are inside the window and 133 is the first one outside.
  return !(time_ms > _triggerTime_ms && time_ms - _triggerTime_ms > kMessageWindow_ms);
}

// ---- HeadAngleKeyFrame -----------------------------------------------------------

HeadAngleKeyFrame::HeadAngleKeyFrame(uint32_t triggerTime_ms, uint32_t duration_ms, int8_t angle_deg,
                                     uint8_t variability_deg)
    : _durationTime_ms(duration_ms), _angle_deg(angle_deg), _angleVariability_deg(variability_deg) {
  // The trigger time is private to the base class, so it cannot go in the initialiser list and is
  // set through the setter.
  SetTriggerTime_ms(triggerTime_ms);
}

Result HeadAngleKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  // The chain stops at the first member that cannot be read. Members before it have been written
  // by then, so a keyframe that returned RESULT_FAIL may be partly filled.
  const bool read = GetRequiredMember(frame, "durationTime_ms", _durationTime_ms, animName) &&
                    GetRequiredMember(frame, "angle_deg", _angle_deg, animName) &&
                    GetRequiredMember(frame, "angleVariability_deg", _angleVariability_deg, animName);
  return read ? RESULT_OK : RESULT_FAIL;
}

// DefineFromFlatBuf has already rejected a null table and stored the trigger time before this
// runs. The same holds for the other binary readers below.
Result HeadAngleKeyFrame::SetMembersFromFlatBuf(const AnimFile::HeadAngle* table, const std::string&) {
  _durationTime_ms = table->duration_time_ms();
  _angle_deg = table->angle_deg();
  _angleVariability_deg = table->angle_variability_deg();
  return RESULT_OK;
}

std::unique_ptr<RobotMessage> HeadAngleKeyFrame::CreateRobotMessage(uint32_t time_ms) {
  if (!IsInMessageWindow(time_ms)) {
    return nullptr;
  }
  // The window test comes first, so no draw is spent on times that send nothing. Each call inside
  // the window draws again, so two messages from one keyframe can carry different angles.
  const int angle_deg = VariedValue(_angle_deg, _angleVariability_deg, std::numeric_limits<int8_t>::min(),
                                    std::numeric_limits<int8_t>::max());
  auto message = std::make_unique<RobotMessage>();
  ProcessLink::HeadAngleCommand& command = message->Set_headAngleCommand();
  command.angle_rad = static_cast<float>(angle_deg) * kDegToRad;
  // Keyframe times are whole milliseconds while the command wants seconds: 250 becomes 0.25.
  command.duration_sec = static_cast<float>(_durationTime_ms) / 1000.f;
  return message;
}

// ---- LiftHeightKeyFrame ----------------------------------------------------------

LiftHeightKeyFrame::LiftHeightKeyFrame(uint32_t triggerTime_ms, uint32_t duration_ms, uint8_t height_mm,
                                       uint8_t variability_mm)
    : _durationTime_ms(duration_ms), _height_mm(height_mm), _heightVariability_mm(variability_mm) {
  SetTriggerTime_ms(triggerTime_ms);
}

Result LiftHeightKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  const bool read = GetRequiredMember(frame, "durationTime_ms", _durationTime_ms, animName) &&
                    GetRequiredMember(frame, "height_mm", _height_mm, animName) &&
                    GetRequiredMember(frame, "heightVariability_mm", _heightVariability_mm, animName);
  return read ? RESULT_OK : RESULT_FAIL;
}

Result LiftHeightKeyFrame::SetMembersFromFlatBuf(const AnimFile::LiftHeight* table, const std::string&) {
  _durationTime_ms = table->duration_time_ms();
  _height_mm = table->height_mm();
  _heightVariability_mm = table->height_variability_mm();
  return RESULT_OK;
}

std::unique_ptr<RobotMessage> LiftHeightKeyFrame::CreateRobotMessage(uint32_t time_ms) {
  if (!IsInMessageWindow(time_ms)) {
    return nullptr;
  }
  // Heights are stored unsigned, so the lower bound is 0 and not a negative number: a height of 5
  // with variability 10 may draw -3, which is sent as 0.
  const int height_mm = VariedValue(_height_mm, _heightVariability_mm, 0, std::numeric_limits<uint8_t>::max());
  auto message = std::make_unique<RobotMessage>();
  ProcessLink::LiftHeightCommand& command = message->Set_liftHeightCommand();
  command.height_mm = static_cast<float>(height_mm);
  command.duration_sec = static_cast<float>(_durationTime_ms) / 1000.f;
  return message;
}

// ---- BodyMotionKeyFrame ----------------------------------------------------------

uint32_t BodyMotionKeyFrame::GetKeyframeDuration_ms() const {
  // The stop message is due only once the duration is over. Without the extra tick the keyframe
  // would count as finished at that very moment, before the stop could be asked for.
  return _durationTime_ms + (_enableStopMessage ? ANIM_TIME_STEP_MS : 0);
}

Result BodyMotionKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  float speed = 0.f;
  if (!GetRequiredMember(frame, "durationTime_ms", _durationTime_ms, animName) ||
      !GetRequiredMember(frame, "speed", speed, animName)) {
    return RESULT_FAIL;
  }
  // The speed has to be in the payload before the radius is handled, because the radius decides
  // which limit applies and the check clamps the payload in place. The acceleration starts at 0
  // and is raised for point turns alone.
  _streamMsg.speed = speed;
  _streamMsg.accel = 0.f;

  constexpr const char* kRadiusKey = "radius_mm";
  // The radius may be a word or a number, so its presence is tested here and its type below,
  // before either reader is chosen.
  if (!frame.isMember(kRadiusKey)) {
    LOG_ERROR("BodyMotionKeyFrame.SetMembersFromJson.MissingRadius", "%s: Missing 'radius_mm' field.",
              animName.c_str());
    return RESULT_FAIL;
  }
  const Json::Value& radius = frame[kRadiusKey];
  if (radius.isString()) {
    return ProcessRadiusString(radius.asString(), animName);
  }
  // A number beyond the message's 16 bits is clamped, as in the binary form.
  int32_t radius_mm = 0;
  if (!GetRequiredMember(frame, kRadiusKey, radius_mm, animName)) {
    return RESULT_FAIL;
  }
  // A radius clamped at the upper end becomes 32767, the same value as kStraightRadius_mm, so a
  // very wide arc is sent with the radius of a straight drive.
  SetNumericRadius(SafeNumericCast(radius_mm, animName), animName);
  return RESULT_OK;
}

// The binary form holds the radius as text even when it is a number, so the kind of radius is
// found by looking at the characters. A null radius takes the word path and is rejected there.
Result BodyMotionKeyFrame::SetMembersFromFlatBuf(const AnimFile::BodyMotion* table, const std::string& animName) {
  _durationTime_ms = table->duration_time_ms();
  _streamMsg.speed = static_cast<float>(table->speed());
  _streamMsg.accel = 0.f;
  const std::string radius = table->radius_mm() != nullptr ? table->radius_mm()->str() : std::string();
  // One digit anywhere is enough, so "-120" counts as a number despite its sign. None of the
  // accepted words contains a digit.
  const bool isNumber =
      std::any_of(radius.begin(), radius.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!isNumber) {
    return ProcessRadiusString(radius, animName);
  }
  // The parsed value is kept as long until SafeNumericCast narrows it, so "40000" ends up as 32767
  // instead of wrapping.
  SetNumericRadius(SafeNumericCast(std::strtol(radius.c_str(), nullptr, 10), animName), animName);
  return RESULT_OK;
}

// Expects the speed to be in the payload already, since CheckTurnSpeed limits it there. A radius
// of 0 also sets the point-turn acceleration; other radii keep the 0 written by the reader.
void BodyMotionKeyFrame::SetNumericRadius(int16_t radius_mm, const std::string& animName) {
  _streamMsg.curvatureRadius_mm = radius_mm;
  CheckTurnSpeed(animName);
  if (radius_mm == 0) {
    _streamMsg.accel = kPointTurnAccel;
  }
}

// Matching is exact and case-sensitive, and the two point-turn words mean the same. A word that is
// not recognised fails the whole keyframe, leaving the speed unchecked in the payload.
Result BodyMotionKeyFrame::ProcessRadiusString(const std::string& word, const std::string& animName) {
  if (word == "TURN_IN_PLACE" || word == "POINT_TURN") {
    _streamMsg.curvatureRadius_mm = 0;
    _streamMsg.accel = kPointTurnAccel;
    // The limit is in degrees per second, so the check must run before the conversion to radians.
    // A speed of 400 is cut to 300 and then stored as about 5.236; with the order reversed, 400
    // would pass as 6.98 and never be limited.
    CheckRotationSpeed(animName);
    _streamMsg.speed = _streamMsg.speed * kDegToRad;
    return RESULT_OK;
  }
  if (word == "STRAIGHT") {
    // The largest 16-bit radius stands for no curve at all; the stop message uses the same value.
    _streamMsg.curvatureRadius_mm = kStraightRadius_mm;
    _streamMsg.accel = 0.f;
    CheckStraightSpeed(animName);
    return RESULT_OK;
  }
  LOG_ERROR("BodyMotionKeyFrame.BadRadiusString", "%s: Unrecognized string for 'radius_mm' field: %s",
            animName.c_str(), word.c_str());
  return RESULT_FAIL;
}

void BodyMotionKeyFrame::CheckRotationSpeed(const std::string& animName) {
  float speed = _streamMsg.speed;
  // Clamping works on a copy, so the log can still print the requested speed from the payload. The
  // payload is overwritten only afterwards; the two checks below follow the same order.
  if (ClampMagnitude(speed, kMaxRotationSpeed_degPerSec)) {
    LOG_DEBUG(kAnimationsChannel, "BodyMotionKeyFrame.CheckRotationSpeed.PointTurnSpeedExceedsLimit",
              "%s: PointTurn speed %f deg/s exceeds limit of %f deg/s. Clamping", animName.c_str(),
              static_cast<double>(_streamMsg.speed), static_cast<double>(kMaxRotationSpeed_degPerSec));
    _streamMsg.speed = speed;
  }
}

// Straight speeds are in millimetres per second and keep their sign, so -500 becomes -220 and
// still drives backwards.
void BodyMotionKeyFrame::CheckStraightSpeed(const std::string& animName) {
  float speed = _streamMsg.speed;
  if (ClampMagnitude(speed, kMaxStraightSpeed_mmPerSec)) {
    LOG_DEBUG(kAnimationsChannel, "BodyMotionKeyFrame.CheckStraightSpeed.StraightSpeedExceedsLimit",
              "%s: Speed %f mm/s exceeds limit of %f mm/s. Clamping", animName.c_str(),
              static_cast<double>(_streamMsg.speed), static_cast<double>(kMaxStraightSpeed_mmPerSec));
    _streamMsg.speed = speed;
  }
}

// Uses the same limit as a straight drive, but logs under its own event name so that arcs can be
// told apart.
void BodyMotionKeyFrame::CheckTurnSpeed(const std::string& animName) {
  float speed = _streamMsg.speed;
  if (ClampMagnitude(speed, kMaxStraightSpeed_mmPerSec)) {
    LOG_DEBUG(kAnimationsChannel, "BodyMotionKeyFrame.CheckTurnSpeed.ArcSpeedExceedsLimit",
              "%s: Speed %f mm/s exceeds limit of %f mm/s. Clamping", animName.c_str(),
              static_cast<double>(_streamMsg.speed), static_cast<double>(kMaxStraightSpeed_mmPerSec));
    _streamMsg.speed = speed;
  }
}

std::unique_ptr<RobotMessage> BodyMotionKeyFrame::CreateRobotMessage(uint32_t time_ms) {
  // The start message wins while the window is open, even if the duration is shorter than the
  // window, so a stop never replaces a start that is still due.
  if (IsInMessageWindow(time_ms)) {
    return std::make_unique<RobotMessage>(_streamMsg);
  }
  // Being outside the window means the time is past the trigger, so this subtraction cannot wrap.
  // With a trigger at 100 and a duration of 66, the start goes out up to 132, nothing from 133 to
  // 165, and the stop from 166 on.
  if (_enableStopMessage && time_ms - GetTriggerTime_ms() >= _durationTime_ms) {
    return std::make_unique<RobotMessage>(_stopMsg);
  }
  return nullptr;
}

// ---- RecordHeadingKeyFrame -------------------------------------------------------

Result RecordHeadingKeyFrame::SetMembersFromJson(const Json::Value&, const std::string&) { return RESULT_OK; }

// This kind takes nothing from the file beyond the trigger time, which the base has stored by now,
// so reading cannot fail here.
Result RecordHeadingKeyFrame::SetMembersFromFlatBuf(const AnimFile::RecordHeading*, const std::string&) {
  return RESULT_OK;
}

std::unique_ptr<RobotMessage> RecordHeadingKeyFrame::CreateRobotMessage(uint32_t time_ms) {
  return IsInMessageWindow(time_ms) ? std::make_unique<RobotMessage>(_streamMsg) : nullptr;
}

// ---- TurnToRecordedHeadingKeyFrame -----------------------------------------------

Result TurnToRecordedHeadingKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  // The values are gathered in locals, so a failed read leaves the previous payload untouched. The
  // duration is the exception, as it is read straight into its member.
  int16_t offset = 0, speed = 0, accel = 0, decel = 0;
  uint16_t tolerance = 0, halfRevs = 0;
  bool shortest = false;
  const bool read = GetRequiredMember(frame, "durationTime_ms", _durationTime_ms, animName) &&
                    GetRequiredMember(frame, "offset_deg", offset, animName) &&
                    GetRequiredMember(frame, "speed_degPerSec", speed, animName) &&
                    GetRequiredMember(frame, "accel_degPerSec2", accel, animName) &&
                    GetRequiredMember(frame, "decel_degPerSec2", decel, animName) &&
                    GetRequiredMember(frame, "tolerance_deg", tolerance, animName) &&
                    GetRequiredMember(frame, "numHalfRevs", halfRevs, animName) &&
                    GetRequiredMember(frame, "useShortestDir", shortest, animName);
  if (!read) {
    return RESULT_FAIL;
  }
  // The payload must be filled before the limits are checked, because the check reads and corrects
  // it in place. The binary reader keeps the same order.
  SetPayload(offset, speed, accel, decel, tolerance, halfRevs, shortest);
  CheckRotationLimits(animName);
  return RESULT_OK;
}

Result TurnToRecordedHeadingKeyFrame::SetMembersFromFlatBuf(const AnimFile::TurnToRecordedHeading* table,
                                                            const std::string& animName) {
  _durationTime_ms = table->duration_time_ms();
  SetPayload(table->offset_deg(), table->speed_deg_per_sec(), table->accel_deg_per_sec2(),
             table->decel_deg_per_sec2(), table->tolerance_deg(), table->num_half_revs(), table->use_shortest_dir());
  CheckRotationLimits(animName);
  return RESULT_OK;
}

// Both readers go through here, so a new payload field has to be added in one place only and
// cannot be set by one form and forgotten by the other. Values are stored as given, without
// limits.
void TurnToRecordedHeadingKeyFrame::SetPayload(int16_t offset_deg, int16_t speed_degPerSec, int16_t accel_degPerSec2,
                                               int16_t decel_degPerSec2, uint16_t tolerance_deg,
                                               uint16_t numHalfRevs, bool useShortestDir) {
  _streamMsg.offset_deg = offset_deg;
  _streamMsg.speed_degPerSec = speed_degPerSec;
  _streamMsg.accel_degPerSec2 = accel_degPerSec2;
  _streamMsg.decel_degPerSec2 = decel_degPerSec2;
  _streamMsg.tolerance_deg = tolerance_deg;
  _streamMsg.numHalfRevs = numHalfRevs;
  _streamMsg.useShortestDir = useShortestDir;
}

// Limits speed, acceleration and deceleration separately; offset, tolerance and half turns are
// left as read. Each log runs before its field is overwritten, so it shows the requested value.
void TurnToRecordedHeadingKeyFrame::CheckRotationLimits(const std::string& animName) {
  int16_t speed = _streamMsg.speed_degPerSec;
  // The sign gives the direction and is kept: 400 becomes 300 and -400 becomes -300.
  if (ClampMagnitude<int16_t>(speed, kMaxRotationSpeed_degPerSec)) {
    LOG_DEBUG(kAnimationsChannel, "TurnToRecordedHeadingKeyFrame.CheckRotationSpeed.PointTurnSpeedExceedsLimit",
              "%s: PointTurn speed %d deg/s exceeds limit of %f deg/s. Clamping", animName.c_str(),
              static_cast<int>(_streamMsg.speed_degPerSec), static_cast<double>(kMaxRotationSpeed_degPerSec));
    _streamMsg.speed_degPerSec = speed;
  }
  // Compared as floats against the exact limit; the stored value is its whole part.
  const auto clampAccel = [](int16_t value) {
    // An input of 20000 is clamped to 13636.36 and stored as 13636, and -20000 gives -13636. An
    // input of 13636 lies below the exact limit and passes unchanged.
    float clamped = value;
    ClampMagnitude(clamped, kMaxRotationAccel_degPerSec2);
    return static_cast<int16_t>(clamped);
  };
  const int16_t accel = clampAccel(_streamMsg.accel_degPerSec2);
  // The lambda drops the result of ClampMagnitude, so a changed value is what shows that clamping
  // took place.
  if (accel != _streamMsg.accel_degPerSec2) {
    LOG_DEBUG(kAnimationsChannel, "TurnToRecordedHeadingKeyFrame.CheckRotationAccel.PointTurnAccelExceedsLimit",
              "%s: PointTurn accel %d deg/s^2 exceeds limit of %f deg/s^2. Clamping", animName.c_str(),
              static_cast<int>(_streamMsg.accel_degPerSec2), static_cast<double>(kMaxRotationAccel_degPerSec2));
    _streamMsg.accel_degPerSec2 = accel;
  }
  // Deceleration shares the acceleration limit but is judged on its own, so one can be cut while
  // the other stays.
  const int16_t decel = clampAccel(_streamMsg.decel_degPerSec2);
  if (decel != _streamMsg.decel_degPerSec2) {
    LOG_DEBUG(kAnimationsChannel, "TurnToRecordedHeadingKeyFrame.CheckRotationAccel.PointTurnDecelExceedsLimit",
              "%s: PointTurn decel %d deg/s^2 exceeds limit of %f deg/s^2. Clamping", animName.c_str(),
              static_cast<int>(_streamMsg.decel_degPerSec2), static_cast<double>(kMaxRotationAccel_degPerSec2));
    _streamMsg.decel_degPerSec2 = decel;
  }
}

std::unique_ptr<RobotMessage> TurnToRecordedHeadingKeyFrame::CreateRobotMessage(uint32_t time_ms) {
  return IsInMessageWindow(time_ms) ? std::make_unique<RobotMessage>(_streamMsg) : nullptr;
}

// ---- BackpackLightsKeyFrame ------------------------------------------------------

BackpackLightsKeyFrame::BackpackLightsKeyFrame() { _streamMsg.trailing = 1; }

Result BackpackLightsKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  // The order must match the Light enum, because the same index picks the JSON key and the slot in
  // the payload. Swapping two names would light the wrong lamp.
  static constexpr const char* kLightKeys[] = {"Front", "Middle", "Back"};
  for (int light = kFront; light <= kBack; ++light) {
    ColorRGBA color;
    // All three colours are needed: the first one that cannot be obtained fails the keyframe,
    // though lights handled before it are already written.
    if (!JsonTools::GetColorOptional(frame, kLightKeys[light], color)) {
      LOG_ERROR("BackpackLightsKeyFrame.SetMembersFromJson", "%s: Failed to get '%s' LED color from Json file",
                animName.c_str(), kLightKeys[light]);
      return RESULT_FAIL;
    }
    // The on and off phases get the same colour, so the light does not change between them.
    _streamMsg.lights[light].onColor = color.AsRGBA();
    _streamMsg.lights[light].offColor = color.AsRGBA();
  }
  return GetRequiredMember(frame, "durationTime_ms", _durationTime_ms, animName) ? RESULT_OK : RESULT_FAIL;
}

// The keys written here must stay equal to those read by DefineFromJson and SetMembersFromJson,
// since this object is their input. The table must not be null, as it is read without a check.
Json::Value BackpackLightsKeyFrame::JsonFromFlatBuf(const AnimFile::BackpackLights* table) {
  const auto floats = [](const flatbuffers::Vector<float>* values) {
    Json::Value array(Json::arrayValue);
    // A light with no values in the table becomes an empty array, so its key is still present and
    // the JSON reader decides what to do with it.
    if (values != nullptr) {
      for (float value : *values) {
        array.append(value);
      }
    }
    return array;
  };
  Json::Value frame(Json::objectValue);
  frame["Name"] = "BackpackLightsKeyFrame";
  frame["triggerTime_ms"] = table->trigger_time_ms();
  frame["durationTime_ms"] = table->duration_time_ms();
  frame["Front"] = floats(table->front());
  frame["Middle"] = floats(table->middle());
  frame["Back"] = floats(table->back());
  return frame;
}

std::unique_ptr<RobotMessage> BackpackLightsKeyFrame::CreateRobotMessage(uint32_t time_ms) {
  return IsInMessageWindow(time_ms) ? std::make_unique<RobotMessage>(_streamMsg) : nullptr;
}

// ---- EventKeyFrame ---------------------------------------------------------------

Result EventKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string& animName) {
  // A missing name and a name of the wrong type are reported separately, and both fail before any
  // lookup is made.
  if (!frame.isMember("event_id")) {
    LOG_WARNING("EventKeyFrame.NoEventIDFound", "%s: event keyframe has no 'event_id'", animName.c_str());
    return RESULT_FAIL;
  }
  const Json::Value& eventId = frame["event_id"];
  if (!eventId.isString()) {
    LOG_WARNING("EventKeyFrame.EventIDNotString", "%s: 'event_id' holds %s, not a string", animName.c_str(),
                JsonTools::Detail::KindName(eventId));
    return RESULT_FAIL;
  }
  return SetEventFromName(eventId.asString());
}

// A null name goes through the same lookup as any other, so an unknown event is handled in one
// place for both file forms.
Result EventKeyFrame::SetMembersFromFlatBuf(const AnimFile::Event* table, const std::string&) {
  return SetEventFromName(table->event_id() != nullptr ? table->event_id()->str() : std::string());
}

// The name must be one that AnimEventFromString knows; otherwise it is logged and the whole
// keyframe is refused.
Result EventKeyFrame::SetEventFromName(const std::string& name) {
  if (!AnimEventFromString(name, _event)) {
    LOG_WARNING("EventKeyFrame.UnrecognizedEventName", "%s", name.c_str());
    return RESULT_FAIL;
  }
  return RESULT_OK;
}

// ---- ProceduralFaceKeyFrame ------------------------------------------------------

ProceduralFaceKeyFrame::ProceduralFaceKeyFrame(const ProceduralFace& face, uint32_t triggerTime_ms,
                                               uint32_t duration_ms)
    : _duration_ms(duration_ms), _face(face) {
  SetTriggerTime_ms(triggerTime_ms);
}

uint32_t ProceduralFaceKeyFrame::GetKeyframeDuration_ms() const {
  // Zero means that no duration has been set. Returning one tick keeps
  // GetTimestampActionComplete_ms from reporting a zero duration: a face triggered at 100 then
  // completes at 133.
  return _duration_ms == 0 ? ANIM_TIME_STEP_MS : _duration_ms;
}

// Only the face is read, not a duration, so a freshly defined keyframe lasts one tick until
// SetKeyFrameDuration_ms is called.
Result ProceduralFaceKeyFrame::SetMembersFromJson(const Json::Value& frame, const std::string&) {
  _face.SetFromJson(frame);
  return RESULT_OK;
}

Result ProceduralFaceKeyFrame::SetMembersFromFlatBuf(const AnimFile::ProceduralFace* table, const std::string&) {
  _face.SetFromFlatBuf(table);
  return RESULT_OK;
}

ProceduralFace ProceduralFaceKeyFrame::GetInterpolatedFace(const ProceduralFaceKeyFrame& next,
                                                           uint32_t time_ms) const {
  // Both differences are unsigned, so the time must not lie before this trigger, nor the next
  // trigger before this one. With triggers at 100 and 300 and a time of 150, 50 of 200 ms have
  // passed and the fraction is 0.25; from 300 on it stays at 1.
  const uint32_t elapsed_ms = time_ms - GetTriggerTime_ms();
  const uint32_t span_ms = next.GetTriggerTime_ms() - GetTriggerTime_ms();
  // Two faces at one time have no way between them: the next one shows.
  const float fraction =
      span_ms == 0 ? 1.f : std::min(1.f, static_cast<float>(elapsed_ms) / static_cast<float>(span_ms));
  ProceduralFace face;
  // The blend goes into a new face, so neither keyframe changes and the same pair can be asked
  // again for each tick.
  face.Interpolate(_face, next._face, fraction);
  return face;
}

}  // namespace Zorvel
}  // namespace Drel
