/*
 * Builds the whole voice client out of SDK components, routes wake words, taps and settings to
 * them, and takes them down again. Init creates the components in dependency order, puts a
 * reporting wrapper in front of the directive handlers and registers the capabilities; nothing
 * connects yet. Connect then publishes those capabilities, and the connection is enabled when
 * onCapabilitiesStateChange hears of success. From there, messages pass from the connection
 * manager through the message interpreter to the directive sequencer and on to the wrapped agents.
 * The destructor has to cope with a client at which Init stopped halfway.
 */
#include "animProcess/alexa/alexaClient.h"

#include <mutex>

#include "alexaClientSDK/logger.h"
#include "animProcess/alexa/alexaMessageRouter.h"
#include "animProcess/alexa/alexaRevokeAuthHandler.h"
#include "animProcess/alexa/alexaTemplateRuntimeStub.h"
#include "animProcess/alexa/devShutdownChecker.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/logging/logging.h"

// Read once, in Init, so a change affects the next client that is built and not one already
// running.
CONSOLE_VAR(bool, kDEV_ONLY_EnableAlexaTemplateRendererStub, "Alexa", false);

namespace Drel {
namespace Zorvel {

using namespace alexaClientSDK;

namespace {

constexpr const char* kSource = "AlexaClient";

// The result is false whatever the reason, so Init can log and give up in a single return
// statement.
bool InitFailed(const char* reason) {
  acsdkError(LogEntry(kSource, "initializeFailed").d("reason", reason));
  return false;
}

// The future shares the promise's state, so it stays valid after the local promise is gone, and
// get() on it returns at once. It lets the notify methods answer without a recognition having
// started.
std::future<bool> ReadyFuture(bool value) {
  std::promise<bool> promise;
  promise.set_value(value);
  return promise.get_future();
}

// The recognition's provider when none is given; made once per process.
const AudioProvider& DefaultAudioProvider() {
  // A function-local static is set up on first use, even with several threads calling, and the
  // returned reference stays valid until exit.
  static const AudioProvider provider = AudioProvider::null();
  return provider;
}

// Null is normal here: when Init fails early, the components of later steps were never made, yet
// the destructor still goes through its full list.
void ShutDown(const std::shared_ptr<RequiresShutdown>& component) {
  if (component) component->shutdown();
}

}  // namespace

// "SendAlexaDirective": one function for the whole process. The console
// hands out raw pointers to its functions, so a function owned by a client
// could run while another thread destroys that client; this one only holds
// the newest client weakly.
class AlexaDirectiveConsole {
 public:
  static AlexaDirectiveConsole& Instance() {
    // Held by a pointer that is not deleted, so no static destructor runs for it and the function
    // registered with the console keeps a valid this. The first call, from the end of a successful
    // Init, is also what registers the command.
    static AlexaDirectiveConsole* console = new AlexaDirectiveConsole();  // lives until exit
    return *console;
  }

  void SetClient(const std::shared_ptr<AlexaClient>& client, const std::shared_ptr<AttachmentManager>& attachments) {
    // Both pointers change under one lock, so Send can't pair one client with the attachment
    // manager of another. A newer client simply replaces the older one.
    std::lock_guard<std::mutex> lock(_mutex);
    _client = client;
    _attachments = attachments;
  }

 private:
  AlexaDirectiveConsole()
      : _function("SendAlexaDirective", [this](Util::ConsoleFunctionContextRef context) { Send(context); }, "Alexa",
                  "const char* directive") {}

  void Send(Util::ConsoleFunctionContextRef context) {
    const std::string directive = Util::ConsoleArg_Get_String(context, "directive");
    std::shared_ptr<AlexaClient> client;
    std::shared_ptr<AttachmentManager> attachments;
    {
      // The lock covers only the two promotions to shared_ptr, so handling the directive doesn't
      // hold up SetClient. The local client pointer then keeps the client alive until Send
      // returns; if its owner lets go in the meantime, the client is destroyed on this thread at
      // that point.
      std::lock_guard<std::mutex> lock(_mutex);
      client = _client.lock();
      attachments = _attachments.lock();
    }
    if (!client) {
      LOG_WARNING("AlexaClient.SendAlexaDirective.NoClient", "no Alexa client to send the directive to");
      if (context && context->channel) context->channel->WriteLog("No Alexa client\n");
      return;
    }
    client->SendDirective(directive, attachments);
  }

