// The real qnr-anim with a fake robot body, a fake engine and a fake cloud
// process on the microphone socket: test streams from the cloud, the
// engine's stream options and connection checks, a simulated stream on a
// low battery and a cloud process that restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/micData/testing/fakeCloudProcess.h"
#include "animProcess/micData/testing/microphoneFeed.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/audioUtil/waveFile.h"
#include "drel/testing/captureLogger.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/cloudMic.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::Zorvel::CloudMic::Message;
using Drel::Zorvel::CloudMic::MessageTag;
using Drel::Zorvel::MicData::Testing::CountOf;
using Drel::Zorvel::MicData::Testing::FakeCloudProcess;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kTriggerWordDetectedTag = 217;
constexpr uint8_t kConnectionResultTag = 209;
constexpr uint8_t kRecordingWrittenTag = 232;
constexpr uint8_t kAnimationStartedTag = 214;

// Reads everything the engine gets, all along, so that the process's sends
// to it never back up; keeps all but the messages of every tick and block.
class EngineListener {
 public:
  explicit EngineListener(DatagramPeer& socket) : _socket(socket), _thread([this] { Run(); }) {}
  ~EngineListener() {
    _stop = true;
    _thread.join();
  }

  // Until the microphones have processed the chunk with this timestamp, as
  // their latest direction report says.
  bool AwaitProcessed(uint32_t chunk) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, kProcessWait, [&] { return _lastProcessed >= chunk; });
  }

  // The first message with this tag not taken before.
  bool Await(uint8_t tag, Bytes& bytes, milliseconds deadline = kProcessWait) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, deadline, [&] {
      for (auto it = _received.begin(); it != _received.end(); ++it) {
        if ((*it)[0] == tag) {
          bytes = *it;
          _received.erase(it);
          return true;
        }
      }
      return false;
    });
  }

 private:
  void Run() {
    Bytes bytes;
    while (!_stop) {
      if (!_socket.ReceiveOne(bytes, milliseconds(20), nullptr) || bytes.empty()) continue;
      uint32_t timestamp = 0;
      if (ReadMicDirectionTimestamp(bytes, &timestamp)) {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastProcessed = timestamp;
        _changed.notify_all();
        continue;
      }
      if (bytes[0] == 243 || bytes[0] == 233) continue;
      std::lock_guard<std::mutex> lock(_mutex);
      _received.push_back(bytes);
      _changed.notify_all();
    }
  }

  DatagramPeer& _socket;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Bytes> _received;
  uint32_t _lastProcessed = 0;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

// 154: a response with an earcon, and how the stream after it behaves.
Bytes TriggerWordResponse(bool simulateStream, int32_t minStreamingDuration_ms, const std::string& getIn) {
  Bytes bytes(25, 0);
  bytes[0] = 154;
  bytes[1] = 1;  // game object
  const uint32_t earcon = 0x0BADCAFE;
  std::memcpy(&bytes[9], &earcon, 4);
  std::memcpy(&bytes[17], &minStreamingDuration_ms, 4);
  bytes[21] = 1;  // startStream
  bytes[22] = simulateStream ? 1 : 0;
  bytes[23] = 7;  // the get-in's tag
  bytes[24] = static_cast<uint8_t>(getIn.size());
  bytes.insert(bytes.end(), getIn.begin(), getIn.end());
  return bytes;
}

std::vector<std::vector<int16_t>> AudioOf(const std::vector<Message>& messages) {
  std::vector<std::vector<int16_t>> blocks;
  for (const auto& message : messages) {
    if (message.GetTag() == MessageTag::audio) blocks.push_back(message.Get_audio().data);
  }
  return blocks;
}

class CloudMicProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    cloud = std::make_unique<FakeCloudProcess>(root.Path("/dev/socket/cloud_client"), SocketPath());
    ASSERT_TRUE(robot->IsOpen() && engine->Socket().IsOpen() && cloud->IsOpen());
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE);
    std::string clientPath;
    ASSERT_TRUE(robot->AwaitHello(clientPath)) << anim->Output();
    robot->KeepAlive();
    ASSERT_TRUE(engine->SayHello()) << anim->Output();
    listener = std::make_unique<EngineListener>(engine->Socket());
    ASSERT_TRUE(PollUntil([&] { return access(SocketPath().c_str(), F_OK) == 0; })) << anim->Output();
    if (CloudSaysHello()) {
      ASSERT_TRUE(cloud->SayHello());
    }
  }
  virtual bool CloudSaysHello() const { return true; }

  std::string SocketPath() const { return root.Root() + "/dev/socket/mic_sock"; }

  bool AwaitEngine(uint8_t tag, Bytes& bytes) { return listener->Await(tag, bytes); }

  // What the cloud is sent once the microphones have processed the whole
  // feed (on a loaded machine they trail the body by seconds) and have then
  // stayed quiet a moment.
  std::vector<Message> StreamedOnceProcessed(uint32_t lastChunk) {
    EXPECT_TRUE(listener->AwaitProcessed(lastChunk)) << anim->Output();
    return cloud->ReceiveUntilQuiet(milliseconds(500));
  }

  void SendEngine(const Bytes& bytes) { ASSERT_TRUE(engine->Socket().Send(bytes)); }

  // A stream start before the engine set any option, and the engine's
  // trigger that announced it.
  void ExpectFirstStreamStartAndItsTrigger(const Message& start) {
    ASSERT_EQ(start.GetTag(), MessageTag::streamStart);
    EXPECT_EQ(static_cast<int>(start.Get_streamStart().mode), 0);
    EXPECT_EQ(start.Get_streamStart().locale, "en-US");
    EXPECT_EQ(start.Get_streamStart().timezone, "");
    EXPECT_TRUE(start.Get_streamStart().noLogging);
    Bytes trigger;
    ASSERT_TRUE(AwaitEngine(kTriggerWordDetectedTag, trigger)) << anim->Output();
    ASSERT_EQ(trigger.size(), 10u);
    EXPECT_EQ(trigger[7], 0) << "isButtonPress";
    EXPECT_EQ(trigger[9], 1) << "willOpenStream";
  }

  // The wake-word recognizer loads its model with the first block it hears,
  // and what the microphones hear meanwhile is dropped once their queues are
  // full (seconds on a loaded machine): a phrase is said, or a stream's
  // blocks are counted, after the load.
  void LoadTheWakeWordModel() {
    { MicrophoneFeed room(robot->Socket(), 50); }
    ASSERT_TRUE(PollUntil([&] { return anim->Output().find("Switched speechRecognizer 'Zorvel'") != std::string::npos; }))
        << anim->Output();
  }

  // The trigger and its stream's start; the phrase is heard meanwhile.
  void AwaitPhraseStream() {
    Message start;
    ASSERT_TRUE(cloud->Receive(start, kProcessWait)) << anim->Output();
    ExpectFirstStreamStartAndItsTrigger(start);
  }

  // The processed recording that the engine is told of next, under folder.
  std::vector<std::vector<int16_t>> NextRecording(const std::string& folder, std::string* path = nullptr) {
    Bytes written;
    for (;;) {
      if (!AwaitEngine(kRecordingWrittenTag, written)) {
        ADD_FAILURE() << "no recording under " << folder << "\n" << anim->Output();
        return {};
      }
      const std::string named(written.begin() + 2, written.end());
      if (named.find("/micdata/" + folder + "/") == std::string::npos) continue;
      EXPECT_TRUE(PollUntil([&] { return std::filesystem::exists(named) && std::filesystem::file_size(named) > 44; }));
      // The writer's thread may still be at it.
      std::this_thread::sleep_for(milliseconds(300));
      if (path != nullptr) *path = named;
      const auto chunks = Drel::AudioUtil::WaveFile::ReadFile(named, 160);
      return {chunks.begin(), chunks.end()};
    }
  }

  // A test stream from the cloud, opened: its start message.
  Message OpenTestStream(FakeCloudProcess& from) {
    EXPECT_TRUE(from.Send(Message::CreatefakeTrigger({})));
    Message start;
    EXPECT_TRUE(from.Receive(start)) << anim->Output();
    EXPECT_EQ(start.GetTag(), MessageTag::streamStart);
    return start;
  }

  Drel::Testing::ScopedSysRoot root;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<FakeCloudProcess> cloud;
  std::unique_ptr<QnrAnimUnderTest> anim;
  std::unique_ptr<EngineListener> listener;
};

