// The real qnr-anim with a fake robot body, a fake engine and a fake cloud
// process on the microphone socket: test streams from the cloud, the
// engine's stream options and connection checks, a simulated stream on a
// low battery and a cloud process that restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "animProcess/micData/testing/fakeCloudProcess.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "drel/testing/captureLogger.h"
#include "voro/cloudMic.h"

using namespace DrelTest;
using Drel::Zorvel::CloudMic::Message;
using Drel::Zorvel::CloudMic::MessageTag;
using Drel::Zorvel::MicData::Testing::CountOf;
using Drel::Zorvel::MicData::Testing::FakeCloudProcess;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kTriggerWordDetectedTag = 217;
constexpr uint8_t kConnectionResultTag = 209;

class CloudMicProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    cloud = std::make_unique<FakeCloudProcess>(root.Path("/dev/socket/cloud_client"), SocketPath());
    ASSERT_TRUE(robot->IsOpen() && engine->Socket().IsOpen() && cloud->IsOpen());
    engine->Socket().IgnoreTags({243, 233});
    anim = std::make_unique<QnrAnimUnderTest>(QNR_ANIM_BINARY, root.Root(), DREL_RESOURCE_TREE);
    std::string clientPath;
    ASSERT_TRUE(robot->AwaitHello(clientPath)) << anim->Output();
    ASSERT_TRUE(engine->SayHello()) << anim->Output();
    ASSERT_TRUE(PollUntil([&] { return access(SocketPath().c_str(), F_OK) == 0; })) << anim->Output();
    ASSERT_TRUE(cloud->SayHello());
  }

  std::string SocketPath() const { return root.Root() + "/dev/socket/mic_sock"; }

  // The next engine message with this tag; others are skipped.
  bool AwaitEngine(uint8_t tag, Bytes& bytes, milliseconds deadline = milliseconds(5000)) {
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
      if (!engine->Socket().Receive(bytes, std::chrono::duration_cast<milliseconds>(until - Clock::now()))) return false;
      if (!bytes.empty() && bytes[0] == tag) return true;
    }
    return false;
  }

  void SendEngine(const Bytes& bytes) { ASSERT_TRUE(engine->Socket().Send(bytes)); }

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
};

TEST_F(CloudMicProcess, TheSocketIsOursAlone) {
  struct stat file {};
  ASSERT_EQ(stat(SocketPath().c_str(), &file), 0);
  EXPECT_TRUE(S_ISSOCK(file.st_mode));
  EXPECT_EQ(file.st_mode & 0777, 0660u);
}

TEST_F(CloudMicProcess, ATestStreamTellsTheEngineAndCarriesTheEnginesOptions) {
  Message start = OpenTestStream(*cloud);
  EXPECT_EQ(static_cast<int>(start.Get_streamStart().mode), 0);
  EXPECT_EQ(start.Get_streamStart().locale, "en-US");
  EXPECT_EQ(start.Get_streamStart().timezone, "");
  EXPECT_TRUE(start.Get_streamStart().noLogging);
  Bytes trigger;
  ASSERT_TRUE(AwaitEngine(kTriggerWordDetectedTag, trigger)) << anim->Output();
  ASSERT_EQ(trigger.size(), 10u);
  EXPECT_EQ(trigger[9], 1) << "willOpenStream";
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
