// The SDK against the real fakeVoiceService over loopback HTTP: signing in,
// a recognition with its audio up and a spoken reply down, unknown
// directives, signing out, and the service's own handling of bad requests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "drel/testing/waitFor.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/capabilities.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/storage.h"
#include "alexaClientSDK/system.h"
#include "alexaClientSDK/transport.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"
#include "sdkLogCapture.h"

namespace alexaClientSDK {
namespace {

using Drel::Testing::WaitFor;

using namespace std::chrono_literals;
using AuthState = AuthObserverInterface::State;
using AuthError = AuthObserverInterface::Error;

// Starts a service process for each test, points the SDK's configuration at it and drives the
// client from outside through control requests and recorded callbacks. The fixture puts the
// script, the recordings and the databases under one root folder; its helpers create an auth
// delegate, link the code it shows and read back what it stored. Callbacks land in small recorders
// guarded by mutexes or atomics, and the tests wait on those with WaitFor. A test shuts its
// delegates and connections down before it returns, because some handlers hold references to its
// local variables.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Keeps the codes in the order they were shown, so the last one is the code to link. The mutex
// covers callbacks that arrive while the test is polling, and codes() hands out a copy that stays
// valid after the lock is released.
class Requester : public CBLAuthRequesterInterface {
 public:
  void onRequestAuthorization(const std::string& url, const std::string& code) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _url = url;
    _codes.push_back(code);
  }
  void onCheckingForAuthorization() override { ++checks; }
  std::vector<std::string> codes() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _codes;
  }
  std::atomic<int> checks{0};

 private:
  std::mutex _mutex;
  std::string _url;
  std::vector<std::string> _codes;
};

// Keeps the whole history of state and error pairs instead of the latest one. A state that lasts
// only a moment between two polls of WaitFor is therefore still found.
class AuthRecorder : public AuthObserverInterface {
 public:
  void onAuthStateChange(State state, Error error) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _changes.emplace_back(state, error);
  }
  std::vector<std::pair<State, Error>> changes() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _changes;
  }
  // True once the state has been reported at least once, even if the delegate has since moved on
  // to another. It works on the copy from changes(), so the lock is not held during the search.
  bool reached(State state) {
    for (const auto& change : changes()) {
      if (change.first == state) return true;
    }
    return false;
  }
  bool sawAnyError() {
    for (const auto& change : changes()) {
      if (change.second != Error::SUCCESS) return true;
    }
    return false;
  }

 private:
  std::mutex _mutex;
  std::vector<std::pair<State, Error>> _changes;
};

