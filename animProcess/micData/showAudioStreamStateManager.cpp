/*
 * Stores the engine's settings for two kinds of answers and plays them. A trigger response is
 * queued under the mutex and started by the next Update, which may play an animation, then posts
 * the sound and reports through the callback. An assistant response starts directly in
 * StartAlexaResponse, without queue or callback. In both, a zero marks an answer as not
 * configured: the audio event for the trigger, the tag for an assistant state.
 */
#include "animProcess/micData/showAudioStreamStateManager.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/robotDataLoader.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr size_t kAlexaUXResponseCount = 4;

// False for a missing context or loader and for an empty name too, so callers need only this one
// check before they hand a name to the streamer.
bool LoaderKnows(const AnimContext* context, const std::string& name) {
  const RobotDataLoader* loader = context != nullptr ? context->GetDataLoader() : nullptr;
  return loader != nullptr && !name.empty() && loader->GetCannedAnimation(name) != nullptr;
}

Audio::MoxetAudioController* AudioController(const AnimContext* context) {
  return context != nullptr ? context->GetAudioController() : nullptr;
}

}  // namespace

ShowAudioStreamStateManager::ShowAudioStreamStateManager(AnimContext* context) : _context(context) {}

ShowAudioStreamStateManager::~ShowAudioStreamStateManager() = default;

void ShowAudioStreamStateManager::SetAnimationStreamer(AnimationStreamer* streamer) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _streamer = streamer;
}

AnimationStreamer* ShowAudioStreamStateManager::GetAnimationStreamer() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _streamer;
}

// Replaces the whole configuration under one lock. A response that is already queued uses what is
// stored when Update runs, not what was set when it was queued. An audio event of 0 switches the
// response off, and with it ShouldStartStream and ShouldSimulateStream.
void ShowAudioStreamStateManager::SetTriggerWordResponse(const ProcessLink::SetTriggerWordResponse& message) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _triggerResponse = message.postAudioEvent;
  _minStreamingDuration_ms = message.minStreamingDuration_ms;
  _startStream = message.startStream;
  _simulateStream = message.simulateStream;
  _getInAnimTag = message.getInAnimTag;
  _getInAnimName = std::string(message.GetGetInAnimName());
}

void ShowAudioStreamStateManager::SetAlexaUXResponses(const ProcessLink::SetAlexaUXResponses& message) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _alexaUXResponses.clear();
  const std::vector<std::string> names = Util::StringSplit(std::string(message.GetGetInAnimNames()), ',');
  DREL_VERIFY(names.size() == kAlexaUXResponseCount, "ShowAudioStreamStateManager.SetAlexaUXResponses.UnexpectedCnt",
              "Expecting 4 anim names, received %zu", "animNames.size() == 4", names.size());
  // The position in the list decides the state, and names, events and tags are matched by the same
  // index. Three names fill states 0 to 2 and leave state 3 without a response; a fifth name is
  // ignored.
  const size_t count = std::min(names.size(), kAlexaUXResponseCount);
  for (size_t i = 0; i < count; ++i) {
    AlexaUXResponse response{static_cast<AlexaUXState>(i), message.postAudioEvents[i], message.tags[i], names[i]};
    LOG_INFO("Alexa", "Alexa.SetAlexaUXResponses.response", "%d: %s (tag %d)", static_cast<int>(i),
             Util::EscapeControlCharacters(response.getInAnimName).c_str(), static_cast<int>(response.tag));
    _alexaUXResponses.push_back(std::move(response));
  }
}

void ShowAudioStreamStateManager::SetQuietOnCharger(uint8_t quiet) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _quietOnCharger = quiet;
}

void ShowAudioStreamStateManager::SetOnCharger(bool onCharger) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _onCharger = onCharger;
}

void ShowAudioStreamStateManager::SetPendingTriggerResponseWithGetIn(TriggerResponseCallback callback) {
  QueueTriggerResponse(true, std::move(callback),
                       "ShowAudioStreamStateManager.SetPendingTriggerResponseWithGetIn.ExistingResponse");
}

