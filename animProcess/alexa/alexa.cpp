/*
 * Switches the voice assistant on and off and passes its state on to the engine, the microphones,
 * the lights, the face screens and the audio. SetAlexaActive is the central switch: it makes a
 * client whose callbacks feed the On... handlers, or detaches the one there is, which Update then
 * hands over for destruction. Init comes first, as it supplies the context and reads the markers;
 * after that Update drives the client, a deferred start, a waiting locale and two timers. The
 * microphone calls take _implMutex, which DeleteImpl also holds while it detaches the client.
 */
#include "animProcess/alexa/alexa.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include <json/value.h>

#include "animProcess/alexa/alexaImpl.h"
#include "animProcess/alexa/alexaTeardownQueue.h"
#include "animProcess/alexa/devShutdownChecker.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "platform/soundstage/audioEngineTypes.h"
#include "voro/audioConversions.h"
#include "voro/audioIds.h"
#include "voro/robotToEngine.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// The speech recognizer system reads the two locale switches as well.
CONSOLE_VAR(bool, kAlexaEnabledInUK, "Alexa", true);
CONSOLE_VAR(bool, kAlexaEnabledInAU, "Alexa", true);
// Overrides the quiet-on-charger setting, and only for the two interaction sounds in SetUXState;
// error prompts do not consult it.
CONSOLE_VAR(bool, kAllowAudioOnCharger, "Alexa", true);

namespace {

constexpr const char* kLogChannel = "Alexa";
// Its presence makes Init start a client at boot. Every deactivation removes it, an authorisation
// puts it back.
constexpr const char* kOptedInFile = "optedIn";
// Outlives an opt-out: DeleteUserData skips this one name.
constexpr const char* kWasOptedInFile = "wasOptedIn";
// The markers and the folder hold who signed in: owner only.
constexpr mode_t kMarkerMode = 0600;
// The execute bit is what lets the owner reach files inside a directory, hence 0700 where the
// markers have 0600.
constexpr mode_t kFolderMode = 0700;
// Grace period for a client restarted from the marker: if it is still requesting authorisation
// after this time, the wake word is enabled anyway.
constexpr float kEnableWakeWordDelay_s = 3.0f;
// How long the error state lasts after the last network error, unless its
// prompt ends first.
constexpr float kErrorStateDuration_s = 15.0f;

using AudioMetaData::GameEvent::GenericEvent;

// NoError has no prompt and ends in Invalid, as does a value outside the enumeration.
GenericEvent ErrorPrompt(AlexaNetworkErrorType type) {
  switch (type) {
    case AlexaNetworkErrorType::NoInitialConnection:
      return GenericEvent::Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Offline_Not_Connected_To_Internet;
    case AlexaNetworkErrorType::LostConnection:
      return GenericEvent::Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Offline_Lost_Connection;
    case AlexaNetworkErrorType::HavingTroubleThinking:
      return GenericEvent::Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Offline_Not_Connected_To_Service_Else;
    case AlexaNetworkErrorType::AuthRevoked:
      return GenericEvent::Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Offline_Not_Registered;
    case AlexaNetworkErrorType::NoError:
      break;
  }
  return GenericEvent::Invalid;
}

float Now() { return BaseStationTimer::getInstance()->GetCurrentTimeInSeconds(); }

// The error code is tested rather than the returned bool, because create_directories also returns
// false when the folder already exists. The mode is set on every call, so a folder made earlier
// with wider rights is narrowed too.
bool EnsureFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error && chmod(folder.c_str(), kFolderMode) == 0;
}

// The name is appended as it is, so the folder must end in a slash, as GetAlexaFolder's result
// does. The marker stays empty, since only its existence is read; one already there just gets its
// mode set again.
void TouchMarker(const std::string& folder, const char* name) {
  if (!EnsureFolder(folder)) return;  // a marker that cannot be made is ignored
  const std::string path = folder + name;
  if (!Util::FileUtils::FileExists(path)) {
    Util::FileUtils::WriteFileWithMode(path, std::string(), kMarkerMode);
  } else {
    chmod(path.c_str(), kMarkerMode);
  }
}

// Destroys an implementation and logs how long that took.
template <typename Pointer>
void DestroyTimed(Pointer& impl) {
  // Callers may pass an empty pointer, as the destructor does when no client is left; nothing is
  // logged then.
  if (impl == nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  impl.reset();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  LOG_INFO(kLogChannel, "Alexa.DestroyImpl.Done", "took %lld ms", static_cast<long long>(took.count()));
}

}  // namespace

