// The microphone hub's stream to the cloud, with a fake cloud process on a
// real datagram socket under a temporary system root: opening, feeding and
// ending a stream, the cloud's messages, restarts of the cloud process and
// strangers on the socket.
#include "animProcess/micData/cloudMicStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/testing/fakeCloudProcess.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

using CloudMic::MessageTag;
using ProcessLink::RobotToEngineTag;
using Testing::CountOf;
using Testing::FakeCloudProcess;
using Testing::RecordingMicDataSystem;
using Testing::RecordingStreamStateManager;
using std::chrono::milliseconds;

// One tick of the fake time, 33 ms. No test waits for it: the hub is simply told a later time.
constexpr uint64_t kTick_ns = 33000000ull;

// A block whose samples tell its number.
std::vector<int16_t> NumberedBlock(size_t number) {
  // Block 0 starts at 0, block 1 at 7, block 2 at 14. Neighbours differ at every index, so a lost,
  // doubled or swapped block shows when the sent audio is compared with the job's.
  std::vector<int16_t> block(MicDataInfo::kSamplesPerMicPerBlock);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(number * 7 + i);
  return block;
}

// Holds a hub built by a recording factory, a fake cloud process on a real socket and the fake
// time. A test feeds blocks to a job, calls Tick to let the hub read the socket and send, and then
// looks at what the cloud received, what went to the engine and what was logged.
class CloudMicStreamTest : public ::testing::Test {
 protected:
  // The two casts hold only because the context is given the recording factory, whose hub and
  // state manager are the test doubles.
  CloudMicStreamTest()
      : cloud_(root_.Path("/dev/socket/cloud_client"), CloudMicStream::SocketPath(0)),
        platform_(root_.Root() + "/data/persistent", root_.Root() + "/data/cache", root_.Root() + "/data/resources"),
        context_(&platform_, std::make_shared<Testing::RecordingHubFactory>()),
        system_(static_cast<RecordingMicDataSystem*>(context_.GetMicDataSystem())),
        stateManager_(static_cast<RecordingStreamStateManager*>(context_.GetShowAudioStreamStateManager())) {}

  // The hub learns of the cloud process only when it reads the hello, hence the tick. A failed
  // ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void ConnectCloud() {
    ASSERT_TRUE(cloud_.IsOpen());
    ASSERT_TRUE(cloud_.SayHello());
    Tick();
    ASSERT_TRUE(system_->HasCloudConnection());
  }

  void Tick() {
    // Time moves before the update, so the next update runs at now_ns_ + kTick_ns. The low-battery
    // test works out its opening time from this.
    now_ns_ += kTick_ns;
    system_->Update(now_ns_);
  }

  // A streaming job as a wake word makes it.
  std::shared_ptr<MicDataInfo> StartJob(uint8_t type = 0) {
    system_->GetMicDataProcessor()->CreateStreamJob(static_cast<CloudMic::StreamType>(type), 0);
    // Relies on the new job being appended at the end of the list.
    return system_->GetMicDataJobs().back();
  }

  void Feed(const std::shared_ptr<MicDataInfo>& job, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) {
      // The number runs on over calls and jobs, so no two blocks fed in one test share it.
      const std::vector<int16_t> block = NumberedBlock(fed_++);
      job->CollectProcessedAudio(block.data(), block.size());
    }
  }

  std::vector<ProcessLink::RobotToEngine> SentToEngine(RobotToEngineTag tag) { return system_->Sent(tag); }

  // Declared first because the members below take their paths from it, and so it is also destroyed
  // last.
  Drel::Testing::ScopedSysRoot root_;
  Drel::Testing::CaptureLogger logs_;
  // Made first: its socket makes the folder the hub's socket goes into.
  FakeCloudProcess cloud_;
  Util::Data::DataPlatform platform_;
  Anim::AnimContext context_;
  // Both pointers are borrowed from context_, which keeps the objects; they must not be used after
  // it is gone.
  RecordingMicDataSystem* system_;
  RecordingStreamStateManager* stateManager_;
  uint64_t now_ns_ = 1000000000ull;
  size_t fed_ = 0;
};