class ServiceTest : public ::testing::Test {
 protected:
  // The port is checked first because the endpoint written into the configuration depends on it. A
  // failed ASSERT here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    ASSERT_GT(_service.port(), 0) << "fakeVoiceService did not start";
    Json::Value config;
    config["voiceService"]["endpoint"] = _service.endpoint();
    config["deviceInfo"]["clientId"] = "test-client";
    config["deviceInfo"]["productId"] = "qnr";
    config["deviceInfo"]["deviceSerialNumber"] = "255";
    // Each component gets its own database file under the test's root, for example
    // alertsCapabilityAgent.db, so nothing stored by one test is found by the next.
    for (const char* key : {"cblAuthDelegate", "miscDatabase", "certifiedSender", "notifications", "settings",
                            "deviceSettings", "alertsCapabilityAgent"}) {
      config[key]["databaseFilePath"] = _root.Root() + "/" + key + ".db";
    }
    ASSERT_TRUE(AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))}));
    _deviceInfo = DeviceInfo::create(ConfigurationNode::getRoot());
    ASSERT_TRUE(_deviceInfo);
  }
  void TearDown() override { AlexaClientSDKInit::uninitialize(); }

  // Each call opens the storage at the configured path again, so a second delegate in the same
  // test finds what the first one stored, as after a restart. A null delegate is handed back
  // without registering the recorder, and the caller has to check for it.
  std::shared_ptr<CBLAuthDelegate> makeDelegate(std::shared_ptr<Requester> requester,
                                                std::shared_ptr<AuthRecorder> recorder) {
    auto storage = SQLiteCBLAuthDelegateStorage::create(ConfigurationNode::getRoot());
    auto delegate = CBLAuthDelegate::create(ConfigurationNode::getRoot(), _customerData, storage, requester, nullptr,
                                            _deviceInfo);
    if (delegate) delegate->addAuthObserver(recorder);
    return delegate;
  }

  // Links the code the device shows, as the user would.
  void linkShownCode(Requester& requester, size_t codesShown = 1) {
    ASSERT_TRUE(WaitFor([&] { return requester.codes().size() >= codesShown; }));
    const auto code = requester.codes().back();
    const auto pending = _service.getJson("/control/codes");
    bool listed = false;
    for (const auto& entry : pending) listed = listed || entry["code"].asString() == code;
    EXPECT_TRUE(listed) << "the service lists the code as pending";
    Json::Value link;
    link["code"] = code;
    ASSERT_EQ(_service.post("/control/link", compactJson(link)).code, 200);
  }

  // Reads through a storage object of its own, so the answer comes from the database and not from
  // a delegate's memory. The token starts out empty, and a lookup that writes nothing therefore
  // reads as no token.
  std::string storedRefreshToken() {
    std::string token;
    auto storage = SQLiteCBLAuthDelegateStorage::create(ConfigurationNode::getRoot());
    storage->open();
    storage->getRefreshToken(&token);
    return token;
  }

  // Returns the offending lines themselves, so a failed comparison with an empty list prints them.
  // A line is added once for each secret it holds and once more for the word Bearer, which catches
  // an authorization header even when its token is not in the list.
  std::vector<std::string> loggedSecrets(const SdkLogCapture& log, const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    for (const auto& line : log.lines()) {
      for (const auto& secret : secrets) {
        // Searching for an empty string succeeds at position 0 of every line, so a secret that was
        // not obtained must be skipped or the whole log would be reported.
        if (!secret.empty() && line.find(secret) != std::string::npos) found.push_back(line);
      }
      if (line.find("Bearer") != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // The recognition's script, and a folder for the recordings.
  std::vector<std::string> serviceArguments() {
    // The stream is a temporary that closes at the end of this statement. The script is thus
    // complete on disk before the process that reads it is started with the returned arguments.
    std::ofstream(_root.Root() + "/script.json") << R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 1500,
        "reply": [{"namespace": "SpeechSynthesizer", "name": "Speak", "payload": {"format": "AUDIO_MPEG"},
                   "attachment": "speech.mp3"}]}})";
    mkdir((_root.Root() + "/record").c_str(), 0700);
    return {"--fixtures", VOICE_SDK_FIXTURES, "--script", _root.Root() + "/script.json", "--record",
            _root.Root() + "/record"};
  }

  // Declared before _service because members are initialized in order of declaration and
  // serviceArguments() writes into this folder. Destruction runs the other way round, so the
  // process object goes before the folder it records into.
  Drel::Testing::ScopedSysRoot _root;
  FakeServiceProcess _service{serviceArguments()};
  std::shared_ptr<CustomerDataManager> _customerData = std::make_shared<CustomerDataManager>();
  std::shared_ptr<DeviceInfo> _deviceInfo;
};

