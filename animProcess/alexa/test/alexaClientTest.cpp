// The client wired over the SDK stand-in, with the test media players and a
// real fakeVoiceService process, signed in as a user would sign in.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "drel/testing/waitFor.h"
#include "alexaClientSDK/json.h"
#include "animProcess/alexa/alexaKeywordObserver.h"
#include "animProcess/alexa/alexaRevokeAuthObserver.h"
#include "animProcess/alexa/devShutdownChecker.h"
#include "animProcess/alexa/testing/alexaClientRig.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/console/consoleSystem.h"
#include "fakeServiceProcess.h"
#include "sdkLogCapture.h"

namespace Drel {
namespace Zorvel {
namespace {

using Drel::Testing::WaitFor;

using namespace std::chrono_literals;
using namespace alexaClientSDK;
using Report = alexaClientSDK::testing::TestMediaPlayer::Report;

// Takes a real AlexaClient from sign-in to release and checks it from both ends: its players,
// observers and logs on one side, the events and recordings collected by the fake service on the
// other. Each test has its own service process, directory and rig; ConnectedClient signs in,
// creates the client and connects it, in that order. Microphone samples are computed from their
// stream index, so a recording proves where it began. Service and SDK work in the background, so
// results are polled for, and polls that depend on the rig's observer call its Update themselves.
size_t CountEvents(const Json::Value& events, const std::string& nameSpace, const std::string& name) {
  size_t count = 0;
  for (const auto& event : events) count += event["namespace"] == nameSpace && event["name"] == name;
  return count;
}

// Sample i of the microphone: distinct over the stream, so that a recording
// shows where it began.
int16_t SampleAt(uint64_t index) { return static_cast<int16_t>((index * 7919u) % 65536u - 32768); }

// The text goes through the variable's own parser, and a name that is not registered fails the
// test. A failed ASSERT leaves only this helper, not the calling test.
void SetConsoleVariable(const char* name, const char* value) {
  auto* variable = Util::ConsoleSystem::Instance().FindVariable(name);
  ASSERT_NE(variable, nullptr) << name;
  ASSERT_TRUE(variable->ParseText(value));
}

// Returns what the command printed: empty when a client took the directive, "No Alexa client" and
// a newline when there is none.
std::string SendAlexaDirective(const std::string& directive) {
  return AlexaClientRig::SendDirectiveThroughConsole(directive);
}

// The payload is pasted in as it is and must already be JSON. There is no dialogRequestId, so the
// directive belongs to no dialog and is not measured against the current one.
std::string DirectiveText(const std::string& nameSpace, const std::string& name, const std::string& payload,
                          const std::string& messageId) {
  return "{\"directive\":{\"header\":{\"namespace\":\"" + nameSpace + "\",\"name\":\"" + name +
         "\",\"messageId\":\"" + messageId + "\"},\"payload\":" + payload + "}}";
}

class AlexaClientTest : public ::testing::Test {
 protected:
  // The service starts while the fixture is constructed, where an ASSERT cannot be used, so its
  // port is checked here before the rig relies on its endpoint.
  void SetUp() override {
    ASSERT_GT(_service.port(), 0) << "fakeVoiceService did not start";
    _rig = std::make_unique<AlexaClientRig>(_service.endpoint(), _root.Root());
    ASSERT_TRUE(_rig->Ready());
  }
  // The rig goes first, while the service it talks to is still running. The console variable
  // belongs to the whole process and would otherwise carry over into the next test.
  void TearDown() override {
    _rig.reset();
    SetConsoleVariable("kDEV_ONLY_EnableAlexaTemplateRendererStub", "false");
  }

  // Runs in the initializer of _service, so it may use _root but nothing declared later. The
  // script and the record directory must be there before the process starts; the unnamed ofstream
  // closes at the end of its statement, which puts the script on disk in time.
  std::vector<std::string> ServiceArguments() {
    std::ofstream(_root.Root() + "/script.json") << R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": 1500,
        "reply": [{"namespace": "SpeechSynthesizer", "name": "Speak", "payload": {"format": "AUDIO_MPEG"},
                   "attachment": "speech.mp3"}]}})";
    mkdir((_root.Root() + "/record").c_str(), 0700);
    return {"--fixtures", VOICE_SDK_FIXTURES, "--script", _root.Root() + "/script.json", "--record",
            _root.Root() + "/record"};
  }

