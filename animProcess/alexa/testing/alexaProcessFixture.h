// A fixture for tests of the voice assistant as the engine meets it: the real
// qnr-anim between a fake robot body and a fake engine, its voice client
// talking to a real fakeVoiceService on loopback; starts and stops, the
// sign-in (the user's part, reading the code off the face and entering it,
// is the test linking the service's pending code), the assistant's reports
// to the engine, and directives pushed down from the service.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"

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
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources);
    _running = true;
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << anim->Output();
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

  // The assistant's reports to the engine up to the first that `match`
  // accepts, or all of them until the deadline.
  std::vector<Bytes> ReportsUntil(const std::function<bool(const Bytes&)>& match,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::vector<Bytes> reports;
    const auto end = Clock::now() + deadline;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (bytes.size() < 2 || (bytes[0] != kAlexaAuthTag && bytes[0] != kAlexaUXTag)) continue;
      reports.push_back(bytes);
      if (match(bytes)) break;
    }
    return reports;
  }
  bool Reaches(uint8_t tag, uint8_t state) {
    const auto reports = ReportsUntil([=](const Bytes& b) { return b[0] == tag && b[1] == state; });
    return !reports.empty() && reports.back()[0] == tag && reports.back()[1] == state;
  }

  // The code the service waits for, once it has issued one; "" if none came.
  std::string PendingCode() {
    std::string code;
    PollUntil([&] {
      const Json::Value codes = service.getJson("/control/codes");
      if (codes.isArray() && !codes.empty()) code = codes[0]["code"].asString();
      return !code.empty();
    });
    return code;
  }

  // Opt-in through the engine, the code linked at the service: Authorized.
  void SignIn() {
    ASSERT_TRUE(Reaches(kAlexaAuthTag, kAuthUninitialized));
    ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, 1}));
    code = PendingCode();
    ASSERT_FALSE(code.empty());
    Json::Value link;
    link["code"] = code;
    ASSERT_EQ(service.post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
    ASSERT_TRUE(Reaches(kAlexaAuthTag, kAuthAuthorized));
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

 private:
  int _runs = 0;
  bool _running = false;
};

}  // namespace DrelTest
