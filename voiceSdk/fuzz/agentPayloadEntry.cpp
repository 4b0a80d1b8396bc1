// Any payload through the interpreter and the sequencer to the agents that
// take outside values, with test players behind them. Nothing leaves the
// process: the sender answers every event at once.
#include <stdlib.h>

#include <future>
#include <sstream>
#include <string>

#include "alexaClientSDK/alerts.h"
#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/audioPlayer.h"
#include "alexaClientSDK/certifiedSender.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/focus.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/notifications.h"
#include "alexaClientSDK/speakerManager.h"
#include "alexaClientSDK/speechSynthesizer.h"
#include "alexaClientSDK/systemAgents.h"
#include "alexaClientSDK/transport.h"
#include "fuzzEntries.h"
#include "testMediaPlayer.h"

namespace alexaClientSDK {
namespace {

// Completes each request on the caller's thread before sendMessage returns, so an agent never
// waits for a network. SUCCESS_NO_CONTENT carries no reply body to parse.
class AnsweringSender : public MessageSenderInterface {
 public:
  void sendMessage(std::shared_ptr<MessageRequest> request) override {
    request->sendCompleted(MessageRequestObserverInterface::Status::SUCCESS_NO_CONTENT);
  }
};

// Tells the fuzzer when the sequencer has reached it, so every input's
// directive has been handed to its agent before the next input comes.
class Marker : public CapabilityAgent {
 public:
  Marker() : CapabilityAgent("Fuzz", nullptr) {}
  DirectiveHandlerConfiguration getConfiguration() const override {
    // The mark claims no medium and does not block, so it holds up nothing behind it.
    return {{{"Fuzz", "Mark"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
  }
  // This is the only override that fulfils the promise; a mark delivered through handleDirective
  // would leave the fuzzer waiting its full ten seconds.
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective>) override {
    std::lock_guard<std::mutex> lock(mutex);
    reached.set_value();
  }
  void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
  void handleDirective(std::shared_ptr<DirectiveInfo>) override {}
  void cancelDirective(std::shared_ptr<DirectiveInfo>) override {}
  std::future<void> arm() {
    std::lock_guard<std::mutex> lock(mutex);
    // A promise can be fulfilled only once, so each input needs a new one, swapped in under the
    // lock that guards set_value.
    reached = std::promise<void>();
    return reached.get_future();
  }
  std::mutex mutex;
  std::promise<void> reached;
};

struct Agents {
  Agents() {
    getConsoleLogger().setLevel(LogLevel::NONE);
    char folder[] = "/tmp/voiceAgentFuzzXXXXXX";
    // mkdtemp fills in the X characters in place, which is why folder is a writable array. Each
    // process gets its own databases, unless the call fails and /tmp itself is used.
    const std::string root = mkdtemp(folder) ? folder : "/tmp";
    Json::Value config;
    // A closed port: URL items fail fast and nothing else may be fetched.
    config["voiceService"]["endpoint"] = "http://127.0.0.1:1";
    // Each component gets its own file, for example certifiedSender.db under root.
    for (const char* key : {"certifiedSender", "notifications", "alertsCapabilityAgent"}) {
      config[key]["databaseFilePath"] = root + "/" + key + ".db";
    }
    // Must come before getRoot() and the storages created from it, which take their database paths
    // from this configuration.
    AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))});
    const auto configuration = ConfigurationNode::getRoot();

