/*
 * Runs a fake voice service as a process of its own and builds a complete client against it for
 * the tests. A VoiceServiceSession starts the service, writes the configuration and links an
 * account once, which leaves a refresh token in the database. Each VoiceStack made afterwards
 * reads that configuration, signs in with the stored token and wires the agents to one connection.
 * The session must outlive its stacks, since they share its configuration and its database files.
 * Tests send directives and read back events through the session, mostly polling with waitUntil.
 */
#include "voiceStack.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/storage.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;

// Keeps the latest code for the user to enter. The mutex is there because the code is polled by
// the test while the delegate may deliver it from another thread.
class CodeCatcher : public CBLAuthRequesterInterface {
 public:
  void onRequestAuthorization(const std::string&, const std::string& code) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _code = code;
  }
  void onCheckingForAuthorization() override {}
  std::string code() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _code;
  }

 private:
  std::mutex _mutex;
  std::string _code;
};

class AuthWaiter : public AuthObserverInterface {
 public:
  // Once set, the flag stays set, so a later change of state cannot hide from a polling test that
  // the token was refreshed.
  void onAuthStateChange(State state, Error) override { refreshed = refreshed || state == State::REFRESHED; }
  std::atomic<bool> refreshed{false};
};

// Opens the token storage named in the configuration, so every delegate made here shares one
// stored token. Returns null if create fails, and then no observer is added.
std::shared_ptr<CBLAuthDelegate> makeDelegate(std::shared_ptr<CustomerDataManager> customerData,
                                              std::shared_ptr<CBLAuthRequesterInterface> requester,
                                              std::shared_ptr<AuthObserverInterface> observer) {
  const auto root = ConfigurationNode::getRoot();
  auto delegate = CBLAuthDelegate::create(root, std::move(customerData), SQLiteCBLAuthDelegateStorage::create(root),
                                          std::move(requester), nullptr, DeviceInfo::create(root));
  if (delegate) delegate->addAuthObserver(std::move(observer));
  return delegate;
}

}  // namespace

// Asks done() before looking at the clock, so a condition that already holds returns at once, even
// with a limit of zero. Otherwise it asks again about every 10 ms, and a slow done() can carry the
// wait past the limit.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Every early return leaves the session not ready, so a test must check ready() before it builds a
// stack. The order is fixed: the service must run before its endpoint can be configured, and the
// configuration must be loaded before a delegate can be made.
VoiceServiceSession::VoiceServiceSession(const std::string& script, const Json::Value& extraConfig,
                                         const std::map<std::string, std::string>& extraFixtures) {
  std::string fixtures = VOICE_SDK_FIXTURES;
  if (!extraFixtures.empty()) {
    fixtures = _root.Root() + "/fixtures";
    mkdir(fixtures.c_str(), 0700);
    // The service is given a single fixtures folder, so the two standard files are copied next to
    // the extra ones.
    for (const char* name : {"speech.mp3", "tone.pcm"}) {
      std::ifstream in(std::string(VOICE_SDK_FIXTURES) + "/" + name, std::ios::binary);
      std::ofstream(fixtures + "/" + name, std::ios::binary) << in.rdbuf();
    }
    // Written after the copies, so an extra fixture named speech.mp3 or tone.pcm replaces the
    // standard one.
    for (const auto& [name, content] : extraFixtures) std::ofstream(fixtures + "/" + name, std::ios::binary) << content;
  }
  std::vector<std::string> arguments = {"--fixtures", fixtures};
  if (!script.empty()) {
    std::ofstream(_root.Root() + "/script.json") << script;
    arguments.insert(arguments.end(), {"--script", _root.Root() + "/script.json"});
  }
  _service = std::make_unique<FakeServiceProcess>(arguments);
  if (_service->port() <= 0) return;
  // Anything but an object, such as a null value, is replaced by an empty object. The keys set
  // below overwrite those in extraConfig, so a test cannot redirect the endpoint or the database
  // files by mistake.
  Json::Value config = extraConfig.isObject() ? extraConfig : Json::Value(Json::objectValue);
  config["voiceService"]["endpoint"] = _service->endpoint();
  config["deviceInfo"]["clientId"] = "test-client";
  config["deviceInfo"]["productId"] = "qnr";
  config["deviceInfo"]["deviceSerialNumber"] = "255";
  // One file per storage in the session's folder. A second stack in the same session opens the
  // same files, which is how tests imitate a restart.
  for (const char* key : {"cblAuthDelegate", "miscDatabase", "certifiedSender", "notifications", "settings",
                          "deviceSettings", "alertsCapabilityAgent"}) {
    config[key]["databaseFilePath"] = _root.Root() + "/" + key + ".db";
  }
  if (!AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))})) return;

  // The user links the code once; later stacks refresh the stored token.
  auto catcher = std::make_shared<CodeCatcher>();
  auto waiter = std::make_shared<AuthWaiter>();
  auto customerData = std::make_shared<CustomerDataManager>();
  auto delegate = makeDelegate(customerData, catcher, waiter);
  // The code arrives some time after the delegate is created, so it is polled for until it is no
  // longer empty.
  if (!delegate || !waitUntil([&] { return !catcher->code().empty(); })) return;
  Json::Value link;
  link["code"] = catcher->code();
  if (_service->post("/control/link", compactJson(link)).code != 200) return;
  // Linking happens on the service's side. The session is ready once the delegate has noticed it
  // and holds a refreshed token.
  _ready = waitUntil([&] { return waiter->refreshed.load(); });
  // Stops this delegate, since each stack makes its own on the same token storage.
  delegate->shutdown();
}