// Three delegates run one after another on the same database: the first stores a refresh token,
// the second signs in from it, and the third has it refused. Each of the first two is shut down
// and released before the next one is created.
TEST_F(ServiceTest, SignInStoresTheTokenARestartRefreshesAndARevokedTokenIsFinal) {
  // Capture begins before the first delegate exists, so the check at the end also covers the lines
  // logged while the code was requested.
  SdkLogCapture log;
  auto requester = std::make_shared<Requester>();
  auto recorder = std::make_shared<AuthRecorder>();
  auto delegate = makeDelegate(requester, recorder);
  ASSERT_TRUE(delegate);
  // Two checks without a linked code mean that the service has already answered at least one poll
  // with pending, which makes the check for errors below meaningful.
  ASSERT_TRUE(WaitFor([&] { return requester->checks >= 2; })) << "pending polls";
  EXPECT_FALSE(recorder->sawAnyError()) << "pending is no error";
  linkShownCode(*requester);
  ASSERT_TRUE(WaitFor([&] { return recorder->reached(AuthState::REFRESHED); }));
  const auto accessToken = delegate->getAuthToken();
  EXPECT_FALSE(accessToken.empty());
  const auto refreshToken = storedRefreshToken();
  EXPECT_FALSE(refreshToken.empty()) << "the token is stored";
  const auto firstCode = requester->codes().front();
  delegate->shutdown();
  delegate.reset();

  auto restartRequester = std::make_shared<Requester>();
  auto restartRecorder = std::make_shared<AuthRecorder>();
  auto restarted = makeDelegate(restartRequester, restartRecorder);
  ASSERT_TRUE(WaitFor([&] { return restartRecorder->reached(AuthState::REFRESHED); }));
  EXPECT_TRUE(restartRequester->codes().empty()) << "a stored token needs no code";
  // A different access token shows that the second delegate fetched a new one with the stored
  // refresh token.
  EXPECT_NE(restarted->getAuthToken(), accessToken);
  restarted->shutdown();
  restarted.reset();

  ASSERT_EQ(_service.post("/control/revoke", "").code, 200);
  auto revokedRecorder = std::make_shared<AuthRecorder>();
  auto revoked = makeDelegate(std::make_shared<Requester>(), revokedRecorder);
  ASSERT_TRUE(WaitFor([&] { return revokedRecorder->reached(AuthState::UNRECOVERABLE_ERROR); }));
  // The error is taken from the last change, so this also requires that nothing follows the
  // unrecoverable state.
  EXPECT_EQ(revokedRecorder->changes().back().second, AuthError::AUTHORIZATION_FAILED);
  EXPECT_TRUE(storedRefreshToken().empty()) << "a refused refresh token is forgotten";
  revoked->shutdown();

  EXPECT_EQ(loggedSecrets(log, {firstCode, accessToken, refreshToken}), std::vector<std::string>{});
  EXPECT_TRUE(log.contains("userCode=<redacted>"));
}

TEST_F(ServiceTest, ExpiredCodesBringNewOnesAndSlowDownAndOutagesAreNoErrors) {
  auto requester = std::make_shared<Requester>();
  auto recorder = std::make_shared<AuthRecorder>();
  auto delegate = makeDelegate(requester, recorder);
  ASSERT_TRUE(WaitFor([&] { return requester->codes().size() == 1; }));

  // The failure is consumed by the next poll, which then sees the code as expired although no real
  // lifetime has run out. The test needs no long wait that way.
  ASSERT_EQ(_service.post("/control/fail", R"({"count":1,"status":400,"error":"expired_token"})").code, 200);
  ASSERT_TRUE(WaitFor([&] { return requester->codes().size() == 2; })) << "an expired code brings a new one";
  EXPECT_NE(requester->codes()[0], requester->codes()[1]);

  ASSERT_EQ(_service.post("/control/fail", R"({"count":3,"status":503})").code, 200);
  // With three failing answers, a fourth further check can only come from a delegate that kept
  // polling past them. Reading the counter after the post leaves out the checks made before the
  // outage.
  const int checksBefore = requester->checks;
  ASSERT_TRUE(WaitFor([&] { return requester->checks >= checksBefore + 4; })) << "polling goes on after an outage";

  ASSERT_EQ(_service.post("/control/fail", R"({"count":1,"status":400,"error":"slow_down"})").code, 200);
  const int checksAtSlowDown = requester->checks;
  // The first check after the post may still follow the old interval, and it is the one that is
  // told to slow down. Only the gap between it and the next check shows the longer interval, so
  // the clock starts here.
  ASSERT_TRUE(WaitFor([&] { return requester->checks >= checksAtSlowDown + 1; }));
  const auto slowedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return requester->checks >= checksAtSlowDown + 2; }));
  // Four seconds instead of five leaves room for WaitFor noticing the first check late, which
  // shortens the measured gap.
  EXPECT_GE(std::chrono::steady_clock::now() - slowedAt, 4s) << "the interval grew by five seconds";

  // The expired code is the first in the list, so the helper has to wait for two and link the
  // second.
  linkShownCode(*requester, 2);
  ASSERT_TRUE(WaitFor([&] { return recorder->reached(AuthState::REFRESHED); }));
  EXPECT_FALSE(recorder->sawAnyError());
  delegate->shutdown();
}