// The queue exists from construction on, so HandOff, Update and TeardownPending use it without a
// null check, even before Init.
Alexa::Alexa() : _teardowns(std::make_unique<AlexaTeardownQueue>()) {}

Alexa::~Alexa() {
  // Every destruction handed off, running or queued, ends before the rest.
  _teardowns.reset();
  // The console function captures this, so it goes while the facade's members still exist.
  _deleteImplFunction.reset();
  // One detached but not yet handed off is destroyed here, not leaked.
  DestroyTimed(_implToBeDeleted);
  // Members are destroyed in reverse order of declaration and _impl is declared first. Left to
  // that order it would outlive the strings, states and mutex that its callbacks and the facade's
  // methods use.
  DestroyTimed(_impl);
}

// Returns an empty string without a context or a data platform. Callers must test for that before
// appending a name, or they would address a file relative to the working directory.
std::string Alexa::GetAlexaFolder(const AnimContext* context) {
  const Util::Data::DataPlatform* platform = context != nullptr ? context->GetDataPlatform() : nullptr;
  if (platform == nullptr) return std::string();
  return platform->resourcePath(Util::Data::DataPlatform::Scope::Persistent, "alexa") + "/";
}

void Alexa::Init(const AnimContext* context) {
  _context = context;
  _deleteImplFunction = std::make_unique<Util::IConsoleFunction>(
      "DeleteImpl", [this](Util::ConsoleFunctionContextRef) { DeleteImpl(); }, "Alexa", "");
  const std::string folder = GetAlexaFolder(_context);
  const bool optedIn = !folder.empty() && Util::FileUtils::FileExists(folder + kOptedInFile);
  _wasOptedIn = !folder.empty() && Util::FileUtils::FileExists(folder + kWasOptedInFile);
  if (optedIn) {
    SetAlexaActive(true, false);
  } else {
    // SetAuthState reports changes only, and Uninitialized is already the starting value, so the
    // engine would hear nothing unless it is sent here explicitly.
    SendAuthState();
  }
}

void Alexa::SetAlexaUsage(bool optIn) {
  LOG_INFO(kLogChannel, "Alexa.SetAlexaUsage.Opting", "User requests to log %s", optIn ? "in" : "out");
  if (optIn) {
    // Set before activation, because CreateImpl's completion callback reads it to tell a user's
    // sign-in from a restart at boot.
    _signInRequestedByUser = true;
    // Ends a running error state, so the new session's interaction states apply at once instead of
    // being held back.
    _errorEndTime_s = -1.0f;
    SetAlexaActive(true, false);
    return;
  }
  // Must precede the clearing of the flag: the cancellation returns immediately when no user
  // sign-in is in progress.
  CancelPendingAlexaAuth("OPT_OUT");
  _signInRequestedByUser = false;
  // An activation waiting for a teardown counts as a client here.
  const bool hadImpl = _impl != nullptr || _activationDeferred;
  if (hadImpl) {
    // Logging out needs a live, initialised client, so it comes before the deactivation that
    // detaches it.
    if (ImplInitialized()) _impl->Logout();
    SetAlexaActive(false, true);
  }
  SetAlexaActive(false, hadImpl);
}

