/*
 * Turns the messages of numbered inputs into calls on one audio controller and routes the engine's
 * callbacks back to the input that posted the event. A message arrives through ProcessMessage with
 * its input's id. A post with a nonzero callback id carries a closure holding both ids, and
 * PerformCallback later uses them to find the input and fill in the reply. Without a controller,
 * messages are dropped silently. A post, state, switch or parameter that the controller refuses is
 * logged at debug level, and ProcessMessage returns nothing to its caller.
 */
#include "lib/audio/audioMultiplexer.h"

#include "drel/util/logging/logging.h"
#include "lib/audio/audioNames.h"
#include "platform/soundstage/musicConductor.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {

using AudioEngine::AudioEngineController;
using AudioEngine::kInvalidAudioGameObject;

// The engine process names "every game object" as 0.
uint64_t ToEngineGameObject(uint64_t gameObject) { return gameObject == 0 ? kInvalidAudioGameObject : gameObject; }

// Values 0 to 8 are cast as they stand; anything higher falls back to Linear, so 9 plays as Linear
// instead of becoming an enum value out of range.
AudioEngine::AudioCurveType ToCurve(uint8_t curve) {
  return curve <= 8 ? static_cast<AudioEngine::AudioCurveType>(curve) : AudioEngine::AudioCurveType::Linear;
}

}  // namespace

AudioMultiplexer::AudioMultiplexer(std::unique_ptr<AudioEngineController> controller)
    : _controller(std::move(controller)) {}

// Members are destroyed in reverse order of declaration, which would take _inputs before
// _controller. The explicit reset turns that round, so a callback fired while the controller shuts
// down still finds its input in the map.
AudioMultiplexer::~AudioMultiplexer() {
  _controller.reset();
  _inputs.clear();
}

// An id is used up even for a null input, so a returned id does not prove that GetInput will find
// something. The id after 255 is 0, which is then an ordinary id.
uint8_t AudioMultiplexer::RegisterInput(std::unique_ptr<AudioMuxInput> input) {
  const uint8_t id = ++_lastInputId;
  if (!input) return id;
  // Both links are set before the move, because input is empty afterwards.
  input->SetAudioMultiplexer(this);
  input->SetInputId(id);
  _inputs.emplace(id, std::move(input));  // an id still taken keeps its input
  return id;
}

// The pointer stays valid until the multiplexer is destroyed: inputs are not removed earlier, and
// a growing map does not move the objects its unique_ptrs point to.
AudioMuxInput* AudioMultiplexer::GetInput(uint8_t id) const {
  const auto found = _inputs.find(id);
  return found == _inputs.end() ? nullptr : found->second.get();
}

void AudioMultiplexer::ProcessMessage(const ProcessLink::PostAudioEvent& message, uint8_t inputId) {
  if (!_controller) return;
  std::unique_ptr<AudioEngine::AudioCallbackContext> context;
  const uint16_t callbackId = message.callbackId;
  // Callback id 0 asks for no callbacks: the context stays null and nothing is sent back for this
  // event.
  if (callbackId != 0) {
    context = std::make_unique<AudioEngine::AudioCallbackContext>();
    context->callbackFlags = AudioEngine::AudioCallbackAll;
    // The closure copies the two ids, so the message need not live until the callback, and the
    // input is looked up only when it fires. It also holds this, so the controller must not
    // outlive the multiplexer.
    context->callback = [this, inputId, callbackId](const AudioEngine::AudioCallbackContext*,
                                                    const AudioEngine::AudioCallbackInfo& info) {
      PerformCallback(inputId, callbackId, info);
    };
  }
  const uint64_t gameObject = message.gameObject;
  const AudioEngine::AudioPlayingId playingId =
      _controller->PostAudioEvent(message.audioEvent, ToEngineGameObject(gameObject), std::move(context));
  // The log shows the game object as received, so a post on every game object appears as 0.
  if (playingId == AudioEngine::kInvalidAudioPlayingId) {
    LOG_DEBUG(AudioEngineController::kLogChannelName, "AudioMultiplexer.ProcessMessage",
              "Unable to Play Event %s on GameObject %llu", AudioEventName(message.audioEvent).c_str(),
              static_cast<unsigned long long>(gameObject));
  }
}

void AudioMultiplexer::ProcessMessage(const ProcessLink::StopAllAudioEvents& message, uint8_t) {
  if (_controller) _controller->StopAllAudioEvents(ToEngineGameObject(message.gameObject));
}

