/*
 * Brings the voice SDK up on a thread of its own and tears it down again, driven by the main loop.
 * Init prepares folders and state, the next Update starts InitThread, and a later one joins it and
 * reports the result; _initState is the hand-over between the two threads. The SDK serves one
 * instance at a time, so gSdkMutex, gSdkReleased and gSdkOwner pass it from one to the next. The
 * destructor stops the callbacks first, then lets the client and the components go, and gives the
 * SDK back last.
 */
#include "animProcess/alexa/alexaImpl.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <json/writer.h>

#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/capabilities.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/settings.h"
#include "alexaClientSDK/sharedDataStream.h"
#include "animProcess/alexa/alexa.h"
#include "animProcess/alexa/alexaAudioInput.h"
#include "animProcess/alexa/alexaClient.h"
#include "animProcess/alexa/alexaKeywordObserver.h"
#include "animProcess/alexa/alexaObserver.h"
#include "animProcess/alexa/alexaRevokeAuthObserver.h"
#include "animProcess/alexa/devShutdownChecker.h"
#include "animProcess/alexa/media/alexaAudioFactory.h"
#include "animProcess/alexa/media/alexaMediaPlayer.h"
#include "animProcess/animContext.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/environment/locale.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "sysState/sysState.h"
#include "sysState/wallTime.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

CONSOLE_VAR_EXTERN(bool, kAlexaEnabledInUK);
CONSOLE_VAR_EXTERN(bool, kAlexaEnabledInAU);

// Read once by each bring-up: a second microphone stream that only the
// wake-word audio dump reads.
CONSOLE_VAR(bool, kDumpAlexaTriggerAudio, "Alexa.Init", false);

using namespace alexaClientSDK;

