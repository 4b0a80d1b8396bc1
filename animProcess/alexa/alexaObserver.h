// Hears what the voice SDK reports on its own threads, logs it as a console
// client would, keeps the last dialog, connection, authorisation and
// capabilities states, and hands what matters to the implementation through
// eleven callbacks, always on the main loop (Update).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "alexaClientSDK/alerts.h"
#include "alexaClientSDK/audioPlayer.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/capabilities.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/notifications.h"
#include "alexaClientSDK/settings.h"
#include "alexaClientSDK/speakerManager.h"
#include "alexaClientSDK/system.h"
#include "animProcess/alexa/alexaClosureQueue.h"

namespace Drel {
namespace Zorvel {

// One object implements all these interfaces, so the same instance can be registered with every
// part of the SDK that reports something. The queued closures hold a bare pointer to it, so it
// must outlive every Update that could run them.
class AlexaObserver : public alexaClientSDK::DialogUXStateObserverInterface,
                      public alexaClientSDK::AuthObserverInterface,
                      public alexaClientSDK::CapabilitiesObserverInterface,
                      public alexaClientSDK::ConnectionStatusObserverInterface,
                      public alexaClientSDK::SingleSettingObserverInterface,
                      public alexaClientSDK::SpeakerManagerObserverInterface,
                      public alexaClientSDK::NotificationsObserverInterface,
                      public alexaClientSDK::CBLAuthRequesterInterface,
                      public alexaClientSDK::MediaPlayerObserverInterface,
                      public alexaClientSDK::InternetConnectionObserverInterface,
                      public alexaClientSDK::RegistrationObserverInterface,
                      public alexaClientSDK::MessageRequestObserverInterface,
                      public alexaClientSDK::AlertObserverInterface,
                      public alexaClientSDK::AudioPlayerObserverInterface {
 public:
  using DialogState = alexaClientSDK::DialogUXStateObserverInterface::DialogUXState;
  using AuthState = alexaClientSDK::AuthObserverInterface::State;
  using AuthError = alexaClientSDK::AuthObserverInterface::Error;
  using CapabilitiesState = alexaClientSDK::CapabilitiesObserverInterface::State;
  using CapabilitiesError = alexaClientSDK::CapabilitiesObserverInterface::Error;
  using ConnectionStatus = alexaClientSDK::ConnectionStatusObserverInterface::Status;
  using ConnectionReason = alexaClientSDK::ConnectionStatusObserverInterface::ChangedReason;
  using SendStatus = alexaClientSDK::MessageRequestObserverInterface::Status;
  using AlertState = alexaClientSDK::AlertObserverInterface::State;

  using OnDialogUXStateChanged = std::function<void(DialogState)>;
  using OnRequestAuthorization = std::function<void(const std::string& url, const std::string& code)>;
  using OnAuthStateChange = std::function<void(AuthState, AuthError)>;
  using OnSourcePlaybackChange = std::function<void(uint64_t sourceId, bool playing)>;
  using OnInternetConnectionChanged = std::function<void(bool connected)>;
  using OnAVSConnectionChanged = std::function<void(ConnectionStatus, ConnectionReason)>;
  using OnSendComplete = std::function<void(SendStatus)>;
  using OnSDKLogout = std::function<void()>;
  using OnNotificationsIndicator = std::function<void(alexaClientSDK::IndicatorState)>;
  using OnAlertState = std::function<void(const std::string& alertToken, AlertState)>;
  using OnPlayerActivity = std::function<void(alexaClientSDK::PlayerActivity)>;

  // Neither stops the SDK nor runs what is still queued. The SDK must have ceased calling the
  // observer by then, since a late report would push into a queue that is gone.
  ~AlexaObserver() override;

  // Once, before the observer is registered with the SDK.
  void Init(OnDialogUXStateChanged onDialogUXStateChanged, OnRequestAuthorization onRequestAuthorization,
            OnAuthStateChange onAuthStateChange, OnSourcePlaybackChange onSourcePlaybackChange,
            OnInternetConnectionChanged onInternetConnectionChanged, OnAVSConnectionChanged onAVSConnectionChanged,
            OnSendComplete onSendComplete, OnSDKLogout onSDKLogout, OnNotificationsIndicator onNotificationsIndicator,
            OnAlertState onAlertState, OnPlayerActivity onPlayerActivity);

  // Main loop, once a tick: runs what the SDK queued, including what it
  // queues meanwhile; once stopped, drops it.
  void Update();
  // Any thread: nothing queued runs after this.
  void StopCallbacks() { _isRunning = false; }

  // The handlers from here on may be called on SDK threads. An override that needs the members
  // below should queue a closure with copies of its arguments, not touch them directly.
  void onDialogUXStateChanged(DialogState newState) override;
  // Shares its name with the bool overload further down; the two override different interfaces and
  // feed different callbacks.
  void onConnectionStatusChanged(ConnectionStatus status, ConnectionReason reason) override;
  void onSettingChanged(const std::string& key, const std::string& value) override;
  // Only logged, like a changed setting: no callback carries speaker settings.
  void onSpeakerSettingsChanged(const Source& source, const alexaClientSDK::SpeakerInterface::Type& type,
                                const alexaClientSDK::SpeakerInterface::SpeakerSettings& settings) override;
  void onRequestAuthorization(const std::string& url, const std::string& code) override;
  // Counts the checks made since the last code was shown, for the log only.
  void onCheckingForAuthorization() override;
  // Passes on repeated states too, so whoever receives them must tolerate the same state twice.
  void onAuthStateChange(AuthState newState, AuthError newError) override;
  void onCapabilitiesStateChange(CapabilitiesState newState, CapabilitiesError newError) override;
  void onPlaybackStarted(SourceId id) override;
  void onPlaybackFinished(SourceId id) override;
  void onPlaybackStopped(SourceId id) override;
  void onPlaybackError(SourceId id, const alexaClientSDK::ErrorType& type, std::string error) override;
  void onConnectionStatusChanged(bool connected) override;
  void onLogout() override;
  void onSendCompleted(SendStatus status) override;
  // Handled on the calling thread; the service's text may be anything.
  void onExceptionReceived(const std::string& exceptionMessage) override;
  void onSetIndicator(alexaClientSDK::IndicatorState state) override;
  void onAlertStateChange(const std::string& alertToken, AlertState state, const std::string& reason) override;
  void onPlayerActivityChanged(alexaClientSDK::PlayerActivity state, const Context& context) override;

 private:
  // Called on the reporting thread and returns without running the closure. Anything captured by
  // reference could be gone by the time Update gets to it.
  void Queue(AlexaClosureQueue::Closure closure) { _queue.Push(std::move(closure)); }
  // Reads the connection and dialog states, so it may be called only from a closure.
  void PrintState() const;

  // Touched only by the closures, on the main loop.
  DialogState _dialogState = DialogState::IDLE;
  CapabilitiesState _capabilitiesState = CapabilitiesState::UNINITIALIZED;
  CapabilitiesError _capabilitiesError = CapabilitiesError::UNINITIALIZED;
  // Serves only to keep repeated states out of the log. As it starts UNINITIALIZED, a first report
  // of that state logs nothing, but still reaches the callback.
  AuthState _authState = AuthState::UNINITIALIZED;
  // Set to 0 by each authorization request and raised by one for each check.
  int _authCheckCounter = 0;
  // Starts DISCONNECTED, so a first report of DISCONNECTED prints nothing, while PENDING prints
  // "Connecting...".
  ConnectionStatus _connectionStatus = ConnectionStatus::DISCONNECTED;

  // The callbacks are written by Init alone and afterwards read by closures on the main loop,
  // without a lock. Each may be empty, in which case its reports are dropped after any logging.
  OnDialogUXStateChanged _onDialogUXStateChanged;
  OnRequestAuthorization _onRequestAuthorization;
  OnAuthStateChange _onAuthStateChange;
  OnSourcePlaybackChange _onSourcePlaybackChange;
  OnInternetConnectionChanged _onInternetConnectionChanged;
  OnAVSConnectionChanged _onAVSConnectionChanged;
  OnSendComplete _onSendComplete;
  OnSDKLogout _onSDKLogout;
  OnNotificationsIndicator _onNotificationsIndicator;
  OnAlertState _onAlertState;
  OnPlayerActivity _onPlayerActivity;

  // Atomic because StopCallbacks may clear it on one thread while Update reads it on the main
  // loop. Nothing sets it back to true: a stopped observer stays stopped.
  std::atomic<bool> _isRunning{true};
  // Declared last and so destroyed first: closures still waiting in it go before the states and
  // callbacks they refer to.
  AlexaClosureQueue _queue;
};

// The exception's error code as the analytics event reports it.
std::string AlexaExceptionErrorCode(const std::string& exceptionMessage);

}  // namespace Zorvel
}  // namespace Drel