TEST_F(CloudMicStreamTest, TheSocketIsOursAloneUnderTheSystemRoot) {
  const std::string path = CloudMicStream::SocketPath(0);
  EXPECT_EQ(path, root_.Root() + "/dev/socket/mic_sock");
  // Number 0 gets the bare name, any other tried here is appended to it.
  EXPECT_EQ(CloudMicStream::SocketPath(7), root_.Root() + "/dev/socket/mic_sock7");
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  EXPECT_TRUE(S_ISSOCK(file.st_mode));
  // Owner and group may read and write, others nothing.
  EXPECT_EQ(file.st_mode & 0777, 0660u);
}

TEST_F(CloudMicStreamTest, AStreamCarriesTheJobsBlocksUntilItsLengthEndsIt) {
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  auto job = StartJob();
  // These blocks are collected before the stream opens, as the audio around a trigger is; they
  // belong to the stream too.
  Feed(job, 5);
  Tick();

  CloudMic::Message message;
  ASSERT_TRUE(cloud_.Receive(message));
  ASSERT_EQ(message.GetTag(), MessageTag::streamStart);
  EXPECT_EQ(static_cast<int>(message.Get_streamStart().mode), 0);
  EXPECT_EQ(message.Get_streamStart().locale, "en-US");
  EXPECT_EQ(message.Get_streamStart().timezone, "");
  EXPECT_TRUE(message.Get_streamStart().noLogging);
  EXPECT_TRUE(logs_.Count("MicDataSystem.Update.StreamingStart") == 1);

  // Three blocks a tick, as the microphones give them, until the stream is
  // over; the cloud reads after every tick.
  std::vector<CloudMic::Message> received;
  // At three blocks a tick the 606 blocks expected below take about 200 ticks, so 400 leaves room
  // and still ends the loop if the stream never does.
  for (int tick = 0; tick < 400 && system_->HasStreamingJob(); ++tick) {
    Tick();
    // Reading after each tick keeps the socket's queue short, so that no message is lost for want
    // of room.
    auto arrived = cloud_.ReceiveUntilQuiet(milliseconds(5));
    received.insert(received.end(), arrived.begin(), arrived.end());
    // Fed after the tick, so these go out with the next one. The last three come after the stream
    // has ended and are never sent.
    Feed(job, 3);
  }
  ASSERT_FALSE(system_->HasStreamingJob()) << "the stream never ended";
  auto rest = cloud_.ReceiveUntilQuiet(milliseconds(50));
  received.insert(received.end(), rest.begin(), rest.end());

  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().GetTag(), MessageTag::streamEnd);
  // Together with the check above: one end, and nothing behind it.
  EXPECT_EQ(CountOf(received, MessageTag::streamEnd), 1u);
  AudioUtil::AudioChunkList sent;
  for (const auto& m : received) {
    if (m.GetTag() == MessageTag::audio) sent.push_back(m.Get_audio().data);
  }
  EXPECT_GE(sent.size(), 606u);
  // Every block went out once, in order, as the job holds it.
  const auto kept = job->GetProcessedAudio(0);
  // The job may hold more than was sent, because of the blocks fed after the end, so only its
  // first part is compared.
  ASSERT_LE(sent.size(), kept.size());
  EXPECT_EQ(sent, AudioUtil::AudioChunkList(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(sent.size())));
  for (const auto& block : sent) EXPECT_EQ(block.size(), 160u);

  const std::string length = logs_.TextOf("MicDataSystem.Update.StreamingEnd");
  // stoul reads the number the text begins with, the stream's length in milliseconds: 606 blocks
  // of 10 ms make 6060.
  EXPECT_GE(std::stoul(length), 6060u) << length;
  EXPECT_EQ(logs_.Count("MicDataSystem.Update.StreamingComplete.ClearJob"), 1u);

  // The released job writes its recording, and the cloud hears of it.
  system_->UpdateMicJobs(system_->GetMicDataJobs());
  const auto written = SentToEngine(RobotToEngineTag::micRecordingWritten);
  // One recording for one job. The path told to the engine must be the very one the cloud gets
  // below.
  ASSERT_EQ(written.size(), 1u);
  const std::string path(written[0].Get_micRecordingWritten().GetPath());
  EXPECT_NE(path.find("/triggeredCapture/"), std::string::npos) << path;
  ASSERT_TRUE(cloud_.Receive(message));
  ASSERT_EQ(message.GetTag(), MessageTag::audioFile);
  EXPECT_EQ(message.Get_audioFile().path, path);
}