void AudioMultiplexer::ProcessMessage(const ProcessLink::PostAudioGameState& message, uint8_t) {
  if (!_controller) return;
  if (!_controller->SetState(message.stateGroup, message.state)) {
    LOG_DEBUG(AudioEngineController::kLogChannelName, "AudioMultiplexer.ProcessMessage", "Unable to Set State %s : %s",
              AudioStateGroupName(message.stateGroup).c_str(), AudioStateName(message.state).c_str());
  }
}

void AudioMultiplexer::ProcessMessage(const ProcessLink::PostAudioSwitchState& message, uint8_t) {
  if (!_controller) return;
  // The converted id is used for the call and for the log, unlike in the event post above.
  const uint64_t gameObject = ToEngineGameObject(message.gameObject);
  if (!_controller->SetSwitchState(message.switchGroup, message.switchState, gameObject)) {
    LOG_DEBUG(AudioEngineController::kLogChannelName, "AudioMultiplexer.ProcessMessage",
              "Unable to Set Switch State %s : %s on GameObject %s", AudioSwitchGroupName(message.switchGroup).c_str(),
              AudioSwitchStateName(message.switchState).c_str(), AudioGameObjectName(gameObject).c_str());
  }
}

void AudioMultiplexer::ProcessMessage(const ProcessLink::PostAudioParameter& message, uint8_t) {
  if (!_controller) return;
  const uint64_t gameObject = ToEngineGameObject(message.gameObject);
  const float value = message.value;
  const int32_t duration_ms = message.timeInMilliSeconds;
  // The controller gets the curve after the fallback, while the log names the curve number that
  // was sent.
  if (!_controller->SetParameter(message.parameter, value, gameObject, duration_ms, ToCurve(message.curve))) {
    LOG_DEBUG(AudioEngineController::kLogChannelName, "AudioMultiplexer.ProcessMessage",
              "Unable to Set Parameter %s to Value %f on GameObject %s with duration %d milliSeconds with"
              "                    curve type %s",
              AudioParameterName(message.parameter).c_str(), value, AudioGameObjectName(gameObject).c_str(),
              duration_ms, AudioCurveName(message.curve).c_str());
  }
}

void AudioMultiplexer::ProcessMessage(const PostAudioMusicState& message, uint8_t) {
  if (!_controller) return;
  // A controller may have no music conductor; the state change is then dropped without a log line.
  if (AudioEngine::MusicConductor* conductor = _controller->GetMusicConductor()) {
    conductor->SetMusicState(message.state, message.interrupt, message.minDuration_ms);
  }
}

void AudioMultiplexer::PerformCallback(uint8_t inputId, uint16_t callbackId,
                                       const AudioEngine::AudioCallbackInfo& info) {
  LOG_DEBUG(AudioEngineController::kLogChannelName, "AudioMultiplexer.PerformCallback",
            "Event Callback InputId %d CalbackId: %d - %s", inputId, callbackId, info.GetDescription().c_str());
  // The lookup by id can fail, and the callback then ends here, after its log line.
  const AudioMuxInput* input = GetInput(inputId);
  if (input == nullptr) return;
  switch (info.callbackType) {
    case AudioEngine::AudioCallbackType::Duration: {
      ProcessLink::AudioCallbackDuration message{};
      message.duration_ms = info.duration_ms;
      message.estimatedDuration_ms = info.estimatedDuration_ms;
      message.audioNodeId = info.audioNodeId;
      message.callbackId = callbackId;
      message.isStreaming = info.isStreaming;
      input->PostCallback(message);
      break;
    }
    case AudioEngine::AudioCallbackType::Complete: {
      ProcessLink::AudioCallbackComplete message{};
      // The event id goes back along with the callback id, so the input can tell which event
      // ended.
      message.eventType = info.eventId;
      message.callbackId = callbackId;
      input->PostCallback(message);
      break;
    }
    case AudioEngine::AudioCallbackType::Error: {
      ProcessLink::AudioCallbackError message{};
      message.callbackId = callbackId;
      const auto error = static_cast<uint8_t>(info.errorType);
      // Only errors 1 and 2 pass unchanged; any other value, 3 for instance, is sent as 0.
      message.callbackError = error == 1 || error == 2 ? error : 0;
      input->PostCallback(message);
      break;
    }
    case AudioEngine::AudioCallbackType::Marker:
      LOG_ERROR("AudioMultiplexer.PerformCallback", "AudioMultiplexer.PerformCallback.AudioCallbackType.Marker.IsNotComplete");
      break;
    case AudioEngine::AudioCallbackType::Invalid:
      LOG_ERROR("AudioMultiplexer.PerformCallback", "Invalid Callback");
      break;
  }
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
