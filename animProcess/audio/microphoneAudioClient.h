// Feeds the microphone level to the audio engine as the ambient-volume
// parameter; ticked only while an audio controller exists.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Audio {

class MicrophoneAudioClient {
 public:
  virtual ~MicrophoneAudioClient() = default;

  virtual void Update(float microphoneLevel) = 0;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
