// Feeds the microphone noise floor to the audio engine as the ambient-volume
// parameter, once per tick; ticked only while an audio controller exists.
#pragma once

namespace Drel {
namespace AudioEngine {
class AudioEngineController;
}
namespace Zorvel {
namespace Audio {

class MicrophoneAudioClient {
 public:
  // controller may be null: Update then does nothing.
  explicit MicrophoneAudioClient(AudioEngine::AudioEngineController* controller);
  // Virtual only so that the engine's tests can put a recording double here.
  virtual ~MicrophoneAudioClient();

  // noiseFloor: the microphones' latest noise floor.
  virtual void Update(float noiseFloor);

  // 0 at or below the floor of the console's range (and for a noise floor
  // that is not a number), rising with its logarithm to 1 at the top.
  static float AmbientVolume(float noiseFloor);

 private:
  AudioEngine::AudioEngineController* _controller;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
