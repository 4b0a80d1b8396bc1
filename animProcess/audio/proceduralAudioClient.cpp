/*
 * Turns the robot body's state messages into loop sounds for three joints. Each state is stored in
 * one of two alternating samples and differenced against the other to get speeds and
 * accelerations. The update functions scale these by the console maxima and hand them to
 * UpdateJoint, which steps that joint's state machine and then sends parameters and events to the
 * controller. The only clock is the timestamp in the messages, so nothing starts or stops between
 * two states.
 */
#include "animProcess/audio/proceduralAudioClient.h"

#include <algorithm>
#include <cmath>

#include "coretech/common/console/consoleVar.h"
#include "platform/soundstage/audioEngineController.h"
#include "voro/audioIds.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

// Head and lift are off by default, so only the treads are heard until these are switched on.
CONSOLE_VAR(bool, kEnableTreadProceduralMovement, "Audio.Procedural", true);
CONSOLE_VAR(bool, kEnableHeadProceduralMovement, "Audio.Procedural", false);
CONSOLE_VAR(bool, kEnableLiftProceduralMovement, "Audio.Procedural", false);
// Measured in robot time and read when a loop stops, so a change counts from the next stop on.
CONSOLE_VAR_RANGED(uint32_t, kTreadCoolDown_ms, "Audio.Procedural", 65, 0, 250);
CONSOLE_VAR_RANGED(uint32_t, kHeadCoolDown_ms, "Audio.Procedural", 65, 0, 250);
CONSOLE_VAR_RANGED(uint32_t, kLiftCoolDown_ms, "Audio.Procedural", 65, 0, 250);
// The maxima are divisors: a measured value equal to its maximum gives a parameter of 1. Head and
// lift speeds are in radians per millisecond, so 0.005 is 5 radians per second.
CONSOLE_VAR_RANGED(float, kMaxTreadSpeed_mmps, "Audio.Procedural", 220.f, 120.f, 320.f);
CONSOLE_VAR_RANGED(float, kMaxTurnSpeed_mmps, "Audio.Procedural", 220.f, 120.f, 320.f);
CONSOLE_VAR_RANGED(float, kMaxHeadSpeed_rpms, "Audio.Procedural", 0.005f, 0.f, 0.025f);
CONSOLE_VAR_RANGED(float, kMaxLiftSpeed_rpms, "Audio.Procedural", 0.0025f, 0.f, 0.05f);
CONSOLE_VAR_RANGED(float, kMaxTreadAccel_mmpms2, "Audio.Procedural", 5.f, 0.f, 10.f);
CONSOLE_VAR_RANGED(float, kMaxHeadAccel_rpms2, "Audio.Procedural", 0.0001f, 0.f, 0.001f);
CONSOLE_VAR_RANGED(float, kMaxLiftAccel_rpms2, "Audio.Procedural", 0.0001f, 0.f, 0.001f);
// The comparison with a threshold is strict, so at 0 the slightest movement counts as moving, but
// an unchanged value does not.
CONSOLE_VAR_RANGED(float, kTreadMovementThreshold_mmps, "Audio.Procedural", 0.f, 0.f, 0.01f);
CONSOLE_VAR_RANGED(float, kHeadMovementThreshold_rpms, "Audio.Procedural", 0.f, 0.f, 0.01f);
CONSOLE_VAR_RANGED(float, kLiftMovementThreshold_rpms, "Audio.Procedural", 0.f, 0.f, 0.01f);

namespace {

using Event = AudioMetaData::GameEvent::GenericEvent;
using Parameter = AudioMetaData::GameParameter::ParameterType;
using AudioMetaData::GameObjectType;

// Lies just below the 0 to 1 range that a real spin gives, so rest and a very slow spin stay
// distinct.
constexpr float kSpinSpeedAtRest = -0.01f;

// The robot body is another process: a value that is not a number, or that
// overflowed on the way, counts as standing still.
float Finite(float value) { return std::isfinite(value) ? value : 0.f; }

// A ratio to a maximum of the console, kept finite for any maximum.
float Ratio(float value, float maximum) { return Finite(value / maximum); }
// Ratio comes first because clamp would pass a NaN through. A maximum of 0 therefore gives 0, not
// 1.
float ClampedRatio(float value, float maximum) { return std::clamp(Ratio(value, maximum), -1.f, 1.f); }

// Accelerating while moving backwards sounds as slowing down.
float SignedWithSpeed(float accelRatio, float speed) { return speed < 0.f ? -accelRatio : accelRatio; }

}  // namespace

