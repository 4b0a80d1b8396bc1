/*
 * Moves SDK reports from the SDK's threads to the main loop. Nearly every handler copies its
 * arguments into a closure and queues it; Update later runs the closures, which compare with the
 * last known state, log, and call the callbacks given to Init. Because the state is touched only
 * inside closures, it needs no lock. Exceptions are the exception: they are logged and reported at
 * once on the calling thread.
 */
#include "animProcess/alexa/alexaObserver.h"

#include <json/value.h>

#include "alexaClientSDK/json.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using namespace alexaClientSDK;

namespace {

// The text goes in as an argument and not as the format, so a percent sign in a URL or a setting's
// value is printed as it is.
void Log(const std::string& text) { LOG_INFO("Alexa", "AlexaObserver.Log", "%s", text.c_str()); }

// Calling an empty std::function throws, so a callback that was left unset is skipped here.
template <typename Callback, typename... Args>
void CallIfSet(const Callback& callback, Args&&... args) {
  if (callback) callback(std::forward<Args>(args)...);
}

const char* CapabilitiesErrorName(CapabilitiesObserverInterface::Error error) {
  using Error = CapabilitiesObserverInterface::Error;
  // Without a default the compiler can warn about an enumerator that has no case; a value outside
  // the enumeration falls through to "UNKNOWN" below.
  switch (error) {
    case Error::UNINITIALIZED: return "UNINTIALIZED";
    case Error::SUCCESS: return "SUCCESS";
    case Error::UNKNOWN_ERROR: return "UNKNOWN_ERROR";
    case Error::FORBIDDEN: return "FORBIDDEN";
    case Error::SERVER_INTERNAL_ERROR: return "SERVER_INTERNAL_ERROR";
    case Error::BAD_REQUEST: return "BAD_REQUEST";
  }
  return "UNKNOWN";
}

std::string AuthErrorText(AuthObserverInterface::Error error) {
  const auto value = static_cast<int>(error);
  // Checks both ends before the name lookup, so -1 gives "Unknown AuthObserverInterface::Error!:
  // -1". The upper bound is the enumerator INVALID_CBL_CLIENT_ID: one added with a higher value is
  // reported as unknown until this line changes.
  if (value < 0 || value > static_cast<int>(AuthObserverInterface::Error::INVALID_CBL_CLIENT_ID)) {
    return "Unknown AuthObserverInterface::Error!: " + std::to_string(value);
  }
  return authErrorName(error);
}

const char* MediaErrorText(ErrorType type) {
  const auto value = static_cast<int>(type);
  // The same range check as for authorization errors, but the number is left out, which lets the
  // function return a literal.
  if (value < 0 || value > static_cast<int>(ErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR)) return "unknown ErrorType";
  return errorTypeName(type);
}

}  // namespace

// Walks from the document to "payload" to "code" and gives each way of failing its own name, so
// the result is never an exception. {"payload":{"code":"X"}} gives "X", [1] gives
// "INVALID_JSON_NO_PAYLOAD", and {"payload":{"code":5}} gives "INVALID_JSON_CODE_NOT_STRING".
std::string AlexaExceptionErrorCode(const std::string& exceptionMessage) {
  // The parser is bounded and never throws; and only an object is asked for
  // a member (jsoncpp throws on isMember of a number or an array).
  Json::Value document;
  if (!parseJson(exceptionMessage, &document)) return "INVALID_JSON_CANT_PARSE";
  if (!document.isObject() || !document.isMember("payload")) return "INVALID_JSON_NO_PAYLOAD";
  const Json::Value& payload = document["payload"];
  if (!payload.isObject() || !payload.isMember("code")) return "INVALID_JSON_NO_CODE";
  const Json::Value& code = payload["code"];
  if (!code.isString()) return "INVALID_JSON_CODE_NOT_STRING";
  return code.asString();
}

AlexaObserver::~AlexaObserver() = default;

void AlexaObserver::Init(OnDialogUXStateChanged onDialogUXStateChanged, OnRequestAuthorization onRequestAuthorization,
                         OnAuthStateChange onAuthStateChange, OnSourcePlaybackChange onSourcePlaybackChange,
                         OnInternetConnectionChanged onInternetConnectionChanged,
                         OnAVSConnectionChanged onAVSConnectionChanged, OnSendComplete onSendComplete,
                         OnSDKLogout onSDKLogout, OnNotificationsIndicator onNotificationsIndicator,
                         OnAlertState onAlertState, OnPlayerActivity onPlayerActivity) {
  // Plain assignments without a lock: a closure running at the same time could read a
  // half-assigned callback, which is why this must come before registration.
  _onDialogUXStateChanged = std::move(onDialogUXStateChanged);
  _onRequestAuthorization = std::move(onRequestAuthorization);
  _onAuthStateChange = std::move(onAuthStateChange);
  _onSourcePlaybackChange = std::move(onSourcePlaybackChange);
  _onInternetConnectionChanged = std::move(onInternetConnectionChanged);
  _onAVSConnectionChanged = std::move(onAVSConnectionChanged);
  _onSendComplete = std::move(onSendComplete);
  _onSDKLogout = std::move(onSDKLogout);
  _onNotificationsIndicator = std::move(onNotificationsIndicator);
  _onAlertState = std::move(onAlertState);
  _onPlayerActivity = std::move(onPlayerActivity);
}