// What ends a stream from the cloud's side: the stream stops at once, sends
// nothing more and lets its job go in that tick.
TEST_F(CloudMicStreamTest, TheCloudEndsTheStreamWithAStopOrAnythingUnexpected) {
  // The first byte is the message's tag. The last two entries have a known tag but break off
  // before their content is complete; they must end the stream like a whole message that is out of
  // place.
  const std::vector<std::pair<const char*, DrelTest::Bytes>> stops = {
      {"stopSignal", {4}},
      {"streamStart echoed", {0, 0, 0, 0, 0}},
      {"audio", {1, 1, 0, 9, 9}},
      {"streamEnd", {2}},
      {"cloudSignal6", {6}},
      {"audioFile", {8, 1, 'a'}},
      {"cloudMessage9", {9, 0, 0, 0, 0, 0}},
      {"unknown tag", {12}},
      {"tag 255", {255, 1}},
      {"cut connectionResult", {7, 3, 5, 'o'}},
      {"cut audio", {1, 0xFF, 0xFF, 1}},
  };
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  // All rounds share one connection: ending a stream must not lose the cloud process, or the next
  // round would not open.
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.first);
    auto job = StartJob();
    Feed(job, 5);
    Tick();
    // Takes the stream's start and the first five blocks off the socket. The next read then holds
    // exactly the three blocks of the second tick.
    auto opened = cloud_.ReceiveUntilQuiet(milliseconds(20));
    Feed(job, 3);
    Tick();
    opened = cloud_.ReceiveUntilQuiet(milliseconds(20));
    ASSERT_EQ(CountOf(opened, MessageTag::audio), 3u);

    // These three are waiting when the stop arrives. None of them may go out, so the tick has to
    // read the socket before it sends audio.
    Feed(job, 3);
    ASSERT_TRUE(cloud_.SendRaw(stop.second));
    Tick();
    EXPECT_FALSE(system_->HasStreamingJob());
    EXPECT_FALSE(system_->GetCloudMicStream()->IsStreaming());
    // The test still holds the released job and can feed it, but nothing of that may reach the
    // cloud.
    Feed(job, 3);
    Tick();
    EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());
  }
  EXPECT_EQ(logs_.Count("MicDataSystem.Update.RecvCloudProcess.StopSignal"), 1u);
  // The first entry is the proper stop; the other ten count as unexpected.
  EXPECT_EQ(logs_.Count("MicDataSystem.Update.RecvCloudProcess.UnexpectedSignal"), stops.size() - 1);
  // The log names the first two bytes. A datagram of one byte, such as the lone 12, shows 0x0 as
  // its second.
  EXPECT_TRUE(logs_.HasText("MicDataSystem.Update.RecvCloudProcess.UnexpectedSignal", "0xc 0x0"));
  EXPECT_TRUE(logs_.HasText("MicDataSystem.Update.RecvCloudProcess.UnexpectedSignal", "0xff 0x1"));
}

TEST_F(CloudMicStreamTest, WithoutACloudProcessTheJobIsLetGoUnopened) {
  StartJob();
  Tick();
  // One tick is enough: the job is dropped at once and does not wait for a cloud process to
  // appear.
  EXPECT_FALSE(system_->HasStreamingJob());
  EXPECT_TRUE(logs_.HasText("MicDataSystem.Update.StreamingStartIgnored", "Ignoring stream start as no clients connected."));
  EXPECT_EQ(logs_.Count("MicDataSystem.Update.StreamingStart"), 0u);
  // A cloud process that comes later hears of no old stream.
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  Tick();
  EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());
}