  // The user enters the code the robot shows.
  void SignIn() {
    // Update has to be called inside the poll: the code reaches the rig through the observer,
    // whose calls wait for it.
    ASSERT_TRUE(WaitFor([&] {
      _rig->observer->Update();
      return !_rig->LastCode().empty();
    }));
    Json::Value link;
    link["code"] = _rig->LastCode();
    ASSERT_EQ(_service.post("/control/link", compactJson(link)).code, 200);
    // Linking the code only permits the sign-in. The auth delegate still has to fetch its token,
    // and a token that is no longer empty marks the end of that.
    ASSERT_TRUE(WaitFor([&] { return !_rig->authDelegate->getAuthToken().empty(); }));
  }

  // Gives null when the client cannot be made or does not connect within 20 seconds, so callers
  // assert the result before using it.
  std::shared_ptr<AlexaClient> ConnectedClient() {
    SignIn();
    auto client = _rig->CreateClient();
    if (!client) return nullptr;
    if (!_rig->Connect(client, 20s)) return nullptr;
    return client;
  }

  // Writes samples [from, to) of the microphone.
  void Speak(uint64_t from, uint64_t to) {
    // Writes blocks of 160 samples and a shorter last one: 0 to 250 becomes 160 and 90. Values
    // follow the index passed in, so from must equal the count already written to the stream, or
    // ExpectRecordingFrom compares against the wrong samples.
    std::vector<int16_t> block(160);
    for (uint64_t at = from; at < to; at += block.size()) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), to - at));
      for (size_t i = 0; i < count; ++i) block[i] = SampleAt(at + i);
      _rig->microphone->AddSamples(block.data(), count);
    }
  }

  // The nth recording, once the service has it, as samples.
  std::vector<int16_t> Recording(size_t n) {
    // Recordings are numbered from 0, so number n exists once more than n Recognize events have
    // arrived.
    EXPECT_TRUE(WaitFor([&] {
      return CountEvents(_service.getJson("/control/events"), "SpeechRecognizer", "Recognize") > n;
    }));
    const std::string bytes = Util::FileUtils::ReadFile(_root.Root() + "/record/recognize_" + std::to_string(n) + ".pcm");
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // The recording holds the microphone's samples from begin on, and at least
  // the second and a half the service waited for.
  void ExpectRecordingFrom(const std::vector<int16_t>& recording, uint64_t begin) {
    // The script stops the capture after 1500 ms, which at 16000 samples a second is 24000
    // samples.
    ASSERT_GE(recording.size(), 24000u);
    // SampleAt multiplies by an odd number modulo 65536, so values repeat only after 65536
    // samples. A recording that began too early or too late by less than that fails at its very
    // first sample.
    for (size_t i = 0; i < recording.size(); ++i) {
      ASSERT_EQ(recording[i], SampleAt(begin + i)) << "sample " << i << " of a recording from " << begin;
    }
  }

  void TemplatesWithTheStub(bool enabled);

  // Collects the names the checker prints. In "Object _audioPlayer has 1 refs remaining" the name
  // starts at 7, after "Object ", and the next space is at 19, so 12 characters are taken.
  std::set<std::string> CheckerNames() {
    Testing::CaptureLogger log;
    ClientShutdownChecker().PrintRemaining(false);
    std::set<std::string> names;
    for (const auto& entry : log.Logs()) {
      if (entry.eventName != "Alexa.DevShutdownChecker.Remaining") continue;
      names.insert(entry.text.substr(7, entry.text.find(' ', 7) - 7));
    }
    return names;
  }

  // The order of these three matters: the service's arguments write into _root, and the rig needs
  // the service's endpoint. Destruction runs the other way round.
  Testing::ScopedSysRoot _root;
  FakeServiceProcess _service{ServiceArguments()};
  std::unique_ptr<AlexaClientRig> _rig;
};

