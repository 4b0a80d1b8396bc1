/*
 * Tests the microphone system inside an animation context whose parts are recording doubles, under
 * a temporary folder of its own. A test changes state by calls such as a fake button press or a
 * mute toggle, then reads the doubles: the state manager's calls and its pending callback, and the
 * messages sent, which Triggers collects after an Update. Other tests cover recent results, score
 * conversion, recording paths, and the marker file by which muting outlasts a restart.
 */
#include "animProcess/micData/micDataSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "coretech/common/data/dataPlatform.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

using ProcessLink::RobotToEngineTag;
using Testing::RecordingAlexa;
using Testing::RecordingMicDataSystem;
using Testing::RecordingStreamStateManager;

class MicDataSystemTest : public ::testing::Test {
 protected:
  // The casts hold only as long as the factory given to context_ builds these recording types.
  // Members are initialized in declaration order, so root_, platform_ and context_ must stay ahead
  // of the pointers taken from them.
  MicDataSystemTest()
      : root_(MakeRoot()),
        platform_(root_ + "/persistent", root_ + "/cache", root_ + "/resources"),
        context_(&platform_, std::make_shared<Testing::RecordingHubFactory>()),
        system_(static_cast<RecordingMicDataSystem*>(context_.GetMicDataSystem())),
        stateManager_(static_cast<RecordingStreamStateManager*>(context_.GetShowAudioStreamStateManager())),
        alexa_(static_cast<RecordingAlexa*>(context_.GetAlexa())) {}
  ~MicDataSystemTest() override { std::filesystem::remove_all(root_); }

  static std::string MakeRoot() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/micDataSystemTest.XXXXXX";
    const std::string root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/persistent");
    return root;
  }

  // Returns all triggers sent so far and not just new ones: after a second press the list has two
  // entries, the newest at index 1.
  std::vector<ProcessLink::TriggerWordDetected> Triggers() {
    system_->Update(0);
    std::vector<ProcessLink::TriggerWordDetected> out;
    for (const auto& message : system_->Sent(RobotToEngineTag::triggerWordDetected)) {
      out.push_back(message.Get_triggerWordDetected());
    }
    return out;
  }

  std::string root_;
  Util::Data::DataPlatform platform_;
  Anim::AnimContext context_;
  RecordingMicDataSystem* system_;
  RecordingStreamStateManager* stateManager_;
  RecordingAlexa* alexa_;
};

// Eleven results go into a list of ten, so word0 falls out and the others move down by one: the
// playback result added as number 3 is found at index 2. Turning results off both empties the list
// and keeps new ones out.
TEST_F(MicDataSystemTest, TheEleventhRecentResultDropsTheFirst) {
  for (int i = 0; i < 11; ++i) {
    SpeechRecognizerCallbackInfo info;
    info.result = "word" + std::to_string(i);
    system_->AddTriggerResultToWebViz(info, false, i == 3);
  }
  const auto recent = system_->GetRecentResults();
  ASSERT_EQ(recent.size(), MicDataSystem::kMaxRecentResults);
  EXPECT_EQ(recent.front()["result"].asString(), "word1");
  EXPECT_EQ(recent.back()["result"].asString(), "word10");
  EXPECT_TRUE(recent[2]["playback"].asBool());
  system_->EnableTriggerResults(false);
  EXPECT_TRUE(system_->GetRecentResults().empty());
  system_->AddTriggerResultToWebViz({}, false, false);
  EXPECT_TRUE(system_->GetRecentResults().empty());
}