TEST_F(CloudMicStreamTest, ATestStreamFromTheCloudOpensWithoutAudioUntilStopped) {
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  ASSERT_TRUE(cloud_.Send(CloudMic::Message::CreatefakeTrigger({})));
  // The same tick reads the trigger, tells the engine and opens the stream.
  Tick();

  const auto triggers = SentToEngine(RobotToEngineTag::triggerWordDetected);
  ASSERT_EQ(triggers.size(), 1u);
  const auto& trigger = triggers[0].Get_triggerWordDetected();
  EXPECT_EQ(trigger.willOpenStream, 1);
  // A packed field is compared by value (+): a reference to it may be misaligned.
  EXPECT_EQ(+trigger.score, 0u);
  EXPECT_EQ(+trigger.direction, 0);
  EXPECT_EQ(trigger.isButtonPress, 0);
  EXPECT_EQ(trigger.fromMute, 0);

  CloudMic::Message message;
  ASSERT_TRUE(cloud_.Receive(message));
  ASSERT_EQ(message.GetTag(), MessageTag::streamStart);
  EXPECT_EQ(static_cast<int>(message.Get_streamStart().mode), 0);
  // Past the length of a real stream, and past the minimum duration.
  for (int tick = 0; tick < 700; ++tick) Tick();
  // The 700 ticks are 23.1 seconds of fake time, against the 6 seconds or so after which a stream
  // with audio ends by itself.
  EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());
  EXPECT_TRUE(system_->HasStreamingJob());

  ASSERT_TRUE(cloud_.Send(CloudMic::Message::CreatestopSignal({})));
  Tick();
  EXPECT_FALSE(system_->HasStreamingJob());
  // A few more ticks show that a stop from the cloud is not answered with a streamEnd.
  for (int tick = 0; tick < 5; ++tick) Tick();
  EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());
}

TEST_F(CloudMicStreamTest, TheEnginesOptionsReachTheNextStreamStart) {
  // The last two fields are what the next stream start must say, not what is set. Options persist,
  // so a row also expects what earlier rows left behind and the order of the rows matters.
  struct Case {
    const char* what;
    uint8_t kind;
    uint8_t value;
    std::string text;
    bool noLogging;
    std::string timezone;
  };
  const Case cases[] = {
      {"logging allowed", 0, 1, "", false, ""},
      {"timezone", 1, 0, "Europe/Paris", false, "Europe/Paris"},
      {"other selector", 2, 0, "Asia/Tokyo", false, "Europe/Paris"},
      {"logging refused", 0, 0, "", true, "Europe/Paris"},
      {"a text with control bytes goes as is", 1, 0, std::string("A\nB\x01", 4), true, std::string("A\nB\x01", 4)},
      {"the longest text", 1, 0, std::string(255, 'z'), true, std::string(255, 'z')},
  };
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system_->SetMicStreamOption(c.kind, c.value, c.text);
    ASSERT_TRUE(cloud_.Send(CloudMic::Message::CreatefakeTrigger({})));
    Tick();
    CloudMic::Message message;
    ASSERT_TRUE(cloud_.Receive(message));
    ASSERT_EQ(message.GetTag(), MessageTag::streamStart);
    EXPECT_EQ(message.Get_streamStart().noLogging, c.noLogging);
    EXPECT_EQ(message.Get_streamStart().timezone, c.timezone);
    // Ends this round's stream, so that the next trigger opens a new one with the new options.
    ASSERT_TRUE(cloud_.Send(CloudMic::Message::CreatestopSignal({})));
    Tick();
  }
  // The log shows the text escaped.
  EXPECT_TRUE(logs_.HasText("MicDataSystem.SetTimezone", "A\\nB\\x01")) << logs_.TextOf("MicDataSystem.SetTimezone");
}