TEST_F(CloudMicProcess, TheSocketIsOursAlone) {
  struct stat file {};
  ASSERT_EQ(stat(SocketPath().c_str(), &file), 0);
  EXPECT_TRUE(S_ISSOCK(file.st_mode));
  EXPECT_EQ(file.st_mode & 0777, 0660u);
}

TEST_F(CloudMicProcess, ATestStreamTellsTheEngineAndCarriesTheEnginesOptions) {
  Message start = OpenTestStream(*cloud);
  ASSERT_NO_FATAL_FAILURE(ExpectFirstStreamStartAndItsTrigger(start));
  // No audio while it is open, however long.
  EXPECT_TRUE(cloud->ReceiveUntilQuiet(milliseconds(500)).empty());
  ASSERT_TRUE(cloud->Send(Message::CreatestopSignal({})));

  // 175: logging allowed, a timezone, and a selector that changes nothing.
  SendEngine({175, 0, 1, 0});
  SendEngine({175, 1, 0, 12, 'E', 'u', 'r', 'o', 'p', 'e', '/', 'P', 'a', 'r', 'i', 's'});
  SendEngine({175, 2, 1, 3, 'U', 'T', 'C'});
  std::this_thread::sleep_for(milliseconds(200));
  start = OpenTestStream(*cloud);
  EXPECT_FALSE(start.Get_streamStart().noLogging);
  EXPECT_EQ(start.Get_streamStart().timezone, "Europe/Paris");
  ASSERT_TRUE(cloud->Send(Message::CreatestopSignal({})));
  EXPECT_TRUE(cloud->ReceiveUntilQuiet(milliseconds(200)).empty());
}

TEST_F(CloudMicProcess, TheEnginesConnectionCheckGoesToTheCloudAndComesBack) {
  SendEngine({174});
  Message asked;
  ASSERT_TRUE(cloud->Receive(asked)) << anim->Output();
  EXPECT_EQ(asked.GetTag(), MessageTag::requestConnectionStatus);
  Drel::Zorvel::CloudMic::ConnectionResult result;
  result.connectionCode = 3;
  result.status = "ok";
  result.numPackets = 4;
  result.expectedPackets = 5;
  ASSERT_TRUE(cloud->Send(Message::CreateconnectionResult(result)));
  Bytes answer;
  ASSERT_TRUE(AwaitEngine(kConnectionResultTag, answer)) << anim->Output();
  EXPECT_EQ(answer, (Bytes{kConnectionResultTag, 3, 4, 5}));
}

TEST_F(CloudMicProcess, OnALowBatteryATestStreamIsOnlyStartedAndLetGoAfterItsMinimum) {
  SendEngine({171, 1, 0, 0, 0, 0});
  std::this_thread::sleep_for(milliseconds(200));
  OpenTestStream(*cloud);
  // Nothing else comes, and after the minimum of four seconds the stream is
  // over: the next test stream opens anew.
  EXPECT_TRUE(cloud->ReceiveUntilQuiet(milliseconds(4500)).empty());
  EXPECT_NE(anim->Output().find("Clearing streaming job now that enough time has elapsed"), std::string::npos)
      << anim->Output();
  OpenTestStream(*cloud);
}

TEST_F(CloudMicProcess, ARestartedCloudProcessGetsTheNextStreamAndTheGoneOneNothing) {
  OpenTestStream(*cloud);
  ASSERT_TRUE(cloud->Send(Message::CreatestopSignal({})));
  // The old process holds on to its socket; a new one takes the name.
  FakeCloudProcess fresh(root.Path("/dev/socket/cloud_client"), SocketPath());
  ASSERT_TRUE(fresh.SayHello());
  const Message start = OpenTestStream(fresh);
  EXPECT_TRUE(cloud->ReceiveUntilQuiet(milliseconds(300)).empty());

  // It went away with its socket while the stream was open; the next one
  // comes back and is heard.
  fresh.Leave();
  std::this_thread::sleep_for(milliseconds(200));
  FakeCloudProcess third(root.Path("/dev/socket/cloud_client"), SocketPath());
  ASSERT_TRUE(third.SayHello());
  ASSERT_TRUE(third.Send(Message::CreatestopSignal({})));
  OpenTestStream(third);
  EXPECT_EQ(anim->Terminate(), 0);
}

}  // namespace