// A press out of mute skips the get-in and is marked fromMute, while the next press takes the
// ordinary path. The mute state therefore has to be read before the press clears it.
TEST_F(MicDataSystemTest, APressWhileMutedUnmutesAndTriggersWithoutGetIn) {
  system_->Init(nullptr);
  system_->ToggleMicMute();
  ASSERT_TRUE(system_->IsMicMuted());
  bool detected = false;
  system_->AddTriggerWordDetectedCallback([&](bool value) { detected = value; });
  stateManager_->startStream = true;

  system_->FakeTriggerWordDetection();
  EXPECT_FALSE(system_->IsMicMuted());
  EXPECT_EQ(stateManager_->calls, std::vector<std::string>{"WithoutGetIn"});
  const auto triggers = Triggers();
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0].isButtonPress, 1);
  EXPECT_EQ(triggers[0].fromMute, 1);
  EXPECT_EQ(triggers[0].willOpenStream, 1);
  EXPECT_EQ(triggers[0].direction, MicImmediateDirection::kNoDirection);
  EXPECT_TRUE(detected);

  // Not muted now: an ordinary press with the get-in.
  system_->FakeTriggerWordDetection();
  EXPECT_EQ(stateManager_->calls, (std::vector<std::string>{"WithoutGetIn", "WithGetIn"}));
  ASSERT_EQ(Triggers().size(), 2u);
  EXPECT_EQ(Triggers()[1].fromMute, 0);
}

// Muting first makes the check stronger: a press that went on to its normal work would unmute,
// call the state manager or send a message.
TEST_F(MicDataSystemTest, APressDuringAnAlertOnlyStopsIt) {
  alexa_->alertSounding = true;
  system_->ToggleMicMute();
  system_->FakeTriggerWordDetection();
  EXPECT_TRUE(system_->IsMicMuted());
  EXPECT_TRUE(stateManager_->calls.empty());
  EXPECT_TRUE(Triggers().empty());
}

TEST_F(MicDataSystemTest, WithoutStreamingOnlyTheTriggerRecordingIsMade) {
  system_->Init(nullptr);
  stateManager_->startStream = false;
  system_->FakeTriggerWordDetection();
  // The double keeps the response callback, so the test decides how the response ends: true here,
  // false further down.
  ASSERT_TRUE(stateManager_->pending);
  stateManager_->pending(true);
  const auto jobs = system_->GetMicDataJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->GetTimeToRecord(), 170u);
  EXPECT_FALSE(system_->HasStreamingJob());
  EXPECT_EQ(system_->GetMicDataProcessor()->CreateTriggerWordDetectedJobs(false), 0u);

  // A failed response tells the lights there was no trigger after all.
  std::vector<bool> told;
  // Added after the first press, so told holds just what the second one reports.
  system_->AddTriggerWordDetectedCallback([&](bool value) { told.push_back(value); });
  system_->FakeTriggerWordDetection();
  stateManager_->pending(false);
  EXPECT_EQ(told, std::vector<bool>{false});
}

// Converting a float outside the integer's range is undefined in C++, so the score has to be
// limited first. Fractions are cut off (3.9 gives 3), negatives and NAN give 0, and values too
// large give 4294967295. 4294967040 is the largest float below 2^32 and must pass unchanged.
TEST_F(MicDataSystemTest, TheScoreBecomesAnUnsignedNumberWhateverTheFloat) {
  system_->Init(nullptr);
  struct Case {
    float score;
    uint32_t sent;
  };
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {{0.0f, 0},      {3.9f, 3},        {-1.0f, 0},    {NAN, 0},
                        {-INFINITY, 0}, {INFINITY, max}, {5.0e9f, max}, {4294967040.0f, 4294967040u}};
  for (const Case& c : cases) {
    SpeechRecognizerCallbackInfo info;
    info.score = c.score;
    system_->GetMicDataProcessor()->TriggerWordDetectCallback(TriggerWordDetectSource::Voice, info);
  }
  const auto triggers = Triggers();
  ASSERT_EQ(triggers.size(), std::size(cases));
  for (size_t i = 0; i < triggers.size(); ++i) {
    // A packed field is compared by value (+): a reference to it may be misaligned.
    EXPECT_EQ(+triggers[i].score, cases[i].sent) << cases[i].score;
    EXPECT_EQ(triggers[i].isButtonPress, 0);
  }
}

