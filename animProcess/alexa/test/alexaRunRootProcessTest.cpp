// The system root that scripts/run.sh makes, made by the same shell function
// (scripts/run-root.sh) and used as run.sh uses it: the real qnr-anim runs
// in it with the environment the function exports, beside the voice service
// it started, and the assistant signs in the way a new user does, the test
// playing the robot body, the engine and the user. Neither the package install nor the build
// of run.sh runs here.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alexaClientSDK/http.h"
#include "alexaClientSDK/json.h"
#include "animProcess/test/datagramPeer.h"
#include "drel/testing/childProcess.h"

using namespace DrelTest;
using Drel::Testing::ChildProcess;

namespace {

constexpr uint8_t kAlexaAuthTag = 236;
constexpr uint8_t kAlexaUsageTag = 157;
constexpr uint8_t kEngineLoadedTag = 173;
enum : uint8_t { kAuthUninitialized = 1, kAuthRequesting = 2, kAuthWaitingForCode = 3, kAuthAuthorized = 4 };

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "1.8.0.6038\n": four numbers joined by '.', as the robot's file holds them.
bool IsFourNumbersJoinedByDots(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  std::istringstream pieces(text.substr(0, text.size() - 1));
  int count = 0;
  for (std::string piece; std::getline(pieces, piece, '.'); ++count) {
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  return count == 4 && text[text.size() - 2] != '.';
}

Bytes Auth(uint8_t state, const std::string& text = "") {
  Bytes bytes{kAlexaAuthTag, state, static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

class RunRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drel-run-root-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The shell that prepared the root stays while the test runs and, when
    // told to end, stops the service the way run.sh's exit does.
    const std::string script =
        ". \"$0\" && prepare_run_root \"$1\" \"$2\" \"$3\" || exit 1\n"
        "trap 'run_root_stop_service; exit 0' TERM\n"
        "printf '%s\\n' \"port=$voice_service_port\" \"DREL_SYSROOT=$DREL_SYSROOT\" \\\n"
        "  \"DREL_APPDATA=$DREL_APPDATA\" \"QNR_ANIM_CONFIG=$QNR_ANIM_CONFIG\" > \"$1/prepared.txt\"\n"
        "while :; do sleep 1 & wait $!; done\n";
    shell_ = std::make_unique<ChildProcess>(
        "/bin/bash", std::vector<std::string>{"-c", script, RUN_ROOT_SCRIPT, root_, DREL_RESOURCE_TREE,
                                              FAKE_VOICE_SERVICE},
        root_ + "/prepare-out.txt", root_ + "/prepare-err.txt");
    ASSERT_TRUE(PollUntil([&] { return ReadAll(root_ + "/prepared.txt").find("QNR_ANIM_CONFIG=") != std::string::npos ||
                                       shell_->Wait(std::chrono::milliseconds(0)).has_value(); }))
        << ReadAll(root_ + "/prepare-err.txt");
    std::istringstream lines(ReadAll(root_ + "/prepared.txt"));
    for (std::string line; std::getline(lines, line);) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) prepared_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ASSERT_EQ(prepared_.size(), 4u) << ReadAll(root_ + "/prepare-err.txt");
  }

  void TearDown() override {
    if (anim_) {
      anim_->Signal(SIGTERM);
      EXPECT_EQ(anim_->Wait(std::chrono::seconds(60)), std::optional<int>(0));
    }
    if (shell_) {
      shell_->Signal(SIGTERM);
      EXPECT_EQ(shell_->Wait(std::chrono::seconds(30)), std::optional<int>(0));
    }
    if (HasFailure()) std::cerr << ReadAll(root_ + "/qnr-anim-output.txt");
    std::filesystem::remove_all(root_);
  }

  // qnr-anim with exactly the environment run.sh gives it.
  void StartAnim() {
    anim_ = std::make_unique<ChildProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"-u", "SOUNDSTAGE_ALSA_DEVICE", "DREL_SYSROOT=" + prepared_["DREL_SYSROOT"],
                                 "DREL_APPDATA=" + prepared_["DREL_APPDATA"],
                                 "QNR_ANIM_CONFIG=" + prepared_["QNR_ANIM_CONFIG"], QNR_ANIM_BINARY},
        root_ + "/qnr-anim-output.txt", root_ + "/qnr-anim-output.txt");
  }

  std::string Endpoint() { return "http://127.0.0.1:" + prepared_["port"]; }

  alexaClientSDK::HttpResponse Control(const std::string& route, const std::string& body = "") {
    alexaClientSDK::HttpRequest request;
    request.url = Endpoint() + "/control/" + route;
    if (!body.empty()) {
      request.method = "POST";
      request.body = body;
      request.headers = {"Content-Type: application/json"};
    }
    return alexaClientSDK::performHttpRequest(request);
  }

  // The next authorisation report to the engine.
  Bytes NextAuth(DatagramPeer& engine) {
    Bytes bytes;
    while (engine.Receive(bytes, std::chrono::seconds(60))) {
      if (!bytes.empty() && bytes[0] == kAlexaAuthTag) return bytes;
    }
    return {};
  }

  std::string root_;
  std::map<std::string, std::string> prepared_;
  std::unique_ptr<ChildProcess> shell_;
  std::unique_ptr<ChildProcess> anim_;
};

TEST_F(RunRoot, TheRootReportsAnOsBuildAndANewUserSignsTheAssistantIn) {
  EXPECT_EQ(prepared_["DREL_SYSROOT"], root_);
  const std::string osVersion = ReadAll(root_ + "/etc/os-version");
  EXPECT_TRUE(IsFourNumbersJoinedByDots(osVersion)) << osVersion;

  // The robot body and the engine, as a user brings them to the run.
  std::filesystem::create_directories(root_ + "/tmp");
  FakeRobotBody robot(root_ + "/dev/socket/_anim_robot_server_0");
  FakeEngine engine(root_ + "/tmp/engine_client", root_ + "/dev/socket/_engine_anim_server_0");
  ASSERT_NO_FATAL_FAILURE(StartAnim());
  ASSERT_TRUE(ExchangeHellos(robot, engine));
  ASSERT_TRUE(engine.Socket().Send(Bytes{kEngineLoadedTag}));
  ASSERT_EQ(NextAuth(engine.Socket()), Auth(kAuthUninitialized));

  ASSERT_TRUE(engine.Socket().Send(Bytes{kAlexaUsageTag, 1}));
  ASSERT_EQ(NextAuth(engine.Socket()), Auth(kAuthRequesting));
  ASSERT_EQ(NextAuth(engine.Socket()), Auth(kAuthWaitingForCode, Endpoint() + "/link"));
  Json::Value codes;
  ASSERT_TRUE(PollUntil([&] {
    return alexaClientSDK::parseJson(Control("codes").body, &codes) && codes.isArray() && !codes.empty();
  }));
  Json::Value link;
  link["code"] = codes[0]["code"];
  ASSERT_EQ(Control("link", alexaClientSDK::compactJson(link)).code, 200);
  EXPECT_EQ(NextAuth(engine.Socket()), Auth(kAuthAuthorized));
  EXPECT_EQ(ReadAll(root_ + "/qnr-anim-output.txt").find("InvalidFirmwareVersion"), std::string::npos);
}

}  // namespace
