// The voice assistant's sign-in as the engine and the user meet it: the real
// qnr-anim between a fake robot body and a fake engine, with its voice
// client talking to a real fakeVoiceService on loopback. The user's part
// (reading the code off the face and entering it) is the test reading the
// service's pending code and linking it through its control route.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "animProcess/alexa/testing/alexaProcessFixture.h"

using namespace DrelTest;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

using AlexaSignIn = AlexaProcessFixture;

TEST_F(AlexaSignIn, ACodeLinkedAtTheServiceAuthorisesWithOwnerOnlyMarkersAndNeverReachesTheLog) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(PersistentFolder() + "wasOptedIn"); }));
  EXPECT_EQ(ModeOf(PersistentFolder()), 0700u);
  EXPECT_EQ(ModeOf(PersistentFolder() + "optedIn"), 0600u);
  EXPECT_EQ(ModeOf(PersistentFolder() + "wasOptedIn"), 0600u);
  // The token database lives in the folder the user's data is deleted from.
  EXPECT_TRUE(std::filesystem::exists(PersistentFolder() + "cblAuthDelegate.db"));
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(anim->Output().find(code), std::string::npos) << "the sign-in code " << code << " was logged";
}

TEST_F(AlexaSignIn, ARestartAfterSigningInIsAuthorisedWithoutACode) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(Stop());

  ASSERT_NO_FATAL_FAILURE(Start());
  const auto reports = ReportsUntilAuth(kAuthAuthorized);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), Auth(kAuthAuthorized));
  for (const Bytes& report : reports) EXPECT_FALSE(report[0] == kAlexaAuthTag && report[1] == kAuthWaitingForCode);
  EXPECT_TRUE(service.getJson("/control/codes").empty());
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(AlexaSignIn, OptingOutWhileSignedInLeavesOnlyTheWasOptedInMarker) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, 0}));
  EXPECT_EQ(ReportsUntil([](const Bytes& b) { return b[0] == kAlexaUXTag; }),
            (std::vector<Bytes>{Auth(kAuthUninitialized), Bytes{kAlexaUXTag, 4}}));
  EXPECT_TRUE(PollUntil([&] { return PersistentEntries() == std::set<std::string>{"wasOptedIn"}; }))
      << ::testing::PrintToString(PersistentEntries());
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
    ASSERT_TRUE(std::filesystem::create_directories(PersistentFolder() + "old") || std::filesystem::exists(PersistentFolder()));
    for (const char* name : {"wasOptedIn", "cblAuthDelegate.db", "old/settings.db"}) {
      std::ofstream(PersistentFolder() + name) << "x";
    }
    ASSERT_NO_FATAL_FAILURE(Start(c.editConfig));
    ASSERT_EQ(ReportsUntilAuth(kAuthUninitialized), std::vector<Bytes>{Auth(kAuthUninitialized)});
    ASSERT_TRUE(engine->Socket().Send(Bytes{kAlexaUsageTag, 1}));
    EXPECT_EQ(ReportsUntil([](const Bytes& b) { return b[0] == kAlexaUXTag; }),
              (std::vector<Bytes>{Auth(kAuthRequesting), Auth(kAuthUninitialized), Bytes{kAlexaUXTag, 4}}));
    EXPECT_EQ(PersistentEntries(), std::set<std::string>{"wasOptedIn"});
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_NE(anim->Output().find(std::string("AlexaImpl.Init.Failed")), std::string::npos);
    EXPECT_NE(anim->Output().find(std::string("step=") + c.step), std::string::npos);
  }
}

}  // namespace
