// Movement sounds of the treads, the head and the lift. From every robot
// state it derives speeds and accelerations, starts and stops each joint's
// looping sound (with a cool-down before a restart) and drives the loop's
// parameters on the Procedural game object. Silent until the robot body
// has sent its version message. Owned by the streamer; main loop only.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {
class AudioEngineController;
}
namespace Zorvel {
namespace ProcessLink {
class RobotToEngine;
struct RobotState;
}  // namespace ProcessLink
namespace Audio {

class ProceduralAudioClient {
 public:
  // controller may be null: messages are read, nothing is posted.
  explicit ProceduralAudioClient(AudioEngine::AudioEngineController* controller);

  // Any message of the robot body; only its version and state matter.
  void ProcessMessage(const ProcessLink::RobotToEngine& message);

  enum class JointState : uint8_t { Idle = 0, WaitingForCoolDown = 1, Playing = 2 };
  enum class Joint : uint8_t { Treads = 0, Head = 1, Lift = 2 };
  JointState GetJointState(Joint joint) const { return _joints[static_cast<size_t>(joint)].state; }

 private:
  // One robot state as read, every value finite, and what follows from it
  // and the state before.
  struct Sample {
    uint32_t timestamp_ms = 0;
    float leftWheelSpeed_mmps = 0.f;
    float rightWheelSpeed_mmps = 0.f;
    float headAngle_rad = 0.f;
    float liftAngle_rad = 0.f;
    float treadSpeed_mmps = 0.f;
    float treadAccel_mmpsPerMs = 0.f;
    float turnSpeed_mmps = 0.f;
    float headSpeed_radPerMs = 0.f;
    float headAccel_radPerMs2 = 0.f;
    float liftSpeed_radPerMs = 0.f;
    float liftAccel_radPerMs2 = 0.f;
  };
  struct JointMachine {
    JointState state = JointState::Idle;
    uint64_t coolDownEnd_ms = 0;  // may not start again before this
  };
  enum class JointEvent : uint8_t { None, Play, Stop };
  struct JointSounds {
    Joint joint;
    uint32_t playEvent;
    uint32_t stopEvent;
    uint32_t coolDown_ms;
  };
  struct ParameterValue {
    uint32_t id;
    float value;
    float rest;  // set after the stop event
  };

  void HandleRobotStateMessage(const ProcessLink::RobotState& state);
  JointEvent AdvanceJoint(Joint joint, bool moving, uint32_t timestamp_ms, uint32_t coolDown_ms);
  // Advances the joint's machine; while it plays, and when it starts or
  // stops, sets the parameters and posts the event.
  void UpdateJoint(const JointSounds& sounds, bool moving, uint32_t timestamp_ms,
                   std::initializer_list<ParameterValue> parameters);
  void UpdateTreads(const Sample& sample);
  void UpdateHead(const Sample& sample);
  void UpdateLift(const Sample& sample);
  void SetParameter(uint32_t parameterId, float value) const;
  void PostEvent(uint32_t eventId) const;

  AudioEngine::AudioEngineController* _controller;
  std::array<Sample, 2> _samples{};
  size_t _current = 0;
  bool _active = false;
  std::array<JointMachine, 3> _joints{};
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