namespace {

constexpr const char* kLogChannel = "Alexa";
constexpr const char* kDirectiveLogFile = "directives.txt";
// The persistent folder holds the sign-in's token database: owner only.
constexpr mode_t kPersistentFolderMode = 0700;
constexpr mode_t kCacheFolderMode = 0770;

// 15 s of 16 kHz 16-bit mono, for up to ten readers.
constexpr size_t kMicrophoneWordSize = 2;
constexpr size_t kMicrophoneMaxReaders = 10;
// A count of words, not bytes: 16000 a second for 15 seconds makes 240000 words, or 480000 bytes
// of samples at two bytes each.
constexpr size_t kMicrophoneWords = 16000 * 15;

constexpr const char* kSerialPlaceholder = "<SERIAL_NUMBER>";
constexpr const char* kStoragePlaceholder = "<ALEXA_STORAGE_PATH>";
constexpr const char* kLocalePlaceholder = "<INITIAL_LOCALE>";

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The text to find must not be empty: an empty one matches at every position
// and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The text as it stands between the quotes of a JSON string.
std::string JsonStringBody(const std::string& value) {
  // The library escapes the text and puts quotes around it; only those quotes are cut off. A value
  // of a, quote, b has three characters, comes back as six and leaves as four, its quote now
  // behind a backslash.
  const std::string quoted = Json::valueToQuotedString(value.c_str());
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

// create_directories reports no error for a folder that is already there, so an existing one gets
// its mode set too. The chmod sets the exact mode whatever the umask; parent folders made on the
// way keep the default.
bool EnsureFolder(const std::string& folder, mode_t mode) {
  if (folder.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error && chmod(folder.c_str(), mode) == 0;
}

// The SDK's configuration and network state are process-wide: one
// implementation holds them at a time. A bring-up that starts while an
// earlier implementation is still being torn down (opt-out and opt-in in
// quick succession) waits for it instead of failing, and the earlier one's
// teardown cannot uninitialise what the new one set up.
std::mutex gSdkMutex;
std::condition_variable gSdkReleased;
// Compared but never dereferenced, and read and written only under gSdkMutex. Null means that the
// SDK is free.
const AlexaImpl* gSdkOwner = nullptr;

std::shared_ptr<SharedDataStream> MakeMicrophoneStream() {
  // The size calculation and the stream have to be given the same word size and reader count, as
  // the buffer also holds the readers' bookkeeping. Callers check the result for null.
  auto buffer = std::make_shared<SharedDataStream::Buffer>(
      SharedDataStream::calculateBufferSize(kMicrophoneWords, kMicrophoneWordSize, kMicrophoneMaxReaders));
  return SharedDataStream::create(buffer, kMicrophoneWordSize, kMicrophoneMaxReaders);
}

}  // namespace

AlexaImpl::AlexaImpl() = default;

// StopCallbacks comes first because it joins the bring-up thread; until then that thread may still
// be filling the members released here. After a failed bring-up some of them may be null.
AlexaImpl::~AlexaImpl() {
  StopCallbacks();
  if (_capabilitiesDelegate) _capabilitiesDelegate->shutdown();
  // The keyword observer holds the client too; both go so the client really ends here.
  _keywordObserver.reset();
  _client.reset();
  for (const auto& player : {_ttsMediaPlayer, _alertsMediaPlayer, _audioMediaPlayer, _notificationsMediaPlayer}) {
    if (player) player->shutdown();
  }
  // Every component goes before the SDK is handed on, in reverse order of
  // declaration as members would: the last owner of the sign-in's delegate,
  // whose thread still talks to the service, is among them. Released
  // earlier, the next bring-up set up the SDK's process-wide state (the HTTP
  // library's among it, which must not be set up while another thread uses
  // it) while this client's threads still ran.
  _debugMicrophone.reset();
  _microphone.reset();
  _wakeWordAudioProvider.reset();
  _tapToTalkAudioProvider.reset();
  _notificationsMediaPlayer.reset();
  _audioMediaPlayer.reset();
  _alertsMediaPlayer.reset();
  _ttsMediaPlayer.reset();
  _settingsCallbacks.reset();
  _capabilitiesDelegate.reset();
  _observer.reset();
  {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    // An instance that gave up waiting, or whose initialize failed, never became the owner and
    // must not uninitialise the SDK under another one.
    if (gSdkOwner == this) {
      AlexaClientSDKInit::uninitialize();
      gSdkOwner = nullptr;
    }
  }
  gSdkReleased.notify_all();
}

// "GB" gives "en-GB" only while its switch is on, otherwise "en-US", as does a country not listed.
// The comparison is case-sensitive, so "gb" gives "en-US" too.
std::string AlexaImpl::InitialLocale(const std::string& country) {
  if (country == "GB" && kAlexaEnabledInUK) return "en-GB";
  if (country == "AU" && kAlexaEnabledInAU) return "en-AU";
  return "en-US";
}

std::string AlexaImpl::FillConfigPlaceholders(const std::string& configText, const std::string& serialNumber,
                                              const std::string& storageFolder, const std::string& initialLocale) {
  // The serial is read as hexadecimal and written as decimal: "1f" becomes 31. An empty text, or
  // one that does not start with a hex number, gives 0.
  const unsigned long long serial = serialNumber.empty() ? 0 : std::strtoull(serialNumber.c_str(), nullptr, 16);
  std::string text = configText;
  ReplaceAll(text, kSerialPlaceholder, JsonStringBody(std::to_string(serial)));
  ReplaceAll(text, kStoragePlaceholder, JsonStringBody(storageFolder));
  ReplaceAll(text, kLocalePlaceholder, JsonStringBody(initialLocale));
  return text;
}

// Writes the four numbers one after another without separators: {3, 1, 0, 42} gives "31042" and so
// 31042. The array reference makes the compiler refuse an array of another length.
int32_t AlexaImpl::FirmwareVersionFromBuild(const int32_t (&build)[4]) {
  std::string joined;
  for (int32_t number : build) joined += std::to_string(number);
  // Cuts from the right: {10, 20, 30, 45678} gives eleven digits, 10203045678, and keeps
  // 102030456. Ten digits could exceed the int32_t limit of 2147483647.
  joined = joined.substr(0, 9);
  // Nine digits at most: always within range.
  return static_cast<int32_t>(std::strtol(joined.c_str(), nullptr, 10));
}

// Does only the preparation on the caller's thread; PreInit, set last, tells the next
// UpdateInitialization to start the real work. A second call returns before it replaces the
// context or the callback.
void AlexaImpl::Init(const AnimContext* context, InitCallback onInitialized) {
  if (!DREL_VERIFY(_initState == InitState::Uninitialized, "AlexaImpl.Init.Twice", "Init called twice",
                   "_initState == InitState::Uninitialized")) {
    return;
  }
  _context = context;
  _onInitialized = std::move(onInitialized);
  _lastWallTime = WallTime::getInstance()->GetApproximateTime().time_since_epoch().count();
  _lastClockCheckTime_s = BaseStationTimer::getInstance()->GetCurrentTimeInSeconds();

  const Util::Data::DataPlatform* platform = _context != nullptr ? _context->GetDataPlatform() : nullptr;
  if (platform != nullptr) {
    _alexaFolder = Alexa::GetAlexaFolder(_context);
    _alexaCacheFolder = platform->resourcePath(Util::Data::DataPlatform::Scope::Cache, "alexa") + "/";
  }
  if (!_alexaFolder.empty()) EnsureFolder(_alexaFolder, kPersistentFolderMode);
  if (!_alexaCacheFolder.empty()) {
    if (!Util::FileUtils::DirectoryExists(_alexaCacheFolder)) EnsureFolder(_alexaCacheFolder, kCacheFolderMode);
    Util::FileUtils::DeleteFile(_alexaCacheFolder + kDirectiveLogFile);
  }
  _initState = InitState::PreInit;
}

// Moves the bring-up along without waiting for its work to finish. True means it is under way or
// done, false that Init has not run or the bring-up has failed; the callback runs in the one call
// that joins the thread.
bool AlexaImpl::UpdateInitialization() {
  switch (_initState.load()) {
    case InitState::Uninitialized:
    case InitState::Failed:
      return false;
    case InitState::PreInit:
      if (!_initThread.joinable()) {
        // Set before the thread starts: set after, it could overwrite the result of a thread that
        // had already finished, and the main loop would wait for ever.
        _initState = InitState::Initializing;
        _initThread = std::thread([this] { InitThread(); });
      }
      return true;
    case InitState::Initializing:
      return true;
    case InitState::ThreadSucceeded:
    case InitState::ThreadFailed: {
      _initThread.join();
      const bool success = _initState == InitState::ThreadSucceeded;
      _initState = success ? InitState::Initialized : InitState::Failed;
      if (_onInitialized) _onInitialized(success);
      return success;
    }
    case InitState::Initialized:
      return true;
  }
  return false;
}

void AlexaImpl::Update() {
  if (!UpdateInitialization()) return;
  // Until the thread has been joined nothing it creates may be touched.
  if (!IsInitialized()) return;
  UpdateRunTime();
}

// Every early return first stores ThreadFailed, directly or through FailInitialization; without it
// UpdateInitialization would stay in Initializing. What was created up to then is left for the
// destructor.
void AlexaImpl::InitThread() {
  const RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  if (loader == nullptr || _context->GetDataPlatform() == nullptr) {
    // Nothing to report to the SDK or the analytics; the log still says why.
    NoteFailedStep("No configuration");
    _initState = InitState::ThreadFailed;
    return;
  }
  SysState* sysState = SysState::getInstance();
  const std::string configText = FillConfigPlaceholders(loader->GetAlexaConfig(), sysState->GetSerialNumberAsString(),
                                                        _alexaFolder, InitialLocale(_context->GetLocale().GetCountry()));
  {
    std::unique_lock<std::mutex> lock(gSdkMutex);
    // Wakes for either reason, the SDK being free or this instance being stopped; the test below
    // lets stopping win when both hold.
    gSdkReleased.wait(lock, [this] { return gSdkOwner == nullptr || _stopping; });
    if (_stopping) {
      _initState = InitState::ThreadFailed;
      return;
    }
    if (!AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(configText)})) {
      // Frees the mutex before the logging, so that others do not wait for it; gSdkOwner is still
      // null, so the next bring-up can take its turn.
      lock.unlock();
      FailInitialization("Failed to initialize SDK!");
      return;
    }
    gSdkOwner = this;
    _tookTheSdk = true;
  }