    auto sender = std::make_shared<AnsweringSender>();
    auto attachments = std::make_shared<AttachmentManager>();
    auto context = ContextManager::create();
    auto exceptions = ExceptionEncounteredSender::create(sender);
    sequencer = DirectiveSequencer::create(exceptions);
    interpreter = std::make_shared<MessageInterpreter>(exceptions, sequencer, attachments);
    auto router = std::make_shared<MessageRouter>(nullptr, attachments, nullptr);
    connection = AVSConnectionManager::create(router, false);
    // No transport is started here; the status is reported by hand, before the certified sender
    // and the alerts agent are given this connection.
    connection->onConnectionStatusChanged(ConnectionStatusObserverInterface::Status::CONNECTED,
                                          ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    auto certified = CertifiedSender::create(sender, connection, SQLiteMessageStorage::create(configuration),
                                             std::make_shared<CustomerDataManager>());
    auto focus = std::make_shared<FocusManager>(FocusManager::getDefaultAudioChannels());
    auto aggregator = std::make_shared<DialogUXStateAggregator>(std::chrono::milliseconds(5000));
    auto inactivity = UserInactivityMonitor::create(sender, exceptions, std::chrono::hours(1));
    auto factory = std::make_shared<AudioFactory>();
    // Fast players: sounds end quickly so that the agents keep moving.
    auto speechPlayer = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, 1 << 20);
    auto alertsPlayer = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_ALERTS_VOLUME, 1 << 20);
    auto contentPlayer = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, 1 << 20);
    auto notificationsPlayer = testing::TestMediaPlayer::create(SpeakerInterface::Type::AVS_SPEAKER_VOLUME, 1 << 20);
    auto customerData = std::make_shared<CustomerDataManager>();
    // The same four players serve as speakers here and as media players below, so Speaker
    // directives act on the objects the agents play through.
    auto speakers = SpeakerManager::create({speechPlayer, alertsPlayer, contentPlayer, notificationsPlayer}, context,
                                           sender, exceptions);
    // The recognizer gets a null encoder, the only kind it accepts, and a null audio provider, so
    // ExpectSpeech has no microphone stream to capture from.
    std::vector<std::shared_ptr<DirectiveHandlerInterface>> handlers = {
        SpeechSynthesizer::create(speechPlayer, sender, focus, context, exceptions, aggregator),
        AudioInputProcessor::create(sequencer, sender, context, focus, aggregator, exceptions, inactivity, nullptr,
                                    AudioProvider::null()),
        AudioPlayer::create(contentPlayer, sender, focus, context, exceptions,
                            PlaybackRouter::create(PlaybackController::create(context, sender))),
        speakers,
        AlertsCapabilityAgent::create(sender, connection, certified, focus, speakers, context, exceptions,
                                      SQLiteAlertStorage::create(configuration, factory->alerts()), factory->alerts(),
                                      Renderer::create(alertsPlayer), customerData),
        NotificationsCapabilityAgent::create(SQLiteNotificationsStorage::create(configuration),
                                             NotificationRenderer::create(notificationsPlayer), context, exceptions,
                                             factory->notifications(), customerData),
        marker,
    };
    for (const auto& handler : handlers) {
      // A create() that failed leaves a null entry; skipping it keeps the other agents reachable.
      if (handler) sequencer->addDirectiveHandler(handler);
    }
    keep = handlers;
    keepAlive = {certified, inactivity};
    shutdowns = {certified, inactivity};
    for (const auto& handler : handlers) {
      // The cast gives null for a null entry and for a handler that needs no shutdown, such as the
      // marker, so neither is added.
      if (auto component = std::dynamic_pointer_cast<RequiresShutdown>(handler)) shutdowns.push_back(component);
    }
  }

  // The agents' threads read the configuration and the players, which are
  // statics: they end before the process's statics go, or they would run on
  // into freed memory while the process exits.
  void shutdown() {
    // The sequencer ends first so that it hands no further directive to an agent that is shutting
    // down. The connection ends last because the certified sender and the alerts agent were built
    // on it.
    sequencer->shutdown();
    for (const auto& component : shutdowns) component->shutdown();
    connection->shutdown();
  }

  std::shared_ptr<DirectiveSequencer> sequencer;
  std::shared_ptr<MessageInterpreter> interpreter;
  std::shared_ptr<AVSConnectionManager> connection;
  // Initialized before the constructor body runs, which already puts it in the handler list.
  std::shared_ptr<Marker> marker = std::make_shared<Marker>();
  std::vector<std::shared_ptr<DirectiveHandlerInterface>> keep;
  std::vector<std::shared_ptr<void>> keepAlive;
  std::vector<std::shared_ptr<RequiresShutdown>> shutdowns;
  uint64_t next = 0;
};

// The row order is part of the input format: the first byte modulo the row count picks the row.
// With nine rows byte 12 gives row 3, AdjustVolume; a tenth row would turn the same byte into row
// 2, SetVolume, and change what kept inputs test.
const std::pair<const char*, const char*> kDirectives[] = {
    {"Alerts", "SetAlert"},       {"Alerts", "DeleteAlert"},           {"Speaker", "SetVolume"},
    {"Speaker", "AdjustVolume"},  {"Speaker", "SetMute"},              {"Notifications", "SetIndicator"},
    {"AudioPlayer", "Play"},      {"SpeechSynthesizer", "Speak"},      {"SpeechRecognizer", "ExpectSpeech"},
};

// The payload goes in raw, neither quoted nor escaped, so malformed JSON in it makes the whole
// message malformed and exercises the interpreter's parsing too. Namespace, name and id are not
// escaped either and must hold no quotes.
std::string directiveText(const char* nameSpace, const char* name, const std::string& messageId,
                          const std::string& payload) {
  return std::string(R"({"directive":{"header":{"namespace":")") + nameSpace + R"(","name":")" + name +
         R"(","messageId":")" + messageId + R"("},"payload":)" + payload + "}}";
}

}  // namespace

void fuzzAgentPayload(const uint8_t* data, size_t size) {
  // Made once and kept for the process: the agents run on their own threads,
  // which are ended at exit, after the statics made before them and before
  // those statics go.
  static Agents* agents = new Agents();
  // atexit takes a plain function pointer, so the lambda captures nothing and reaches agents as a
  // static. Being a static initializer, the registration happens once, however many inputs come.
  static const bool shutDownAtExit = std::atexit([] { agents->shutdown(); }) == 0;
  (void)shutDownAtExit;
  // An empty input has no byte to pick a directive with.
  if (size == 0) return;
  const auto& [nameSpace, name] = kDirectives[data[0] % (sizeof(kDirectives) / sizeof(kDirectives[0]))];
  // A one-byte input gives an empty payload, which leaves nothing after the payload key and so
  // makes invalid JSON.
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  // The number is shared by both messages and the prefix tells them apart: the first input sends
  // m0 and k0, the next m1 and k1.
  const std::string id = std::to_string(agents->next++);
  // Arm before sending: a mark that arrived earlier would fulfil the old promise, and this wait
  // would miss it.
  auto reached = agents->marker->arm();
  agents->interpreter->receive("fuzz", directiveText(nameSpace, name, "m" + id, payload));
  // The mark is a message of its own, so it can still arrive when the fuzzed one is rejected.
  agents->interpreter->receive("fuzz", directiveText("Fuzz", "Mark", "k" + id, "{}"));
  // The wait is bounded and its result ignored, so a missing mark delays the run but does not fail
  // the input. An agent may still be working on its own thread afterwards.
  reached.wait_for(std::chrono::seconds(10));
}

}  // namespace alexaClientSDK