TEST_F(AlexaClientTest, ConnectsOnceItsCapabilitiesAreAccepted) {
  SignIn();
  auto client = _rig->CreateClient();
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->IsConnected());
  // Only success enables the connection.
  client->onCapabilitiesStateChange(CapabilitiesObserverInterface::State::RETRIABLE_ERROR,
                                    CapabilitiesObserverInterface::Error::SERVER_INTERNAL_ERROR);
  client->onCapabilitiesStateChange(CapabilitiesObserverInterface::State::FATAL_ERROR,
                                    CapabilitiesObserverInterface::Error::FORBIDDEN);
  // That something does not happen cannot be polled for, so a connection wrongly begun gets time
  // to show.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(client->IsConnected());
  ASSERT_TRUE(_rig->Connect(client, 20s));
  EXPECT_TRUE(client->IsConnected());
  const auto events = _service.getJson("/control/events");
  EXPECT_EQ(CountEvents(events, "System", "SynchronizeState"), 1u);
}

TEST_F(AlexaClientTest, AFailedPublishLeavesItDisconnected) {
  SignIn();
  auto client = _rig->CreateClient();
  ASSERT_TRUE(client);
  Testing::CaptureLogger log;
  // The refusal is ordered before Connect, so that the publish is the request that meets it.
  ASSERT_EQ(_service.post("/control/fail", R"({"count":1,"status":403})").code, 200);
  // Connects by hand, since here no connection is to come about. The client must be registered
  // with the delegate first, or it would not hear how the publish ended.
  _rig->capabilitiesDelegate->addCapabilitiesObserver(client);
  client->Connect(_rig->capabilitiesDelegate);
  ASSERT_TRUE(WaitFor([&] {
    _rig->observer->Update();
    return log.HasText("AlexaObserver.Log", "UNRECOVERABLE CAPABILITIES API ERROR: FORBIDDEN");
  }));
  EXPECT_FALSE(client->IsConnected());
}

TEST_F(AlexaClientTest, ConnectWithoutADelegateOnlySaysSo) {
  auto client = _rig->CreateClient();
  ASSERT_TRUE(client);
  Testing::CaptureLogger log;
  client->Connect(nullptr);
  EXPECT_EQ(log.TextOf("AlexaClient.Connect.NoCapabilities"), "no capabilities delegate, can't register capabilities");
}

TEST_F(AlexaClientTest, FirmwareVersionBelowOneIsRefused) {
  struct Case {
    int32_t version;
    bool made;
  };
  for (const Case& c : {Case{0, false}, Case{-3, false}, Case{1, true}}) {
    SCOPED_TRACE(c.version);
    Testing::CaptureLogger log;
    auto client = _rig->CreateClient(c.version);
    EXPECT_EQ(client != nullptr, c.made);
    // TextOf gives an empty string when the event was not logged, so version 1 must also leave the
    // log without this complaint.
    EXPECT_EQ(log.TextOf("AlexaClient.Init.InvalidFirmwareVersion"),
              c.made ? "" : "SDK rejected firmware version " + std::to_string(c.version));
  }
}

// Takes one part away from the rig for the time of a case.
template <typename T>
struct Without {
  // Holds a reference to the rig's own pointer, so clearing it here changes what CreateClient
  // sees. The rig must outlive this object, whose destructor writes the part back.
  Without(std::shared_ptr<T>& part) : _part(part), _kept(part) { part = nullptr; }
  ~Without() { _part = _kept; }
  std::shared_ptr<T>& _part;
  std::shared_ptr<T> _kept;
};