// A capability agent for one directive that runs a function on it.
class LambdaAgent : public CapabilityAgent {
 public:
  using Handler = std::function<void(std::shared_ptr<AVSDirective>)>;
  // The namespace and name become the one key in getConfiguration(), and blocking goes into its
  // policy on the audio medium. The test registers StopCapture as non-blocking and Speak as
  // blocking.
  LambdaAgent(const std::string& ns, const std::string& name, bool blocking, Handler handler)
      : CapabilityAgent(ns, nullptr), _name(name), _blocking(blocking), _handler(std::move(handler)) {}
  DirectiveHandlerConfiguration getConfiguration() const override {
    return {{{_namespace, _name}, BlockingPolicy(BlockingPolicy::MEDIUM_AUDIO, _blocking)}};
  }
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override { _handler(directive); }
  void preHandleDirective(std::shared_ptr<DirectiveInfo>) override {}
  // The handler runs to its end before the directive is reported as completed, so a blocking
  // directive counts as busy for as long as its function takes. The result may be null and is
  // checked; removeDirective() comes last because the message id is read from the info.
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override {
    _handler(info->directive);
    if (info->result) info->result->setCompleted();
    removeDirective(info->directive->getMessageId());
  }
  void cancelDirective(std::shared_ptr<DirectiveInfo>) override {}

 private:
  std::string _name;
  bool _blocking;
  Handler _handler;
};

// Passes on the state and drops the error. The function runs on the thread that reports the
// change, so whatever it touches in the test must be protected or thread-safe.
class CapabilitiesRecorder : public CapabilitiesObserverInterface {
 public:
  explicit CapabilitiesRecorder(std::function<void(State)> onChange) : _onChange(std::move(onChange)) {}
  void onCapabilitiesStateChange(State state, Error) override { _onChange(state); }

 private:
  std::function<void(State)> _onChange;
};

class SendRecorder : public MessageRequestObserverInterface {
 public:
  void onSendCompleted(Status status) override { completed = static_cast<int>(status); }
  void onExceptionReceived(const std::string&) override {}
  // Holds -1 until the send has finished. Tests wait for a value of zero or more before comparing
  // it with a status, which keeps "not finished" apart from a failed send.
  std::atomic<int> completed{-1};
};

class LogoutRecorder : public RegistrationObserverInterface {
 public:
  void onLogout() override { loggedOut = true; }
  std::atomic<bool> loggedOut{false};
};

// Adds the truth value of the comparison, 1 or 0, for each event. Both the namespace and the name
// must match; an empty event list gives 0.
size_t countEvents(const Json::Value& events, const std::string& ns, const std::string& name) {
  size_t count = 0;
  for (const auto& event : events) count += event["namespace"] == ns && event["name"] == name;
  return count;
}