void AlexaObserver::Update() { _queue.Drain(_isRunning); }

// The dialog state is worth printing only while connected; otherwise the connection status is
// printed in its place. Dialog states without a case here log nothing.
void AlexaObserver::PrintState() const {
  switch (_connectionStatus) {
    case ConnectionStatus::CONNECTED:
      switch (_dialogState) {
        case DialogState::IDLE: Log("Alexa is currently idle!"); break;
        case DialogState::LISTENING: Log("Listening..."); break;
        case DialogState::EXPECTING: Log("Expecting..."); break;
        case DialogState::THINKING: Log("Thinking..."); break;
        case DialogState::SPEAKING: Log("Speaking..."); break;
        default: break;
      }
      break;
    case ConnectionStatus::PENDING: Log("Connecting..."); break;
    case ConnectionStatus::DISCONNECTED: Log("Client not connected!"); break;
  }
}

void AlexaObserver::onDialogUXStateChanged(DialogState newState) {
  Queue([this, newState] {
    // Repeats end here, so the callback hears changes only. The state is stored before PrintState
    // because that reads the member. A change to LISTENING while disconnected logs "Client not
    // connected!", yet the callback still gets LISTENING.
    if (newState == _dialogState) return;
    _dialogState = newState;
    PrintState();
    CallIfSet(_onDialogUXStateChanged, newState);
  });
}

void AlexaObserver::onConnectionStatusChanged(ConnectionStatus status, ConnectionReason reason) {
  Queue([this, status, reason] {
    // Called for every report, even with an unchanged status, since the reason may be new. Only
    // the log line is limited to changes. The callback runs before the member is updated.
    CallIfSet(_onAVSConnectionChanged, status, reason);
    if (status != _connectionStatus) {
      _connectionStatus = status;
      PrintState();
    }
  });
}

void AlexaObserver::onSettingChanged(const std::string& key, const std::string& value) {
  Queue([key, value] { Log(key + " set to " + value); });
}

void AlexaObserver::onSpeakerSettingsChanged(const Source& source, const SpeakerInterface::Type& type,
                                             const SpeakerInterface::SpeakerSettings& settings) {
  // The parameters are references that need not outlive this call, while the closure runs later;
  // it therefore captures copies.
  const Source sourceCopy = source;
  const SpeakerInterface::Type typeCopy = type;
  const SpeakerInterface::SpeakerSettings settingsCopy = settings;
  Queue([sourceCopy, typeCopy, settingsCopy] {
    const char* sourceName = sourceCopy == Source::DIRECTIVE   ? "DIRECTIVE"
                             : sourceCopy == Source::LOCAL_API ? "LOCAL_API"
                                                               : "UNKNOWN";
    const char* typeName = typeCopy == SpeakerInterface::Type::AVS_SPEAKER_VOLUME  ? "AVS_SPEAKER_VOLUME"
                           : typeCopy == SpeakerInterface::Type::AVS_ALERTS_VOLUME ? "AVS_ALERTS_VOLUME"
                                                                                   : "UNKNOWN";
    Log(std::string("SOURCE:") + sourceName + " TYPE:" + typeName + " VOLUME:" +
        std::to_string(static_cast<int>(settingsCopy.volume)) + " MUTE:" + (settingsCopy.mute ? "1" : "0"));
  });
}

void AlexaObserver::onRequestAuthorization(const std::string& url, const std::string& code) {
  Queue([this, url, code] {
    // A new code starts a new count, so the first check after it is logged as number 1.
    _authCheckCounter = 0;
    Log("NOT YET AUTHORIZED");
    // Never the code itself: whoever reads the log could link the robot to
    // their own account with it.
    Log("To authorize, browse to: '" + url + "' and enter the code shown (" + std::to_string(code.size()) +
        " characters)");
    CallIfSet(_onRequestAuthorization, url, code);
  });
}

