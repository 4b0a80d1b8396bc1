// The names the logs print for the agents' enums.
#include "alexaClientSDK/alerts.h"
#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/audioPlayer.h"
#include "alexaClientSDK/certifiedSender.h"
#include "alexaClientSDK/contentFetch.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/notifications.h"
#include "alexaClientSDK/settings.h"
#include "alexaClientSDK/speakerManager.h"
#include "alexaClientSDK/speechSynthesizer.h"
#include "alexaClientSDK/systemAgents.h"

namespace alexaClientSDK {

// Like the other functions here, it returns string literals, which live as long as the program:
// callers may keep the pointer and must not free it.
const char* focusStateName(FocusState state) {
  // No default case, so a compiler with switch warnings on can point out an enumerator that was
  // added without a name.
  switch (state) {
    case FocusState::FOREGROUND: return "FOREGROUND";
    case FocusState::BACKGROUND: return "BACKGROUND";
    case FocusState::NONE: return "NONE";
  }
  // Reached for a value that no case lists, for example an integer cast to the enum. Without it
  // such a value would run off the end of the function.
  return "UNKNOWN";
}

// The alert renderer puts this name before the player's own text, so an invalid request with the
// text "no route" reads "MEDIA_ERROR_INVALID_REQUEST: no route".
const char* errorTypeName(ErrorType type) {
  switch (type) {
    case ErrorType::MEDIA_ERROR_UNKNOWN: return "MEDIA_ERROR_UNKNOWN";
    case ErrorType::MEDIA_ERROR_INVALID_REQUEST: return "MEDIA_ERROR_INVALID_REQUEST";
    case ErrorType::MEDIA_ERROR_SERVICE_UNAVAILABLE: return "MEDIA_ERROR_SERVICE_UNAVAILABLE";
    case ErrorType::MEDIA_ERROR_INTERNAL_SERVER_ERROR: return "MEDIA_ERROR_INTERNAL_SERVER_ERROR";
    case ErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR: return "MEDIA_ERROR_INTERNAL_DEVICE_ERROR";
  }
  return "UNKNOWN";
}

const char* speakerTypeName(SpeakerInterface::Type type) {
  switch (type) {
    case SpeakerInterface::Type::AVS_SPEAKER_VOLUME: return "AVS_SPEAKER_VOLUME";
    case SpeakerInterface::Type::AVS_ALERTS_VOLUME: return "AVS_ALERTS_VOLUME";
  }
  return "UNKNOWN";
}

const char* speakerSourceName(SpeakerManagerObserverInterface::Source source) {
  switch (source) {
    case SpeakerManagerObserverInterface::Source::DIRECTIVE: return "DIRECTIVE";
    case SpeakerManagerObserverInterface::Source::LOCAL_API: return "LOCAL_API";
  }
  return "UNKNOWN";
}

// The local alias State keeps the cases short. Other functions here use the same alias for
// different enums, so it must stay inside the function.
const char* audioInputProcessorStateName(AudioInputProcessorObserverInterface::State state) {
  using State = AudioInputProcessorObserverInterface::State;
  switch (state) {
    case State::IDLE: return "IDLE";
    case State::EXPECTING_SPEECH: return "EXPECTING_SPEECH";
    case State::RECOGNIZING: return "RECOGNIZING";
    case State::BUSY: return "BUSY";
  }
  return "UNKNOWN";
}

const char* dialogUXStateName(DialogUXStateObserverInterface::DialogUXState state) {
  using State = DialogUXStateObserverInterface::DialogUXState;
  switch (state) {
    case State::IDLE: return "IDLE";
    case State::LISTENING: return "LISTENING";
    case State::EXPECTING: return "EXPECTING";
    case State::THINKING: return "THINKING";
    case State::SPEAKING: return "SPEAKING";
    case State::FINISHED: return "FINISHED";
  }
  return "UNKNOWN";
}

const char* playerActivityName(PlayerActivity activity) {
  switch (activity) {
    case PlayerActivity::IDLE: return "IDLE";
    case PlayerActivity::PLAYING: return "PLAYING";
    case PlayerActivity::STOPPED: return "STOPPED";
    case PlayerActivity::PAUSED: return "PAUSED";
    case PlayerActivity::BUFFER_UNDERRUN: return "BUFFER_UNDERRUN";
    case PlayerActivity::FINISHED: return "FINISHED";
  }
  return "UNKNOWN";
}

// These names are in mixed case, "Play" rather than "PLAY", and so is the fallback "Unknown". Code
// that compares the text must match that case.
const char* playbackButtonName(PlaybackButton button) {
  switch (button) {
    case PlaybackButton::PLAY: return "Play";
    case PlaybackButton::PAUSE: return "Pause";
    case PlaybackButton::NEXT: return "Next";
    case PlaybackButton::PREVIOUS: return "Previous";
  }
  return "Unknown";
}

// The two focus states are reported while an alert goes on ringing; they do not end it as STOPPED,
// COMPLETED or ERROR do in the alerts agent.
const char* alertStateName(AlertObserverInterface::State state) {
  using State = AlertObserverInterface::State;
  switch (state) {
    case State::READY: return "READY";
    case State::STARTED: return "STARTED";
    case State::STOPPED: return "STOPPED";
    case State::SNOOZED: return "SNOOZED";
    case State::COMPLETED: return "COMPLETED";
    case State::PAST_DUE: return "PAST_DUE";
    case State::FOCUS_ENTERED_FOREGROUND: return "FOCUS_ENTERED_FOREGROUND";
    case State::FOCUS_ENTERED_BACKGROUND: return "FOCUS_ENTERED_BACKGROUND";
    case State::ERROR: return "ERROR";
  }
  return "UNKNOWN";
}

// UNDEFINED is a real value of the enum, while UNKNOWN stands for a value outside the listed ones,
// so the two must not be merged.
const char* indicatorStateName(IndicatorState state) {
  switch (state) {
    case IndicatorState::OFF: return "OFF";
    case IndicatorState::ON: return "ON";
    case IndicatorState::UNDEFINED: return "UNDEFINED";
  }
  return "UNKNOWN";
}

}  // namespace alexaClientSDK