TEST_F(CloudMicStreamTest, AConnectionCheckGoesToTheCloudAndItsResultToTheEngine) {
  system_->RequestConnectionStatus();  // nobody to ask yet
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  // The request made before anyone was connected is dropped, not kept for later.
  EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());

  // Goes out within the call, without a tick; only the cloud's answer needs one to be read.
  system_->RequestConnectionStatus();
  CloudMic::Message message;
  ASSERT_TRUE(cloud_.Receive(message));
  EXPECT_EQ(message.GetTag(), MessageTag::requestConnectionStatus);

  CloudMic::ConnectionResult result;
  result.connectionCode = 3;
  // The escape byte would act on a terminal that shows the log, so the log must hold it as plain
  // characters.
  result.status = "ok\x1b[2J";
  result.numPackets = 4;
  result.expectedPackets = 5;
  ASSERT_TRUE(cloud_.Send(CloudMic::Message::CreateconnectionResult(result)));
  Tick();
  const auto answers = SentToEngine(RobotToEngineTag::connectionResult);
  ASSERT_EQ(answers.size(), 1u);
  // The engine's status is the cloud's connectionCode, 3; the two packet counts follow in their
  // order, 4 and 5.
  EXPECT_EQ(answers[0].Get_connectionResult().status, 3);
  EXPECT_EQ(answers[0].Get_connectionResult().cloudValues[0], 4);
  EXPECT_EQ(answers[0].Get_connectionResult().cloudValues[1], 5);
  EXPECT_TRUE(logs_.HasText("MicDataSystem.Update.RecvCloudProcess.connectionResult", "ok\\x1b[2J"));
}

TEST_F(CloudMicStreamTest, OnALowBatteryTheStreamIsSimulatedAndANewRequestCancelsItsTail) {
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  system_->SetBatteryLow(true);
  stateManager_->minStreamingDuration_ms = 1000;
  auto job = StartJob();
  Feed(job, 5);
  // The time the next Tick will pass to the hub, from which the minimum duration is counted.
  const uint64_t opened_ns = now_ns_ + kTick_ns;
  Tick();
  CloudMic::Message message;
  ASSERT_TRUE(cloud_.Receive(message));
  EXPECT_EQ(message.GetTag(), MessageTag::streamStart);

  // The tail: ended from the start, held until the minimum duration.
  while (now_ns_ + kTick_ns < opened_ns + 1000000000ull) {
    // The loop runs 30 times, the last at 990 ms after the opening, and the job must be held each
    // time. The blocks fed here must not be sent.
    Feed(job, 3);
    Tick();
    ASSERT_TRUE(system_->HasStreamingJob());
  }
  EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());
  // This tick is at 1023 ms, the first one past the minimum of 1000.
  Tick();
  EXPECT_FALSE(system_->HasStreamingJob());

  // Another simulated stream; a wake-word-less request in its tail cancels
  // it and asks for a response with the get-in.
  job = StartJob();
  Tick();
  ASSERT_TRUE(cloud_.Receive(message));
  ASSERT_TRUE(system_->HasStreamingJob());
  system_->StartWakeWordlessStreaming(static_cast<CloudMic::StreamType>(2), true);
  // Cancelled inside the request itself, with no tick between.
  EXPECT_FALSE(system_->HasStreamingJob());
  EXPECT_EQ(logs_.Count("MicDataSystem.StartWakeWordlessStreaming.OverlappingWithFakeStream.Opening"), 1u);
  ASSERT_EQ(stateManager_->calls, std::vector<std::string>{"WithGetIn"});
  // Answers the request in the state manager's place. Only now is the new job made, with the type
  // that was asked for.
  stateManager_->pending(true);
  ASSERT_TRUE(system_->HasStreamingJob());
  EXPECT_EQ(static_cast<int>(system_->GetMicDataJobs().back()->GetStreamType()), 2);

  // A request while a real stream feeds is refused.
  system_->SetBatteryLow(false);
  stateManager_->calls.clear();
  // Drops the job of the request above, so that the next one opens as an ordinary stream.
  system_->ClearCurrentStreamingJob();
  job = StartJob();
  Tick();
  system_->StartWakeWordlessStreaming(static_cast<CloudMic::StreamType>(1), false);
  // A refused request never gets as far as asking the state manager for a response.
  EXPECT_TRUE(stateManager_->calls.empty());
  EXPECT_EQ(logs_.Count("MicDataSystem.StartWakeWordlessStreaming.OverlappingStreamRequests"), 1u);
}