namespace {

std::vector<float> Heard(const std::vector<int16_t>& samples) { return {samples.begin(), samples.end()}; }

TEST_F(CloudMicProcess, ThePhraseStreamsFromFiftyMillisecondsBeforeItsTriggerAndTheRecordingHoldsTheStream) {
  SendEngine(TriggerWordResponse(false, -1, ""));
  ASSERT_NO_FATAL_FAILURE(LoadTheWakeWordModel());
  uint32_t lastChunk = 0;
  {
    MicrophoneFeed feed(robot->Socket(), Heard(Drel::WakeWord::Testing::SpeakAfterNoise("Hey Zorvel", 1.0, 1.5).samples));
    lastChunk = feed.LastChunk();
    ASSERT_NO_FATAL_FAILURE(AwaitPhraseStream());
  }
  // The microphones fall quiet: all that was collected goes out, and the
  // stop ends the stream with nothing left over.
  const std::vector<Message> streamed = StreamedOnceProcessed(lastChunk);
  const auto blocks = AudioOf(streamed);
  ASSERT_GE(blocks.size(), 5u);
  for (const auto& block : blocks) EXPECT_EQ(block.size(), 160u);
  EXPECT_EQ(CountOf(streamed, MessageTag::streamEnd), 0u);
  ASSERT_TRUE(cloud->Send(Message::CreatestopSignal({})));
  std::this_thread::sleep_for(milliseconds(200));
  MicrophoneFeed more(robot->Socket(), 20);

  // The trigger's own recording is written first: it holds the moments up
  // to the trigger, whose last five blocks open the stream (the stream's
  // first block is faded in over its first half).
  const auto trigger = NextRecording("triggersOnly");
  const auto recorded = NextRecording("triggeredCapture");
  EXPECT_EQ(recorded, blocks);
  bool found = false;
  for (size_t at = 0; at + 5 <= trigger.size() && !found; ++at) {
    found = std::equal(blocks.begin() + 1, blocks.begin() + 5, trigger.begin() + static_cast<std::ptrdiff_t>(at + 1)) &&
            std::equal(blocks[0].begin() + 80, blocks[0].end(), trigger[at].begin() + 80);
  }
  EXPECT_TRUE(found) << "the stream's first five blocks are not the trigger's";
}

TEST_F(CloudMicProcess, AStopWhileThePhrasesStreamFeedsEndsItAtOnce) {
  SendEngine(TriggerWordResponse(false, -1, ""));
  ASSERT_NO_FATAL_FAILURE(LoadTheWakeWordModel());
  MicrophoneFeed feed(robot->Socket(), Heard(Drel::WakeWord::Testing::SpeakAfterNoise("Hey Zorvel", 1.0, 4.0).samples));
  ASSERT_NO_FATAL_FAILURE(AwaitPhraseStream());
  Message message;
  ASSERT_TRUE(cloud->Receive(message));
  EXPECT_EQ(message.GetTag(), MessageTag::audio);
  ASSERT_TRUE(cloud->Send(Message::CreatestopSignal({})));
  // What was on its way before the stop came is read; after that only the
  // recording's name arrives while the microphones go on.
  cloud->ReceiveUntilQuiet(milliseconds(300));
  const std::vector<Message> later = cloud->ReceiveUntilQuiet(milliseconds(1000));
  EXPECT_EQ(AudioOf(later).size(), 0u);
  EXPECT_EQ(CountOf(later, MessageTag::streamEnd), 0u);
  std::string path;
  NextRecording("triggeredCapture", &path);
  EXPECT_FALSE(path.empty());
  const std::string output = anim->Output();
  const size_t stop = output.find("RecvCloudProcess.StopSignal");
  ASSERT_NE(stop, std::string::npos) << output;
  // Released in the tick of the stop: the two lines follow each other.
  const size_t end = output.find("MicDataSystem.Update.StreamingEnd", stop);
  const size_t clear = output.find("MicDataSystem.Update.StreamingComplete.ClearJob", stop);
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(output.find('\n', end) + 1, output.rfind("qnr-anim", clear)) << output.substr(stop, clear - stop + 80);
}

TEST_F(CloudMicProcess, ThePhrasesStreamThatNobodyStopsEndsByItsLength) {
  SendEngine(TriggerWordResponse(false, -1, ""));
  ASSERT_NO_FATAL_FAILURE(LoadTheWakeWordModel());
  MicrophoneFeed feed(robot->Socket(), Heard(Drel::WakeWord::Testing::SpeakAfterNoise("Hey Zorvel", 1.0, 8.0).samples));
  ASSERT_NO_FATAL_FAILURE(AwaitPhraseStream());
  std::vector<Message> streamed;
  Message message;
  while (cloud->Receive(message, kProcessWait)) {
    streamed.push_back(message);
    if (message.GetTag() == MessageTag::streamEnd) break;
  }
  ASSERT_FALSE(streamed.empty());
  EXPECT_EQ(streamed.back().GetTag(), MessageTag::streamEnd) << anim->Output();
  EXPECT_GE(AudioOf(streamed).size(), 606u);
  for (const Message& after : cloud->ReceiveUntilQuiet(milliseconds(500))) {
    EXPECT_EQ(after.GetTag(), MessageTag::audioFile);
  }
}

TEST_F(CloudMicProcess, AStreamWithoutAWakeWordCarriesTheMicrophonesUntilTheCloudStopsIt) {
  SendEngine(TriggerWordResponse(false, -1, ""));
  ASSERT_NO_FATAL_FAILURE(LoadTheWakeWordModel());
  MicrophoneFeed feed(robot->Socket(), 250);
  std::this_thread::sleep_for(milliseconds(300));
  SendEngine({153, 2, 0});
  Message start;
  ASSERT_TRUE(cloud->Receive(start)) << anim->Output();
  ASSERT_EQ(start.GetTag(), MessageTag::streamStart);
  EXPECT_EQ(static_cast<int>(start.Get_streamStart().mode), 2);

  // Once the microphones are quiet everything collected has gone out; the
  // stop then ends the stream and its recording holds what was sent.
  feed.Join();
  const std::vector<Message> streamed = StreamedOnceProcessed(feed.LastChunk());
  const auto blocks = AudioOf(streamed);
  EXPECT_EQ(CountOf(streamed, MessageTag::streamEnd), 0u);
  EXPECT_GE(blocks.size(), 100u);
  for (const auto& block : blocks) EXPECT_EQ(block.size(), 160u);
  ASSERT_TRUE(cloud->Send(Message::CreatestopSignal({})));
  std::this_thread::sleep_for(milliseconds(200));
  // The recording is written when the microphones next speak.
  MicrophoneFeed more(robot->Socket(), 20);

  Bytes written;
  ASSERT_TRUE(AwaitEngine(kRecordingWrittenTag, written)) << anim->Output();
  const std::string path(written.begin() + 2, written.end());
  EXPECT_NE(path.find("/micdata/triggeredCapture/"), std::string::npos) << path;
  ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 44; }));
  std::this_thread::sleep_for(milliseconds(200));
  const auto recorded = Drel::AudioUtil::WaveFile::ReadFile(path, 160);
  EXPECT_EQ(std::vector<std::vector<int16_t>>(recorded.begin(), recorded.end()), blocks);
  // The cloud heard of the file too, and nothing of the stream since.
  const std::vector<Message> after = cloud->ReceiveUntilQuiet(milliseconds(300));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].GetTag(), MessageTag::audioFile);
  EXPECT_EQ(after[0].Get_audioFile().path, path);
}