VoiceServiceSession::~VoiceServiceSession() { AlexaClientSDKInit::uninitialize(); }

// True means that the service took the request with status 200, not that the client has received
// or handled the directive. Tests have to wait for its effect.
bool VoiceServiceSession::sendDirective(const std::string& nameSpace, const std::string& name,
                                        const Json::Value& payload, const std::string& attachment) {
  Json::Value d;
  d["namespace"] = nameSpace;
  d["name"] = name;
  d["payload"] = payload;
  if (!attachment.empty()) d["attachment"] = attachment;
  return _service->post("/control/directive", compactJson(d)).code == 200;
}

Json::Value VoiceServiceSession::events() { return _service->getJson("/control/events"); }

uint64_t VoiceServiceSession::downchannelsOpened() {
  return _service->getJson("/control/downchannels")["opened"].asUInt64();
}

size_t VoiceServiceSession::countEvents(const std::string& nameSpace, const std::string& name) {
  size_t count = 0;
  // Adds 1 for a match and 0 otherwise. Each call fetches the whole event list again, so the count
  // is current.
  for (const auto& event : events()) count += event["namespace"] == nameSpace && event["name"] == name;
  return count;
}

// An empty key accepts any payload. Otherwise the JSON types must agree as well: the text "1234"
// does not equal the number 1234.
bool VoiceServiceSession::hasEvent(const std::string& nameSpace, const std::string& name, const std::string& key,
                                   const Json::Value& value) {
  for (const auto& event : events()) {
    if (event["namespace"] != nameSpace || event["name"] != name) continue;
    if (key.empty() || event["payload"][key] == value) return true;
  }
  return false;
}