// Simulated by the battery or by the trigger response: a stream start only,
// and the end after the minimum duration, also for a test stream, which
// never reaches an end of its own.
TEST_F(CloudMicStreamTest, ASimulatedStreamEndsAfterTheMinimumDurationAndStaysEnded) {
  // Either flag alone must be enough to simulate the stream, for a wake word's job and for a test
  // stream alike.
  struct Case {
    const char* what;
    bool batteryLow;
    bool simulateStream;
    bool testStream;
  };
  const Case cases[] = {
      {"battery low, wake word", true, false, false},
      {"response simulates, wake word", false, true, false},
      {"battery low, test stream", true, false, true},
      {"response simulates, test stream", false, true, true},
  };
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  stateManager_->minStreamingDuration_ms = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the count of released jobs at the end is this case's own.
    logs_.Clear();
    system_->SetBatteryLow(c.batteryLow);
    stateManager_->simulateStream = c.simulateStream;
    std::shared_ptr<MicDataInfo> job;
    if (c.testStream) {
      // No job is made here; job stays null and the loop below feeds nothing. The hub makes the
      // stream itself when it reads this.
      ASSERT_TRUE(cloud_.Send(CloudMic::Message::CreatefakeTrigger({})));
    } else {
      job = StartJob();
    }
    // 60 ticks are 1980 ms, far beyond the 500 ms minimum, which leaves time for a wrong second
    // opening to show.
    for (int tick = 0; tick < 60; ++tick) {
      if (job) Feed(job, 3);
      Tick();
      // Held for the minimum duration (15 ticks), then let go.
      if (tick == 12) {
        // The first tick opens the stream, so tick 12 is 12 * 33 = 396 ms later, still within the
        // minimum.
        EXPECT_TRUE(system_->HasStreamingJob());
      }
    }
    const auto sent = cloud_.ReceiveUntilQuiet(milliseconds(20));
    EXPECT_EQ(CountOf(sent, MessageTag::streamStart), 1u);
    // The start is the only message: neither audio nor a streamEnd is sent for a simulated stream.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(system_->HasStreamingJob());
    EXPECT_EQ(logs_.Count("MicDataSystem.Update.StreamingComplete.ClearJob"), 1u);
  }
}

TEST_F(CloudMicStreamTest, AStreamingJobThatIsReplacedEndsInsteadOfRecordingForever) {
  auto first = StartJob();
  // Takes the first job's place before any tick. Nothing would end the first one later, so the
  // replacement has to.
  auto second = StartJob();
  Feed(first, 2);
  // The finished job also leaves the list; only the second remains.
  system_->UpdateMicJobs(system_->GetMicDataJobs());
  EXPECT_TRUE(first->IsJobDone());
  EXPECT_FALSE(second->IsJobDone());
  EXPECT_EQ(system_->GetMicDataJobs(), MicDataSystem::MicDataJobList{second});
}

TEST_F(CloudMicStreamTest, AWakeWordlessRequestThatCannotRespondLeavesNoJob) {
  std::vector<bool> told;
  system_->AddTriggerWordDetectedCallback([&](bool detected) { told.push_back(detected); });
  system_->StartWakeWordlessStreaming(static_cast<CloudMic::StreamType>(1), false);
  ASSERT_EQ(stateManager_->calls, std::vector<std::string>{"WithoutGetIn"});
  // The response could not be given, so no job may stay behind.
  stateManager_->pending(false);
  EXPECT_FALSE(system_->HasStreamingJob());
  // Listeners hear true when the request is made and false once it fails, so what they began on
  // the first call can be undone.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(logs_.Count("MicDataSystem.StartWakeWordlessStreaming.CantStreamToCloud"), 1u);
}