// Follows one recognition from sign-in to sign-out. The order of setup matters: the handlers and
// the message observer are in place before the capabilities are published, because a successful
// publish enables the connection and directives may arrive from then on.
TEST_F(ServiceTest, RecognitionUploadsTheSamplesUntilStopCaptureAndTheSpokenReplyArrives) {
  SdkLogCapture log;
  auto requester = std::make_shared<Requester>();
  auto recorder = std::make_shared<AuthRecorder>();
  auto delegate = makeDelegate(requester, recorder);
  ASSERT_TRUE(delegate);
  linkShownCode(*requester);
  ASSERT_TRUE(WaitFor([&] { return recorder->reached(AuthState::REFRESHED); }));
  const auto root = ConfigurationNode::getRoot();

  // The wiring of a client: nothing connects before the capabilities are published.
  auto attachments = std::make_shared<AttachmentManager>(AttachmentManager::AttachmentType::IN_PROCESS);
  auto context = ContextManager::create();
  auto transportFactory = std::make_shared<HTTP2TransportFactory>(std::make_shared<LibcurlHTTP2ConnectionFactory>(),
                                                                  PostConnectSynchronizerFactory::create(context));
  auto router = std::make_shared<MessageRouter>(delegate, attachments, transportFactory);
  // The false leaves the connection disabled, so creating it contacts nobody. It is enabled from
  // the capabilities observer further down.
  auto connection = AVSConnectionManager::create(router, false);
  ASSERT_TRUE(connection);
  auto exceptions = ExceptionEncounteredSender::create(connection);
  auto sequencer = DirectiveSequencer::create(exceptions);
  connection->addMessageObserver(std::make_shared<MessageInterpreter>(exceptions, sequencer, attachments));

  // Room for 240000 words of 2 bytes and ten readers, which at 16000 samples a second is 15
  // seconds. The 32000 samples written below fit without overwriting one another.
  auto stream = SharedDataStream::create(
      std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(240000, 2, 10)), 2, 10);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  std::atomic<bool> stopCapture{false};
  std::mutex spokenMutex;
  std::string spoken;
  ASSERT_TRUE(sequencer->addDirectiveHandler(std::make_shared<LambdaAgent>(
      "SpeechRecognizer", "StopCapture", false, [&](std::shared_ptr<AVSDirective>) {
        stopCapture = true;
        // Closing the writer is what ends the upload: its blocking reader drains the words still
        // in the ring and then sees the stream closed. With the writer left open it would go on
        // waiting for more samples.
        writer->close();
      })));
  ASSERT_TRUE(sequencer->addDirectiveHandler(std::make_shared<LambdaAgent>(
      "SpeechSynthesizer", "Speak", true, [&](std::shared_ptr<AVSDirective> directive) {
        Json::Value payload;
        ASSERT_TRUE(parseJsonObject(directive->getPayload(), &payload));
        auto reader = directive->getAttachmentReader(payload["url"].asString(), AttachmentReader::Policy::BLOCKING);
        ASSERT_TRUE(reader);
        std::string bytes;
        char buffer[4096];
        AttachmentReader::ReadStatus status = AttachmentReader::ReadStatus::OK;
        // A read that times out after 100 ms adds no bytes and the loop tries again, since the
        // attachment may still be arriving. Statuses numbered above CLOSED are taken as errors and
        // leave the handler, because an ASSERT inside a lambda returns only from the lambda.
        while (status != AttachmentReader::ReadStatus::CLOSED) {
          bytes.append(buffer, reader->read(buffer, sizeof(buffer), &status, 100ms));
          ASSERT_LE(static_cast<int>(status), static_cast<int>(AttachmentReader::ReadStatus::CLOSED));
        }
        // The reply is collected in a local string and handed over in one step, so the waiting
        // test sees either nothing or the complete audio.
        std::lock_guard<std::mutex> lock(spokenMutex);
        spoken = bytes;
      })));

  // Kept in a variable because the test looks into it after the sign-out to see that the published
  // message is gone.
  auto misc = SQLiteMiscStorage::create(root);
  auto capabilities = CapabilitiesDelegate::create(delegate, misc, HttpPut::create(), _customerData, root, _deviceInfo);
  ASSERT_TRUE(capabilities);
  capabilities->registerCapability(SystemCapabilityProvider::create());
  capabilities->addCapabilitiesObserver(std::make_shared<CapabilitiesRecorder>([&](CapabilitiesObserverInterface::State state) {
    if (state == CapabilitiesObserverInterface::State::SUCCESS) connection->enable();
  }));
  EXPECT_FALSE(connection->isEnabled());
  capabilities->publishCapabilitiesAsyncWithRetries();
  ASSERT_TRUE(WaitFor([&] { return connection->isConnected(); }));

  // Two seconds of samples wait in the stream; the service stops the capture
  // after one and a half, and the upload ends once the rest has drained.
  std::vector<int16_t> samples(32000);
  // The product wraps to 16 bits: sample 4 is 31676, and sample 5 is 39595 - 65536 = -25941. As
  // 7919 is odd, no value repeats within 65536 samples, so a lost, doubled or shifted block
  // changes the recording.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7919);
  // Opened before the first write, so all 32000 samples lie ahead of it.
  auto micReader = stream->createReader(SharedDataStream::ReaderPolicy::BLOCKING);
  // The 32000 samples divide evenly into 200 blocks of 160, so the last write does not run past
  // the end of the vector.
  for (size_t at = 0; at < samples.size(); at += 160) ASSERT_EQ(writer->write(samples.data() + at, 160), 160);
  auto event = buildJsonEventString("SpeechRecognizer", "Recognize", "dialog-1", R"({"profile":"NEAR_FIELD"})",
                                    context->getContextJson());
  auto request = std::make_shared<MessageRequest>(event.json);
  request->addAttachmentReader("audio", makeStreamAttachmentReader(std::move(micReader)));
  auto sent = std::make_shared<SendRecorder>();
  request->addObserver(sent);
  // The same id as in the event, set before the message is sent so that the reply cannot overtake
  // it.
  sequencer->setDialogRequestId("dialog-1");
  connection->sendMessage(request);

  ASSERT_TRUE(WaitFor([&] { return stopCapture.load(); })) << "StopCapture came down the downchannel";
  ASSERT_TRUE(WaitFor([&] { return sent->completed >= 0; }));
  EXPECT_EQ(sent->completed, static_cast<int>(MessageRequestObserverInterface::Status::SUCCESS));
  const auto fixture = readFile(std::string(VOICE_SDK_FIXTURES) + "/speech.mp3");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(spokenMutex);
    return !spoken.empty();
  }));
  EXPECT_EQ(spoken, fixture) << "the reply's attachment is its fixture";
  const auto recording = readFile(_root.Root() + "/record/recognize_0.pcm");
  // 32000 samples of 2 bytes make 64000 bytes. The upload holds the full two seconds although
  // StopCapture comes after one and a half, because the samples were already in the ring when the
  // writer closed.
  ASSERT_EQ(recording.size(), samples.size() * 2);
  EXPECT_EQ(recording, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));

  // A directive nobody handles goes back as ExceptionEncountered.
  ASSERT_EQ(_service.post("/control/directive", R"({"namespace":"Nobody","name":"Knows"})").code, 200);
  ASSERT_TRUE(WaitFor(
      [&] { return countEvents(_service.getJson("/control/events"), "System", "ExceptionEncountered") == 1; }));
  const auto events = _service.getJson("/control/events");
  // One SynchronizeState means that the connection was set up a single time during the whole
  // exchange.
  EXPECT_EQ(countEvents(events, "System", "SynchronizeState"), 1u);
  for (const auto& e : events) {
    if (e["name"] == "Recognize") {
      EXPECT_EQ(e["audioBytes"].asUInt64(), 64000u);
    }
  }

  // Signing out stops the connection and forgets the user.
  auto logout = std::make_shared<LogoutRecorder>();
  RegistrationManager registration(sequencer, connection, _customerData);
  registration.addObserver(logout);
  // The checks that follow do not wait, so logout() has to have cleared the user's data and
  // stopped the connection by the time it returns.
  registration.logout();
  EXPECT_TRUE(logout->loggedOut);
  EXPECT_FALSE(connection->isEnabled());
  EXPECT_EQ(connection->getConnectionStatus(), ConnectionStatusObserverInterface::Status::DISCONNECTED);
  EXPECT_TRUE(storedRefreshToken().empty());
  std::string published;
  EXPECT_FALSE(misc->get("capabilitiesDelegate", "published", "publishMessage", &published));
  EXPECT_TRUE(delegate->getAuthToken().empty());

  // The connection goes first, so that no further directive is delivered to a sequencer that is
  // shutting down. The handlers refer to variables of this test and must be finished before it
  // returns.
  connection->shutdown();
  sequencer->shutdown();
  capabilities->shutdown();
  delegate->shutdown();
  EXPECT_EQ(loggedSecrets(log, {requester->codes().front()}), std::vector<std::string>{});
}