TEST_F(CloudMicProcess, AStreamNobodyStopsEndsByItsLength) {
  SendEngine(TriggerWordResponse(false, -1, ""));
  ASSERT_NO_FATAL_FAILURE(LoadTheWakeWordModel());
  MicrophoneFeed feed(robot->Socket(), 750);
  std::this_thread::sleep_for(milliseconds(200));
  SendEngine({153, 1, 0});
  std::vector<Message> streamed;
  Message message;
  while (cloud->Receive(message, kProcessWait)) {
    streamed.push_back(message);
    if (message.GetTag() == MessageTag::streamEnd) break;
  }
  ASSERT_FALSE(streamed.empty()) << anim->Output();
  EXPECT_EQ(streamed.front().GetTag(), MessageTag::streamStart);
  EXPECT_EQ(streamed.back().GetTag(), MessageTag::streamEnd) << anim->Output();
  EXPECT_GE(AudioOf(streamed).size(), 606u);
  feed.Join();
  // Nothing of this stream after its end: only the recording's name.
  for (const Message& later : cloud->ReceiveUntilQuiet(milliseconds(500))) {
    EXPECT_EQ(later.GetTag(), MessageTag::audioFile);
  }
  const std::string output = anim->Output();
  const size_t at = output.find("MicDataSystem.Update.StreamingEnd");
  ASSERT_NE(at, std::string::npos) << output;
  const size_t ms = output.find(" ms", at);
  ASSERT_NE(ms, std::string::npos);
  const size_t digits = output.find_last_not_of("0123456789", ms - 1) + 1;
  EXPECT_GE(std::stoul(output.substr(digits, ms - digits)), 6060u) << output.substr(at, ms - at + 3);
}

