// Keyframes: one timed instruction of a canned animation track (move the
// head or lift, drive, record a heading and turn back to it, set the backpack
// lights, raise an event, show a procedural face). Each kind is read from a
// JSON frame object or from its table of a binary animation file, and the
// kinds that move the robot build the robot message of their time window.
//
// Times are milliseconds since the animation's start. A message is built at
// or before the trigger time and up to 32 ms after it, so that the streamer,
// which asks once per 33 ms tick, sends it on exactly one tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/image/result.h"
#include "voro/engineToRobot.h"
#include "voro/enums.h"

namespace Json {
class Value;
}

namespace Drel {
namespace AnimFile {
struct HeadAngle;
struct LiftHeight;
struct BodyMotion;
struct RecordHeading;
struct TurnToRecordedHeading;
struct BackpackLights;
struct Event;
struct ProceduralFace;
}  // namespace AnimFile
namespace Util {
class RandomGenerator;
}

namespace Zorvel {

using Vision::Result;
using Vision::RESULT_FAIL;
using Vision::RESULT_OK;

// One tick of the animation process.
constexpr uint32_t ANIM_TIME_STEP_MS = 33;

using RobotMessage = ProcessLink::EngineToRobot;

class IKeyFrame {
 public:
  virtual ~IKeyFrame() = default;

  // Reads "triggerTime_ms", then the kind's members. The animation name only
  // names the animation in log texts.
  Result DefineFromJson(const Json::Value& frame, const std::string& animName);

  uint32_t GetTriggerTime_ms() const { return _triggerTime_ms; }
  void SetTriggerTime_ms(uint32_t triggerTime_ms) { _triggerTime_ms = triggerTime_ms; }
  bool IsTimeToPlay(uint32_t time_ms) const { return _triggerTime_ms <= time_ms; }
  // Trigger time plus duration (32-bit wrap-around); a zero duration is
  // reported and summed anyway.
  uint32_t GetTimestampActionComplete_ms() const;

  // The robot message for this time, or null (outside the message window, or
  // a kind that moves nothing).
  virtual std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) = 0;
  virtual uint32_t GetKeyframeDuration_ms() const = 0;

 protected:
  virtual Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) = 0;
  // True while time_ms is not more than 32 ms past the trigger time.
  bool IsInMessageWindow(uint32_t time_ms) const;

 private:
  uint32_t _triggerTime_ms = 0;
};

// A kind that is read from its own table of the binary file, whose field 0
// is the trigger time.
template <typename Table>
class FlatBufKeyFrame : public IKeyFrame {
 public:
  using TableType = Table;
  Result DefineFromFlatBuf(const Table* table, const std::string& animName) {
    if (table == nullptr) {
      return RESULT_FAIL;
    }
    SetTriggerTime_ms(table->trigger_time_ms());
    return SetMembersFromFlatBuf(table, animName);
  }

 protected:
  virtual Result SetMembersFromFlatBuf(const Table* table, const std::string& animName) = 0;
};

// The random source of the head and lift variability; drawn from on the main
// loop only, while messages are built.
Util::RandomGenerator& KeyFrameRandomGenerator();

class HeadAngleKeyFrame : public FlatBufKeyFrame<AnimFile::HeadAngle> {
 public:
  HeadAngleKeyFrame() = default;
  HeadAngleKeyFrame(uint32_t triggerTime_ms, uint32_t duration_ms, int8_t angle_deg, uint8_t variability_deg = 0);

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) override;
  uint32_t GetKeyframeDuration_ms() const override { return _durationTime_ms; }
  int8_t GetAngle_deg() const { return _angle_deg; }
  uint8_t GetAngleVariability_deg() const { return _angleVariability_deg; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::HeadAngle* table, const std::string& animName) override;

 private:
  uint32_t _durationTime_ms = 0;
  int8_t _angle_deg = 0;
  uint8_t _angleVariability_deg = 0;
};

class LiftHeightKeyFrame : public FlatBufKeyFrame<AnimFile::LiftHeight> {
 public:
  LiftHeightKeyFrame() = default;
  LiftHeightKeyFrame(uint32_t triggerTime_ms, uint32_t duration_ms, uint8_t height_mm, uint8_t variability_mm = 0);

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) override;
  uint32_t GetKeyframeDuration_ms() const override { return _durationTime_ms; }
  uint8_t GetHeight_mm() const { return _height_mm; }
  void SetHeight_mm(uint8_t height_mm) { _height_mm = height_mm; }
  uint8_t GetHeightVariability_mm() const { return _heightVariability_mm; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::LiftHeight* table, const std::string& animName) override;

 private:
  uint32_t _durationTime_ms = 0;
  uint8_t _height_mm = 0;
  uint8_t _heightVariability_mm = 0;
};

// Drives the wheels for a while. Unless the next motion follows within a
// tick (the body-motion track clears the flag), a stop message goes out on
// the first tick after the duration, which the extra tick of its duration
// keeps it current for.
class BodyMotionKeyFrame : public FlatBufKeyFrame<AnimFile::BodyMotion> {
 public:
  static constexpr int16_t kStraightRadius_mm = 32767;
  static constexpr float kMaxRotationSpeed_degPerSec = 300.f;
  static constexpr float kMaxStraightSpeed_mmPerSec = 220.f;
  static constexpr float kPointTurnAccel = 50.f;