TEST_F(CloudMicStreamTest, ARestartedCloudProcessIsHeardAtItsHelloAndTheGoneOneIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());

  // The process ends; its socket file stays. The first send finds it gone
  // and drops it, once, and later blocks are only counted.
  cloud_.Leave();
  // The hub still believes it is connected, so the stream opens and its first send fails.
  auto job = StartJob();
  Feed(job, 5);
  Tick();
  EXPECT_FALSE(system_->HasCloudConnection());
  for (int tick = 0; tick < 10; ++tick) {
    Feed(job, 3);
    Tick();
  }
  EXPECT_EQ(logs_.Count("MicDataSystem.SendMessageToCloud.PeerGone"), 1u);
  EXPECT_EQ(logs_.Count("LocalUdpServer.Send.Fail"), 1u);
  // 5 blocks at the opening and 10 ticks of 3 make 35. Blocks count as sent even with nobody
  // there, so the stream still reaches its length.
  EXPECT_EQ(system_->GetCloudMicStream()->GetBlocksSent(), 35u);
  // Without this the old job would still be streaming when the test trigger below arrives.
  system_->ClearCurrentStreamingJob();

  // A new process on the same name; the one before it, still holding its
  // socket, gets nothing once the name is the new one's.
  FakeCloudProcess old(root_.Path("/dev/socket/cloud_client"), CloudMicStream::SocketPath(0));
  ASSERT_TRUE(old.SayHello());
  Tick();
  // Takes over the name while old keeps its own socket open. Whether the hub goes on sending to
  // the old socket is what the last check shows.
  FakeCloudProcess fresh(root_.Path("/dev/socket/cloud_client"), CloudMicStream::SocketPath(0));
  ASSERT_TRUE(fresh.SayHello());
  Tick();
  ASSERT_TRUE(fresh.Send(CloudMic::Message::CreatefakeTrigger({})));
  Tick();
  CloudMic::Message message;
  ASSERT_TRUE(fresh.Receive(message));
  EXPECT_EQ(message.GetTag(), MessageTag::streamStart);
  EXPECT_TRUE(old.ReceiveUntilQuiet(milliseconds(50)).empty());
}

TEST_F(CloudMicStreamTest, ADatagramFromAnotherUserCannotStopAStreamOrFakeATrigger) {
  if (getuid() != 0) GTEST_SKIP() << "only root can send as another user";
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  auto job = StartJob();
  Feed(job, 5);
  Tick();
  // Empties the socket, so that the count at the end covers only the five ticks after the other
  // user's messages.
  cloud_.ReceiveUntilQuiet(milliseconds(20));

  // Another user of our group, whom the socket's mode lets write.
  ASSERT_EQ(chmod(root_.Root().c_str(), 0750), 0);
  const std::string server = CloudMicStream::SocketPath(0);
  const pid_t child = fork();
  // The child leaves through _exit on every path, so it runs neither the remaining tests nor the
  // destructors that would remove the shared files.
  if (child == 0) {
    // The group is set while the process is still root; after setuid it no longer could. Staying
    // in the group is what lets the child through the folder and the socket's mode.
    if (setgid(getgid()) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed, so the copied path stays terminated as long as it is shorter than
    // sun_path.
    std::memcpy(address.sun_path, server.data(), server.size());
    const uint8_t messages[][1] = {{4}, {5}, {6}};
    for (const auto& m : messages) {
      // The datagram has to be accepted by the socket. If it were not, the test would prove
      // nothing about the hub, so the child reports that with its own exit code.
      if (sendto(fd, m, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 1) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  // Once the child has ended, its messages are all queued and the ticks below are sure to meet
  // them.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Three blocks in each of five ticks are the 15 audio messages expected at the end.
  for (int tick = 0; tick < 5; ++tick) {
    Feed(job, 3);
    Tick();
  }
  EXPECT_TRUE(system_->HasStreamingJob());
  EXPECT_FALSE(system_->GetCloudMicStream()->IsEnded());
  EXPECT_TRUE(SentToEngine(RobotToEngineTag::triggerWordDetected).empty());
  // Still ours: the audio goes on reaching the cloud process.
  EXPECT_EQ(CountOf(cloud_.ReceiveUntilQuiet(milliseconds(20)), MessageTag::audio), 15u);
}

TEST_F(CloudMicStreamTest, AWrittenPathTooLongForTheCloudIsNotSentCut) {
  ASSERT_NO_FATAL_FAILURE(ConnectCloud());
  // 1 + 254 = 255 characters, the longest path that is sent.
  const std::string fits = "/" + std::string(254, 'a');
  system_->OnAudioFileWritten(fits);
  CloudMic::Message message;
  ASSERT_TRUE(cloud_.Receive(message));
  EXPECT_EQ(message.Get_audioFile().path, fits);
  // With 256 characters the message is left out altogether, since a shortened path would name
  // another file.
  system_->OnAudioFileWritten(fits + "b");
  EXPECT_TRUE(cloud_.ReceiveUntilQuiet(milliseconds(20)).empty());
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