void ShowAudioStreamStateManager::SetPendingTriggerResponseWithoutGetIn(TriggerResponseCallback callback) {
  QueueTriggerResponse(false, std::move(callback),
                       "ShowAudioStreamStateManager.SetPendingTriggerResponseWithoutGetIn.ExistingResponse");
}

void ShowAudioStreamStateManager::QueueTriggerResponse(bool withGetIn, TriggerResponseCallback callback,
                                                       const char* overrideEvent) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (_hasPendingTriggerResponse) {
    LOG_WARNING(overrideEvent, "Already have pending trigger response, overriding");
  }
  // A flag of its own marks the request, because an empty callback is allowed and could not show
  // that one is waiting.
  _hasPendingTriggerResponse = true;
  _pendingWithGetIn = withGetIn;
  _pendingCallback = std::move(callback);
}

void ShowAudioStreamStateManager::Update() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!_hasPendingTriggerResponse) return;
  const TriggerResponseCallback callback = _pendingCallback;
  // The request is taken out before it starts, since its callback can run inside this call and
  // queue another one; clearing afterwards would wipe that new request. The mutex stays held
  // meanwhile, and being recursive it lets such a callback call this object's locking methods on
  // the same thread.
  _hasPendingTriggerResponse = false;
  _pendingCallback = nullptr;
  if (_pendingWithGetIn) {
    StartTriggerResponseWithGetIn(callback);
  } else {
    StartTriggerResponseWithoutGetIn(callback);
  }
}

void ShowAudioStreamStateManager::StartTriggerResponseWithGetIn(const TriggerResponseCallback& callback) {
  if (!HasValidTriggerResponseLocked()) {
    if (callback) callback(false);
    return;
  }
  if (_streamer != nullptr && LoaderKnows(_context, _getInAnimName)) {
    _streamer->SetStreamingAnimationByName(_getInAnimName, _getInAnimTag, 1, 0, true, false, true);
  } else {
    // A missing animation or streamer is only logged: the sound still plays and the callback can
    // still hear true, since success means that a response is configured, not that it was seen.
    LOG_ERROR("ShowAudioStreamStateManager.StartTriggerResponseWithGetIn.NoValidGetInAnimation",
              "Animation not found for get in %s", Util::EscapeControlCharacters(_getInAnimName).c_str());
  }
  StartTriggerResponseWithoutGetIn(callback);
}

// Answers the callback with false at once when no response is configured, and with true at once
// when there is no audio controller, so that a caller waiting for the sound to end is not left
// hanging. Otherwise the answer follows the posted event.
void ShowAudioStreamStateManager::StartTriggerResponseWithoutGetIn(const TriggerResponseCallback& callback) {
  if (!HasValidTriggerResponseLocked()) {
    if (callback) callback(false);
    return;
  }
  Audio::MoxetAudioController* controller = AudioController(_context);
  if (controller == nullptr) {
    if (callback) callback(true);
    return;
  }
  std::unique_ptr<AudioEngine::AudioCallbackContext> callbackContext;
  // A refused post is answered here and may also come back as the engine's
  // error: the response is told once, or its stream would be made twice.
  auto told = std::make_shared<std::atomic<bool>>(false);
  // Both copies of this lambda, the local one and the one given to the audio engine, share the
  // flag through the shared pointer, which also keeps it alive after this method returns. The
  // atomic exchange lets just one of them through, even on different threads.
  auto tellOnce = [callback, told] {
    if (!told->exchange(true)) callback(true);
  };
  // Without a callback the event is posted with a null context. The same test guards the refused
  // post below, because calling an empty std::function would throw.
  if (callback) {
    callbackContext = std::make_unique<AudioEngine::AudioCallbackContext>();
    callbackContext->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
    callbackContext->callback = [tellOnce](const AudioEngine::AudioCallbackContext*,
                                           const AudioEngine::AudioCallbackInfo&) { tellOnce(); };
  }
  const AudioEngine::AudioPlayingId playing =
      controller->PostAudioEvent(_triggerResponse.audioEvent, _triggerResponse.gameObject, std::move(callbackContext));
  if (playing == AudioEngine::kInvalidAudioPlayingId && callback) tellOnce();
}