  _observer = std::make_shared<AlexaObserver>();
  // The lambdas hold a bare this, so the observer must be silenced before this object goes;
  // StopCallbacks in the destructor sees to it.
  _observer->Init([this](DialogState state) { OnDialogUXStateChanged(state); },
                  [this](const std::string& url, const std::string& code) { OnRequestAuthorization(url, code); },
                  [this](AuthState state, AuthError error) { OnAuthStateChange(state, error); },
                  [this](uint64_t id, bool playing) { OnSourcePlaybackChange(id, playing); },
                  [this](bool connected) { OnInternetConnectionChanged(connected); },
                  [this](ConnectionStatus status, ConnectionReason reason) { OnAVSConnectionChanged(status, reason); },
                  [this](SendStatus status) { OnSendComplete(status); }, [this] { OnSDKLogout(); },
                  [this](IndicatorState indicator) { OnNotificationsIndicator(indicator); },
                  [this](const std::string& token, AlertState state) { OnAlertState(token, state); },
                  [this](PlayerActivity activity) { OnPlayerActivity(activity); });

  const ConfigurationNode root = ConfigurationNode::getRoot();
  auto customerDataManager = std::make_shared<CustomerDataManager>();

  auto deviceInfo = DeviceInfo::create(root);
  if (!deviceInfo) {
    FailInitialization("Creation of DeviceInfo failed!");
    return;
  }
  {
    Util::TlmMsg event("alexa.device_info");
    event.s1 = deviceInfo->getProductId();
    Util::sLogInfo(event);
  }

