/*
 * Builds the real SDK parts a voice client needs, hands them to clients it creates, and takes them
 * down again. The constructor initializes the SDK from a JSON configuration, then makes the
 * observer, delegates, storages, players and microphone stream in dependency order. A caller
 * checks Ready, creates a client and connects it, which blocks until the client reports a
 * connection or time runs out. Observer callbacks write the last code and a call list under one
 * mutex, and the accessors return copies taken under it. Teardown shuts parts down before dropping
 * them, and uninitializes the SDK last.
 */
#include "animProcess/alexa/testing/alexaClientRig.h"

#include <sstream>
#include <thread>

#include <json/value.h>

#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/system.h"
#include "drel/util/console/consoleInterface.h"

namespace Drel {
namespace Zorvel {

using namespace alexaClientSDK;
using alexaClientSDK::testing::TestMediaPlayer;

AlexaClientRig::AlexaClientRig(const std::string& endpoint, const std::string& folder) {
  Json::Value config;
  config["voiceService"]["endpoint"] = endpoint;
  config["deviceInfo"]["clientId"] = "rig-client";
  config["deviceInfo"]["productId"] = "qnr";
  config["deviceInfo"]["deviceSerialNumber"] = "4242";
  // Each of these sections gets a database file of its own, named after its key: folder "/tmp/x"
  // and key "settings" give "/tmp/x/settings.db".
  for (const char* key : {"cblAuthDelegate", "miscDatabase", "certifiedSender", "notifications", "settings",
                          "deviceSettings", "alertsCapabilityAgent"}) {
    config[key]["databaseFilePath"] = folder + "/" + key + ".db";
  }
  // On failure the constructor stops here with _ready still false and the parts below null, so
  // Ready has to be checked before CreateClient or Connect.
  if (!AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))})) return;
  const auto& root = ConfigurationNode::getRoot();
  _audioFactory = std::make_shared<AudioFactory>();
  customerData = std::make_shared<CustomerDataManager>();
  deviceInfo = DeviceInfo::create(root);

  observer = std::make_shared<AlexaObserver>();
  // The callbacks keep a raw pointer to the rig, so they must not run once it is destroyed. The
  // lock lets them come from another thread than the one reading the list.
  auto record = [this](std::string call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _observerCalls.push_back(std::move(call));
  };
  observer->Init(
      [record](AlexaObserver::DialogState state) { record("dialog " + std::to_string(static_cast<int>(state))); },
      [this, record](const std::string&, const std::string& code) {
        {
          // The inner block releases the mutex before record locks it again; std::mutex is not
          // recursive, so one longer scope would deadlock. Storing the code first also means that
          // whoever sees "code" in the list finds LastCode already set.
          std::lock_guard<std::mutex> lock(_mutex);
          _lastCode = code;
        }
        record("code");
      },
      [record](AlexaObserver::AuthState state, AlexaObserver::AuthError) {
        record("auth " + std::to_string(static_cast<int>(state)));
      },
      nullptr, nullptr, nullptr, nullptr, [record] { record("logout"); }, nullptr, nullptr, nullptr);

  authStorage = SQLiteCBLAuthDelegateStorage::create(root);
  authDelegate = CBLAuthDelegate::create(root, customerData, authStorage, observer, nullptr, deviceInfo);
  if (authDelegate) authDelegate->addAuthObserver(observer);
  capabilitiesDelegate = CapabilitiesDelegate::create(authDelegate, SQLiteMiscStorage::create(root), HttpPut::create(),
                                                      customerData, root, deviceInfo);
  if (capabilitiesDelegate) {
    capabilitiesDelegate->addCapabilitiesObserver(observer);
  }
  messageStorage = SQLiteMessageStorage::create(root);
  alertStorage = SQLiteAlertStorage::create(root, _audioFactory->alerts());
  notificationsStorage = SQLiteNotificationsStorage::create(root);
  settingsStorage = SQLiteSettingStorage::create(root);
  deviceSettingStorage = SQLiteDeviceSettingStorage::create(root);

  auto fetchers = std::make_shared<HTTPContentFetcherFactory>();
  speechPlayer = TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, 16000, fetchers);
  alertsPlayer = TestMediaPlayer::create(SpeakerInterface::Type::AVS_ALERTS_VOLUME, 16000, fetchers);
  audioPlayer = TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, 16000, fetchers);
  notificationsPlayer = TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, 16000, fetchers);
  internetMonitor = InternetConnectionMonitor::create(fetchers);

  // The buffer size is worked out from 160000 words of 2 bytes and up to 10 readers. The word size
  // and reader count must match those given to create below, or the buffer would not fit the
  // stream's layout.
  auto buffer = std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(kMicrophoneWords, 2, 10));
  microphoneStream = SharedDataStream::create(buffer, 2, 10);
  microphone = AlexaAudioInput::Create(microphoneStream);
  audioProvider = AudioProvider(microphoneStream, AudioFormat{}, ASRProfile::NEAR_FIELD, true, true, true);
  // Storages and media players do not count towards readiness.
  _ready = deviceInfo && authDelegate && capabilitiesDelegate && microphone && internetMonitor;
}

