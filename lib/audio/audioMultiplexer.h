// Merges the audio commands of numbered inputs onto the process's one audio
// controller, which it owns (it may have none: then nothing is played), and
// sends the callbacks of each input's events back to that input.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "drel/util/helpers/noncopyable.h"
#include "lib/audio/audioMuxInput.h"
#include "platform/soundstage/audioEngineController.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

class AudioMultiplexer : private Util::noncopyable {
 public:
  explicit AudioMultiplexer(std::unique_ptr<AudioEngine::AudioEngineController> controller);
  // The controller goes first, so no callback reaches an input that has gone.
  virtual ~AudioMultiplexer();

  // Takes the input and points it back here. Ids count 1, 2, ... and wrap
  // after 255; an id still taken keeps its earlier input (the new one is
  // dropped). Gives the id.
  virtual uint8_t RegisterInput(std::unique_ptr<AudioMuxInput> input);
  // Null for an id without input.
  virtual AudioMuxInput* GetInput(uint8_t id) const;
  // Null when built without a controller.
  virtual AudioEngine::AudioEngineController* GetAudioController() const { return _controller.get(); }

  void ProcessMessage(const ProcessLink::PostAudioEvent& message, uint8_t inputId);
  void ProcessMessage(const ProcessLink::StopAllAudioEvents& message, uint8_t inputId);
  void ProcessMessage(const ProcessLink::PostAudioGameState& message, uint8_t inputId);
  void ProcessMessage(const ProcessLink::PostAudioSwitchState& message, uint8_t inputId);
  void ProcessMessage(const ProcessLink::PostAudioParameter& message, uint8_t inputId);
  void ProcessMessage(const PostAudioMusicState& message, uint8_t inputId);

  void PerformCallback(uint8_t inputId, uint16_t callbackId, const AudioEngine::AudioCallbackInfo& info);

 private:
  std::unique_ptr<AudioEngine::AudioEngineController> _controller;
  std::unordered_map<uint8_t, std::unique_ptr<AudioMuxInput>> _inputs;
  uint8_t _lastInputId = 0;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