class InternetRecorder : public InternetConnectionObserverInterface {
 public:
  // firstDelay: how long the observer takes over the first status it hears.
  explicit InternetRecorder(std::chrono::milliseconds firstDelay = 0ms) : _firstDelay(firstDelay) {}
  void onConnectionStatusChanged(bool connected) override {
    // exchange() returns the old value, so only the first call sleeps. The sleep comes before the
    // lock: a newer status delivered on another thread in the meantime can be recorded first,
    // which is the wrong order a test wants to be able to see.
    if (!_heardOne.exchange(true)) std::this_thread::sleep_for(_firstDelay);
    std::lock_guard<std::mutex> lock(_mutex);
    _changes.push_back(connected);
  }
  std::vector<bool> changes() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _changes;
  }

 private:
  const std::chrono::milliseconds _firstDelay;
  std::atomic<bool> _heardOne{false};
  std::mutex _mutex;
  std::vector<bool> _changes;
};

TEST_F(ServiceTest, ARefusedPublishIsFatalAndThePingFollowsTheService) {
  auto requester = std::make_shared<Requester>();
  auto recorder = std::make_shared<AuthRecorder>();
  auto delegate = makeDelegate(requester, recorder);
  linkShownCode(*requester);
  ASSERT_TRUE(WaitFor([&] { return recorder->reached(AuthState::REFRESHED); }));
  const auto root = ConfigurationNode::getRoot();
  auto capabilities = CapabilitiesDelegate::create(delegate, SQLiteMiscStorage::create(root), HttpPut::create(),
                                                   _customerData, root, _deviceInfo);
  std::mutex mutex;
  std::vector<CapabilitiesObserverInterface::State> states;
  capabilities->addCapabilitiesObserver(std::make_shared<CapabilitiesRecorder>([&](CapabilitiesObserverInterface::State state) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }));
  // Queued after the sign-in has finished, so that the 403 meets the publish and not a request for
  // a token.
  ASSERT_EQ(_service.post("/control/fail", R"({"count":1,"status":403})").code, 200);
  capabilities->publishCapabilitiesAsyncWithRetries();
  // Two states are awaited because the publish reports one before its outcome; the outcome is the
  // second entry.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return states.size() >= 2;
  }));
  EXPECT_EQ(states[1], CapabilitiesObserverInterface::State::FATAL_ERROR) << "forbidden is final";
  capabilities->shutdown();
  delegate->shutdown();

  auto monitor = InternetConnectionMonitor::create(std::make_shared<HTTPContentFetcherFactory>(), 50ms);
  auto internet = std::make_shared<InternetRecorder>();
  monitor->addInternetConnectionObserver(internet);
  // The check for an empty list must come first, since back() on an empty vector is undefined.
  // Later waits can leave it out because the recorder never removes an entry.
  ASSERT_TRUE(WaitFor([&] { return !internet->changes().empty() && internet->changes().back(); }));
  _service.stop();
  ASSERT_TRUE(WaitFor([&] { return !internet->changes().back(); })) << "no answer: not connected";
  monitor->shutdown();
}

