/*
 * Hands each command of an input to its multiplexer together with the input's id, and gives the
 * callbacks empty default bodies. The HandleMessage overloads share Forward, where the message
 * type picks the matching ProcessMessage overload. RegisterInput must have set the multiplexer
 * first.
 */
#include "lib/audio/audioMuxInput.h"

#include "drel/util/logging/logging.h"
#include "lib/audio/audioMultiplexer.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

void AudioMuxInput::PostCallback(const ProcessLink::AudioCallbackDuration&) const {}
void AudioMuxInput::PostCallback(const ProcessLink::AudioCallbackMarker&) const {}
void AudioMuxInput::PostCallback(const ProcessLink::AudioCallbackComplete&) const {}
void AudioMuxInput::PostCallback(const ProcessLink::AudioCallbackError&) const {}

// The template can live here because its only callers are the HandleMessage bodies below.
template <typename Message>
void AudioMuxInput::Forward(const Message& message) {
  // The pointer, not the id, tells whether the input is registered: 0 is the initial id but also a
  // real one once ids have wrapped.
  if (_multiplexer == nullptr) {
    LOG_ERROR("AudioMuxInput.HandleMessage", "AudioMultiplexer is NULL");
    return;
  }
  _multiplexer->ProcessMessage(message, _inputId);
}

void AudioMuxInput::HandleMessage(const ProcessLink::PostAudioEvent& message) { Forward(message); }
void AudioMuxInput::HandleMessage(const ProcessLink::StopAllAudioEvents& message) { Forward(message); }
void AudioMuxInput::HandleMessage(const ProcessLink::PostAudioGameState& message) { Forward(message); }
void AudioMuxInput::HandleMessage(const ProcessLink::PostAudioSwitchState& message) { Forward(message); }
void AudioMuxInput::HandleMessage(const ProcessLink::PostAudioParameter& message) { Forward(message); }
void AudioMuxInput::HandleMessage(const PostAudioMusicState& message) { Forward(message); }

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