// The controller is only borrowed and must outlive the client.
ProceduralAudioClient::ProceduralAudioClient(AudioEngine::AudioEngineController* controller)
    : _controller(controller) {}

// The version message opens the gate for good: nothing sets _active back to false.
void ProceduralAudioClient::ProcessMessage(const ProcessLink::RobotToEngine& message) {
  switch (static_cast<ProcessLink::RobotToEngineTag>(message.GetTag())) {
    case ProcessLink::RobotToEngineTag::bodyVersion:
      _active = true;
      break;
    case ProcessLink::RobotToEngineTag::robotState:
      HandleRobotStateMessage(message.Get_robotState());
      break;
    default:
      break;
  }
}

// The reference to the previous sample must be taken before the index flips. With _current at 0,
// slot 0 becomes the previous sample and slot 1 is overwritten.
void ProceduralAudioClient::HandleRobotStateMessage(const ProcessLink::RobotState& state) {
  const Sample& previous = _samples[_current];
  _current = 1 - _current;
  Sample& sample = _samples[_current];
  sample.timestamp_ms = state.timestamp;
  sample.leftWheelSpeed_mmps = Finite(state.leftWheelSpeed_mmps);
  sample.rightWheelSpeed_mmps = Finite(state.rightWheelSpeed_mmps);
  sample.headAngle_rad = Finite(state.headAngle);
  sample.liftAngle_rad = Finite(state.liftAngle);

  // Two states with the same timestamp would mean a division by zero below.
  if (sample.timestamp_ms != previous.timestamp_ms) {
    // Signed: a body that restarted its clock goes backwards once.
    const auto dt_ms = static_cast<float>(static_cast<int64_t>(sample.timestamp_ms) -
                                          static_cast<int64_t>(previous.timestamp_ms));
    // Each wheel is halved before adding, so two huge speeds cannot overflow the sum. Wheels at
    // 100 and 200 give 150.
    sample.treadSpeed_mmps = Finite(sample.leftWheelSpeed_mmps / 2.f + sample.rightWheelSpeed_mmps / 2.f);
    sample.turnSpeed_mmps = Finite(sample.leftWheelSpeed_mmps - sample.rightWheelSpeed_mmps);
    sample.treadAccel_mmpsPerMs = Finite((sample.treadSpeed_mmps - previous.treadSpeed_mmps) / dt_ms);
    // Speed must come before acceleration, which reads it. A head going from 0.50 to 0.51 rad in 5
    // ms moves at 0.002 rad/ms, or 0.4 of the default maximum. If it moved at 0.0015 before, the
    // acceleration is 0.0001, a ratio of 1.
    sample.headSpeed_radPerMs = Finite((sample.headAngle_rad - previous.headAngle_rad) / dt_ms);
    sample.headAccel_radPerMs2 = Finite((sample.headSpeed_radPerMs - previous.headSpeed_radPerMs) / dt_ms);
    sample.liftSpeed_radPerMs = Finite((sample.liftAngle_rad - previous.liftAngle_rad) / dt_ms);
    sample.liftAccel_radPerMs2 = Finite((sample.liftSpeed_radPerMs - previous.liftSpeed_radPerMs) / dt_ms);
  }

  // The return comes after the sampling, so states received before the version message still serve
  // as predecessors for the first audible one.
  if (!_active) {
    return;
  }
  if (kEnableHeadProceduralMovement) UpdateHead(sample);
  if (kEnableLiftProceduralMovement) UpdateLift(sample);
  if (kEnableTreadProceduralMovement) UpdateTreads(sample);
}

