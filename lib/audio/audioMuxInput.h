// One source of audio commands for the audio multiplexer (the engine
// process, the SDK audio stream, ...). The multiplexer owns its inputs.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Audio {

class AudioMultiplexer;

class AudioMuxInput {
 public:
  virtual ~AudioMuxInput() = default;

  // Set by AudioMultiplexer::RegisterInput: the input posts through it.
  void SetAudioMultiplexer(AudioMultiplexer* multiplexer) { _multiplexer = multiplexer; }
  AudioMultiplexer* GetAudioMultiplexer() const { return _multiplexer; }

 private:
  AudioMultiplexer* _multiplexer = nullptr;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