TEST_F(AlexaClientTest, AStepThatFailsNamesItselfAndLeavesNoClient) {
  auto& rig = *_rig;
  struct Case {
    const char* reason;
    // shared_ptr<void> lets parts of different types share one signature. The pointer still runs
    // the right destructor, so the part returns when the holder goes.
    std::function<std::shared_ptr<void>()> takeAway;
  };
  const Case cases[] = {
      {"deviceSettingStorageOpenFailed",
       [&] { return std::make_shared<Without<SQLiteDeviceSettingStorage>>(rig.deviceSettingStorage); }},
      {"unableToCreateCertifiedSender",
       [&] { return std::make_shared<Without<SQLiteMessageStorage>>(rig.messageStorage); }},
      {"unableToCreateSpeechSynthesizer",
       [&] { return std::make_shared<Without<alexaClientSDK::testing::TestMediaPlayer>>(rig.speechPlayer); }},
      {"unableToCreateAudioPlayer",
       [&] { return std::make_shared<Without<alexaClientSDK::testing::TestMediaPlayer>>(rig.audioPlayer); }},
      {"unableToCreateSettingsObject",
       [&] { return std::make_shared<Without<SQLiteSettingStorage>>(rig.settingsStorage); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Lives to the end of the loop body, so each case lacks exactly one part and the next begins
    // with the rig complete.
    auto missing = c.takeAway();
    SdkLogCapture log;
    EXPECT_FALSE(rig.CreateClient());
    EXPECT_TRUE(log.contains(std::string("AlexaClient:initializeFailed:reason=") + c.reason));
  }
  EXPECT_TRUE(rig.CreateClient()) << "with every part back";
}

TEST_F(AlexaClientTest, TapToTalkRecordsFromTheTapOn) {
  auto client = ConnectedClient();
  ASSERT_TRUE(client);
  _rig->microphone->startStreamingMicrophoneData();
  Speak(0, 8000);  // before the tap
  const uint64_t tap = _rig->microphone->GetTotalNumSamples();
  ASSERT_EQ(tap, 8000u);
  // The tap's index is 8000, so the 8000 samples spoken before it must be absent from the
  // recording. The 40000 that follow are 2.5 seconds, more than the 1.5 the service listens for.
  auto started = client->NotifyOfTapToTalk(_rig->audioProvider, tap);
  Speak(tap, tap + 40000);
  EXPECT_TRUE(started.get());
  ExpectRecordingFrom(Recording(0), tap);
}

TEST_F(AlexaClientTest, KeywordDetectionsBecomeTapsOrWakeWords) {
  auto client = ConnectedClient();
  ASSERT_TRUE(client);
  AlexaKeywordObserver keywords(client, _rig->audioProvider);
  _rig->microphone->startStreamingMicrophoneData();
  constexpr auto kUnspecified = KeyWordObserverInterface::UNSPECIFIED_INDEX;
  struct Case {
    const char* what;
    uint64_t begin, end;
    uint64_t recordedFrom;  // kUnspecified: no recognition
  };
  const Case cases[] = {
      {"no begin: a tap, from the end index", kUnspecified, 16000, 16000},
      {"begin and end: a wake word, from its begin", 8000, 16000, 8000},
      {"no end: ignored", 8000, kUnspecified, kUnspecified},
      {"neither: ignored", kUnspecified, kUnspecified, kUnspecified},
  };
  uint64_t written = 0;
  size_t recordings = 0;
  for (const Case& c : cases) {
    // The second case starts at base 60000, so its begin of 8000 becomes 68000, its end 76000, and
    // the recording must start at 68000.
    SCOPED_TRACE(c.what);
    // Stream indices only grow: each case's indices count from what it writes.
    const uint64_t base = written;
    Speak(base, base + 20000);
    // The unspecified marker passes through untouched; with base added it would no longer be the
    // marker the observer looks for.
    const auto shift = [&](uint64_t index) { return index == kUnspecified ? kUnspecified : base + index; };
    // Reported after 20000 samples of the case, so that both of its indices point at audio already
    // in the stream.
    keywords.onKeyWordDetected(_rig->microphoneStream, "ALEXA", shift(c.begin), shift(c.end), nullptr);
    Speak(base + 20000, base + 60000);
    written = base + 60000;
    if (c.recordedFrom == kUnspecified) continue;
    // The recording number advances only for cases that start one, so the ignored detections leave
    // no gap in it.
    ExpectRecordingFrom(Recording(recordings++), base + c.recordedFrom);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(CountEvents(_service.getJson("/control/events"), "SpeechRecognizer", "Recognize"), 2u)
      << "the ignored detections started nothing";
}

TEST_F(AlexaClientTest, WhileDisconnectedOnlyTheStopKeywordActs) {
  auto client = _rig->CreateClient();
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->IsConnected());
  // Something in the foreground: music the console asks for, from the service's media.
  const std::string play = DirectiveText(
      "AudioPlayer", "Play",
      "{\"playBehavior\":\"REPLACE_ALL\",\"token\":\"t1\",\"url\":\"" + _service.endpoint() + "/media/speech.mp3\"}",
      "play-1");
  SendAlexaDirective(play);
  ASSERT_TRUE(_rig->audioPlayer->waitFor(Report::Kind::STARTED, 1, 10s));

  // The client never signed in and no microphone audio is written: the keyword's text alone
  // decides here, and its case counts.
  auto lower = client->NotifyOfWakeWord(_rig->audioProvider, 0, 100, "stop", std::chrono::steady_clock::now());
  EXPECT_FALSE(lower.get());
  EXPECT_EQ(_rig->audioPlayer->count(Report::Kind::STOPPED), 0u);
  auto upper = client->NotifyOfWakeWord(_rig->audioProvider, 0, 100, "STOP", std::chrono::steady_clock::now());
  EXPECT_TRUE(upper.get());
  EXPECT_TRUE(_rig->audioPlayer->waitFor(Report::Kind::STOPPED, 1, 10s)) << "the foreground activity stopped";
}

TEST_F(AlexaClientTest, TheDirectiveCallbackHearsWhatTheAgentsHandle) {
  auto client = ConnectedClient();
  ASSERT_TRUE(client);
  std::mutex mutex;
  std::vector<std::string> names;
  // The callback may run on the SDK's threads while the test polls, so names is shared under the
  // mutex.
  client->SetDirectiveCallback([&](const std::string& name, const std::string& payload, const std::string& unparsed) {
    Json::Value parsedPayload, parsedDirective;
    EXPECT_TRUE(parseJsonObject(payload, &parsedPayload)) << payload;
    EXPECT_TRUE(parseJsonObject(unparsed, &parsedDirective)) << unparsed;
    EXPECT_EQ(parsedDirective["directive"]["header"]["name"].asString(), name);
    std::lock_guard<std::mutex> lock(mutex);
    names.push_back(name);
  });
  auto heard = [&](const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  // A question answered with speech.
  _rig->microphone->startStreamingMicrophoneData();
  auto started = client->NotifyOfTapToTalk(_rig->audioProvider, 0);
  Speak(0, 40000);
  EXPECT_TRUE(started.get());
  ASSERT_TRUE(WaitFor([&] { return heard("Speak"); }));
  ASSERT_TRUE(_rig->speechPlayer->waitFor(Report::Kind::FINISHED, 1, 20s)) << "the wrapped agent still speaks";
  // The attachment must arrive byte for byte, which shows that the wrapper leaves the speech
  // itself alone.
  EXPECT_EQ(_rig->speechPlayer->bytesOf(_rig->speechPlayer->reports().front().id),
            Util::FileUtils::ReadFile(std::string(VOICE_SDK_FIXTURES) + "/speech.mp3"));

  // An alarm and music from the service.
  ASSERT_EQ(_service.post("/control/directive", R"({"namespace":"Alerts","name":"SetAlert",
      "payload":{"token":"alarm-1","type":"ALARM","scheduledTime":"2099-01-01T00:00:00+0000","at":"2099-01-01T00:00:00Z"}})")
                .code,
            200);
  ASSERT_TRUE(WaitFor([&] { return heard("SetAlert"); }));
  // The callback shows only that the directive was reported; the success event comes from the
  // agent and shows that it was carried out. The alarm is set for 2099, so it does not ring during
  // the test.
  ASSERT_TRUE(WaitFor([&] { return CountEvents(_service.getJson("/control/events"), "Alerts", "SetAlertSucceeded") == 1; }))
      << "the alerts agent took the alert";
  Json::Value play;
  play["namespace"] = "AudioPlayer";
  play["name"] = "Play";
  play["payload"]["playBehavior"] = "REPLACE_ALL";
  play["payload"]["token"] = "t1";
  play["payload"]["url"] = _service.endpoint() + "/media/speech.mp3";
  ASSERT_EQ(_service.post("/control/directive", compactJson(play)).code, 200);
  ASSERT_TRUE(WaitFor([&] { return heard("Play"); }));
  EXPECT_TRUE(_rig->audioPlayer->waitFor(Report::Kind::STARTED, 1, 10s)) << "the wrapped agent still plays";
}

// The stub is decided when the client is made. One client per service: the
// stand-in service hands a directive to whichever downchannel poll waits
// longest, and a released client's poll may still be waiting there.
void AlexaClientTest::TemplatesWithTheStub(bool enabled) {
  // Compared as a whole set, so a part added to the client's checker or dropped from it fails here
  // until this list is changed too.
  const std::set<std::string> expectedNames = {
      "_directiveSequencer", "_audioFocusManager", "_audioActivityTracker", "_messageRouter", "_connectionManager",
      "_internetConnectionMonitor", "_exceptionSender", "_certifiedSender", "_audioInputProcessor",
      "_speechSynthesizer", "_audioPlayer", "_alertsCapabilityAgent", "_interactionCapabilityAgent",
      "_notificationsCapabilityAgent", "_userInactivityMonitor", "_dialogUXStateAggregator", "_playbackRouter",
      "_playbackController", "_speakerManager", "_softwareInfoSender", "_revokeAuthorizationHandler",
      "_registrationManager"};
  SignIn();
  SetConsoleVariable("kDEV_ONLY_EnableAlexaTemplateRendererStub", enabled ? "true" : "false");
  auto client = _rig->CreateClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(CheckerNames(), expectedNames) << "the stub is never in the checker's list";
  ASSERT_TRUE(_rig->Connect(client, 20s));
  ASSERT_EQ(_service.post("/control/directive", R"({"namespace":"TemplateRuntime","name":"RenderTemplate",
      "payload":{"type":"BodyTemplate1"}})").code, 200);
  // A directive nobody takes marks the end of what came before.
  ASSERT_EQ(_service.post("/control/directive", R"({"namespace":"Nobody","name":"Takes","payload":{}})").code, 200);
  // The "Nobody" directive is refused either way. Without the stub the template is refused as
  // well, which makes two.
  const size_t exceptions = enabled ? 1 : 2;
  ASSERT_TRUE(WaitFor([&] {
    return CountEvents(_service.getJson("/control/events"), "System", "ExceptionEncountered") >= exceptions;
  })) << compactJson(_service.getJson("/control/events"));
  // The poll ends as soon as enough exceptions are there; the pause lets one too many arrive, so
  // that the exact count can fail.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(CountEvents(_service.getJson("/control/events"), "System", "ExceptionEncountered"), exceptions);
}

TEST_F(AlexaClientTest, WithoutTheTemplateStubATemplateIsRefused) { TemplatesWithTheStub(false); }

TEST_F(AlexaClientTest, WithTheTemplateStubATemplateIsTakenSilently) { TemplatesWithTheStub(true); }

TEST_F(AlexaClientTest, SendAlexaDirectiveReachesOnlyALiveClient) {
  auto client = _rig->CreateClient();
  ASSERT_TRUE(client);
  // Catches the SDK's own log lines. The program's log events go to CaptureLogger, used further
  // down.
  SdkLogCapture sdkLog;
  // As if the service had sent it; its audio would come beside it.
  const std::string speak = DirectiveText("SpeechSynthesizer", "Speak",
                                          "{\"url\":\"cid:console\",\"format\":\"AUDIO_MPEG\",\"token\":\"s1\"}",
                                          "speak-1");
  EXPECT_EQ(SendAlexaDirective(speak), "");
  ASSERT_TRUE(_rig->speechPlayer->waitFor(Report::Kind::STARTED, 1, 10s)) << "the Speak plays";

  SendAlexaDirective("}{");
  EXPECT_TRUE(WaitFor([&] { return sdkLog.contains("DirectiveSequencer:onDirectiveFailed:reason=nullptrDirective"); }))
      << "text that is no directive reaches the sequencer as null";

  // Drops the last use of the client, after which the console command has nobody to hand a
  // directive to.
  client.reset();
  Testing::CaptureLogger log;
  EXPECT_EQ(SendAlexaDirective(DirectiveText("SpeechSynthesizer", "Speak",
                                             "{\"url\":\"cid:late\",\"format\":\"AUDIO_MPEG\"}", "speak-2")),
            "No Alexa client\n");
  EXPECT_EQ(log.Count("AlexaClient.SendAlexaDirective.NoClient"), 1u);
  std::this_thread::sleep_for(200ms);
  // The one start is that of the first Speak, before the client was released.
  EXPECT_EQ(_rig->speechPlayer->count(Report::Kind::STARTED), 1u) << "nothing more was spoken";
}

TEST_F(AlexaClientTest, ARevokeSignsOutAndTheObserverHearsItOnTheNextUpdate) {
  auto client = ConnectedClient();
  ASSERT_TRUE(client);
  // Two observers take part: the one added below gets the registration manager to sign out with
  // when a revoke arrives, and the rig's observer is told by that manager that the sign-out is
  // done.
  client->GetRegistrationManager()->addObserver(_rig->observer);
  client->AddRevokeAuthorizationObserver(std::make_shared<AlexaRevokeAuthObserver>(client->GetRegistrationManager()));
  // Runs what connecting left waiting, so that the count taken next is not raised by older calls.
  _rig->observer->Update();
  const size_t callsBefore = _rig->ObserverCalls().size();

  ASSERT_EQ(_service.post("/control/revoke", "").code, 200);
  ASSERT_TRUE(WaitFor([&] { return _rig->authDelegate->getAuthToken().empty(); }));
  ASSERT_TRUE(WaitFor([&] {
    std::string refreshToken;
    // A failed read and an empty token both count as signed out.
    return !_rig->authStorage->getRefreshToken(&refreshToken) || refreshToken.empty();
  })) << "the stored sign-in is gone";
  EXPECT_TRUE(WaitFor([&] { return !client->IsConnected(); }));
  EXPECT_EQ(_rig->ObserverCalls().size(), callsBefore) << "nothing runs before the main loop's update";
  // The SDK tells its observers last; the main loop's next update runs it.
  EXPECT_TRUE(WaitFor([&] {
    _rig->observer->Update();
    const auto calls = _rig->ObserverCalls();
    // Only calls after callsBefore are searched, so an earlier logout could not satisfy the test.
    return std::find(calls.begin() + callsBefore, calls.end(), "logout") != calls.end();
  }));
}

TEST_F(AlexaClientTest, TheShutdownCheckerNamesWhatOutlivesTheClient) {
  constexpr const char* kRemaining = "Alexa.DevShutdownChecker.Remaining";
  {
    auto client = ConnectedClient();
    ASSERT_TRUE(client);
    // Takes the client off the delegate's observers, so that the delegate, which is kept on
    // purpose, does not keep the whole client alive.
    _rig->capabilitiesDelegate->removeCapabilitiesObserver(client);
  }
  // The capabilities delegate, kept here, still holds what the client
  // published: one reference each, the audio player's among them.
  auto delegate = _rig->capabilitiesDelegate;
  _rig->ReleaseAll();
  Testing::CaptureLogger log;
  // Asks twice because a report must not use up the checker's list: the second has to name the
  // same object again.
  for (int report = 0; report < 2; ++report) {
    SCOPED_TRACE(report);
    log.Clear();
    EXPECT_TRUE(PrintRemainingAlexaObjects());
    size_t audioPlayerLines = 0;
    for (const auto& entry : log.Logs()) {
      audioPlayerLines += entry.eventName == kRemaining && entry.text == "Object _audioPlayer has 1 refs remaining";
    }
    EXPECT_EQ(audioPlayerLines, 1u);
  }
  // Lets go of the last holder, so the same question now has to find nothing.
  delegate.reset();
  log.Clear();
  EXPECT_FALSE(PrintRemainingAlexaObjects()) << "a released client leaves nothing behind";
  EXPECT_EQ(log.Count(kRemaining), 0u);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