// A new observer hears the status at once, on the caller's thread, while
// the monitor's first ping may already have found the service: the older
// status must not reach the observer after the newer one.
TEST_F(ServiceTest, AnObserverThatTakesItsTimeOverItsFirstStatusEndsWithTheLatest) {
  auto monitor = InternetConnectionMonitor::create(std::make_shared<HTTPContentFetcherFactory>(), 50ms);
  // The 300 ms span six ping intervals of 50 ms, so the first ping can succeed while the observer
  // is still busy. Were the two statuses recorded as true and then false, the list would end in
  // false and the wait would run out.
  auto internet = std::make_shared<InternetRecorder>(300ms);
  monitor->addInternetConnectionObserver(internet);
  ASSERT_TRUE(WaitFor([&] { return !internet->changes().empty() && internet->changes().back(); }))
      << "heard " << internet->changes().size() << " statuses, the last disconnected";
  monitor->shutdown();
}

TEST_F(ServiceTest, EndpointsThatAreNotHttpOnLoopbackFailAtCreation) {
  const char* endpoints[] = {"https://127.0.0.1:1", "http://example.com", "http://127.0.0.1.example.com",
                             "http://127.0.0.1:99999999", "file:///etc/passwd", ""};
  for (const char* endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    // SetUp has already initialized the SDK, and each round needs its own endpoint, so the old
    // configuration is dropped first. TearDown releases the one from the last round.
    AlexaClientSDKInit::uninitialize();
    Json::Value config;
    config["voiceService"]["endpoint"] = endpoint;
    config["cblAuthDelegate"]["databaseFilePath"] = _root.Root() + "/auth.db";
    ASSERT_TRUE(AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))}));
    const auto root = ConfigurationNode::getRoot();
    EXPECT_FALSE(CBLAuthDelegate::create(root, _customerData, SQLiteCBLAuthDelegateStorage::create(root),
                                         std::make_shared<Requester>(), nullptr, _deviceInfo));
    HTTP2TransportFactory factory(std::make_shared<LibcurlHTTP2ConnectionFactory>(), nullptr);
    // Needed only so that there is a router to point to; its own collaborators are null because no
    // transport should come to use it.
    MessageRouter router(nullptr, nullptr, nullptr);
    EXPECT_FALSE(factory.createTransport(nullptr, std::make_shared<AttachmentManager>(), endpoint, &router, nullptr));
    EXPECT_FALSE(InternetConnectionMonitor::create(std::make_shared<HTTPContentFetcherFactory>()));
  }
}