// Changes the joint's state and tells the caller which event is due, without posting it. With a
// stop at 1000 ms and a cool-down of 65, movement at 1030 leads to waiting and movement at 1065
// plays.
ProceduralAudioClient::JointEvent ProceduralAudioClient::AdvanceJoint(Joint joint, bool moving, uint32_t timestamp_ms,
                                                                      uint32_t coolDown_ms) {
  JointMachine& machine = _joints[static_cast<size_t>(joint)];
  switch (machine.state) {
    case JointState::Idle:
      if (!moving) return JointEvent::None;
      // The end starts at 0, so the first movement of a joint never waits.
      if (timestamp_ms < machine.coolDownEnd_ms) {
        machine.state = JointState::WaitingForCoolDown;
        return JointEvent::None;
      }
      machine.state = JointState::Playing;
      return JointEvent::Play;
    case JointState::WaitingForCoolDown:
      // A joint that stops while waiting stays in this state. No stop event is due, since no loop
      // was started.
      if (timestamp_ms < machine.coolDownEnd_ms || !moving) return JointEvent::None;
      machine.state = JointState::Playing;
      return JointEvent::Play;
    case JointState::Playing:
      if (moving) return JointEvent::None;
      machine.state = JointState::Idle;
      // Widened before adding, so the sum cannot wrap. In 32 bits, 4294967290 plus 65 would become
      // 59 and the cool-down would be lost.
      machine.coolDownEnd_ms = static_cast<uint64_t>(timestamp_ms) + coolDown_ms;
      return JointEvent::Stop;
  }
  return JointEvent::None;
}

void ProceduralAudioClient::UpdateJoint(const JointSounds& sounds, bool moving, uint32_t timestamp_ms,
                                        std::initializer_list<ParameterValue> parameters) {
  const JointEvent event = AdvanceJoint(sounds.joint, moving, timestamp_ms, sounds.coolDown_ms);
  // None has two meanings: a joint that is playing still needs fresh parameters, while an idle or
  // waiting one needs nothing.
  if (event == JointEvent::None && GetJointState(sounds.joint) != JointState::Playing) {
    return;
  }
  // Sent before the play event, so the loop starts with the current values and not the rest
  // values.
  for (const ParameterValue& parameter : parameters) {
    SetParameter(parameter.id, parameter.value);
  }
  if (event == JointEvent::Play) {
    PostEvent(sounds.playEvent);
  } else if (event == JointEvent::Stop) {
    // The rest values follow the stop event, leaving the parameters neutral until the next start.
    PostEvent(sounds.stopEvent);
    for (const ParameterValue& parameter : parameters) {
      SetParameter(parameter.id, parameter.rest);
    }
  }
}

// Movement is judged wheel by wheel, because the mean speed is 0 when the robot turns on the spot.
void ProceduralAudioClient::UpdateTreads(const Sample& sample) {
  const bool moving = std::fabs(sample.leftWheelSpeed_mmps) > kTreadMovementThreshold_mmps ||
                      std::fabs(sample.rightWheelSpeed_mmps) > kTreadMovementThreshold_mmps;
  // The wheels turn against each other: the robot spins.
  const float turn = std::fabs(sample.turnSpeed_mmps);
  // Both conditions hold only when one wheel runs forwards and the other backwards. Wheels at 100
  // and -100 give a turn of 200, above both, so spin is 200 / 220, about 0.91. Wheels at 200 and
  // 100 give 100, not above 200, so spin stays at rest.
  const float larger = std::max(sample.leftWheelSpeed_mmps, sample.rightWheelSpeed_mmps);
  const float smaller = std::min(sample.leftWheelSpeed_mmps, sample.rightWheelSpeed_mmps);
  const float spin = turn > larger && turn > std::fabs(smaller) ? std::min(Ratio(turn, kMaxTurnSpeed_mmps), 1.f)
                                                                 : kSpinSpeedAtRest;
  // The speed ratio is signed and not clamped, unlike the acceleration: -110 gives -0.5 and 330
  // gives 1.5 with the default maximum.
  UpdateJoint({Joint::Treads, static_cast<uint32_t>(Event::Play__Robot_Qnr_Sfx__Tread_Loop_Play),
               static_cast<uint32_t>(Event::Stop__Robot_Qnr_Sfx__Tread_Loop_Stop), kTreadCoolDown_ms},
              moving, sample.timestamp_ms,
              {{static_cast<uint32_t>(Parameter::Robot_Qnr_Tread_Speed),
                Ratio(sample.treadSpeed_mmps, kMaxTreadSpeed_mmps), 0.f},
               {static_cast<uint32_t>(Parameter::Robot_Qnr_Tread_Accelerate),
                SignedWithSpeed(ClampedRatio(sample.treadAccel_mmpsPerMs, kMaxTreadAccel_mmpms2),
                                sample.treadSpeed_mmps),
                0.f},
               {static_cast<uint32_t>(Parameter::Robot_Qnr_Tread_Spin_Speed), spin, kSpinSpeedAtRest}});
}

