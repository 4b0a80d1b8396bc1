/*
 * Turns the noise floor into a volume from 0 to 1 on a logarithmic scale and sets it as an engine
 * parameter on every update, changed or not.
 */
#include "animProcess/audio/microphoneAudioClient.h"

#include <cmath>

#include "coretech/common/console/consoleVar.h"
#include "platform/soundstage/audioEngineController.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

CONSOLE_VAR_RANGED(float, kNoiseFloorMin, "Audio.Microphone", 1.5f, 0.f, 10.f);
CONSOLE_VAR_RANGED(float, kNoiseFloorRange, "Audio.Microphone", 5.5f, 0.f, 10.f);

MicrophoneAudioClient::MicrophoneAudioClient(AudioEngine::AudioEngineController* controller)
    : _controller(controller) {}

MicrophoneAudioClient::~MicrophoneAudioClient() { _controller = nullptr; }

float MicrophoneAudioClient::AmbientVolume(float noiseFloor) {
  // With the defaults, 10000 gives 4 - 1.5 = 2.5, and 2.5 / 5.5 is about 0.45; the volume reaches
  // 1 at a noise floor of 10 to the 7th.
  const float aboveMin = std::log10(noiseFloor) - kNoiseFloorMin;
  // Written so that a floor of 0 (minus infinity) or one that is not a
  // number (NaN) gives 0 as well.
  if (!(aboveMin > 0.f)) {
    return 0.f;
  }
  const float volume = aboveMin / kNoiseFloorRange;
  // A range of 0 on the console makes the division infinite, which ends as 1 here.
  return volume < 1.f ? volume : 1.f;
}

void MicrophoneAudioClient::Update(float noiseFloor) {
  if (_controller == nullptr) {
    return;
  }
  _controller->SetParameter(
      static_cast<AudioEngine::AudioParameterId>(
          AudioMetaData::GameParameter::ParameterType::Robot_Qnr_Environment_Ambient_Volume),
      AmbientVolume(noiseFloor), AudioEngine::kInvalidAudioGameObject, 0, AudioEngine::AudioCurveType::Linear);
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