TEST_F(ServiceTest, ControlRoutesRefuseBadBodiesAndMediaIsServedByPlainName) {
  struct ControlCase {
    const char* path;
    std::string body;
    long status;
  };
  // "[1]" is valid JSON but not an object. The body of spaces is one byte over 1 MiB and would not
  // parse either, so 413 instead of 400 shows that the size is judged first. The code NOSUCH is in
  // a well-formed request and gets 404.
  const ControlCase cases[] = {
      {"/control/link", "not json", 400},
      {"/control/link", "[1]", 400},
      {"/control/directive", std::string(1024 * 1024 + 1, ' '), 413},
      {"/control/directive", R"({"namespace":"A","name":"B","attachment":"../tone.pcm"})", 400},
      {"/control/fail", R"({"count":1,"status":99})", 400},
      {"/control/link", R"({"code":"NOSUCH"})", 404},
      {"/control/nothing", "{}", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(_service.post(c.path, c.body).code, c.status) << c.path;

  const auto mp3 = _service.get("/media/speech.mp3");
  EXPECT_EQ(mp3.code, 200);
  EXPECT_EQ(mp3.contentType, "audio/mpeg");
  EXPECT_EQ(mp3.body, readFile(std::string(VOICE_SDK_FIXTURES) + "/speech.mp3"));
  // The second path decodes to "../fixtures/speech.mp3". It is refused for its form, even though a
  // file of that name is served under its plain name.
  for (const char* path : {"/media/missing.mp3", "/media/..%2Ffixtures%2Fspeech.mp3", "/media/.hidden"}) {
    EXPECT_EQ(_service.get(path).code, 404) << path;
  }
  // Stopping the service here also shows that it was still running after the refused requests.
  EXPECT_EQ(_service.stop(), 0) << "an orderly exit on SIGTERM";
}

}  // namespace
}  // namespace alexaClientSDK