// Activating is idempotent: with a client present or a start already deferred it does nothing.
// Deactivating runs through even without a client, so markers, lights and states are reset
// whatever came before.
void Alexa::SetAlexaActive(bool active, bool deleteUserData) {
  LOG_INFO(kLogChannel, "Alexa.SetAlexaActive", "Internally active = %d", active ? 1 : 0);
  if (active) {
    if (_impl != nullptr || _activationDeferred) return;
    if (TeardownPending()) {
      // The new client could not take the voice SDK before the old one has
      // let go of it anyway; made now, every toggle would pile up another
      // client with its threads and storages behind the slow teardown.
      LOG_INFO(kLogChannel, "Alexa.SetAlexaActive.Deferred", "%s",
               "a client's teardown is still running: the assistant starts once it has ended");
      _activationDeferred = true;
      SetAuthState(AlexaAuthState::RequestingAuth, std::string());
      return;
    }
    // The microphones stay disabled until the client is authorised or the wake word delay set in
    // CreateImpl runs out.
    SetMicAlexaState(AlexaSimpleState::Disabled);
    CreateImpl();
    return;
  }
  // Without this, opting out during a teardown would be undone by Update, which would start the
  // deferred client once the queue is empty.
  _activationDeferred = false;
  if (_impl != nullptr) {
    SetMicAlexaState(AlexaSimpleState::Disabled);
    DeleteImpl();
  }
  if (_context != nullptr) {
    if (BackpackLightComponent* lights = _context->GetBackpackLightComponent()) lights->SetAlexaNotification(false);
  }
  const std::string folder = GetAlexaFolder(_context);
  // Goes in both cases, with or without user data, so that the next Init does not start a client.
  if (!folder.empty()) Util::FileUtils::DeleteFile(folder + kOptedInFile);
  if (deleteUserData) DeleteUserData();
  // DeleteImpl has already done this if there was a client. A start that was only deferred has
  // none, yet stands at RequestingAuth, and is reset here.
  SetAuthState(AlexaAuthState::Uninitialized, std::string());
  // While an error state runs, this only sets the state to return to; Idle then takes effect when
  // the error ends.
  OnAlexaUXStateChanged(AlexaUXState::Idle);
  // The client that received the locale is gone, so it is marked as undelivered for the next one.
  if (_pendingLocale != nullptr) _localePending = true;
}