// Built from the bottom up, as each part is handed the ones it depends on: sign-in, router,
// connection, sequencer, then the agents.
VoiceStack::VoiceStack(VoiceServiceSession& session, VoiceStackOptions options) {
  const auto root = ConfigurationNode::getRoot();
  auth = makeDelegate(customerData, std::make_shared<CodeCatcher>(), std::make_shared<AuthWaiter>());
  attachments = std::make_shared<AttachmentManager>(AttachmentManager::AttachmentType::IN_PROCESS);
  context = ContextManager::create();
  auto transportFactory = std::make_shared<HTTP2TransportFactory>(std::make_shared<LibcurlHTTP2ConnectionFactory>(),
                                                                  PostConnectSynchronizerFactory::create(context));
  router = std::make_shared<MessageRouter>(auth, attachments, transportFactory);
  aggregator = std::make_shared<DialogUXStateAggregator>(options.thinkingTimeout);
  aggregator->addObserver(dialog);
  connection = AVSConnectionManager::create(router, false, {aggregator}, {aggregator});
  exceptions = ExceptionEncounteredSender::create(connection);
  sequencer = DirectiveSequencer::create(exceptions);
  connection->addMessageObserver(std::make_shared<MessageInterpreter>(exceptions, sequencer, attachments));
  certifiedSender = CertifiedSender::create(connection, connection, SQLiteMessageStorage::create(root), customerData);
  focus = std::make_shared<FocusManager>(FocusManager::getDefaultAudioChannels(), AudioActivityTracker::create(context));
  // An hour is far longer than a test runs, so this monitor sends no report of its own into the
  // event counts.
  inactivity = UserInactivityMonitor::create(connection, exceptions, std::chrono::hours(1));

  microphone = SharedDataStream::create(
      std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(240000, 2, 10)), 2, 10);
  // A writer with this policy does not wait for readers, so a slow reader loses old samples
  // instead of stalling the microphone thread.
  _writer = microphone->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  // Both providers read the same stream and differ only in the second of the three flags: true for
  // a tap, false for the wake word.
  tapProvider = AudioProvider(microphone, AudioFormat(), ASRProfile::NEAR_FIELD, true, true, true);
  wakeWordProvider = AudioProvider(microphone, AudioFormat(), ASRProfile::NEAR_FIELD, true, false, true);

  audioInput = AudioInputProcessor::create(sequencer, connection, context, focus, aggregator, exceptions, inactivity,
                                           nullptr, AudioProvider::null());
  speechPlayer = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, options.playerBytesPerSecond);
  // The one player on the alerts volume. The other three share the speaker volume, so a change
  // there leaves alerts as loud as before.
  alertsPlayer = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_ALERTS_VOLUME, options.playerBytesPerSecond);
  audioPlayerMedia = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, options.playerBytesPerSecond);
  notificationsPlayer =
      testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, options.playerBytesPerSecond);
  speech = SpeechSynthesizer::create(speechPlayer, connection, focus, context, exceptions, aggregator);
  playbackController = PlaybackController::create(context, connection);
  playbackRouter = PlaybackRouter::create(playbackController);
  audioPlayer = AudioPlayer::create(audioPlayerMedia, connection, focus, context, exceptions, playbackRouter);
  audioPlayer->addObserver(activity);
  speakers = SpeakerManager::create({speechPlayer, alertsPlayer, audioPlayerMedia, notificationsPlayer}, context,
                                    connection, exceptions);
  alerts = AlertsCapabilityAgent::create(connection, connection, certifiedSender, focus, speakers, context, exceptions,
                                         SQLiteAlertStorage::create(root, audioFactory->alerts()),
                                         audioFactory->alerts(), Renderer::create(alertsPlayer), customerData);
  alerts->addObserver(alertStates);
  notifications = NotificationsCapabilityAgent::create(SQLiteNotificationsStorage::create(root),
                                                       NotificationRenderer::create(notificationsPlayer), context,
                                                       exceptions, audioFactory->notifications(), customerData);
  notifications->addObserver(indicators);
  interactionModel = InteractionModelCapabilityAgent::create(sequencer, exceptions);
  for (std::shared_ptr<DirectiveHandlerInterface> handler :
       std::vector<std::shared_ptr<DirectiveHandlerInterface>>{speech, audioInput, inactivity, alerts, audioPlayer,
                                                               speakers, notifications, interactionModel}) {
    // An agent that could not be created is skipped here, and the rest of the stack is still
    // built.
    if (handler) sequencer->addDirectiveHandler(handler);
  }
  // Comes last so that no directive can arrive before its handler and the observers are in place.
  connection->enable();
  (void)session;
}

// Takes the stack down from the source of work to the transport: first the microphone thread, then
// the sequencer so that no more directives reach the agents, then the agents, and last the
// connection, router and sign-in they use. The null checks allow for parts that could not be
// created.
VoiceStack::~VoiceStack() {
  stopMicrophone();
  if (sequencer) sequencer->shutdown();
  for (RequiresShutdown* component : std::vector<RequiresShutdown*>{
           speakers.get(), audioInput.get(), audioPlayer.get(), speech.get(), alerts.get(), playbackController.get(),
           notifications.get(), inactivity.get(), certifiedSender.get()}) {
    if (component) component->shutdown();
  }
  if (connection) connection->shutdown();
  if (router) router->shutdown();
  if (auth) auth->shutdown();
}

bool VoiceStack::connected() { return connection && connection->isConnected(); }

void VoiceStack::startMicrophone() {
  // exchange returns the old value, so a second call while the thread runs does nothing.
  if (_micRunning.exchange(true)) return;
  _mic = std::thread([this] {
    // 160 samples at 16000 a second are 10 ms of sound, which matches the step of next below.
    std::vector<int16_t> samples(160);
    uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (_micRunning) {
      // A 440 Hz tone with a peak of 6000, well inside the 16-bit range. n runs on from block to
      // block, so the wave has no jump at the joins.
      for (auto& sample : samples) sample = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * double(n++) / 16000));
      _writer->write(samples.data(), samples.size());
      // Moves a fixed deadline forward instead of sleeping for 10 ms, so the time spent on writing
      // does not add up and slow the stream down.
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
}

// The flag must be cleared before the join or the loop would not end; the wait is then about one
// block. The joinable check lets a test stop the microphone itself before the destructor calls
// this again.
void VoiceStack::stopMicrophone() {
  _micRunning = false;
  if (_mic.joinable()) _mic.join();
}

}  // namespace alexaClientSDK
