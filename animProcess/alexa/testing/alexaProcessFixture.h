// A fixture for tests of the voice assistant as the engine meets it: the real
// qnr-anim between a fake robot body and a fake engine, its voice client
// talking to a real fakeVoiceService on loopback; starts and stops, the
// sign-in (the user's part, reading the code off the face and entering it,
// is the test linking the service's pending code), the assistant's reports
// to the engine, and directives pushed down from the service.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

namespace DrelTest {

constexpr uint8_t kAlexaAuthTag = 236;
constexpr uint8_t kAlexaUXTag = 237;
constexpr uint8_t kAlexaUsageTag = 157;
constexpr uint8_t kEngineLoadedTag = 173;

// The values of the two reports.
enum AlexaAuthReport : uint8_t { kAuthUninitialized = 1, kAuthRequesting = 2, kAuthWaitingForCode = 3, kAuthAuthorized = 4 };
enum AlexaUXReport : uint8_t { kUXListening = 0, kUXThinking = 1, kUXSpeaking = 2, kUXError = 3, kUXIdle = 4 };

class AlexaProcessFixture : public ::testing::Test {
 protected:
  // What the service is started with, made from the sysroot's path.
  using ServiceArguments = std::function<std::vector<std::string>(const std::string& root)>;

  AlexaProcessFixture() : service(std::vector<std::string>{}) {}
  explicit AlexaProcessFixture(const ServiceArguments& arguments) : service(arguments(root.Root())) {}

