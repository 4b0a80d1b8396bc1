// The audio multiplexer's input for the engine process's audio messages
// (and the streaming modifier's delayed ones); the callbacks of its events
// go back to the engine as messages 224 to 227.
#pragma once

#include "lib/audio/audioMuxInput.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

class EngineRobotAudioInput : public AudioMuxInput {
 public:
  void PostCallback(const ProcessLink::AudioCallbackDuration& callback) const override;
  void PostCallback(const ProcessLink::AudioCallbackMarker& callback) const override;
  void PostCallback(const ProcessLink::AudioCallbackComplete& callback) const override;
  void PostCallback(const ProcessLink::AudioCallbackError& callback) const override;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