  auto authStorage = SQLiteCBLAuthDelegateStorage::create(root);
  auto authDelegate = CBLAuthDelegate::create(root, customerDataManager, authStorage, _observer, nullptr, deviceInfo);

  auto miscStorage = SQLiteMiscStorage::create(root);
  if (!miscStorage) {
    FailInitialization("Creation of miscStorage failed!");
    return;
  }
  auto httpPut = HttpPut::create();

  if (!authDelegate) {
    FailInitialization("Creation of AuthDelegate failed!");
    return;
  }
  authDelegate->addAuthObserver(_observer);

  _capabilitiesDelegate =
      CapabilitiesDelegate::create(authDelegate, miscStorage, httpPut, customerDataManager, root, deviceInfo);
  if (!_capabilitiesDelegate) {
    FailInitialization("Creation of CapabilitiesDelegate failed!");
    return;
  }
  _capabilitiesDelegate->addCapabilitiesObserver(_observer);

  auto messageStorage = SQLiteMessageStorage::create(root);
  auto notificationsStorage = SQLiteNotificationsStorage::create(root);
  auto settingStorage = SQLiteSettingStorage::create(root);
  auto deviceSettingStorage = SQLiteDeviceSettingStorage::create(root);

  auto audioFactory = std::make_shared<AlexaAudioFactory>();
  auto alertStorage = SQLiteAlertStorage::create(root, audioFactory->alerts());

  auto contentFetcherFactory = std::make_shared<HTTPContentFetcherFactory>();