  // A service that answers every recognition with a Speak of `fixtures`'
  // speech.mp3, ends each capture after stopCaptureAfter_ms and records
  // what it heard into RecordingPath(n).
  static std::vector<std::string> SpeakingServiceArguments(const std::string& root, const std::string& fixtures,
                                                           int stopCaptureAfter_ms) {
    std::ofstream(root + "/script.json") << R"({"SpeechRecognizer.Recognize": {"stopCaptureAfter_ms": )"
                                         << stopCaptureAfter_ms << R"(,
        "reply": [{"namespace": "SpeechSynthesizer", "name": "Speak", "payload": {"format": "AUDIO_MPEG"},
                   "attachment": "speech.mp3"}]}})";
    std::filesystem::create_directories(root + "/record");
    return {"--fixtures", fixtures, "--script", root + "/script.json", "--record", root + "/record"};
  }
  std::string RecordingPath(size_t n) const { return root.Root() + "/record/recognize_" + std::to_string(n) + ".pcm"; }

  void SetUp() override {
    ASSERT_TRUE(service.port() > 0);
    fifo = std::make_unique<FaultCodeReader>(root.Path("/run/fault_code"));
    // The client is given the OS build as its firmware number.
    root.WriteFile("/etc/os-version", "1.2.3.4\n");
  }

  void TearDown() override {
    if (anim && _running) {
      EXPECT_EQ(anim->Terminate(), 0);
    }
    if (HasFailure() && anim) std::cerr << anim->Output();
  }

  // qnr-anim on resources that name the service (`editConfig` may change the
  // voice client's configuration further), linked, told that the engine has
  // loaded. Each start gets a resource copy of its own.
  void Start(const std::function<void(Json::Value&)>& editConfig = nullptr) {
    const std::string resources = ResourcesWithVoiceService(
        DREL_RESOURCE_TREE, root.Root() + "/run" + std::to_string(_runs++), service.endpoint(), editConfig);
    ASSERT_FALSE(resources.empty());
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    IgnoreOwnStartMessages(robot->Socket());
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"),
                                          root.Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({243, 233});
    engine->Socket().OnSkipped([this](const Bytes& bytes) { NoteMicQueueFill(bytes); });
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources, animDefinitions);
    _running = true;
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << anim->Output();
    robot->KeepAlive();
    ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  }

  // Ends qnr-anim as the system does; under the sanitizers a leak or a
  // thread left behind in the voice client's teardown fails its exit.
  void Stop() {
    _running = false;
    ASSERT_EQ(anim->Terminate(), 0) << anim->Output();
    engine.reset();
    robot.reset();
  }

  void StartSignedIn() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(SignIn());
  }

  std::string PersistentFolder() const { return root.Root() + "/data/persistent/alexa/"; }
  // The names in the assistant's persistent folder.
  std::set<std::string> PersistentEntries() const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PersistentFolder(), error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The two reports as the engine gets them.
  static Bytes Auth(uint8_t state, const std::string& text = "") {
    Bytes bytes{kAlexaAuthTag, state, static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  }
  static Bytes UX(uint8_t state) { return Bytes{kAlexaUXTag, state}; }

  // Takes in what reaches the engine for a while (the process sends every
  // tick, and a full socket would lose reports), keeping the assistant's
  // reports for the next ReportsUntil.
  void Drain(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (!bytes.empty() && (bytes[0] == kAlexaAuthTag || bytes[0] == kAlexaUXTag)) _drained.push_back(bytes);
    }
  }

  // The fullest the microphones' raw queue was, as qnr-anim reported it to
  // the engine in what Drain and ReportsUntil passed over. At 1 the queue
  // was full and qnr-anim dropped its oldest chunks: what it streamed lacks
  // them.
  float HighestMicQueueFill() const { return _highestMicQueueFill; }

  // The assistant's reports to the engine (those Drain kept first) up to
  // the first that `match` accepts, or all of them until the deadline.
  std::vector<Bytes> ReportsUntil(const std::function<bool(const Bytes&)>& match,
                                  std::chrono::milliseconds deadline = kProcessWait) {
    std::vector<Bytes> reports;
    while (!_drained.empty()) {
      reports.push_back(_drained.front());
      _drained.erase(_drained.begin());
      if (match(reports.back())) return reports;
    }
    const auto end = Clock::now() + deadline;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (bytes.empty() || (bytes[0] != kAlexaAuthTag && bytes[0] != kAlexaUXTag)) continue;
      reports.push_back(bytes);
      if (match(bytes)) break;
    }
    return reports;
  }
  std::vector<Bytes> ReportsUntil(const Bytes& report,
                                  std::chrono::milliseconds deadline = kProcessWait) {
    return ReportsUntil([report](const Bytes& b) { return b == report; }, deadline);
  }
  std::vector<Bytes> ReportsUntilAuth(uint8_t state) {
    return ReportsUntil([state](const Bytes& b) { return b.size() >= 2 && b[0] == kAlexaAuthTag && b[1] == state; });
  }
  bool Reaches(uint8_t tag, uint8_t state) {
    const auto reports =
        ReportsUntil([=](const Bytes& b) { return b.size() >= 2 && b[0] == tag && b[1] == state; });
    return !reports.empty() && reports.back().size() >= 2 && reports.back()[0] == tag && reports.back()[1] == state;
  }

  // The first code the service has issued and waits for; "" if none yet.
  std::string IssuedCode() {
    const Json::Value codes = service.getJson("/control/codes");
    return codes.isArray() && !codes.empty() ? codes[0]["code"].asString() : "";
  }
  // The code the service waits for, once it has issued one; "" if none came.
  std::string PendingCode() {
    std::string code;
    PollUntil([&] { return !(code = IssuedCode()).empty(); });
    return code;
  }
  // The user's part: the code entered at the service.
  void Link(const std::string& linked) {
    code = linked;
    Json::Value link;
    link["code"] = linked;
    ASSERT_EQ(service.post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
  }

  // Opt-in through the engine, the code linked at the service: each report
  // on the way to Authorized is the one the engine expects.
  void SignIn() {
    ASSERT_EQ(ReportsUntilAuth(kAuthUninitialized), std::vector<Bytes>{Auth(kAuthUninitialized)});
    ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, 1}));
    const std::string url = service.endpoint() + "/link";
    ASSERT_EQ(ReportsUntilAuth(kAuthWaitingForCode),
              (std::vector<Bytes>{Auth(kAuthRequesting), Auth(kAuthWaitingForCode, url)}));
    const std::string pending = PendingCode();
    ASSERT_FALSE(pending.empty());
    ASSERT_NO_FATAL_FAILURE(Link(pending));
    ASSERT_EQ(ReportsUntilAuth(kAuthAuthorized), std::vector<Bytes>{Auth(kAuthAuthorized)});
  }

  // The engine's response for every interaction state: a tag each, no
  // animation.
  bool SendUXResponses() {
    Drel::Zorvel::ProcessLink::EngineToRobot responses;
    auto& set = responses.Set_setAlexaUXResponses();
    for (uint8_t n = 0; n < 4; ++n) set.tags[n] = static_cast<uint8_t>(n + 1);
    set.AssignGetInAnimNames(",,,");
    return engine->Socket().Send(Bytes(responses.GetBuffer(), responses.GetBuffer() + responses.Size()));
  }

  void PushDirective(const std::string& ns, const std::string& name, const Json::Value& payload) {
    Json::Value directive;
    directive["namespace"] = ns;
    directive["name"] = name;
    directive["payload"] = payload;
    ASSERT_EQ(service.post("/control/directive", alexaClientSDK::compactJson(directive)).code, 200);
  }

  // "Namespace.Name" of every event the service has had from the device.
  std::vector<std::string> ServiceEvents() {
    std::vector<std::string> names;
    for (const auto& event : service.getJson("/control/events")) {
      names.push_back(event["namespace"].asString() + "." + event["name"].asString());
    }
    return names;
  }
  bool ServiceReceives(const std::string& name) {
    return PollUntil([&] {
      for (const auto& received : ServiceEvents()) {
        if (received == name) return true;
      }
      return false;
    });
  }

  Drel::Testing::ScopedSysRoot root;
  alexaClientSDK::FakeServiceProcess service{{}};
  std::unique_ptr<FaultCodeReader> fifo;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::string code;  // the last one linked
  std::string animDefinitions;  // console variables qnr-anim starts with

 private:
  std::vector<Bytes> _drained;
  float _highestMicQueueFill = 0;

  void NoteMicQueueFill(const Bytes& bytes) {
    using Drel::Zorvel::ProcessLink::RobotToEngine;
    using Drel::Zorvel::ProcessLink::RobotToEngineTag;
    RobotToEngine message;
    if (message.SetFromDatagram(bytes.data(), bytes.size()) != Drel::Voro::DatagramStatus::Ok) return;
    if (message.GetTag() != static_cast<uint8_t>(RobotToEngineTag::micQueueFill)) return;
    // A packed field is read by value (+): a reference to it may be misaligned.
    _highestMicQueueFill = std::max(_highestMicQueueFill, +message.Get_micQueueFill().fill);
  }
  int _runs = 0;
  bool _running = false;
};

}  // namespace DrelTest
