// What the facade owns while the voice assistant is active: every object of
// the voice client, built in a fixed order on a thread of its own, and the
// translation of what the client reports into an authorisation state and an
// interaction state, handed to the facade on the main loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "alexaClientSDK/alerts.h"
#include "alexaClientSDK/audioPlayer.h"
#include "alexaClientSDK/audioProvider.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/notifications.h"
#include "alexaClientSDK/storage.h"
#include "alexaClientSDK/system.h"
#include "voro/enums.h"

namespace alexaClientSDK {
class CapabilitiesDelegate;
class SettingCallbacks;
}  // namespace alexaClientSDK

namespace Drel {
namespace Util {
class Locale;
}
namespace Zorvel {
class AlexaAudioInput;
class AlexaClient;
class AlexaKeywordObserver;
class AlexaMediaPlayer;
class AlexaObserver;
namespace Anim {

class AnimContext;

class AlexaImpl {
 public:
  enum class InitState : uint8_t {
    Uninitialized = 0,
    PreInit = 1,
    Initializing = 2,
    ThreadSucceeded = 3,
    ThreadFailed = 4,
    Initialized = 5,
    Failed = 6,
  };

  struct Callbacks {
    std::function<void(AlexaAuthState, const std::string& url, const std::string& code, bool errFlag)> authChanged;
    std::function<void(AlexaUXState)> uxStateChanged;
    std::function<void()> logout;
    std::function<void(AlexaNetworkErrorType)> networkError;
    std::function<void(bool indicatorOn)> notificationsChanged;
  };
  using InitCallback = std::function<void(bool success)>;

  AlexaImpl();
  ~AlexaImpl();
  AlexaImpl(const AlexaImpl&) = delete;
  AlexaImpl& operator=(const AlexaImpl&) = delete;

  // Before Init.
  void SetCallbacks(Callbacks callbacks) { _callbacks = std::move(callbacks); }
  // Prepares the folders; the first Update starts the bring-up thread, and the
  // Update after it finished runs `onInitialized`.
  void Init(const AnimContext* context, InitCallback onInitialized);
  // No callback reaches the facade after this; a running bring-up is joined.
  void StopCallbacks();
  // Whether a bring-up ever took the voice SDK. One that never did built no
  // component and holds no thread once stopped: its destruction is quick.
  bool TookTheSdk() const { return _tookTheSdk; }

  InitState GetInitState() const { return _initState.load(); }
  bool IsInitialized() const { return GetInitState() == InitState::Initialized; }
  // The reason the bring-up failed ("" while it did not).
  std::string GetFailedStep() const;

  // Main loop, once a tick.
  void Update();

  // Main loop, while initialised (StopAlerts also before).
  void SetLocale(const Util::Locale& locale);
  void Logout();
  bool IsAlertActive() const { return _alertActive; }
  void StopAlerts();
  void NotifyOfTapToTalk(bool fromUnmute);

  // Microphone trigger thread (the facade holds its lock around these).
  void AddMicrophoneSamples(const int16_t* samples, size_t count);
  void NotifyOfWakeWord(uint64_t fromSampleIndex, uint64_t toSampleIndex);
  uint64_t GetMicrophoneSampleIndex() const;

  // The configuration the client is given: `configText` with its three
  // placeholders filled in, each value as an escaped JSON string body.
  static std::string FillConfigPlaceholders(const std::string& configText, const std::string& serialNumber,
                                            const std::string& storageFolder, const std::string& initialLocale);
  // The four numbers of the OS build, joined, cut to 9 characters, read back.
  static int32_t FirmwareVersionFromBuild(const int32_t (&build)[4]);
  // The client's first locale for the process locale's country: en-US
  // unless GB or AU is switched on.
  static std::string InitialLocale(const std::string& country);

 private:
  // Tests and benchmarks play the client's reports without a bring-up.
  friend class AlexaImplTestPeer;

  using DialogState = alexaClientSDK::DialogUXStateObserverInterface::DialogUXState;
  using AuthState = alexaClientSDK::AuthObserverInterface::State;
  using AuthError = alexaClientSDK::AuthObserverInterface::Error;
  using ConnectionStatus = alexaClientSDK::ConnectionStatusObserverInterface::Status;
  using ConnectionReason = alexaClientSDK::ConnectionStatusObserverInterface::ChangedReason;
  using SendStatus = alexaClientSDK::MessageRequestObserverInterface::Status;
  using AlertState = alexaClientSDK::AlertObserverInterface::State;
  using IndicatorState = alexaClientSDK::IndicatorState;