  auto makePlayer = [&](AlexaMediaPlayer::Type type) {
    auto player = std::make_shared<AlexaMediaPlayer>(type, contentFetcherFactory);
    player->Init(_context);
    return player;
  };
  _ttsMediaPlayer = makePlayer(AlexaMediaPlayer::Type::TTS);
  _alertsMediaPlayer = makePlayer(AlexaMediaPlayer::Type::Alerts);
  _audioMediaPlayer = makePlayer(AlexaMediaPlayer::Type::Audio);
  _notificationsMediaPlayer = makePlayer(AlexaMediaPlayer::Type::Notifications);
  _alertsMediaPlayer->setObserver(_observer);
  _audioMediaPlayer->setObserver(_observer);
  _notificationsMediaPlayer->setObserver(_observer);

  auto internetConnectionMonitor = InternetConnectionMonitor::create(contentFetcherFactory);
  if (!internetConnectionMonitor) {
    FailInitialization("Failed to create InternetConnectionMonitor");
    return;
  }

  int32_t build[4];
  sysState->GetOSBuildVersion(build[0], build[1], build[2], build[3]);
  const int32_t firmwareVersion = FirmwareVersionFromBuild(build);

  // The four players go in twice, first as media players and then as their own speakers, in the
  // same order both times: speech, alerts, audio, notifications.
  _client = AlexaClient::Create(deviceInfo, customerDataManager, authDelegate, messageStorage, alertStorage,
                                notificationsStorage, settingStorage, deviceSettingStorage, audioFactory, {_observer},
                                {_observer}, {_observer}, _capabilitiesDelegate, _ttsMediaPlayer, _alertsMediaPlayer,
                                _audioMediaPlayer, _notificationsMediaPlayer, _ttsMediaPlayer, _alertsMediaPlayer,
                                _audioMediaPlayer, _notificationsMediaPlayer, internetConnectionMonitor,
                                firmwareVersion);
  if (!_client) {
    FailInitialization("Failed to create SDK client!");
    return;
  }

  _client->SetDirectiveCallback([this](const std::string& name, const std::string& payload,
                                       const std::string& unparsed) { OnDirective(name, payload, unparsed); });
  _client->AddSpeakerManagerObserver(_observer);
  _client->AddInternetConnectionObserver(_observer);
  _client->AddNotificationsObserver(_observer);
  _client->AddAlertObserver(_observer);
  _client->AddAudioPlayerObserver(_observer);
  _client->AddRevokeAuthorizationObserver(std::make_shared<AlexaRevokeAuthObserver>(_client->GetRegistrationManager()));
  // A revoked sign-in logs the client out; the facade hears of it here.
  if (auto registration = _client->GetRegistrationManager()) registration->addObserver(_observer);

  _settingsCallbacks = SettingCallbacks::create(_client->GetDeviceSettingsManager());
  // A failure here is reported but does not end the bring-up; only the log line for DO_NOT_DISTURB
  // is lost.
  if (DREL_VERIFY(_settingsCallbacks != nullptr, "AlexaImpl.InitThead.NoCallbacks", "Could not create settings callbacks",
                  "_settingsCallbacks != nullptr")) {
    // Runs on an SDK thread: it touches nothing but the log.
    _settingsCallbacks->add(DeviceSettingsIndex::DO_NOT_DISTURB, [](bool value, SettingNotifications) {
      LOG_INFO(kLogChannel, "AlexaImpl.InitThead.SettingsCallback", "Set DO_NOT_DISTURB=%d", value ? 1 : 0);
    });
  }

  const AudioFormat format;  // 16 kHz, 16-bit, mono, little-endian linear PCM
  auto microphoneStream = MakeMicrophoneStream();
  if (!microphoneStream) {
    FailInitialization("Failed to create shared data stream!");
    return;
  }
  // The three flags mean always readable, can override and can be overridden. Both providers share
  // one stream and differ in the second flag: a tap can cut in on an interaction in progress, a
  // wake word cannot.
  _tapToTalkAudioProvider =
      std::make_shared<AudioProvider>(microphoneStream, format, ASRProfile::NEAR_FIELD, true, true, true);
  _wakeWordAudioProvider =
      std::make_shared<AudioProvider>(microphoneStream, format, ASRProfile::NEAR_FIELD, true, false, true);

