// One source of audio commands for the audio multiplexer (the engine
// process, ...). It hands its messages in under its id, and the callbacks of
// the events it posted come back to it. The multiplexer owns its inputs.
#pragma once

#include <cstdint>

#include "drel/util/helpers/noncopyable.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

class AudioMultiplexer;

// Music state changes come only from inputs inside the process.
struct PostAudioMusicState {
  uint32_t state = 0;
  uint32_t minDuration_ms = 0;
  bool interrupt = false;
};

class AudioMuxInput : private Util::noncopyable {
 public:
  virtual ~AudioMuxInput() = default;

  // Callbacks of this input's events; the base drops them.
  virtual void PostCallback(const ProcessLink::AudioCallbackDuration& callback) const;
  virtual void PostCallback(const ProcessLink::AudioCallbackMarker& callback) const;
  virtual void PostCallback(const ProcessLink::AudioCallbackComplete& callback) const;
  virtual void PostCallback(const ProcessLink::AudioCallbackError& callback) const;

  // Passed to the multiplexer under this input's id; dropped, with an
  // error, before the input is registered.
  virtual void HandleMessage(const ProcessLink::PostAudioEvent& message);
  virtual void HandleMessage(const ProcessLink::StopAllAudioEvents& message);
  virtual void HandleMessage(const ProcessLink::PostAudioGameState& message);
  virtual void HandleMessage(const ProcessLink::PostAudioSwitchState& message);
  virtual void HandleMessage(const ProcessLink::PostAudioParameter& message);
  virtual void HandleMessage(const PostAudioMusicState& message);

  // Set by AudioMultiplexer::RegisterInput.
  void SetAudioMultiplexer(AudioMultiplexer* multiplexer) { _multiplexer = multiplexer; }
  AudioMultiplexer* GetAudioMultiplexer() const { return _multiplexer; }
  void SetInputId(uint8_t inputId) { _inputId = inputId; }
  uint8_t GetInputId() const { return _inputId; }

 private:
  template <typename Message>
  void Forward(const Message& message);

  AudioMultiplexer* _multiplexer = nullptr;
  uint8_t _inputId = 0;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