  std::mutex _mutex;
  std::weak_ptr<AlexaClient> _client;
  std::weak_ptr<AttachmentManager> _attachments;
  // Declared last so that it is constructed last: the console may call Send as soon as the
  // function is registered, and by then the mutex and the weak pointers exist.
  Util::IConsoleFunction _function;
};

std::shared_ptr<AlexaClient> AlexaClient::Create(
    std::shared_ptr<DeviceInfo> /*deviceInfo*/, std::shared_ptr<CustomerDataManager> customerDataManager,
    std::shared_ptr<AuthDelegateInterface> authDelegate, std::shared_ptr<SQLiteMessageStorage> messageStorage,
    std::shared_ptr<SQLiteAlertStorage> alertStorage, std::shared_ptr<SQLiteNotificationsStorage> notificationsStorage,
    std::shared_ptr<SQLiteSettingStorage> settingsStorage,
    std::shared_ptr<SQLiteDeviceSettingStorage> deviceSettingStorage,
    std::shared_ptr<AudioFactoryInterface> audioFactory,
    Observers<DialogUXStateObserverInterface> dialogUXStateObservers,
    Observers<ConnectionStatusObserverInterface> connectionObservers,
    Observers<MessageRequestObserverInterface> messageRequestObservers,
    std::shared_ptr<CapabilitiesDelegate> capabilitiesDelegate, std::shared_ptr<MediaPlayerInterface> speechMediaPlayer,
    std::shared_ptr<MediaPlayerInterface> alertsMediaPlayer, std::shared_ptr<MediaPlayerInterface> audioMediaPlayer,
    std::shared_ptr<MediaPlayerInterface> notificationsMediaPlayer, std::shared_ptr<SpeakerInterface> speechSpeaker,
    std::shared_ptr<SpeakerInterface> alertsSpeaker, std::shared_ptr<SpeakerInterface> audioSpeaker,
    std::shared_ptr<SpeakerInterface> notificationsSpeaker,
    std::shared_ptr<InternetConnectionMonitor> internetConnectionMonitor, int32_t firmwareVersion) {
  // Construction and Init are separate because Init calls shared_from_this, which needs a
  // shared_ptr to own the object already; inside the constructor it would throw.
  std::shared_ptr<AlexaClient> client(new AlexaClient());
  if (!client->Init(customerDataManager, authDelegate, messageStorage, alertStorage, notificationsStorage,
                    settingsStorage, deviceSettingStorage, audioFactory, dialogUXStateObservers, connectionObservers,
                    messageRequestObservers, capabilitiesDelegate, speechMediaPlayer, alertsMediaPlayer,
                    audioMediaPlayer, notificationsMediaPlayer,
                    {speechSpeaker, alertsSpeaker, audioSpeaker, notificationsSpeaker}, internetConnectionMonitor,
                    firmwareVersion)) {
    return nullptr;  // the destructor shuts down what was built
  }
  return client;
}

// The order of the steps matters, since most components are handed ones made earlier: the
// certified sender of step 7 needs the connection manager of step 6, which needs the router of
// step 5. A false return leaves the members built so far in place for the destructor. The console
// and the shutdown checker come last, so they aren't given a client whose Init failed.
bool AlexaClient::Init(const std::shared_ptr<CustomerDataManager>& customerDataManager,
                       const std::shared_ptr<AuthDelegateInterface>& authDelegate,
                       const std::shared_ptr<SQLiteMessageStorage>& messageStorage,
                       const std::shared_ptr<SQLiteAlertStorage>& alertStorage,
                       const std::shared_ptr<SQLiteNotificationsStorage>& notificationsStorage,
                       const std::shared_ptr<SQLiteSettingStorage>& settingsStorage,
                       const std::shared_ptr<SQLiteDeviceSettingStorage>& deviceSettingStorage,
                       const std::shared_ptr<AudioFactoryInterface>& audioFactory,
                       const Observers<DialogUXStateObserverInterface>& dialogUXStateObservers,
                       const Observers<ConnectionStatusObserverInterface>& connectionObservers,
                       const Observers<MessageRequestObserverInterface>& messageRequestObservers,
                       const std::shared_ptr<CapabilitiesDelegate>& capabilitiesDelegate,
                       const std::shared_ptr<MediaPlayerInterface>& speechMediaPlayer,
                       const std::shared_ptr<MediaPlayerInterface>& alertsMediaPlayer,
                       const std::shared_ptr<MediaPlayerInterface>& audioMediaPlayer,
                       const std::shared_ptr<MediaPlayerInterface>& notificationsMediaPlayer,
                       const std::vector<std::shared_ptr<SpeakerInterface>>& speakers,
                       const std::shared_ptr<InternetConnectionMonitor>& internetConnectionMonitor,
                       int32_t firmwareVersion) {
  // 1
  _internetConnectionMonitor = internetConnectionMonitor;
  // Made first because the connection manager, the audio input processor and the speech
  // synthesizer are all handed it. Its own observers are added before any of those exist, so they
  // can't miss an early state change.
  _dialogUXStateAggregator = std::make_shared<DialogUXStateAggregator>(std::chrono::milliseconds(5000));
  for (const auto& observer : dialogUXStateObservers) _dialogUXStateAggregator->addObserver(observer);

  // 2
  _deviceSettingStorage = deviceSettingStorage;
  // A null storage and one that won't open end with the same reason. It is opened before the
  // settings manager is created on top of it, and the destructor closes it.
  if (!_deviceSettingStorage || !_deviceSettingStorage->open()) return InitFailed("deviceSettingStorageOpenFailed");
  _deviceSettingsManager = DeviceSettingsManager::create(_deviceSettingStorage);
  if (!_deviceSettingsManager) return InitFailed("createDeviceSettingsManagerFailed");

  // 3
  auto attachmentManager = std::make_shared<AttachmentManager>(AttachmentManager::AttachmentType::IN_PROCESS);
  // This and the attachment manager are locals, shared by the components that take them; the
  // client keeps no pointer to either.
  auto contextManager = ContextManager::create();
  if (!contextManager) return InitFailed("unableToCreateContextManager");

  // 4, 5
  auto postConnectFactory = PostConnectSynchronizerFactory::create(contextManager);
  auto connectionFactory = std::make_shared<LibcurlHTTP2ConnectionFactory>();
  auto transportFactory = std::make_shared<HTTP2TransportFactory>(connectionFactory, postConnectFactory);
  _messageRouter = std::make_shared<AlexaMessageRouter>(messageRequestObservers, authDelegate, attachmentManager,
                                                        transportFactory, "");

  // 6
  _connectionManager = AVSConnectionManager::create(_messageRouter, false, connectionObservers,
                                                    {_dialogUXStateAggregator});
  // The false passed above creates the manager disabled, so no connection is attempted while the
  // remaining steps run; onCapabilitiesStateChange enables it later.
  if (!_connectionManager) return InitFailed("unableToCreateConnectionManager");

  // 7
  _certifiedSender = CertifiedSender::create(_connectionManager, _connectionManager, messageStorage,
                                             customerDataManager);
  if (!_certifiedSender) return InitFailed("unableToCreateCertifiedSender");

  // 8
  _exceptionSender = ExceptionEncounteredSender::create(_connectionManager);
  // Needed before the sequencer and before nearly all the agents below, which are given it to
  // report directives they can't handle.
  if (!_exceptionSender) return InitFailed("unableToCreateExceptionSender");
  _directiveSequencer = DirectiveSequencer::create(_exceptionSender);
  if (!_directiveSequencer) return InitFailed("unableToCreateDirectiveSequencer");

  // 9
  auto messageInterpreter = std::make_shared<MessageInterpreter>(_exceptionSender, _directiveSequencer,
                                                                 attachmentManager);
  // The interpreter is the link between incoming messages and the sequencer. It is attached while
  // the connection is still disabled, so no message can arrive before there is something to read
  // it.
  _connectionManager->addMessageObserver(messageInterpreter);
  _registrationManager = std::make_shared<RegistrationManager>(_directiveSequencer, _connectionManager,
                                                               customerDataManager);

  // 10
  _audioActivityTracker = AudioActivityTracker::create(contextManager);
  // The tracker comes first because the focus manager takes it as the observer of channel
  // activity.
  _audioFocusManager = std::make_shared<FocusManager>(FocusManager::getDefaultAudioChannels(), _audioActivityTracker);

  // 11
  _userInactivityMonitor = UserInactivityMonitor::create(_connectionManager, _exceptionSender,
                                                         std::chrono::milliseconds(3600000));
  // 3600000 ms is 60 * 60 * 1000, one hour.
  if (!_userInactivityMonitor) return InitFailed("unableToCreateUserInactivityMonitor");

  // 12, 13: both make the aggregator their observer.
  _audioInputProcessor = AudioInputProcessor::create(_directiveSequencer, _connectionManager, contextManager,
                                                     _audioFocusManager, _dialogUXStateAggregator, _exceptionSender,
                                                     _userInactivityMonitor, nullptr, DefaultAudioProvider());
  // The default provider is passed in the line above because the client has no microphone of its
  // own; NotifyOfWakeWord and NotifyOfTapToTalk bring a provider with each recognition.
  if (!_audioInputProcessor) return InitFailed("unableToCreateAudioInputProcessor");
  _speechSynthesizer = SpeechSynthesizer::create(speechMediaPlayer, _connectionManager, _audioFocusManager,
                                                 contextManager, _exceptionSender, _dialogUXStateAggregator);
  if (!_speechSynthesizer) return InitFailed("unableToCreateSpeechSynthesizer");

  // 14
  _playbackController = PlaybackController::create(contextManager, _connectionManager);
  if (!_playbackController) return InitFailed("unableToCreatePlaybackController");
  // The router has to exist before the audio player of step 15, which is handed it; the controller
  // made just before is where it starts out sending playback buttons.
  _playbackRouter = PlaybackRouter::create(_playbackController);
  if (!_playbackRouter) return InitFailed("unableToCreatePlaybackRouter");

  // 15
  _audioPlayer = AudioPlayer::create(audioMediaPlayer, _connectionManager, _audioFocusManager, contextManager,
                                     _exceptionSender, _playbackRouter);
  if (!_audioPlayer) return InitFailed("unableToCreateAudioPlayer");

  // 16
  _speakerManager = SpeakerManager::create(speakers, contextManager, _connectionManager, _exceptionSender);
  if (!_speakerManager) return InitFailed("unableToCreateSpeakerManager");

  // 17
  auto alertRenderer = Renderer::create(alertsMediaPlayer);
  // Without an audio factory Init goes on and passes null for the alert sounds, leaving it to the
  // agent's create to accept or refuse that. Step 18 does the same for notification sounds. The
  // speaker manager of step 16 is an argument here, so these two steps can't be swapped.
  _alertsCapabilityAgent = AlertsCapabilityAgent::create(
      _connectionManager, _connectionManager, _certifiedSender, _audioFocusManager, _speakerManager, contextManager,
      _exceptionSender, alertStorage, audioFactory ? audioFactory->alerts() : nullptr, alertRenderer,
      customerDataManager);
  if (!_alertsCapabilityAgent) return InitFailed("unableToCreateAlertsCapabilityAgent");
  // In step 6 the aggregator went in apart from the connection observers, in a set of its own;
  // this call is what makes it hear connection status as well.
  AddConnectionObserver(_dialogUXStateAggregator);

  // 18
  auto notificationRenderer = NotificationRenderer::create(notificationsMediaPlayer);
  _notificationsCapabilityAgent = NotificationsCapabilityAgent::create(
      notificationsStorage, notificationRenderer, contextManager, _exceptionSender,
      audioFactory ? audioFactory->notifications() : nullptr, customerDataManager);
  if (!_notificationsCapabilityAgent) return InitFailed("unableToCreateNotificationsCapabilityAgent");

  // 19
  _interactionCapabilityAgent = InteractionModelCapabilityAgent::create(_directiveSequencer, _exceptionSender);
  if (!_interactionCapabilityAgent) return InitFailed("unableToCreateInteractionModelCapabilityAgent");

  // 20
  auto settingsUpdatedSender = SettingsUpdatedEventSender::create(_certifiedSender);
  if (!settingsUpdatedSender) return InitFailed("unableToCreateSettingsObserver");
  // The sender goes in as an observer of the settings, so a change made through ChangeSetting
  // travels from the settings object to this sender and on to the certified sender.
  _settings = Settings::create(settingsStorage, {settingsUpdatedSender}, customerDataManager);
  if (!_settings) return InitFailed("unableToCreateSettingsObject");

  // 21
  auto endpointHandler = EndpointHandler::create(_connectionManager, _exceptionSender);
  // This handler and the capability provider below are locals: after Init they live on through the
  // wrapper and the capabilities delegate they are registered with, and the destructor has no call
  // for them.
  if (!endpointHandler) return InitFailed("unableToCreateEndpointHandler");
  auto systemCapabilityProvider = SystemCapabilityProvider::create();
  if (!systemCapabilityProvider) return InitFailed("unableToCreateSystemCapabilityProvider");
  _revokeAuthorizationHandler = AlexaRevokeAuthHandler::create(_exceptionSender);
  if (!_revokeAuthorizationHandler) return InitFailed("unableToCreateRevokeAuthorizationHandler");

  // 22, 23
  if (firmwareVersion < 1) {
    LOG_WARNING("AlexaClient.Init.InvalidFirmwareVersion", "SDK rejected firmware version %d", firmwareVersion);
    return false;
  }
  _softwareInfoSender = SoftwareInfoSender::create(firmwareVersion, true, nullptr, _connectionManager,
                                                   _connectionManager, _exceptionSender);
  if (!_softwareInfoSender) return InitFailed("unableToCreateSoftwareInfoSender");

  // 24
  if (kDEV_ONLY_EnableAlexaTemplateRendererStub) {
    _templateRuntime = std::make_shared<AlexaTemplateRuntimeStub>(_exceptionSender);
  }

  // 25
  struct Handler {
    // Handed to the wrapper as its namespace. It need not be unique: "System" stands for three
    // agents, told apart by the configuration each of them returns.
    const char* nameSpace;
    std::shared_ptr<CapabilityAgent> agent;
    // Used only in the error log, to say which registration failed.
    const char* name;
  };
  std::vector<Handler> handlers = {
      {"SpeechSynthesizer", _speechSynthesizer, "SpeechSynthesizer"},
      {"SpeechRecognizer", _audioInputProcessor, "AudioInputProcessor"},
      {"System", _revokeAuthorizationHandler, "RevokeAuthorizationHandler"},
      {"System", _userInactivityMonitor, "UserInactivityMonitor"},
      {"Alerts", _alertsCapabilityAgent, "AlertsCapabilityAgent"},
      {"System", endpointHandler, "EndpointHandler"},
      {"AudioPlayer", _audioPlayer, "AudioPlayer"},
      {"Speaker", _speakerManager, "SpeakerManager"},
      {"Notifications", _notificationsCapabilityAgent, "NotificationsCapabilityAgent"},
      {"InteractionModel", _interactionCapabilityAgent, "InteractionModelCapabilityAgent"},
  };
  if (_templateRuntime) handlers.push_back({"TemplateRuntime", _templateRuntime, "TemplateRuntime"});
  for (const Handler& handler : handlers) {
    // The sequencer gets the wrapper in place of the agent. The wrapper is given the address of
    // the callback member, not a copy, so a callback set after Init is still the one it calls.
    auto wrapper = std::make_shared<AlexaCapabilityWrapper>(handler.nameSpace, handler.agent, _exceptionSender,
                                                            &_directiveCallback);
    // One refusal ends Init. Wrappers added before it stay with the sequencer until the destructor
    // shuts that down.
    if (!_directiveSequencer->addDirectiveHandler(wrapper)) {
      acsdkError(LogEntry(kSource, "initializeFailed")
                     .d("reason", "unableToRegisterDirectiveHandler")
                     .d("directiveHandler", handler.name));
      return false;
    }
  }

  // 26
  if (!capabilitiesDelegate) return InitFailed("nullCapabilitiesDelegate");
  struct Capability {
    std::shared_ptr<CapabilityConfigurationInterface> capability;
    const char* name;
  };
  // Not the same set as the handlers: the activity tracker, the playback controller and the system
  // provider offer a capability but get no directives here, while the revoke, inactivity and
  // endpoint handlers get directives but have no entry. The agents are listed without their
  // wrappers, which concern directives alone.
  std::vector<Capability> capabilities = {
      {_alertsCapabilityAgent, "Alerts"},
      {_audioActivityTracker, "AudioActivityTracker"},
      {_audioInputProcessor, "SpeechRecognizer"},
      {_speechSynthesizer, "SpeechSynthesizer"},
      {_audioPlayer, "AudioPlayer"},
      {_notificationsCapabilityAgent, "Notifications"},
      {_playbackController, "PlaybackController"},
      {nullptr, "Settings"},
      {_speakerManager, "Speaker"},
      {_interactionCapabilityAgent, "Interaction"},
      {systemCapabilityProvider, "System"},
  };
  if (_templateRuntime) capabilities.push_back({_templateRuntime, "TemplateRuntime"});
  for (const Capability& capability : capabilities) {
    // The "Settings" row has no object and is passed over here, so it neither reaches the delegate
    // nor counts as a failure.
    if (!capability.capability) continue;
    // This only collects the capabilities in the delegate; they are published by Connect, which
    // should therefore be given the same delegate.
    if (!capabilitiesDelegate->registerCapability(capability.capability)) {
      acsdkError(LogEntry(kSource, "initializeFailed")
                     .d("reason", "unableToRegisterCapability")
                     .d("capabilitiesDelegate", capability.name));
      return false;
    }
  }

  // 27
  AlexaDirectiveConsole::Instance().SetClient(shared_from_this(), attachmentManager);

  // 28
  AddToShutdownChecker();
  return true;
}

// Each component goes in under its member's name, which identifies it in the checker. It runs as
// the last step of Init, when the pointers have their final values. The list is kept by hand, so a
// new component isn't covered until it gets a line here.
void AlexaClient::AddToShutdownChecker() const {
  auto& checker = ClientShutdownChecker();
  checker.AddObject("_directiveSequencer", _directiveSequencer);
  checker.AddObject("_audioFocusManager", _audioFocusManager);
  checker.AddObject("_audioActivityTracker", _audioActivityTracker);
  checker.AddObject("_messageRouter", _messageRouter);
  checker.AddObject("_connectionManager", _connectionManager);
  checker.AddObject("_internetConnectionMonitor", _internetConnectionMonitor);
  checker.AddObject("_exceptionSender", _exceptionSender);
  checker.AddObject("_certifiedSender", _certifiedSender);
  checker.AddObject("_audioInputProcessor", _audioInputProcessor);
  checker.AddObject("_speechSynthesizer", _speechSynthesizer);
  checker.AddObject("_audioPlayer", _audioPlayer);
  checker.AddObject("_alertsCapabilityAgent", _alertsCapabilityAgent);
  checker.AddObject("_interactionCapabilityAgent", _interactionCapabilityAgent);
  checker.AddObject("_notificationsCapabilityAgent", _notificationsCapabilityAgent);
  checker.AddObject("_userInactivityMonitor", _userInactivityMonitor);
  checker.AddObject("_dialogUXStateAggregator", _dialogUXStateAggregator);
  checker.AddObject("_playbackRouter", _playbackRouter);
  checker.AddObject("_playbackController", _playbackController);
  checker.AddObject("_speakerManager", _speakerManager);
  checker.AddObject("_softwareInfoSender", _softwareInfoSender);
  checker.AddObject("_revokeAuthorizationHandler", _revokeAuthorizationHandler);
  checker.AddObject("_registrationManager", _registrationManager);
}

// Runs for complete and half-built clients alike. The components hold pointers to one another, so
// they are shut down explicitly instead of relying on the release of the client's own pointers.
// The order goes from the source of work inwards: directives stop first, then the agents that act
// on them, then the router and the connection those agents send through.
AlexaClient::~AlexaClient() {
  // First, so that no further directive is handed to an agent that is already shut down.
  if (_directiveSequencer) _directiveSequencer->shutdown();
  ShutDown(_speakerManager);
  ShutDown(_audioInputProcessor);
  ShutDown(_audioPlayer);
  ShutDown(_speechSynthesizer);
  ShutDown(_alertsCapabilityAgent);
  ShutDown(_playbackController);
  if (_messageRouter) _messageRouter->shutdown();
  if (_connectionManager) _connectionManager->shutdown();
  ShutDown(_certifiedSender);
  // The activity tracker keeps no thread and has nothing to shut down.
  ShutDown(_playbackRouter);
  ShutDown(_notificationsCapabilityAgent);
  ShutDown(_userInactivityMonitor);
  ShutDown(_softwareInfoSender);
  // Left until the components are down, so the storage isn't closed under one that is still
  // working.
  if (_deviceSettingStorage) _deviceSettingStorage->close();
}

// Doesn't open the connection itself. Publishing is asynchronous and retried by the delegate, and
// the connection waits for the outcome in onCapabilitiesStateChange. The client doesn't keep the
// delegate, hence the parameter.
void AlexaClient::Connect(const std::shared_ptr<CapabilitiesDelegate>& capabilitiesDelegate) {
  if (!capabilitiesDelegate) {
    LOG_ERROR("AlexaClient.Connect.NoCapabilities", "no capabilities delegate, can't register capabilities");
    return;
  }
  capabilitiesDelegate->publishCapabilitiesAsyncWithRetries();
}

void AlexaClient::onCapabilitiesStateChange(State newState, Error /*newError*/) {
  // Any other state leaves the connection as it is: a failure doesn't enable it, but doesn't
  // disable one already enabled either.
  if (newState != State::SUCCESS) return;
  if (DREL_VERIFY(_connectionManager != nullptr, "AlexaClient.onCapabilitiesStateChange.Null",
                  "Connection manager is null", "_connectionManager != nullptr")) {
    _connectionManager->enable();
  }
}

std::future<bool> AlexaClient::NotifyOfWakeWord(AudioProvider audioProvider, SharedDataStream::Index beginIndex,
                                                SharedDataStream::Index endIndex, const std::string& keyword,
                                                std::chrono::steady_clock::time_point startOfSpeechTime,
                                                const ESPData& espData,
                                                std::shared_ptr<const std::vector<char>> keywordMetadata) {
  // Read once, so the log line and both branches below agree even if the connection changes in
  // between.
  const bool connected = IsConnected();
  LOG_INFO("Alexa", "AlexaClient.NotifyOfWakeWord", "keyword='%s', beginIDx=%llu, endIdx=%llu, connected=%d",
           keyword.c_str(), static_cast<unsigned long long>(beginIndex), static_cast<unsigned long long>(endIndex),
           connected ? 1 : 0);
  // A recognition needs the service, so it is started only when connected; its future then carries
  // the processor's own answer.
  if (connected && _audioInputProcessor) {
    return _audioInputProcessor->recognize(std::move(audioProvider), AudioInputProcessor::Initiator::WAKEWORD,
                                           startOfSpeechTime, beginIndex, endIndex, keyword, espData,
                                           std::move(keywordMetadata));
  }
  // Stopping works offline because it acts on local audio focus alone. The comparison is exact:
  // offline, "STOP" stops the foreground activity and gives true, while "stop" or any other
  // keyword falls through to false.
  if (!connected && keyword == "STOP") {
    StopForegroundActivity();
    return ReadyFuture(true);
  }
  return ReadyFuture(false);
}

std::future<bool> AlexaClient::NotifyOfTapToTalk(AudioProvider audioProvider, SharedDataStream::Index beginIndex,
                                                 std::chrono::steady_clock::time_point startOfSpeechTime) {
  if (!_audioInputProcessor) return ReadyFuture(false);
  // Unlike a wake word, a tap isn't checked against the connection here; the processor decides. No
  // keyword was spoken, so there is no end position, and INVALID_INDEX says so.
  return _audioInputProcessor->recognize(std::move(audioProvider), AudioInputProcessor::Initiator::TAP,
                                         startOfSpeechTime, beginIndex, AudioInputProcessor::INVALID_INDEX, "",
                                         ESPData::getEmptyESPData(), nullptr);
}

std::future<bool> AlexaClient::StopCapture() {
  // Without a processor no capture can be running, so the answer is an immediate false.
  if (!_audioInputProcessor) return ReadyFuture(false);
  return _audioInputProcessor->stopCapture();
}

// Also the offline path of NotifyOfWakeWord, so it must not depend on a connection.
void AlexaClient::StopForegroundActivity() {
  if (DREL_VERIFY(_audioFocusManager != nullptr, "AlexaClient.StopForegroundActivity.Null",
                  "Audio focus manager is null", "_audioFocusManager != nullptr")) {
    _audioFocusManager->stopForegroundActivity();
  }
}

void AlexaClient::StopAlerts() {
  if (DREL_VERIFY(_alertsCapabilityAgent != nullptr, "AlexaClient.StopAlerts.Null", "Alerts capability is null",
                  "_alertsCapabilityAgent != nullptr")) {
    _alertsCapabilityAgent->onLocalStop();
  }
}

void AlexaClient::ChangeSetting(const std::string& key, const std::string& value) {
  // The change is asked for and the caller isn't told how it ends; without a settings object the
  // call has no effect.
  if (_settings) _settings->changeSetting(key, value);  // not awaited
}

void AlexaClient::SendDefaultSettings() {
  if (_settings) _settings->sendDefaultSettings();
}

void AlexaClient::RefreshAlertTimers() {
  if (_alertsCapabilityAgent) _alertsCapabilityAgent->refreshTimers();
}

// With no connection manager the answer is false, so callers treat that case as being offline.
bool AlexaClient::IsConnected() const { return _connectionManager && _connectionManager->isConnected(); }

// Init calls this itself in step 17, which works because the manager has existed since step 6.
// Once Create has returned a client, the manager is set.
void AlexaClient::AddConnectionObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) {
  if (DREL_VERIFY(_connectionManager != nullptr, "AlexaClient.AddConnectionObserver.Null", "Connection manager is null",
                  "_connectionManager != nullptr")) {
    _connectionManager->addConnectionStatusObserver(std::move(observer));
  }
}

void AlexaClient::RemoveConnectionObserver(std::shared_ptr<ConnectionStatusObserverInterface> observer) {
  if (DREL_VERIFY(_connectionManager != nullptr, "AlexaClient.RemoveConnectionObserver.Null",
                  "Connection manager is null", "_connectionManager != nullptr")) {
    _connectionManager->removeConnectionStatusObserver(std::move(observer));
  }
}

void AlexaClient::AddSpeakerManagerObserver(std::shared_ptr<SpeakerManagerObserverInterface> observer) {
  if (DREL_VERIFY(_speakerManager != nullptr, "AlexaClient.AddSpeakerManagerObserver.Null", "Speaker manager is null",
                  "_speakerManager != nullptr")) {
    _speakerManager->addSpeakerManagerObserver(std::move(observer));
  }
}

void AlexaClient::AddInternetConnectionObserver(std::shared_ptr<InternetConnectionObserverInterface> observer) {
  // Unlike the other components with an observer method here, the monitor comes from the caller
  // and Init doesn't check it, so null is possible even on a fully built client. The destructor
  // doesn't shut it down either.
  if (DREL_VERIFY(_internetConnectionMonitor != nullptr, "AlexaClient.AddInternetConnectionObserver.Null",
                  "Internet monitor is null", "_internetConnectionMonitor != nullptr")) {
    _internetConnectionMonitor->addInternetConnectionObserver(std::move(observer));
  }
}

void AlexaClient::AddNotificationsObserver(std::shared_ptr<NotificationsObserverInterface> observer) {
  if (DREL_VERIFY(_notificationsCapabilityAgent != nullptr, "AlexaClient.AddNotificationsObserver.Null",
                  "Notifications agent is null", "_notificationsCapabilityAgent != nullptr")) {
    _notificationsCapabilityAgent->addObserver(std::move(observer));
  }
}

void AlexaClient::AddAlertObserver(std::shared_ptr<AlertObserverInterface> observer) {
  if (DREL_VERIFY(_alertsCapabilityAgent != nullptr, "AlexaClient.AddAlertObserver.Null", "Alerts agent is null",
                  "_alertsCapabilityAgent != nullptr")) {
    _alertsCapabilityAgent->addObserver(std::move(observer));
  }
}

void AlexaClient::AddAudioPlayerObserver(std::shared_ptr<AudioPlayerObserverInterface> observer) {
  if (DREL_VERIFY(_audioPlayer != nullptr, "AlexaClient.AddAudioPlayerObserver.Null", "audio player is null",
                  "_audioPlayer != nullptr")) {
    _audioPlayer->addObserver(std::move(observer));
  }
}

void AlexaClient::AddRevokeAuthorizationObserver(std::shared_ptr<RevokeAuthorizationObserverInterface> observer) {
  // Init fails without this handler, so a client obtained from Create has it.
  if (!_revokeAuthorizationHandler) {
    acsdkError(LogEntry(kSource, "addRevokeAuthorizationObserver").d("reason", "revokeAuthorizationNotSupported"));
    return;
  }
  _revokeAuthorizationHandler->addObserver(std::move(observer));
}

// Puts a directive in at the same point where the message interpreter delivers those from the
// service, so it passes through the wrappers and is reported to the client in the same way, with
// no connection needed.
void AlexaClient::SendDirective(const std::string& unparsedDirective,
                                const std::shared_ptr<AttachmentManager>& attachmentManager) {
  if (!_directiveSequencer) return;
  // Text that is no directive reaches the sequencer as null, which refuses it.
  auto parsed = AVSDirective::create(unparsedDirective, attachmentManager, "");
  // The parse gives a pair, of which only the directive is used. It comes with unique ownership,
  // which is turned into the shared ownership the sequencer takes.
  _directiveSequencer->onDirective(std::shared_ptr<AVSDirective>(std::move(parsed.first)));
}

}  // namespace Zorvel
}  // namespace Drel
