// The audio multiplexer's input for the engine process's audio messages.
#pragma once

#include "lib/audio/audioMuxInput.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

class EngineRobotAudioInput : public AudioMuxInput {};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
