// The process's audio controller over the sound engine, held by the audio
// multiplexer of the context.
#pragma once

#include "platform/soundstage/audioEngineController.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

class MoxetAudioController : public AudioEngine::AudioEngineController {};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