// Empties the folder but keeps the folder itself and the wasOptedIn marker. If the folder cannot
// be opened, the loop does not run. Each removal has its own error code, so one entry that cannot
// be deleted does not stop the rest.
void Alexa::DeleteUserData() {
  const std::string folder = GetAlexaFolder(_context);
  if (folder.empty()) return;
  const std::filesystem::path top(folder);
  std::error_code error;
  // Symbolic links are removed as links, never followed out of the folder.
  for (auto it = std::filesystem::directory_iterator(top, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (it->path().filename() == kWasOptedInFile) continue;
    std::error_code removeError;
    std::filesystem::remove_all(it->path(), removeError);
  }
}

void Alexa::CreateImpl() {
  if (!DREL_VERIFY(_impl == nullptr, "Alexa.CreateImpl.Exists", "Alexa implementation already exists",
                   "_impl == nullptr")) {
    DeleteImpl();
  }
  // A code left from an earlier client would make the new client's first code look like a refresh
  // and end the sign-in.
  _authCode.clear();
  SetAuthState(AlexaAuthState::RequestingAuth, std::string());
  _impl = std::make_unique<AlexaImpl>();
  AlexaImpl::Callbacks callbacks;
  callbacks.authChanged = [this](AlexaAuthState state, const std::string& url, const std::string& code, bool err) {
    OnAlexaAuthChanged(state, url, code, err);
  };
  callbacks.uxStateChanged = [this](AlexaUXState state) { OnAlexaUXStateChanged(state); };
  // Reaches DeleteImpl, which only moves the client aside. The client is therefore not destroyed
  // in the middle of its own callback; that waits for a later step.
  callbacks.logout = [this] { SetAlexaActive(false, true); };
  callbacks.networkError = [this](AlexaNetworkErrorType type) { OnAlexaNetworkError(type); };
  callbacks.notificationsChanged = [this](bool has) { OnNotificationsChanged(has); };
  // Callbacks go in before Init, so reports made during initialisation already have a receiver.
  _impl->SetCallbacks(std::move(callbacks));
  _impl->Init(_context, [this](bool success) {
    if (!success) {
      SetAlexaActive(false, true);
    } else if (!_signInRequestedByUser && _authState == AlexaAuthState::RequestingAuth) {
      _enableWakeWordTime_s = Now() + kEnableWakeWordDelay_s;
    }
  });
}

// Detaches the client without destroying it. The callbacks stop first, then the pointer moves
// under the lock, so a microphone call either finishes before the move or finds no client
// afterwards. Update passes the detached client to HandOff.
void Alexa::DeleteImpl() {
  std::unique_ptr<AlexaImpl> older;
  {
    std::lock_guard<std::mutex> lock(_implMutex);
    // The console can call this while Alexa is off: nothing to stop then.
    if (!DREL_VERIFY(_impl != nullptr, "Alexa.DeleteImpl.DoesntExist", "Alexa implementation doesnt exist",
                     "_impl != nullptr")) {
      return;
    }
    _impl->StopCallbacks();
    older = std::move(_implToBeDeleted);
    _implToBeDeleted = std::move(_impl);
  }
  if (older != nullptr) {
    // Two detached before one Update: the older one is handed off now
    // rather than being leaked with its threads; never under the lock the
    // microphone threads take.
    LOG_WARNING("Alexa.DeleteImpl.Leak", "%s", "a detached implementation was still waiting: queued now");
    HandOff(std::move(older));
  }
  // Done after the lock is released, since it sends messages and the microphone threads should not
  // wait for that.
  SetAuthState(AlexaAuthState::Uninitialized, std::string());
}

void Alexa::HandOff(std::unique_ptr<AlexaImpl> detached) {
  if (!detached->TookTheSdk()) {
    // Stopped, it holds no thread and built nothing: it goes at once.
    detached.reset();
    LOG_INFO(kLogChannel, "Alexa.DestroyImpl.AtOnce", "%s", "the client never took the voice SDK");
    return;
  }
  if (_teardowns->Pending() > 0) {
    LOG_WARNING("Alexa.Update.DtorThreadExists", "%s", "an earlier destruction is still running: this one queues behind it");
  }
  // Tearing the voice client down can take long: never on the main loop,
  // and never two at once (they share the storages and the checkers). The
  // teardown owns the client alone, so the client always ends on its thread.
  _teardowns->Push([impl = std::move(detached)]() mutable {
    DestroyTimed(impl);
    // Whatever still holds a part of the client now is a leak: say which.
    PrintRemainingAlexaObjects();
  });
}

// Counts both stages, detached but not yet handed off and queued or running. A detached client
// that never took the voice SDK does not count, because HandOff destroys it on the spot.
bool Alexa::TeardownPending() const {
  return (_implToBeDeleted != nullptr && _implToBeDeleted->TookTheSdk()) || _teardowns->Pending() > 0;
}

// Takes no lock: the microphone calls use it while holding _implMutex, which is not recursive, so
// locking here would deadlock them.
bool Alexa::ImplInitialized() const { return _impl != nullptr && _impl->IsInitialized(); }

void Alexa::Update() {
  // The order matters: the detached client is handed off and finished teardowns are reaped before
  // the deferred start is considered, so a start can follow in the same pass.
  if (_implToBeDeleted != nullptr) HandOff(std::move(_implToBeDeleted));
  _teardowns->Reap();
  if (_activationDeferred && !TeardownPending()) {
    LOG_INFO(kLogChannel, "Alexa.Update.StartingDeferred", "%s", "the earlier client's teardown has ended");
    _activationDeferred = false;
    SetMicAlexaState(AlexaSimpleState::Disabled);
    CreateImpl();
  }
  // A locale that arrived without an initialised client waits here until there is one.
  if (_localePending && ImplInitialized()) {
    _impl->SetLocale(*_pendingLocale);
    _localePending = false;
  }
  if (_impl != nullptr) _impl->Update();
  const float now = Now();
  // A negative time means the timer is off. Each timer is switched off before it acts, so it fires
  // once.
  if (_enableWakeWordTime_s >= 0.0f && now >= _enableWakeWordTime_s) {
    _enableWakeWordTime_s = -1.0f;
    LOG_INFO(kLogChannel, "Alexa.Update.EnablingWakeWord", "%s",
             "Enabling the wakeword because of a delay in connecting");
    SetMicAlexaState(AlexaSimpleState::Idle);
  }
  if (_errorEndTime_s >= 0.0f && now >= _errorEndTime_s) {
    // Must be cleared before the call below, which would otherwise take the error for still
    // running and merely store the state again.
    _errorEndTime_s = -1.0f;
    LOG_INFO(kLogChannel, "Alexa.Update.RestoreStateAfterError", "%s",
             "returning to UX state after error state is complete");
    OnAlexaUXStateChanged(_uxStateAfterError);
  }
}

// The flags remember only that something is due, not each change. If the state went from
// RequestingAuth to WaitingForCode before the engine loaded, the engine gets one message, with
// WaitingForCode.
void Alexa::OnEngineLoaded() {
  _engineLoaded = true;
  if (_authStateSendPending) {
    _authStateSendPending = false;
    SendAuthState();
  }
  if (_uxStateSendPending) {
    _uxStateSendPending = false;
    SendUXState();
  }
}

// The text is stored first so that the message carries it. Calling again with the same state
// replaces the text but sends nothing.
void Alexa::SetAuthState(AlexaAuthState state, const std::string& text) {
  _authText = text;
  if (state != _authState) {
    _authState = state;
    SendAuthState();
  }
}

void Alexa::SendAuthState() {
  if (_engineLoaded) {
    ProcessLink::AlexaAuthChanged message{};
    message.state = static_cast<uint8_t>(_authState);
    // Cuts the text to the size of the message's field; a shorter text passes whole.
    message.AssignText(std::string_view(_authText).substr(0, sizeof(message.text)));
    AnimProcessMessages::SendAnimToEngine(ProcessLink::RobotToEngine(message));
    LOG_INFO(kLogChannel, "Alexa.SendAuthState", "Sending state = %s", EnumToString(_authState));
  } else {
    _authStateSendPending = true;
    LOG_INFO(kLogChannel, "Alexa.SendAuthState", "Pending state = %s", EnumToString(_authState));
  }
  // The web view does not depend on the engine, so it is updated even while the engine's message
  // is held back.
  SendToWebViz();
}

void Alexa::SendUXState() {
  if (_engineLoaded) {
    ProcessLink::AlexaUXChanged message{};
    message.state = static_cast<uint8_t>(_uxState);
    AnimProcessMessages::SendAnimToEngine(ProcessLink::RobotToEngine(message));
    LOG_INFO(kLogChannel, "Alexa.SendUXState", "Sending state = %s", EnumToString(_uxState));
  } else {
    _uxStateSendPending = true;
    LOG_INFO(kLogChannel, "Alexa.SendUXState", "Pending state = %s", EnumToString(_uxState));
  }
  SendToWebViz();
}

void Alexa::SendToWebViz() {
  WebService::WebService* web = _context != nullptr ? _context->GetWebService() : nullptr;
  // The subscription is checked first, so no document is built when nobody is watching.
  if (web == nullptr || !web->IsWebVizClientSubscribed("alexa")) return;
  Json::Value document;
  document["authState"] = EnumToString(_authState);
  document["uxState"] = EnumToString(_uxState);
  web->SendToWebSockets("alexa", document);
}

// Applies the reported state first and picks the face screen afterwards. The screen step works
// from the reported state and the one before the switch, because the switch may already have shut
// the client down and changed _authState.
void Alexa::OnAlexaAuthChanged(AlexaAuthState state, const std::string& url, const std::string& code, bool errFlag) {
  // The sign-in code belongs on the face only: the log gets its length.
  LOG_INFO(kLogChannel, "Alexa.OnAlexaAuthChanged", "from '%s' to '%s' url='%s' code of %zu characters",
           EnumToString(_authState), EnumToString(state), url.c_str(), code.size());
  const AlexaAuthState oldState = _authState;
  bool codeRefresh = false;
  switch (state) {
    case AlexaAuthState::Invalid:
      _enableWakeWordTime_s = -1.0f;
      break;
    case AlexaAuthState::Uninitialized:
      _enableWakeWordTime_s = -1.0f;
      // An ending without an error keeps the user data; one with an error deletes it.
      SetAlexaActive(false, errFlag);
      break;
    case AlexaAuthState::RequestingAuth:
      SetAuthState(AlexaAuthState::RequestingAuth, std::string());
      break;
    case AlexaAuthState::WaitingForCode:
      _enableWakeWordTime_s = -1.0f;
      // Accepts the first code and repeats of it. With "AB12" stored, another "AB12" keeps
      // waiting, while "CD34" counts as a refresh: the sign-in ends and the face shows it as
      // expired. A client that asks for a code without a user's request is shut down with no
      // screen.
      if (_signInRequestedByUser && !code.empty() && (_authCode.empty() || _authCode == code)) {
        LOG_INFO(kLogChannel, "Alexa.OnAlexaAuthChanged.FirstCode", "Received a code of %zu characters", code.size());
        _authCode = code;
        SetAuthState(AlexaAuthState::WaitingForCode, url);
      } else {
        if (_signInRequestedByUser) {
          LOG_DEBUG(kLogChannel, "Alexa.OnAlexaAuthChanged.CodeRefresh", "Received another code (%zu characters)",
                    code.size());
          codeRefresh = true;
        }
        SetAlexaActive(false, true);
      }
      break;
    case AlexaAuthState::Authorized: {
      _enableWakeWordTime_s = -1.0f;
      SetAuthState(AlexaAuthState::Authorized, std::string());
      const std::string folder = GetAlexaFolder(_context);
      if (!folder.empty()) {
        TouchMarker(folder, kOptedInFile);
        TouchMarker(folder, kWasOptedInFile);
      }
      _wasOptedIn = true;
      // An interaction may already be under way when the authorisation arrives, so the microphones
      // get the state that matches it rather than plain Idle.
      SetMicAlexaState(_uxState == AlexaUXState::Idle ? AlexaSimpleState::Idle : AlexaSimpleState::Active);
      break;
    }
  }

  if (_signInRequestedByUser) {
    FaceInfoScreenManager* screens = _context != nullptr ? _context->GetFaceInfoScreenManager() : nullptr;
    if (screens != nullptr) {
      // An error outranks an expired code, which outranks a plain change of state; a repeated
      // state leaves the screen alone.
      if (errFlag) {
        screens->EnableAlexaScreen(ScreenName::AlexaPairingFailed, std::string(), std::string());
      } else if (codeRefresh) {
        screens->EnableAlexaScreen(ScreenName::AlexaPairingExpired, std::string(), std::string());
      } else if (state != oldState) {
        if (state == AlexaAuthState::Uninitialized) {
          screens->EnableAlexaScreen(ScreenName::None, std::string(), std::string());
        } else if (state == AlexaAuthState::Authorized) {
          screens->EnableAlexaScreen(ScreenName::AlexaPairingSuccess, std::string(), std::string());
        } else if (state == AlexaAuthState::WaitingForCode) {
          // An empty address shows the settings' code-entry address.
          screens->EnableAlexaScreen(ScreenName::AlexaPairing, code, std::string());
        }
      }
    }
  }
  // Cleared only after the screens, which depend on it, so the success screen still appears. Later
  // reports no longer touch the face.
  if (_authState == AlexaAuthState::Authorized) _signInRequestedByUser = false;
}

// Takes the same path as a client reporting Uninitialized without an error: the client goes, the
// user data stays. The telemetry event is sent only if a code was already being waited for. In
// other states nothing happens.
void Alexa::CancelPendingAlexaAuth(const std::string& reason) {
  if (!_signInRequestedByUser) return;
  LOG_INFO(kLogChannel, "Alexa.CancelPendingAlexaAuth", "From auth state '%s', canceling for reason '%s'",
           EnumToString(_authState), reason.c_str());
  if (_authState == AlexaAuthState::WaitingForCode) {
    Util::TlmMsg event("alexa.user_sign_in_result");
    event.s1 = "CANCEL";
    event.s2 = reason;
    Util::sLogInfo(event);
    OnAlexaAuthChanged(AlexaAuthState::Uninitialized, std::string(), std::string(), false);
  } else if (_authState == AlexaAuthState::RequestingAuth) {
    OnAlexaAuthChanged(AlexaAuthState::Uninitialized, std::string(), std::string(), false);
  }
}

void Alexa::OnAlexaUXStateChanged(AlexaUXState state) {
  // Recorded in either case, so the state restored after an error is the latest one reported, not
  // the one from before the error.
  _uxStateAfterError = state;
  if (_errorEndTime_s < 0.0f) {
    SetUXState(state);
  } else {
    LOG_INFO(kLogChannel, "Alexa.OnAlexaUXStateChanged.SetPendingAfterError",
             "An error is playing, so instead of changing UX state now, set the pending state to '%s'",
             EnumToString(state));
  }
}

void Alexa::SetUXState(AlexaUXState state) {
  LOG_INFO(kLogChannel, "Alexa.SetUXState", "new State '%s', old state was '%s'", EnumToString(state),
           EnumToString(_uxState));
  const AlexaUXState oldState = _uxState;
  _uxState = state;
  // Sent even when the state is unchanged; the lights and the recognizers below hear of real
  // changes only.
  SendUXState();
  if (_context == nullptr) return;
  if (state != oldState) {
    if (BackpackLightComponent* lights = _context->GetBackpackLightComponent()) {
      lights->SetAlexaListening(state == AlexaUXState::Listening);
    }
    MicData::MicDataSystem* mic = _context->GetMicDataSystem();
    MicData::SpeechRecognizerSystem* recognizers = mic != nullptr ? mic->GetSpeechRecognizerSystem() : nullptr;
    if (recognizers != nullptr) recognizers->SetAlexaSpeakingState(state == AlexaUXState::Speaking);
  }
  // Before authorisation the interaction state must not switch the microphones on; only sign-in or
  // the wake word delay does that.
  if (_authState == AlexaAuthState::Authorized) {
    SetMicAlexaState(state == AlexaUXState::Idle ? AlexaSimpleState::Idle : AlexaSimpleState::Active);
  }
  if (oldState == AlexaUXState::Idle && state != AlexaUXState::Idle) {
    ShowAudioStreamStateManager* manager = _context->GetShowAudioStreamStateManager();
    if (manager != nullptr && manager->HasValidAlexaUXResponse(state)) {
      // Reads the trigger before the Listening branch below resets it.
      manager->StartAlexaResponse(state, _triggerKind == TriggerKind::TapToTalkFromUnmute);
    }
  }
  // The owner may keep the robot quiet while it sits on its charger.
  if (_quietOnCharger && _onCharger && !kAllowAudioOnCharger) return;
  if (state == AlexaUXState::Listening) {
    // From Idle the wake sound needs a wake word or a tap, so listening that began without either
    // stays silent. From Speaking it plays regardless of the trigger. From Thinking it does not
    // play.
    if ((oldState == AlexaUXState::Idle && _triggerKind != TriggerKind::None) || oldState == AlexaUXState::Speaking) {
      PostAudioEvent(AudioEngine::ToAudioEventId(GenericEvent::Play__Robot_Qnr_Alexa__Sfx_Sml_Ui_Wakesound));
    }
    _triggerKind = TriggerKind::None;
  } else if (oldState == AlexaUXState::Listening && state == AlexaUXState::Thinking) {
    PostAudioEvent(AudioEngine::ToAudioEventId(GenericEvent::Play__Robot_Qnr_Alexa__Sfx_Sml_Ui_Endpointing));
  }
}

void Alexa::SetMicAlexaState(AlexaSimpleState state) {
  MicData::MicDataSystem* mic = _context != nullptr ? _context->GetMicDataSystem() : nullptr;
  if (mic != nullptr) mic->SetAlexaState(state);
}

void Alexa::PostAudioEvent(uint32_t eventId, std::unique_ptr<AudioEngine::AudioCallbackContext> callbackContext) {
  Audio::MoxetAudioController* controller = _context != nullptr ? _context->GetAudioController() : nullptr;
  if (controller == nullptr) return;
  controller->PostAudioEvent(eventId, AudioEngine::ToAudioGameObject(AudioMetaData::GameObjectType::Alexa),
                             std::move(callbackContext));
}

void Alexa::OnAlexaNetworkError(AlexaNetworkErrorType type) {
  LOG_INFO(kLogChannel, "Alexa.OnAlexaNetworkError.Type", "Error: %d", static_cast<int>(type));
  // A second error arrives with the state already at Error. Storing that would make Error the
  // state to return to, and the error would never end by itself.
  if (_uxState != AlexaUXState::Error) _uxStateAfterError = _uxState;
  // Set directly: OnAlexaUXStateChanged would overwrite the state to return to, and during a
  // running error would not apply the change.
  SetUXState(AlexaUXState::Error);
  PlayErrorAudio(type);
  Util::TlmMsg event("alexa.local_error");
  event.s1 = EnumToString(type);
  event.s2 = EnumToString(_uxStateAfterError);
  Util::sLogInfo(event);
}

void Alexa::PlayErrorAudio(AlexaNetworkErrorType type) {
  LOG_INFO(kLogChannel, "Alexa.PlayErrorAudio.Type", "Setting error flag %d", static_cast<int>(type));
  // A second error while the first one's prompt plays only extends the
  // error state.
  if (_errorEndTime_s < 0.0f) {
    auto callbackContext = std::make_unique<AudioEngine::AudioCallbackContext>();
    callbackContext->callbackFlags = AudioEngine::AudioCallbackCompleteFlag;
    std::weak_ptr<bool> alive = _alive;
    callbackContext->callback = [this, alive](const AudioEngine::AudioCallbackContext*,
                                              const AudioEngine::AudioCallbackInfo&) {
      // The weak pointer is tested first, so no member is read once the facade is gone. A negative
      // time means the timer in Update or a new opt-in already ended the error.
      if (alive.expired() || _errorEndTime_s < 0.0f) return;
      _errorEndTime_s = -1.0f;
      LOG_INFO(kLogChannel, "Alexa.Callback.RestoreStateAfterError", "%s",
               "returning to UX state after error callback");
      OnAlexaUXStateChanged(_uxStateAfterError);
    };
    PostAudioEvent(AudioEngine::ToAudioEventId(ErrorPrompt(type)), std::move(callbackContext));
  }
  // Follows the test above, which relies on the old value. An error at 100 s runs until 115 s;
  // another at 110 s moves that to 125 s without a second prompt. The end of the first prompt
  // still ends the state early.
  _errorEndTime_s = Now() + kErrorStateDuration_s;
}

void Alexa::OnNotificationsChanged(bool hasNotification) {
  if (_context == nullptr) return;
  if (BackpackLightComponent* lights = _context->GetBackpackLightComponent()) {
    lights->SetAlexaNotification(hasNotification);
  }
  // The light follows both changes, the screen only appears when a notification is there.
  if (hasNotification) {
    if (FaceInfoScreenManager* screens = _context->GetFaceInfoScreenManager()) screens->ShowAlexaNotification();
  }
}

// Only the country decides, not the language: US always passes, GB and AU need their switches.
void Alexa::UpdateLocale(const Util::Locale& locale) {
  const std::string& country = locale.GetCountry();
  using LocaleState = AudioMetaData::GameState::Robot_Alexa_Locale;
  LocaleState localeState = LocaleState::Invalid;
  if (country == "US") {
    localeState = LocaleState::En_Us;
  } else if (country == "GB" && kAlexaEnabledInUK) {
    localeState = LocaleState::En_Uk;
  } else if (country == "AU" && kAlexaEnabledInAU) {
    localeState = LocaleState::En_Au;
  }
  // Any other country, or one switched off, changes nothing at all.
  if (localeState == LocaleState::Invalid) return;
  // The copy is kept after delivery, because SetAlexaActive marks it as due again when a client
  // goes.
  _pendingLocale = std::make_unique<Util::Locale>(locale);
  if (ImplInitialized()) {
    _impl->SetLocale(locale);
    _localePending = false;
  } else {
    _localePending = true;
  }
  // The prompts and earcons follow the assistant's language.
  Audio::MoxetAudioController* controller = _context != nullptr ? _context->GetAudioController() : nullptr;
  if (controller != nullptr) {
    controller->SetState(AudioEngine::ToAudioStateGroupId(AudioMetaData::GameState::StateGroupType::Robot_Alexa_Locale),
                         AudioEngine::ToAudioStateId(static_cast<uint32_t>(localeState)));
  }
}

bool Alexa::StopAlertIfActive() {
  if (_impl != nullptr && _impl->IsAlertActive()) {
    _impl->StopAlerts();
    return true;
  }
  return false;
}

// Having no client at all counts as a caller's mistake and is reported; a client still
// initialising makes the tap vanish quietly.
void Alexa::NotifyOfTapToTalk(bool fromUnmute) {
  if (!DREL_VERIFY(_impl != nullptr, "Alexa.NotifyOfTapToTalk.Disabled",
                   "Tap-to-talk was issued when alexa was disabled", "_impl != nullptr")) {
    return;
  }
  if (!_impl->IsInitialized()) return;
  // Stored before the client is told, so the Listening state that follows finds out what triggered
  // it.
  _triggerKind = fromUnmute ? TriggerKind::TapToTalkFromUnmute : TriggerKind::TapToTalk;
  _impl->NotifyOfTapToTalk(fromUnmute);
}

// The lock is held through the client call, not just the check, so DeleteImpl cannot detach the
// client halfway. Returns 0 while no client is initialised.
uint64_t Alexa::GetMicrophoneSampleIndex() const {
  std::lock_guard<std::mutex> lock(_implMutex);
  return ImplInitialized() ? _impl->GetMicrophoneSampleIndex() : 0;
}

void Alexa::AddMicrophoneSamples(const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(_implMutex);
  // Samples that arrive without an initialised client are dropped, not buffered.
  if (ImplInitialized()) _impl->AddMicrophoneSamples(samples, count);
}

void Alexa::NotifyOfWakeWord(uint64_t fromSampleIndex, uint64_t toSampleIndex) {
  std::lock_guard<std::mutex> lock(_implMutex);
  if (!ImplInitialized()) return;
  // Set only once a client is known to be ready; otherwise a stale trigger would give a later
  // interaction a wake sound.
  _triggerKind = TriggerKind::WakeWord;
  _impl->NotifyOfWakeWord(fromSampleIndex, toSampleIndex);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