  BodyMotionKeyFrame() = default;

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) override;
  uint32_t GetKeyframeDuration_ms() const override;
  void EnableStopMessage(bool enable) { _enableStopMessage = enable; }
  bool IsStopMessageEnabled() const { return _enableStopMessage; }
  const ProcessLink::BodyMotionCommand& GetStartPayload() const { return _streamMsg; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::BodyMotion* table, const std::string& animName) override;

 private:
  Result ProcessRadiusString(const std::string& word, const std::string& animName);
  void SetNumericRadius(int16_t radius_mm, const std::string& animName);
  void CheckRotationSpeed(const std::string& animName);
  void CheckStraightSpeed(const std::string& animName);
  void CheckTurnSpeed(const std::string& animName);

  uint32_t _durationTime_ms = 0;
  bool _enableStopMessage = true;
  ProcessLink::BodyMotionCommand _streamMsg{0.f, 0.f, 0};
  ProcessLink::BodyMotionCommand _stopMsg{0.f, 0.f, kStraightRadius_mm};
};

class RecordHeadingKeyFrame : public FlatBufKeyFrame<AnimFile::RecordHeading> {
 public:
  RecordHeadingKeyFrame() = default;

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) override;
  uint32_t GetKeyframeDuration_ms() const override { return ANIM_TIME_STEP_MS; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::RecordHeading* table, const std::string& animName) override;

 private:
  ProcessLink::RecordHeadingCommand _streamMsg{};
};

class TurnToRecordedHeadingKeyFrame : public FlatBufKeyFrame<AnimFile::TurnToRecordedHeading> {
 public:
  static constexpr int16_t kMaxRotationSpeed_degPerSec = 300;
  // The platform's point-turn acceleration limit; the stored value is the
  // limit's whole part.
  static constexpr float kMaxRotationAccel_degPerSec2 = 13636.36328125f;

  TurnToRecordedHeadingKeyFrame() = default;

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) override;
  uint32_t GetKeyframeDuration_ms() const override { return _durationTime_ms; }
  const ProcessLink::TurnToRecordedHeadingCommand& GetPayload() const { return _streamMsg; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::TurnToRecordedHeading* table, const std::string& animName) override;

 private:
  void SetPayload(int16_t offset_deg, int16_t speed_degPerSec, int16_t accel_degPerSec2, int16_t decel_degPerSec2,
                  uint16_t tolerance_deg, uint16_t numHalfRevs, bool useShortestDir);
  void CheckRotationLimits(const std::string& animName);

  uint32_t _durationTime_ms = 0;
  ProcessLink::TurnToRecordedHeadingCommand _streamMsg{};
};

// Sets the on and off colour of the front, middle and back lights. Its file
// table is turned into the JSON form by the animation reader and read here.
class BackpackLightsKeyFrame : public IKeyFrame {
 public:
  enum Light { kFront = 0, kMiddle = 1, kBack = 2 };

  BackpackLightsKeyFrame();

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t time_ms) override;
  uint32_t GetKeyframeDuration_ms() const override { return _durationTime_ms; }
  const ProcessLink::BackpackLightsCommand& GetPayload() const { return _streamMsg; }

  // The JSON frame object of a file table, for DefineFromJson.
  static Json::Value JsonFromFlatBuf(const AnimFile::BackpackLights* table);

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;

 private:
  uint32_t _durationTime_ms = 0;
  ProcessLink::BackpackLightsCommand _streamMsg{};
};

class EventKeyFrame : public FlatBufKeyFrame<AnimFile::Event> {
 public:
  EventKeyFrame() = default;

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t) override { return nullptr; }
  uint32_t GetKeyframeDuration_ms() const override { return ANIM_TIME_STEP_MS; }
  AnimEvent GetAnimEvent() const { return _event; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::Event* table, const std::string& animName) override;

 private:
  Result SetEventFromName(const std::string& name);

  AnimEvent _event = AnimEvent::Count;
};

class ProceduralFaceKeyFrame : public FlatBufKeyFrame<AnimFile::ProceduralFace> {
 public:
  ProceduralFaceKeyFrame() = default;
  ProceduralFaceKeyFrame(const ProceduralFace& face, uint32_t triggerTime_ms, uint32_t duration_ms);

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t) override { return nullptr; }
  // 33 while no duration is set.
  uint32_t GetKeyframeDuration_ms() const override;
  void SetKeyFrameDuration_ms(uint32_t duration_ms) { _duration_ms = duration_ms; }
  const ProceduralFace& GetFace() const { return _face; }
  // This face blended towards the next keyframe's by the fraction of the way
  // from this trigger time to the next one (at most 1).
  ProceduralFace GetInterpolatedFace(const ProceduralFaceKeyFrame& next, uint32_t time_ms) const;

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::ProceduralFace* table, const std::string& animName) override;

 private:
  uint32_t _duration_ms = 0;
  ProceduralFace _face;
};

}  // namespace Zorvel
}  // namespace Drel