void AlexaObserver::onCheckingForAuthorization() {
  Queue([this] {
    ++_authCheckCounter;
    Log("Checking for authorization (" + std::to_string(_authCheckCounter) + ")...");
  });
}

void AlexaObserver::onAuthStateChange(AuthState newState, AuthError newError) {
  Queue([this, newState, newError] {
    // Only the log line depends on a change of state. The callback below gets every report,
    // because the error can differ while the state stays the same.
    if (newState != _authState) {
      _authState = newState;
      switch (newState) {
        case AuthState::REFRESHED: Log("Authorized!"); break;
        case AuthState::EXPIRED: Log("AUTHORIZATION EXPIRED"); break;
        case AuthState::UNRECOVERABLE_ERROR: Log("UNRECOVERABLE AUTHORIZATION ERROR: " + AuthErrorText(newError)); break;
        case AuthState::UNINITIALIZED: break;
      }
    }
    CallIfSet(_onAuthStateChange, newState, newError);
  });
}

// Capabilities have no callback: their reports end in the log and in the two members. The numbers
// are logged first, so even a report that the closure then drops leaves a trace.
void AlexaObserver::onCapabilitiesStateChange(CapabilitiesState newState, CapabilitiesError newError) {
  Queue([this, newState, newError] {
    LOG_INFO("Alexa", "AlexaObserver.onCapabilitiesStateChange", "capabilityiesStateChange: newState=%d, newError=%d",
             static_cast<int>(newState), static_cast<int>(newError));
    if (newState == _capabilitiesState || newError == _capabilitiesError) return;
    _capabilitiesState = newState;
    _capabilitiesError = newError;
    if (newState == CapabilitiesState::FATAL_ERROR) {
      Log(std::string("UNRECOVERABLE CAPABILITIES API ERROR: ") + CapabilitiesErrorName(newError));
    }
  });
}

// Start is passed on as true; finish, stop and error are all passed on as false. The listener
// learns that a source has ended, but not why.
void AlexaObserver::onPlaybackStarted(SourceId id) {
  Queue([this, id] { CallIfSet(_onSourcePlaybackChange, id, true); });
}

void AlexaObserver::onPlaybackFinished(SourceId id) {
  Queue([this, id] { CallIfSet(_onSourcePlaybackChange, id, false); });
}

void AlexaObserver::onPlaybackStopped(SourceId id) {
  Queue([this, id] { CallIfSet(_onSourcePlaybackChange, id, false); });
}

void AlexaObserver::onPlaybackError(SourceId id, const ErrorType& type, std::string error) {
  // Logged right here on the SDK's thread, where the reference to the type is still valid, so the
  // closure needs only the id. The warning can thus appear in the log before lines from reports
  // that were queued earlier.
  LOG_WARNING("AlexaObserver.onPlaybackError", "Error '%s': %s", MediaErrorText(type), error.c_str());
  Queue([this, id] { CallIfSet(_onSourcePlaybackChange, id, false); });
}

// This overload is about the internet connection; the one with a status and a reason is about the
// connection to the voice service. Repeats are not filtered.
void AlexaObserver::onConnectionStatusChanged(bool connected) {
  Queue([this, connected] { CallIfSet(_onInternetConnectionChanged, connected); });
}

void AlexaObserver::onLogout() {
  Queue([this] { CallIfSet(_onSDKLogout); });
}

void AlexaObserver::onSendCompleted(SendStatus status) {
  Queue([this, status] { CallIfSet(_onSendComplete, status); });
}

// Uses no member, so it needs no queue, and it keeps reporting after StopCallbacks. The full text
// goes to the log, while the analytics event carries only the extracted code.
void AlexaObserver::onExceptionReceived(const std::string& exceptionMessage) {
  LOG_WARNING("AlexaObserver.onExceptionReceived", "AVS SDK exception: %s", exceptionMessage.c_str());
  Util::TlmMsg event("alexa.exception");
  event.s1 = AlexaExceptionErrorCode(exceptionMessage);
  Util::sLogInfo(event);
}

void AlexaObserver::onSetIndicator(IndicatorState state) {
  Queue([this, state] { CallIfSet(_onNotificationsIndicator, state); });
}

void AlexaObserver::onAlertStateChange(const std::string& alertToken, AlertState state, const std::string&) {
  // The token is copied into the closure; the reason text is dropped, as no callback takes it.
  Queue([this, alertToken, state] { CallIfSet(_onAlertState, alertToken, state); });
}

void AlexaObserver::onPlayerActivityChanged(PlayerActivity state, const Context&) {
  // Only the activity goes on; the context is not copied into the closure.
  Queue([this, state] { CallIfSet(_onPlayerActivity, state); });
}

}  // namespace Zorvel
}  // namespace Drel