AlexaClientRig::~AlexaClientRig() {
  // The parts go first, while the SDK is still initialized; uninitialize must come after the last
  // use of them.
  ReleaseAll();
  AlexaClientSDKInit::uninitialize();
}

// May be called more than once: the pointers are null after the first call, so the destructor's
// own call finds nothing left to shut down. Storages, customer data, device info and the audio
// factory stay with the rig.
void AlexaClientRig::ReleaseAll() {
  if (capabilitiesDelegate) capabilitiesDelegate->shutdown();
  if (authDelegate) {
    // The two delegates hold each other.
    authDelegate->removeAuthObserver(capabilitiesDelegate);
    authDelegate->removeAuthObserver(observer);
    authDelegate->shutdown();
  }
  if (internetMonitor) internetMonitor->shutdown();
  // Reset only now, because the pointer was still needed above to remove this delegate from the
  // other's observers.
  capabilitiesDelegate.reset();
  authDelegate.reset();
  internetMonitor.reset();
  speechPlayer.reset();
  alertsPlayer.reset();
  audioPlayer.reset();
  notificationsPlayer.reset();
  // The provider is a value that shares the stream, so it is overwritten with an empty one;
  // otherwise it would keep the stream alive after microphoneStream is reset.
  audioProvider = AudioProvider();
  microphone.reset();
  microphoneStream.reset();
  observer.reset();
}

std::shared_ptr<AlexaClient> AlexaClientRig::CreateClient(int32_t firmwareVersion) {
  // The one observer fills three observer sets, and the four players are passed twice in the same
  // order, so a change to one run of players must be repeated in the other.
  return AlexaClient::Create(deviceInfo, customerData, authDelegate, messageStorage, alertStorage, notificationsStorage,
                             settingsStorage, deviceSettingStorage, _audioFactory, {observer},
                             {observer}, {observer}, capabilitiesDelegate, speechPlayer, alertsPlayer, audioPlayer,
                             notificationsPlayer, speechPlayer, alertsPlayer, audioPlayer, notificationsPlayer,
                             internetMonitor, firmwareVersion);
}

bool AlexaClientRig::Connect(const std::shared_ptr<AlexaClient>& client, std::chrono::milliseconds limit) {
  // The client is registered before connecting so that it misses no state the delegate reports.
  // Both pointers must be non-null, so this cannot follow ReleaseAll.
  capabilitiesDelegate->addCapabilitiesObserver(client);
  client->Connect(capabilitiesDelegate);
  const auto until = std::chrono::steady_clock::now() + limit;
  // The connection is tested before the deadline, so an already connected client gives true even
  // with a limit of zero. On a timeout the client stays registered with the delegate.
  while (!client->IsConnected()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string AlexaClientRig::SendDirectiveThroughConsole(const std::string& directive) {
  // One quoted argument: the console takes \" for a quote inside quotes.
  std::string quoted = "\"";
  // For example, {"a":1} is sent as "{\"a\":1}".
  for (char c : directive) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  // Zero-filled, so the result is an empty string if the call writes nothing. An answer has to fit
  // in 512 bytes with its terminator.
  char answer[512] = {};
  NativeDrelUtilConsoleCallFunction("SendAlexaDirective", quoted.c_str(), sizeof(answer), answer);
  return answer;
}

std::string AlexaClientRig::LastCode() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _lastCode;
}

std::vector<std::string> AlexaClientRig::ObserverCalls() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _observerCalls;
}

}  // namespace Zorvel
}  // namespace Drel
