// Merges the audio commands of several inputs onto the process's one audio
// controller, which it owns (it may have none: then nothing is played).
#pragma once

#include <cstdint>
#include <memory>

#include "lib/audio/audioMuxInput.h"

namespace Drel {
namespace AudioEngine {
class AudioEngineController;
}

namespace Zorvel {
namespace Audio {

class AudioMultiplexer {
 public:
  virtual ~AudioMultiplexer() = default;

  // Takes the input for the multiplexer's lifetime and points it back here.
  // Ids count 1, 2, ... in registration order.
  virtual uint8_t RegisterInput(std::unique_ptr<AudioMuxInput> input) = 0;
  // Null for an id that was never handed out.
  virtual AudioMuxInput* GetInput(uint8_t id) const = 0;
  // Null when built without a controller.
  virtual AudioEngine::AudioEngineController* GetAudioController() const = 0;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