// Movement is inferred from the angle alone, so the first state with an unchanged angle ends the
// loop.
void ProceduralAudioClient::UpdateHead(const Sample& sample) {
  UpdateJoint({Joint::Head, static_cast<uint32_t>(Event::Play__Robot_Qnr_Sfx__Head_Loop_Play),
               static_cast<uint32_t>(Event::Stop__Robot_Qnr_Sfx__Head_Loop_Stop), kHeadCoolDown_ms},
              std::fabs(sample.headSpeed_radPerMs) > kHeadMovementThreshold_rpms, sample.timestamp_ms,
              {{static_cast<uint32_t>(Parameter::Robot_Qnr_Head_Speed),
                ClampedRatio(sample.headSpeed_radPerMs, kMaxHeadSpeed_rpms), 0.f},
               {static_cast<uint32_t>(Parameter::Robot_Qnr_Head_Accelerate),
                SignedWithSpeed(ClampedRatio(sample.headAccel_radPerMs2, kMaxHeadAccel_rpms2),
                                sample.headSpeed_radPerMs),
                0.f}});
}

// Works as for the head, with its own maxima: 0.001 rad/ms gives 0.4 by default.
void ProceduralAudioClient::UpdateLift(const Sample& sample) {
  UpdateJoint({Joint::Lift, static_cast<uint32_t>(Event::Play__Robot_Qnr_Sfx__Lift_Loop_Play),
               static_cast<uint32_t>(Event::Stop__Robot_Qnr_Sfx__Lift_Loop_Stop), kLiftCoolDown_ms},
              std::fabs(sample.liftSpeed_radPerMs) > kLiftMovementThreshold_rpms, sample.timestamp_ms,
              {{static_cast<uint32_t>(Parameter::Robot_Qnr_Lift_Speed),
                ClampedRatio(sample.liftSpeed_radPerMs, kMaxLiftSpeed_rpms), 0.f},
               {static_cast<uint32_t>(Parameter::Robot_Qnr_Lift_Accelerate),
                SignedWithSpeed(ClampedRatio(sample.liftAccel_radPerMs2, kMaxLiftAccel_rpms2),
                                sample.liftSpeed_radPerMs),
                0.f}});
}

// Without a controller the state machines still advance; only the sending is skipped.
void ProceduralAudioClient::SetParameter(uint32_t parameterId, float value) const {
  if (_controller != nullptr) {
    _controller->SetParameter(parameterId, value, static_cast<AudioEngine::AudioGameObject>(GameObjectType::Procedural),
                              0, AudioEngine::AudioCurveType::Linear);
  }
}

// The joint's state has already changed by now and the returned id is not read, so a failed play
// is not retried until the joint has stopped and moved again.
void ProceduralAudioClient::PostEvent(uint32_t eventId) const {
  if (_controller != nullptr) {
    _controller->PostAudioEvent(eventId, static_cast<AudioEngine::AudioGameObject>(GameObjectType::Procedural));
  }
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