  auto espProvider = std::make_shared<DummyESPDataProvider>();
  _keywordObserver = std::make_shared<AlexaKeywordObserver>(_client, *_wakeWordAudioProvider, espProvider);

  _microphone = AlexaAudioInput::Create(microphoneStream);
  if (_microphone) _microphone->startStreamingMicrophoneData();

  if (kDumpAlexaTriggerAudio) {
    if (auto debugStream = MakeMicrophoneStream()) {
      _debugMicrophone = AlexaAudioInput::Create(debugStream);
      if (_debugMicrophone) _debugMicrophone->startStreamingMicrophoneData();
    }
  }

  // Has to come before Connect: the client enables the connection when its
  // onCapabilitiesStateChange is told of success, and an observer added later could miss that
  // answer.
  _capabilitiesDelegate->addCapabilitiesObserver(_client);
  _client->Connect(_capabilitiesDelegate);
  _client->SendDefaultSettings();

  // The main loop may react from here on, but it joins this thread before it touches the members,
  // so the entries below can still read them.
  _initState = InitState::ThreadSucceeded;

  DevShutdownChecker& checker = BringUpShutdownChecker();
  checker.AddObject("_observer", _observer);
  checker.AddObject("_capabilitiesDelegate", _capabilitiesDelegate);
  checker.AddObject("_ttsMediaPlayer", _ttsMediaPlayer);
  checker.AddObject("_alertsMediaPlayer", _alertsMediaPlayer);
  checker.AddObject("_audioMediaPlayer", _audioMediaPlayer);
  checker.AddObject("_notificationsMediaPlayer", _notificationsMediaPlayer);
  checker.AddObject("_tapToTalkAudioProvider", _tapToTalkAudioProvider);
  checker.AddObject("_wakeWordAudioProvider", _wakeWordAudioProvider);
  checker.AddObject("_microphone", _microphone);
  checker.AddObject("_debugMicrophone", _debugMicrophone);
  checker.AddObject("_client", _client);
  checker.AddObject("_keywordObserver", _keywordObserver);
}

void AlexaImpl::NoteFailedStep(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(_failureMutex);
    // Keeps the first reason, as a later one may only follow from it; each is still logged below.
    if (_failedStep.empty()) _failedStep = reason;
  }
  // Which step failed is logged before the facade deletes the user's data,
  // so that a sign-in wiped by a failing start can be explained.
  LOG_WARNING("AlexaImpl.Init.Failed", "step=%s", reason.c_str());
}

// Stores the state last: once the main loop sees ThreadFailed it may report the failure, and the
// reason has to be there for GetFailedStep by then. The caller must return right after.
void AlexaImpl::FailInitialization(const std::string& reason) {
  acsdkCritical(LogEntry(__FILE__, reason));
  NoteFailedStep(reason);
  Util::TlmMsg event("alexa.initialization_failed");
  event.s1 = reason;
  Util::sLogInfo(event);
  _initState = InitState::ThreadFailed;
}

// Returns a copy made under the lock. Also empty when the bring-up was stopped while it waited for
// the SDK.
std::string AlexaImpl::GetFailedStep() const {
  std::lock_guard<std::mutex> lock(_failureMutex);
  return _failedStep;
}

// Blocks until the bring-up thread has ended: one past its wait for the SDK is not cut short but
// runs its remaining steps.
void AlexaImpl::StopCallbacks() {
  // Queued reports run only on the main loop, which is here: stopping the
  // observer after the join still drops every one of them.
  {
    // A bring-up still waiting for the SDK gives up.
    std::lock_guard<std::mutex> lock(gSdkMutex);
    // Set under the mutex so that the waiting thread cannot test it, miss the notification and
    // then fall asleep.
    _stopping = true;
  }
  gSdkReleased.notify_all();
  if (_initThread.joinable()) _initThread.join();
  if (_observer) _observer->StopCallbacks();
  _callbacks = Callbacks{};
  _onInitialized = nullptr;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