bool ShowAudioStreamStateManager::HasValidTriggerResponse() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return HasValidTriggerResponseLocked();
}

bool ShowAudioStreamStateManager::ShouldStartStream() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return HasValidTriggerResponseLocked() && _startStream;
}

bool ShowAudioStreamStateManager::ShouldSimulateStream() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return HasValidTriggerResponseLocked() && _simulateStream;
}

int32_t ShowAudioStreamStateManager::GetMinStreamingDuration() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // Only negative values select the default: -1 gives 4000, while 0 stays 0 and means no minimum.
  return _minStreamingDuration_ms < 0 ? kDefaultMinStreamingDuration_ms : _minStreamingDuration_ms;
}

bool ShowAudioStreamStateManager::HasAnyAlexaUXResponses() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return std::any_of(_alexaUXResponses.begin(), _alexaUXResponses.end(),
                     [](const AlexaUXResponse& response) { return response.tag != 0; });
}

// Takes no lock, unlike HasAnyAlexaUXResponses: the list changes only in SetAlexaUXResponses,
// which runs on the same main loop. Calling this from another thread would break that.
bool ShowAudioStreamStateManager::HasValidAlexaUXResponse(AlexaUXState state) const {
  const auto found = std::find_if(_alexaUXResponses.begin(), _alexaUXResponses.end(),
                                  [state](const AlexaUXResponse& response) { return response.state == state; });
  return found != _alexaUXResponses.end() && found->tag != 0;
}

// The result tells whether the state has a response, not whether anything was played: it stays
// true when the animation is unknown, the sound is muted or the controller is missing.
bool ShowAudioStreamStateManager::StartAlexaResponse(AlexaUXState state, bool soundOnly) {
  // Points into the response list, so the list must not change until this method returns. States
  // come from list positions and are unique, so at most one entry matches.
  const AlexaUXResponse* chosen = nullptr;
  for (const AlexaUXResponse& response : _alexaUXResponses) {
    if (response.state == state && response.tag != 0) chosen = &response;
  }
  if (chosen == nullptr) return false;

  // An empty name is a valid setup for a response without animation and raises no error; only a
  // name that is given but cannot be played is reported.
  if (!chosen->getInAnimName.empty() && !soundOnly) {
    const bool known = _streamer != nullptr && LoaderKnows(_context, chosen->getInAnimName);
    if (DREL_VERIFY(known, "ShowAudioStreamStateManager.StartAlexaResponse.NoValidGetInAnim",
                    "Animation not found for get in %s", "(_streamer != nullptr) && (anim != nullptr)",
                    Util::EscapeControlCharacters(chosen->getInAnimName).c_str())) {
      _streamer->SetStreamingAnimationByName(chosen->getInAnimName, chosen->tag, 1, 0, true, true, false);
    }
  }
  // Quiet mode on the charger silences only the sound; the animation above has already been handed
  // to the streamer. Both conditions are needed, so off the charger the quiet setting has no
  // effect.
  if (_onCharger && _quietOnCharger != 0) return true;

  Audio::MoxetAudioController* controller = AudioController(_context);
  if (!DREL_VERIFY(controller != nullptr, "ShowAudioStreamStateManager.StartAlexaResponse.NullAudioController",
                   "The MoxetAudioController is null so the audio event cannot be played", "nullptr != controller")) {
    return true;
  }
  // An event of 0 means this state has no sound of its own, which is no failure.
  if (chosen->audioEvent.audioEvent != 0) {
    controller->PostAudioEvent(chosen->audioEvent.audioEvent, chosen->audioEvent.gameObject);
  }
  return true;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