TEST_F(CloudMicProcess, ARequestDuringALowBatteryTailCancelsItAndPlaysTheGetIn) {
  SendEngine(TriggerWordResponse(false, 3000, "anim_greeting_01"));
  SendEngine({171, 1, 0, 0, 0, 0});
  SendEngine({153, 0, 0});
  Message start;
  ASSERT_TRUE(cloud->Receive(start)) << anim->Output();
  ASSERT_EQ(start.GetTag(), MessageTag::streamStart);
  SendEngine({153, 0, 1});
  Bytes started;
  ASSERT_TRUE(AwaitEngine(kAnimationStartedTag, started)) << anim->Output();
  EXPECT_EQ(std::string(started.begin() + 3, started.end()), "anim_greeting_01");
  // The new response opens its own stream, long before the first one's
  // three seconds are over.
  ASSERT_TRUE(cloud->Receive(start, milliseconds(2000))) << anim->Output();
  EXPECT_EQ(start.GetTag(), MessageTag::streamStart);
  EXPECT_NE(anim->Output().find("so cancel it before starting a new one"), std::string::npos);
  // Simulated streams carry no audio.
  EXPECT_TRUE(cloud->ReceiveUntilQuiet(milliseconds(500)).empty());
}

}  // namespace

namespace {

// No cloud process says hello.
class CloudMicProcessWithoutCloud : public CloudMicProcess {
 protected:
  bool CloudSaysHello() const override { return false; }
};

TEST_F(CloudMicProcessWithoutCloud, ThePhraseOpensNoStream) {
  SendEngine(TriggerWordResponse(false, -1, ""));
  ASSERT_NO_FATAL_FAILURE(LoadTheWakeWordModel());
  MicrophoneFeed feed(robot->Socket(), Heard(Drel::WakeWord::Testing::SpeakAfterNoise("Hey Zorvel", 1.0, 1.5).samples));
  Bytes trigger;
  ASSERT_TRUE(AwaitEngine(kTriggerWordDetectedTag, trigger)) << anim->Output();
  ASSERT_TRUE(PollUntil([&] { return anim->Output().find("Ignoring stream start as no clients connected.") != std::string::npos; }))
      << anim->Output();
  feed.Join();
  EXPECT_EQ(anim->Output().find("MicDataSystem.Update.StreamingStart "), std::string::npos);
  // A cloud process that comes now hears of nothing.
  ASSERT_TRUE(cloud->SayHello());
  EXPECT_TRUE(cloud->ReceiveUntilQuiet(milliseconds(500)).empty());
}

}  // namespace