  // Bring-up (alexaImpl.cpp).
  void InitThread();
  void FailInitialization(const std::string& reason);
  void NoteFailedStep(const std::string& reason);
  bool UpdateInitialization();

  // Sign-in (alexaImplSignIn.cpp).
  void OnRequestAuthorization(const std::string& url, const std::string& code);
  void OnAuthStateChange(AuthState state, AuthError error);
  void OnSDKLogout();

  // Run time (alexaImplRunTime.cpp).
  void UpdateRunTime();
  void UpdateUXState();
  void OnDialogUXStateChanged(DialogState state);
  void OnSourcePlaybackChange(uint64_t sourceId, bool playing);
  void OnInternetConnectionChanged(bool connected);
  void OnAVSConnectionChanged(ConnectionStatus status, ConnectionReason reason);
  void OnSendComplete(SendStatus status);
  void OnNotificationsIndicator(IndicatorState indicator);
  void OnAlertState(const std::string& alertToken, AlertState state);
  void OnPlayerActivity(alexaClientSDK::PlayerActivity activity);
  // SDK thread.
  void OnDirective(const std::string& name, const std::string& payload, const std::string& unparsed);
  void CheckStateWatchdog();
  void AttemptToFixStuckInSpeakingBug();
  void SetNetworkConnectionError();
  void ReportNetworkError(AlexaNetworkErrorType type);
  void DumpTriggerAudio(uint64_t fromSampleIndex, uint64_t toSampleIndex);

  const AnimContext* _context = nullptr;
  std::string _alexaFolder;
  std::string _alexaCacheFolder;

  AlexaAuthState _authState = AlexaAuthState::Uninitialized;
  AlexaUXState _uxState = AlexaUXState::Idle;
  DialogState _dialogState = DialogState::IDLE;
  bool _isInternetConnected = false;
  bool _avsEverConnected = false;
  std::set<uint64_t> _playingSources;
  std::atomic<float> _lastDirectiveTime_s{-1.0f};
  float _timeToSetIdle_s = -1.0f;
  bool _isTapToTalkCapturing = false;
  bool _alertActive = false;
  bool _backgroundAlertActive = false;
  std::unordered_map<std::string, AlertState> _alertStates;
  bool _audioPlayerPlaying = false;
  float _lastPlayerActivityTime_s = 0.0f;
  float _uxRecheckTime_s = 0.0f;
  float _lastWatchdogCheckTime_s = 0.0f;
  float _watchdogStartTime_s = -1.0f;
  int64_t _lastWallTime = 0;
  float _lastClockCheckTime_s = 0.0f;
  IndicatorState _notificationIndicator = IndicatorState::UNDEFINED;

  std::shared_ptr<AlexaClient> _client;
  std::shared_ptr<AlexaObserver> _observer;
  std::shared_ptr<alexaClientSDK::CapabilitiesDelegate> _capabilitiesDelegate;
  std::shared_ptr<alexaClientSDK::SettingCallbacks> _settingsCallbacks;
  std::shared_ptr<AlexaMediaPlayer> _ttsMediaPlayer;
  std::shared_ptr<AlexaMediaPlayer> _alertsMediaPlayer;
  std::shared_ptr<AlexaMediaPlayer> _audioMediaPlayer;
  std::shared_ptr<AlexaMediaPlayer> _notificationsMediaPlayer;
  std::shared_ptr<alexaClientSDK::AudioProvider> _tapToTalkAudioProvider;
  std::shared_ptr<alexaClientSDK::AudioProvider> _wakeWordAudioProvider;
  std::shared_ptr<AlexaKeywordObserver> _keywordObserver;
  std::shared_ptr<AlexaAudioInput> _microphone;
  std::shared_ptr<AlexaAudioInput> _debugMicrophone;

  Callbacks _callbacks;
  InitCallback _onInitialized;
  std::atomic<InitState> _initState{InitState::Uninitialized};
  std::thread _initThread;
  std::atomic<bool> _networkErrorPending{false};
  std::atomic<int64_t> _lastUserTriggerTime_ms{0};

  // Set by StopCallbacks, under the lock of the process-wide SDK owner.
  bool _stopping = false;
  std::atomic<bool> _tookTheSdk{false};
  mutable std::mutex _failureMutex;
  std::string _failedStep;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
