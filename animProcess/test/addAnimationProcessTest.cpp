// The real qnr-anim on the bundled resources: the engine's AddAnim loads the
// file and is answered with AnimationAdded; a path outside the animation
// folders loads nothing and is not answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "animProcess/test/datagramPeer.h"
#include "drel/testing/captureLogger.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::Voro::DatagramStatus;
using Drel::Zorvel::ProcessLink::RobotToEngine;
using Drel::Zorvel::ProcessLink::RobotToEngineTag;

namespace {

constexpr uint8_t kAddAnimTag = 82;
constexpr uint8_t kDriveWheelsTag = 16;

Bytes AddAnim(const std::string& path) {
  Bytes bytes = {kAddAnimTag, static_cast<uint8_t>(path.size())};
  bytes.insert(bytes.end(), path.begin(), path.end());
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(QnrAnimAddAnimation, TheEngineHearsOfAnAddedFileAndOfNothingElse) {
  Drel::Testing::ScopedSysRoot root;
  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_TRUE(robot.IsOpen() && engine.Socket().IsOpen());
  IgnoreOwnStartMessages(robot.Socket());

  const std::string config = root.Root() + "/platform_config.json";
  std::ofstream(config) << "{ \"DataPlatformPersistentPath\": \"" << root.Root() << "/data/persistent\",\n"
                        << "  \"DataPlatformCachePath\": \"" << root.Root() << "/data/cache\",\n"
                        << "  \"DataPlatformResourcesPath\": \"" << DREL_RESOURCE_TREE << "\" }\n";
  const std::string output = root.Root() + "/output.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("QNR_ANIM_CONFIG", config.c_str(), 1);
    execl(QNR_ANIM_BINARY, QNR_ANIM_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);

  // The streamer's status goes to the engine every second tick on its own,
  // the microphone queue's fill every tick.
  engine.Socket().IgnoreTags({243, 233});
  std::string clientPath;
  ASSERT_TRUE(robot.AwaitHello(clientPath)) << ReadAll(output);
  ASSERT_TRUE(engine.SayHello()) << ReadAll(output);
  Bytes bytes;
  ASSERT_TRUE(engine.Socket().Receive(bytes)) << ReadAll(output);
  EXPECT_EQ(bytes, Bytes{212});

  // A refused path first, then a good one, then a marker that the process
  // passes on to the robot body once both have been handled.
  ASSERT_TRUE(engine.Socket().Send(AddAnim("../../etc/passwd")));
  ASSERT_TRUE(engine.Socket().Send(AddAnim("anim_greeting_01.json")));
  Bytes marker = Datagram({kDriveWheelsTag}, 17, 0xEE);
  ASSERT_TRUE(engine.Socket().Send(marker));
  ASSERT_TRUE(robot.Socket().Receive(bytes)) << ReadAll(output);
  EXPECT_EQ(bytes, marker);

  ASSERT_TRUE(engine.Socket().Receive(bytes)) << ReadAll(output);
  RobotToEngine message;
  ASSERT_EQ(message.SetFromDatagram(bytes.data(), bytes.size()), DatagramStatus::Ok);
  ASSERT_EQ(static_cast<RobotToEngineTag>(message.GetTag()), RobotToEngineTag::animationAdded);
  EXPECT_EQ(message.Get_animationAdded().GetAnimName(), "anim_greeting_01");
  // A packed field is compared by value (+): a reference to it may be misaligned.
  EXPECT_EQ(+message.Get_animationAdded().animLength_ms, 1023u) << "the last face keyframe at 990 ms, held a tick";
  EXPECT_FALSE(engine.Socket().Receive(bytes, std::chrono::milliseconds(200))) << "one answer only";

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(output);
  const std::string log = ReadAll(output);
  EXPECT_NE(log.find("RobotDataLoader.LoadAnimationFile.PathRefused"), std::string::npos) << log;
  EXPECT_NE(log.find("Found 8 animation files"), std::string::npos) << log;
}

}  // namespace
