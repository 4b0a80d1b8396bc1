// Answers a wake word and the voice assistant's states with animations and
// sounds through the streamer, and tells the microphones how the stream that
// follows a wake word should behave. The engine configures both answers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "voro/engineToRobot.h"
#include "voro/enums.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimContext;
class AnimationStreamer;

class ShowAudioStreamStateManager {
 public:
  static constexpr int32_t kDefaultMinStreamingDuration_ms = 4000;

  // Without a context nothing is played: the callbacks still come.
  explicit ShowAudioStreamStateManager(AnimContext* context = nullptr);
  virtual ~ShowAudioStreamStateManager();
  ShowAudioStreamStateManager(const ShowAudioStreamStateManager&) = delete;
  ShowAudioStreamStateManager& operator=(const ShowAudioStreamStateManager&) = delete;

  void SetAnimationStreamer(AnimationStreamer* streamer);
  AnimationStreamer* GetAnimationStreamer() const;

  // Engine messages and the robot state, on the main loop.
  void SetTriggerWordResponse(const ProcessLink::SetTriggerWordResponse& message);
  void SetAlexaUXResponses(const ProcessLink::SetAlexaUXResponses& message);
  void SetQuietOnCharger(uint8_t quiet);
  void SetOnCharger(bool onCharger);

  // Main loop, every tick: starts a queued trigger response.
  virtual void Update();

  // A trigger's response plays at the next Update; the callback then hears
  // whether one is configured, once the earcon has ended or failed. A second
  // request before that Update replaces the first, whose callback is dropped.
  // Any thread.
  using TriggerResponseCallback = std::function<void(bool success)>;
  virtual void SetPendingTriggerResponseWithGetIn(TriggerResponseCallback callback);
  virtual void SetPendingTriggerResponseWithoutGetIn(TriggerResponseCallback callback);
  virtual bool HasValidTriggerResponse();
  virtual bool ShouldStartStream();
  virtual bool ShouldSimulateStream();
  // The configured minimum, or the default while it is negative.
  virtual int32_t GetMinStreamingDuration();
  virtual bool HasAnyAlexaUXResponses();

  // The voice assistant's answers, main loop only.
  bool HasValidAlexaUXResponse(AlexaUXState state) const;
  // True when the state has a response.
  bool StartAlexaResponse(AlexaUXState state, bool soundOnly);

 private:
  struct AlexaUXResponse {
    AlexaUXState state;
    ProcessLink::AudioEventRecord audioEvent;
    uint8_t tag;
    std::string getInAnimName;
  };

  void QueueTriggerResponse(bool withGetIn, TriggerResponseCallback callback, const char* overrideEvent);
  void StartTriggerResponseWithGetIn(const TriggerResponseCallback& callback);
  void StartTriggerResponseWithoutGetIn(const TriggerResponseCallback& callback);
  bool HasValidTriggerResponseLocked() const { return _triggerResponse.audioEvent != 0; }

  AnimContext* _context;
  AnimationStreamer* _streamer = nullptr;

  mutable std::recursive_mutex _mutex;
  ProcessLink::AudioEventRecord _triggerResponse{};
  int32_t _minStreamingDuration_ms = -1;
  bool _startStream = false;
  bool _simulateStream = false;
  uint8_t _getInAnimTag = 0;
  std::string _getInAnimName;
  uint8_t _quietOnCharger = 0;
  bool _onCharger = false;

  bool _hasPendingTriggerResponse = false;
  bool _pendingWithGetIn = false;
  TriggerResponseCallback _pendingCallback;

  std::vector<AlexaUXResponse> _alexaUXResponses;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
