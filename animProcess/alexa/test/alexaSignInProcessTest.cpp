// The voice assistant's sign-in as the engine and the user meet it: the real
// qnr-anim between a fake robot body and a fake engine, with its voice
// client talking to a real fakeVoiceService on loopback. The user's part
// (reading the code off the face and entering it) is the test reading the
// service's pending code and linking it through its control route.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "alexaClientSDK/json.h"
#include "fakeServiceProcess.h"

using namespace DrelTest;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kAuthTag = 236;
constexpr uint8_t kUXTag = 237;
constexpr uint8_t kUsageTag = 157;
constexpr uint8_t kEngineLoadedTag = 173;

enum AuthState : uint8_t { kUninitialized = 1, kRequestingAuth = 2, kWaitingForCode = 3, kAuthorized = 4 };

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class AlexaSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.port() > 0);
    fifo = std::make_unique<FaultCodeReader>(root.Path("/run/fault_code"));
    // The client is given the OS build as its firmware number.
    root.WriteFile("/etc/os-version", "1.2.3.4\n");
  }

  void TearDown() override {
    if (HasFailure() && anim) std::cerr << anim->Output();
  }

  std::string Folder() const { return root.Root() + "/data/persistent/alexa/"; }

  // qnr-anim on resources that name the service, linked and told that the
  // engine has loaded; the states held until then are what `held` gets.
  void Start(const std::function<void(Json::Value&)>& editConfig = nullptr) {
    const std::string resources =
        ResourcesWithVoiceService(DREL_RESOURCE_TREE, root.Root() + "/run" + std::to_string(runs++),
                                  service.endpoint(), editConfig);
    ASSERT_FALSE(resources.empty());
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    IgnoreOwnStartMessages(robot->Socket());
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"),
                                          root.Path("/dev/socket/_engine_anim_server_0"));
    engine->Socket().IgnoreTags({243, 233});
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), resources);
    ASSERT_TRUE(ExchangeHellos(*robot, *engine)) << anim->Output();
    ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  }

  // Ends qnr-anim as the system does; a leak or a thread left behind in the
  // voice client's teardown fails its exit under the sanitizers.
  void Stop() {
    ASSERT_EQ(anim->Terminate(), 0) << anim->Output();
    engine.reset();
    robot.reset();
  }

  // The assistant's reports that reach the engine until `until` accepts the
  // last one, or the deadline passes.
  std::vector<Bytes> ReportsUntil(const std::function<bool(const Bytes&)>& until,
                                  milliseconds deadline = milliseconds(30000)) {
    std::vector<Bytes> reports;
    const auto end = Clock::now() + deadline;
    Bytes bytes;
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (bytes.empty() || (bytes[0] != kAuthTag && bytes[0] != kUXTag)) continue;
      reports.push_back(bytes);
      if (until(bytes)) break;
    }
    return reports;
  }
  std::vector<Bytes> ReportsUntilAuth(uint8_t state) {
    return ReportsUntil([state](const Bytes& b) { return b[0] == kAuthTag && b[1] == state; });
  }

  static Bytes Auth(uint8_t state, const std::string& text = "") {
    Bytes bytes{kAuthTag, state, static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  }

  // The code the service waits for, once it has issued one.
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
    ASSERT_EQ(ReportsUntilAuth(kUninitialized), std::vector<Bytes>{Auth(kUninitialized)});
    ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 1}));
    const std::string url = service.endpoint() + "/link";
    ASSERT_EQ(ReportsUntilAuth(kWaitingForCode), (std::vector<Bytes>{Auth(kRequestingAuth), Auth(kWaitingForCode, url)}));
    code = PendingCode();
    ASSERT_FALSE(code.empty());
    Json::Value link;
    link["code"] = code;
    ASSERT_EQ(service.post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
    ASSERT_EQ(ReportsUntilAuth(kAuthorized), std::vector<Bytes>{Auth(kAuthorized)});
  }

  Drel::Testing::ScopedSysRoot root;
  alexaClientSDK::FakeServiceProcess service{{}};
  std::unique_ptr<FaultCodeReader> fifo;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::string code;
  int runs = 0;
};

TEST_F(AlexaSignIn, ACodeLinkedAtTheServiceAuthorisesWithOwnerOnlyMarkersAndNeverReachesTheLog) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(Folder() + "wasOptedIn"); }));
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(ModeOf(Folder() + "optedIn"), 0600u);
  EXPECT_EQ(ModeOf(Folder() + "wasOptedIn"), 0600u);
  // The token database lives in the folder the user's data is deleted from.
  EXPECT_TRUE(std::filesystem::exists(Folder() + "cblAuthDelegate.db"));
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(anim->Output().find(code), std::string::npos) << "the sign-in code " << code << " was logged";
}

TEST_F(AlexaSignIn, ARestartAfterSigningInIsAuthorisedWithoutACode) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(Stop());

  ASSERT_NO_FATAL_FAILURE(Start());
  const auto reports = ReportsUntilAuth(kAuthorized);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), Auth(kAuthorized));
  for (const Bytes& report : reports) EXPECT_FALSE(report[0] == kAuthTag && report[1] == kWaitingForCode);
  EXPECT_TRUE(service.getJson("/control/codes").empty());
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(AlexaSignIn, OptingOutWhileSignedInLeavesOnlyTheWasOptedInMarker) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 0}));
  EXPECT_EQ(ReportsUntil([](const Bytes& b) { return b[0] == kUXTag; }),
            (std::vector<Bytes>{Auth(kUninitialized), Bytes{kUXTag, 4}}));
  EXPECT_TRUE(PollUntil([&] { return Entries(Folder()) == std::set<std::string>{"wasOptedIn"}; }))
      << ::testing::PrintToString(Entries(Folder()));
  ASSERT_NO_FATAL_FAILURE(Stop());
}

// A bring-up that cannot finish reports Uninitialized, names its step, and
// the user's data goes but for the marker that they once opted in.
TEST_F(AlexaSignIn, AFailedBringUpNamesItsStepAndKeepsOnlyTheWasOptedInMarker) {
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> editConfig;
    bool osVersionKnown;
    const char* step;
  };
  const std::vector<Case> cases = {
      {"no device ids", [](Json::Value& config) { config.removeMember("deviceInfo"); }, true,
       "Creation of DeviceInfo failed!"},
      // The four unknown numbers give firmware -1, which the client refuses.
      {"OS build unknown", nullptr, false, "Failed to create SDK client!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.osVersionKnown) std::filesystem::remove(root.Path("/etc/os-version"));
    ASSERT_TRUE(std::filesystem::create_directories(Folder() + "old") || std::filesystem::exists(Folder()));
    for (const char* name : {"wasOptedIn", "cblAuthDelegate.db", "old/settings.db"}) {
      std::ofstream(Folder() + name) << "x";
    }
    ASSERT_NO_FATAL_FAILURE(Start(c.editConfig));
    ASSERT_EQ(ReportsUntilAuth(kUninitialized), std::vector<Bytes>{Auth(kUninitialized)});
    ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 1}));
    EXPECT_EQ(ReportsUntil([](const Bytes& b) { return b[0] == kUXTag; }),
              (std::vector<Bytes>{Auth(kRequestingAuth), Auth(kUninitialized), Bytes{kUXTag, 4}}));
    EXPECT_EQ(Entries(Folder()), std::set<std::string>{"wasOptedIn"});
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_NE(anim->Output().find(std::string("AlexaImpl.Init.Failed")), std::string::npos);
    EXPECT_NE(anim->Output().find(std::string("step=") + c.step), std::string::npos);
  }
}

}  // namespace
