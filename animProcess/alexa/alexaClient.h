// The voice client: builds, wires and owns the SDK components (connection,
// directive pipeline, audio focus, the capability agents) and our own agents
// in front of them. Nothing connects until the published capabilities are
// accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alexaClientSDK/alerts.h"
#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/audioPlayer.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/capabilities.h"
#include "alexaClientSDK/certifiedSender.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/notifications.h"
#include "alexaClientSDK/settings.h"
#include "alexaClientSDK/speakerManager.h"
#include "alexaClientSDK/speechSynthesizer.h"
#include "alexaClientSDK/storage.h"
#include "alexaClientSDK/system.h"
#include "alexaClientSDK/systemAgents.h"
#include "alexaClientSDK/transport.h"
#include "animProcess/alexa/alexaCapabilityWrapper.h"
#include "drel/util/helpers/noncopyable.h"

namespace Drel {
namespace Zorvel {

// Forward declarations are enough, since the client holds these three through shared_ptr only.
class AlexaMessageRouter;
class AlexaRevokeAuthHandler;
class AlexaTemplateRuntimeStub;

// Outside code can only get a client from Create, and shared_from_this() lets the client hand out
// further owners of itself. AlexaImpl builds it on its bring-up thread, attaches the observers,
// adds it to the capabilities delegate as an observer and then calls Connect. Dropping one
// reference need not end it, which is why AlexaImpl releases its keyword observer as well.
class AlexaClient : private Util::noncopyable,
                    public alexaClientSDK::CapabilitiesObserverInterface,
                    public std::enable_shared_from_this<AlexaClient> {
 public:
  // The set is ordered by pointer, so the same observer listed twice is held once. AlexaImpl
  // passes {_observer}, a set of one, for each of the three kinds.
  template <typename T>
  using Observers = std::set<std::shared_ptr<T>>;

  // Null when a step of the wiring fails (the SDK entry "initializeFailed"
  // names it); what was built is shut down again.
  static std::shared_ptr<AlexaClient> Create(
      std::shared_ptr<alexaClientSDK::DeviceInfo> deviceInfo,
      std::shared_ptr<alexaClientSDK::CustomerDataManager> customerDataManager,
      std::shared_ptr<alexaClientSDK::AuthDelegateInterface> authDelegate,
      std::shared_ptr<alexaClientSDK::SQLiteMessageStorage> messageStorage,
      std::shared_ptr<alexaClientSDK::SQLiteAlertStorage> alertStorage,
      std::shared_ptr<alexaClientSDK::SQLiteNotificationsStorage> notificationsStorage,
      std::shared_ptr<alexaClientSDK::SQLiteSettingStorage> settingsStorage,
      std::shared_ptr<alexaClientSDK::SQLiteDeviceSettingStorage> deviceSettingStorage,
      std::shared_ptr<alexaClientSDK::AudioFactoryInterface> audioFactory,
      Observers<alexaClientSDK::DialogUXStateObserverInterface> dialogUXStateObservers,
      Observers<alexaClientSDK::ConnectionStatusObserverInterface> connectionObservers,
      Observers<alexaClientSDK::MessageRequestObserverInterface> messageRequestObservers,
      std::shared_ptr<alexaClientSDK::CapabilitiesDelegate> capabilitiesDelegate,
      std::shared_ptr<alexaClientSDK::MediaPlayerInterface> speechMediaPlayer,
      std::shared_ptr<alexaClientSDK::MediaPlayerInterface> alertsMediaPlayer,
      std::shared_ptr<alexaClientSDK::MediaPlayerInterface> audioMediaPlayer,
      std::shared_ptr<alexaClientSDK::MediaPlayerInterface> notificationsMediaPlayer,
      std::shared_ptr<alexaClientSDK::SpeakerInterface> speechSpeaker,
      std::shared_ptr<alexaClientSDK::SpeakerInterface> alertsSpeaker,
      std::shared_ptr<alexaClientSDK::SpeakerInterface> audioSpeaker,
      std::shared_ptr<alexaClientSDK::SpeakerInterface> notificationsSpeaker,
      std::shared_ptr<alexaClientSDK::InternetConnectionMonitor> internetConnectionMonitor,
      int32_t firmwareVersion);

  // Runs once the last shared_ptr is gone, so neither it nor anything it calls can use
  // shared_from_this(). After a failed Init the later members may still be null here.
  ~AlexaClient() override;

  // Publishes the capabilities; the connection opens once they are accepted.
  void Connect(const std::shared_ptr<alexaClientSDK::CapabilitiesDelegate>& capabilitiesDelegate);
  // Success enables the connection; nothing else does.
  void onCapabilitiesStateChange(State newState, Error newError) override;

  // The indices count words of the stream, not bytes or milliseconds: AlexaImpl's microphone
  // stream carries 16000 words a second, so a keyword from 32000 to 40000 lasted half a second.
  // The outcome comes through the future, and waiting on it blocks the caller until it is ready.
  std::future<bool> NotifyOfWakeWord(alexaClientSDK::AudioProvider audioProvider,
                                     alexaClientSDK::SharedDataStream::Index beginIndex,
                                     alexaClientSDK::SharedDataStream::Index endIndex, const std::string& keyword,
                                     std::chrono::steady_clock::time_point startOfSpeechTime,
                                     const alexaClientSDK::ESPData& espData = alexaClientSDK::ESPData::getEmptyESPData(),
                                     std::shared_ptr<const std::vector<char>> keywordMetadata = nullptr);
  // Needs no end index or keyword, as a tap has neither. The default start time is evaluated anew
  // at each call, so leaving it out means the moment of the call.
  std::future<bool> NotifyOfTapToTalk(alexaClientSDK::AudioProvider audioProvider,
                                      alexaClientSDK::SharedDataStream::Index beginIndex,
                                      std::chrono::steady_clock::time_point startOfSpeechTime =
                                          std::chrono::steady_clock::now());
  std::future<bool> StopCapture();
  void StopForegroundActivity();
  void StopAlerts();
  void ChangeSetting(const std::string& key, const std::string& value);
  // AlexaImpl calls this right after Connect, when the capabilities may not have been accepted
  // yet, so it cannot count on an open connection.
  void SendDefaultSettings();
  void RefreshAlertTimers();
  bool IsConnected() const;

  // Directive name, payload and the directive as it came, on an SDK thread.
  void SetDirectiveCallback(AlexaDirectiveCallback callback) { _directiveCallback = std::move(callback); }

  void AddConnectionObserver(std::shared_ptr<alexaClientSDK::ConnectionStatusObserverInterface> observer);
  // Only connection observers can be taken off again through this class; the other kinds below
  // have no counterpart to their Add.
  void RemoveConnectionObserver(std::shared_ptr<alexaClientSDK::ConnectionStatusObserverInterface> observer);
  // AlexaImpl registers its observers of this and the following kinds after Create and before
  // Connect, so that they are in place when the first events arrive.
  void AddSpeakerManagerObserver(std::shared_ptr<alexaClientSDK::SpeakerManagerObserverInterface> observer);
  void AddInternetConnectionObserver(std::shared_ptr<alexaClientSDK::InternetConnectionObserverInterface> observer);
  void AddNotificationsObserver(std::shared_ptr<alexaClientSDK::NotificationsObserverInterface> observer);
  void AddAlertObserver(std::shared_ptr<alexaClientSDK::AlertObserverInterface> observer);
  void AddAudioPlayerObserver(std::shared_ptr<alexaClientSDK::AudioPlayerObserverInterface> observer);
  void AddRevokeAuthorizationObserver(
      std::shared_ptr<alexaClientSDK::RevokeAuthorizationObserverInterface> observer);

  // Returns a further owner, so a caller that keeps the pointer can hold the manager beyond the
  // client's life. AlexaImpl tests it for null before adding its observer.
  std::shared_ptr<alexaClientSDK::RegistrationManager> GetRegistrationManager() const { return _registrationManager; }
  std::shared_ptr<alexaClientSDK::DeviceSettingsManager> GetDeviceSettingsManager() const {
    return _deviceSettingsManager;
  }

 private:
  // Private, so that outside code has to go through Create. std::make_shared cannot reach it
  // directly, and the object must be in a shared_ptr before anything calls shared_from_this().
  AlexaClient() = default;
  // Takes what Create was given, except that the four speakers arrive as one vector and DeviceInfo
  // is not passed on. A false result is what makes Create return null, so a new step that can fail
  // has to report it here.
  bool Init(const std::shared_ptr<alexaClientSDK::CustomerDataManager>& customerDataManager,
            const std::shared_ptr<alexaClientSDK::AuthDelegateInterface>& authDelegate,
            const std::shared_ptr<alexaClientSDK::SQLiteMessageStorage>& messageStorage,
            const std::shared_ptr<alexaClientSDK::SQLiteAlertStorage>& alertStorage,
            const std::shared_ptr<alexaClientSDK::SQLiteNotificationsStorage>& notificationsStorage,
            const std::shared_ptr<alexaClientSDK::SQLiteSettingStorage>& settingsStorage,
            const std::shared_ptr<alexaClientSDK::SQLiteDeviceSettingStorage>& deviceSettingStorage,
            const std::shared_ptr<alexaClientSDK::AudioFactoryInterface>& audioFactory,
            const Observers<alexaClientSDK::DialogUXStateObserverInterface>& dialogUXStateObservers,
            const Observers<alexaClientSDK::ConnectionStatusObserverInterface>& connectionObservers,
            const Observers<alexaClientSDK::MessageRequestObserverInterface>& messageRequestObservers,
            const std::shared_ptr<alexaClientSDK::CapabilitiesDelegate>& capabilitiesDelegate,
            const std::shared_ptr<alexaClientSDK::MediaPlayerInterface>& speechMediaPlayer,
            const std::shared_ptr<alexaClientSDK::MediaPlayerInterface>& alertsMediaPlayer,
            const std::shared_ptr<alexaClientSDK::MediaPlayerInterface>& audioMediaPlayer,
            const std::shared_ptr<alexaClientSDK::MediaPlayerInterface>& notificationsMediaPlayer,
            const std::vector<std::shared_ptr<alexaClientSDK::SpeakerInterface>>& speakers,
            const std::shared_ptr<alexaClientSDK::InternetConnectionMonitor>& internetConnectionMonitor,
            int32_t firmwareVersion);
  bool AddDirectiveHandlers();
  // The delegate comes in as an argument because the client keeps no member for it; AlexaImpl
  // holds it and shuts it down before it lets the client go.
  bool RegisterCapabilities(const std::shared_ptr<alexaClientSDK::CapabilitiesDelegate>& capabilitiesDelegate);
  void AddToShutdownChecker() const;

  // Opens the whole private part to the console; SendDirective itself stays private so that other
  // code cannot feed in directives.
  friend class AlexaDirectiveConsole;
  // The console's way in: the text as if the service had sent it.
  void SendDirective(const std::string& unparsedDirective,
                     const std::shared_ptr<alexaClientSDK::AttachmentManager>& attachmentManager);

  // The wrappers hold a pointer to this member, so it lives as long as the
  // client and goes last.
  AlexaDirectiveCallback _directiveCallback;

  // Members are destroyed in reverse order of declaration, so the ones below go first. For a
  // shared_ptr that only drops one reference: a component that another one still holds lives on.
  std::shared_ptr<alexaClientSDK::DirectiveSequencer> _directiveSequencer;
  std::shared_ptr<alexaClientSDK::FocusManager> _audioFocusManager;
  std::shared_ptr<alexaClientSDK::AudioActivityTracker> _audioActivityTracker;
  std::shared_ptr<AlexaMessageRouter> _messageRouter;
  std::shared_ptr<alexaClientSDK::AVSConnectionManager> _connectionManager;
  // AlexaImpl makes the monitor as a local of its bring-up and keeps no member for it, so this
  // reference carries it on afterwards.
  std::shared_ptr<alexaClientSDK::InternetConnectionMonitor> _internetConnectionMonitor;
  std::shared_ptr<alexaClientSDK::ExceptionEncounteredSender> _exceptionSender;
  std::shared_ptr<alexaClientSDK::CertifiedSender> _certifiedSender;
  std::shared_ptr<alexaClientSDK::AudioInputProcessor> _audioInputProcessor;
  std::shared_ptr<alexaClientSDK::SpeechSynthesizer> _speechSynthesizer;
  std::shared_ptr<alexaClientSDK::AudioPlayer> _audioPlayer;
  std::shared_ptr<alexaClientSDK::AlertsCapabilityAgent> _alertsCapabilityAgent;
  std::shared_ptr<alexaClientSDK::InteractionModelCapabilityAgent> _interactionCapabilityAgent;
  std::shared_ptr<alexaClientSDK::NotificationsCapabilityAgent> _notificationsCapabilityAgent;
  std::shared_ptr<alexaClientSDK::UserInactivityMonitor> _userInactivityMonitor;
  std::shared_ptr<alexaClientSDK::DialogUXStateAggregator> _dialogUXStateAggregator;
  std::shared_ptr<alexaClientSDK::PlaybackRouter> _playbackRouter;
  std::shared_ptr<alexaClientSDK::PlaybackController> _playbackController;

  std::shared_ptr<alexaClientSDK::Settings> _settings;
  std::shared_ptr<alexaClientSDK::SpeakerManager> _speakerManager;
  std::shared_ptr<AlexaTemplateRuntimeStub> _templateRuntime;
  std::shared_ptr<alexaClientSDK::SoftwareInfoSender> _softwareInfoSender;
  std::shared_ptr<AlexaRevokeAuthHandler> _revokeAuthorizationHandler;
  std::shared_ptr<alexaClientSDK::RegistrationManager> _registrationManager;
  std::shared_ptr<alexaClientSDK::DeviceSettingsManager> _deviceSettingsManager;
  // The one storage with a field here: the message, alert, notifications and settings storages
  // also pass through Create but have no member. Declared last, it is the first to be released.
  std::shared_ptr<alexaClientSDK::SQLiteDeviceSettingStorage> _deviceSettingStorage;
};

}  // namespace Zorvel
}  // namespace Drel