// An accepted path makes one raw and one processed job, so the count grows by 2; a refused one
// leaves it alone. The path a/../../x starts inside the folder, but its two steps up from a end
// above it, so looking at the beginning alone would not be enough.
TEST_F(MicDataSystemTest, RecordingsStayInsideTheMicDataFolder) {
  struct Case {
    const char* path;
    bool made;
  };
  for (const Case& c : {Case{"clip", true}, Case{"tests/clip", true}, Case{"../x", false}, Case{"/tmp/x", false},
                        Case{"", false}, Case{"a/../../x", false}}) {
    SCOPED_TRACE(c.path);
    const size_t before = system_->GetMicDataJobs().size();
    system_->RecordRawAudio(1000, c.path, true);
    system_->RecordProcessedAudio(1000, c.path);
    EXPECT_EQ(system_->GetMicDataJobs().size(), before + (c.made ? 2 : 0));
  }
}

// 255 characters is the longest path that fits. A longer one is dropped whole and not cut short,
// so of the four lengths only 1 and 255 are sent.
TEST_F(MicDataSystemTest, AWrittenPathLongerThanAMessageHoldsIsNotReported) {
  for (size_t length : {1u, 255u, 256u, 1000u}) {
    system_->OnAudioFileWritten(std::string(length, 'a'));
  }
  const auto sent = system_->Sent(RobotToEngineTag::micRecordingWritten);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Get_micRecordingWritten().GetPath().size(), 1u);
  EXPECT_EQ(sent[1].Get_micRecordingWritten().GetPath().size(), 255u);
}

TEST_F(MicDataSystemTest, TheMutedMarkerIsPrivateAndNeverFollowsALink) {
  const std::string marker = root_ + "/persistent/micMuted";
  system_->ToggleMicMute();
  struct stat info {};
  // lstat looks at the entry itself, where stat would follow a link. The mask below drops the file
  // type bits and leaves 0600, read and write for the owner alone.
  ASSERT_EQ(lstat(marker.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  system_->ToggleMicMute();
  EXPECT_FALSE(std::filesystem::exists(marker));

  const std::string target = root_ + "/elsewhere";
  // The target does not exist, so creating the marker through the link would make it appear. Its
  // absence afterwards shows the link was not followed, and the mute still takes effect.
  ASSERT_EQ(symlink(target.c_str(), marker.c_str()), 0);
  system_->ToggleMicMute();
  EXPECT_TRUE(system_->IsMicMuted());
  EXPECT_FALSE(std::filesystem::exists(target));
  // Unmuting takes the link away, not what it points at.
  system_->ToggleMicMute();
  // exists follows links and would be false for a dangling one too, so is_symlink is needed to
  // show that the entry itself is gone.
  EXPECT_FALSE(std::filesystem::is_symlink(marker));
}

// The marker is an empty file: its presence alone means muted. It is made after the context, so
// the mute state has to be picked up no earlier than Init.
TEST_F(MicDataSystemTest, StartingWithTheMarkerComesUpMutedAndDropsAudio) {
  { std::ofstream(root_ + "/persistent/micMuted"); }
  Testing::RecordingRecognizer recognizer;
  system_->recognizer = &recognizer;
  system_->Init(nullptr);
  EXPECT_TRUE(system_->IsMicMuted());
  ProcessLink::MicData chunk{};
  for (int i = 0; i < 20; ++i) system_->ProcessMicDataPayload(chunk);
  EXPECT_EQ(system_->GetMicDataProcessor()->GetIncomingMicDataPercentUsed(), 0.0f);
  system_->Update(0);
  EXPECT_TRUE(system_->Sent(RobotToEngineTag::micDirection).empty());
  // The queue fill is still reported while muted: one Update sends one message, though no chunk
  // was kept.
  EXPECT_EQ(system_->Sent(RobotToEngineTag::micQueueFill).size(), 1u);
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
