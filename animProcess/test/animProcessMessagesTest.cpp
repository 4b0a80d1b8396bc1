// The message pump driven tick by tick in this process, over real sockets:
// what one tick counts, the exact length of the shutdown countdown, sends
// from other threads while the main thread ticks, and the fault-code fifo.
//
// The pump's state and links are process-wide and the robot link opens only
// once per process, so the pump is exercised by one test case from start to
// end; the fault-code cases do not touch the links.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/animProcessMessages.h"
#include "animProcess/test/datagramPeer.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::Zorvel::Anim::AnimProcessMessages;
using Drel::Zorvel::Anim::PostFaultCode;
using Drel::Zorvel::ProcessLink::EngineToRobot;
using Drel::Zorvel::ProcessLink::RobotToEngine;

namespace {

// The step that each scripted tick adds to its timestamp. No real time has to pass between ticks,
// so the test can run them back to back.
constexpr uint64_t kTick_ns = 33'000'000;

// Builds a 17-byte datagram with tag 16 whose bytes 1 and 2 carry the caller's marks. Each (a, b)
// pair therefore gives different bytes, which lets a test tell which message arrived, from which
// sender and in which turn.
Bytes DriveWheels(uint8_t a, uint8_t b = 0) {
  Bytes bytes = Datagram({16}, 17, 0xEE);
  bytes[1] = a;
  bytes[2] = b;
  return bytes;
}

// Parses raw bytes into the message type that the send call takes. A parse failure is recorded by
// EXPECT but does not stop the caller, so the message is returned either way.
EngineToRobot ToRobot(const Bytes& bytes) {
  EngineToRobot message;
  EXPECT_EQ(message.SetFromDatagram(bytes.data(), bytes.size()), Drel::Voro::DatagramStatus::Ok);
  return message;
}

// Parses into a throwaway message. It lets a test show that a hand-built datagram is well formed
// before it draws conclusions from how the pump reacts to it.
bool IsValid(const Bytes& bytes) {
  EngineToRobot message;
  return message.SetFromDatagram(bytes.data(), bytes.size()) == Drel::Voro::DatagramStatus::Ok;
}

// RtA, AtR, EtA, AtE of the tick that ran last.
std::array<uint32_t, 4> Counts() {
  // The order of the fields here has to match the order used in every Four literal below.
  const AnimProcessMessages::MessageCounts c = AnimProcessMessages::GetMessageCounts();
  return {c.robotToAnim, c.animToRobot, c.engineToAnim, c.animToEngine};
}
using Four = std::array<uint32_t, 4>;

// The blocks run in a fixed order on one pump. Each leaves the sockets drained for the next,
// because later blocks check exact counts and that nothing more arrives. The shutdown block has to
// come last, since its countdown ends the ticking.
TEST(AnimProcessMessages, CountsEachTickCountsDownTheShutdownAndTakesSendsFromAnyThread) {
  // Declared before the two peers because their socket paths come from it. It is also destroyed
  // after them.
  Drel::Testing::ScopedSysRoot root;
  FakeRobotBody robot(root.Path("/dev/socket/_anim_robot_server_0"));
  FakeEngine engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
  ASSERT_TRUE(robot.IsOpen() && engine.Socket().IsOpen());
  uint64_t now_ns = 0;
  // Time advances before the call, so the first tick gets 33,000,000 ns and each later tick gets a
  // larger value.
  auto tick = [&] { return AnimProcessMessages::Update(now_ns += kTick_ns); };

  {
    SCOPED_TRACE("before any link: sends are dropped without a log");
    Drel::Testing::CaptureLogger logs;
    RobotToEngine available;
    available.Set_robotAvailable();
    EXPECT_FALSE(AnimProcessMessages::SendAnimToEngine(available));
    EXPECT_FALSE(AnimProcessMessages::SendAnimToRobot(ToRobot(DriveWheels(1))));
    EXPECT_TRUE(logs.Logs().empty());
  }

  ASSERT_EQ(AnimProcessMessages::Init(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  std::string clientPath;
  // No tick has run since Init, so the robot side's hello cannot depend on Update being called.
  ASSERT_TRUE(robot.AwaitHello(clientPath));
  ASSERT_TRUE(engine.SayHello());
  Bytes bytes;
  // Ticks repeat until the engine receives something. The zero timeout keeps the receive from
  // blocking between ticks, and polling stops on the very tick after which the datagram was there,
  // so the counts checked below still belong to that tick.
  ASSERT_TRUE(PollUntil([&] { return tick() == 0 && engine.Socket().Receive(bytes, std::chrono::milliseconds(0)); }));
  EXPECT_EQ(bytes, Bytes{212});
  EXPECT_EQ(Counts(), (Four{0, 0, 0, 1}));

  {
    SCOPED_TRACE("one tick's counts: what came in, and what the pump itself sent");
    const Bytes playAnim = Datagram({80}, 12);  // consumed, with an empty name
    // All five datagrams are queued before a single tick, which has to read both links empty.
    // Expected counts: 2 from the robot (state and audio), 3 from the engine (the short one
    // included), and 1 to the engine, the state passed on.
    ASSERT_TRUE(engine.Socket().Send(DriveWheels(2)));
    ASSERT_TRUE(engine.Socket().Send(playAnim));
    ASSERT_TRUE(engine.Socket().Send(Datagram({16}, 16)));  // one byte short: dropped, yet received
    const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize, 3);
    ASSERT_TRUE(robot.Socket().Send(state));
    ASSERT_TRUE(robot.Socket().Send(Datagram({242}, 1293)));  // microphone audio stays here
    ASSERT_EQ(tick(), 0);
    // Passed-on engine messages are not ours: not counted as sent to the robot.
    EXPECT_EQ(Counts(), (Four{2, 0, 3, 1}));
    ASSERT_TRUE(robot.Socket().Receive(bytes));
    EXPECT_EQ(bytes, DriveWheels(2));
    ASSERT_TRUE(engine.Socket().Receive(bytes));
    EXPECT_EQ(bytes, state);
    // An idle tick must report zeros, which shows that the counts start afresh with each tick
    // instead of adding up.
    ASSERT_EQ(tick(), 0);
    EXPECT_EQ(Counts(), (Four{0, 0, 0, 0}));
    // The earlier receives took the two datagrams that should be passed on. Anything found now
    // would mean that the animation request, the short datagram or the audio had leaked through.
    EXPECT_FALSE(robot.Socket().Receive(bytes, std::chrono::milliseconds(0)));
    EXPECT_FALSE(engine.Socket().Receive(bytes, std::chrono::milliseconds(0)));
  }

  {
    SCOPED_TRACE("sends from other threads while the main thread ticks and passes engine messages on");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    // The sender threads only count failures here, and the main thread checks the total after
    // joining them.
    std::atomic<int> failedSends{0};
    std::atomic<int> threadsDone{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // The first mark names the thread and the second its turn: thread 2's sixth send carries
          // 12 and 5.
          if (!AnimProcessMessages::SendAnimToRobot(ToRobot(DriveWheels(static_cast<uint8_t>(10 + t), i)))) {
            ++failedSends;
          }
          // The pause spreads the sends over many ticks, so that they overlap with the main
          // thread's own forwarding.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++threadsDone;
      });
    }
    int forwardedByMain = 0;
    while (threadsDone < kThreads) {
      // At most one engine message is added per tick, 50 in all, so forwarding to the robot goes
      // on while the threads send over the same link.
      if (forwardedByMain < 50) engine.Socket().Send(DriveWheels(100, static_cast<uint8_t>(forwardedByMain++)));
      EXPECT_EQ(tick(), 0);
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(failedSends, 0);
    while (forwardedByMain < 50) engine.Socket().Send(DriveWheels(100, static_cast<uint8_t>(forwardedByMain++)));
    // Engine datagrams sent after the last tick of the loop are still waiting in the socket, and
    // this tick passes them on.
    EXPECT_EQ(tick(), 0);

    // Sets are compared because the order between the threads and the forwarded messages is not
    // fixed. 4 * 25 + 50 gives 150 distinct datagrams.
    std::set<Bytes> expected, arrived;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kPerThread; ++i) expected.insert(DriveWheels(static_cast<uint8_t>(10 + t), i));
    }
    for (int i = 0; i < 50; ++i) expected.insert(DriveWheels(100, static_cast<uint8_t>(i)));
    // A lost datagram shows up as a five-second timeout, after which the sets differ.
    while (arrived.size() < expected.size() && robot.Socket().Receive(bytes, std::chrono::seconds(5))) {
      arrived.insert(bytes);
    }
    EXPECT_EQ(arrived, expected);
  }

  {
    SCOPED_TRACE("the engine's face hue and saturation: clamped into [0, 1], warned about when outside");
    struct Case {
      uint8_t tag;  // 87 hue, 88 saturation
      float value;
      float stored;
      bool warned;
    };
    const Case cases[] = {
        {87, 1.5f, 1.0f, true}, {87, -0.2f, 0.0f, true}, {87, 0.5f, 0.5f, false},
        {88, std::nanf(""), 0.0f, true}, {88, 0.25f, 0.25f, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.value));
      Drel::Testing::CaptureLogger logs;
      Bytes message = {c.tag, 0, 0, 0, 0};
      // The value follows the tag byte as the four raw bytes of the float.
      std::memcpy(&message[1], &c.value, sizeof(float));
      ASSERT_TRUE(engine.Socket().Send(message));
      ASSERT_EQ(tick(), 0);
      const bool hue = c.tag == 87;
      EXPECT_EQ(hue ? Drel::Zorvel::ProceduralFace::GetHue() : Drel::Zorvel::ProceduralFace::GetSaturation(), c.stored);
      const Drel::Vision::Image& image =
          hue ? Drel::Zorvel::ProceduralFace::GetHueImage() : Drel::Zorvel::ProceduralFace::GetSaturationImage();
      // The image holds the stored value scaled to a byte and truncated: 0.5 * 255 = 127.5 gives
      // 127, and 1.5, clamped to 1, gives 255.
      EXPECT_EQ(image.get_CvMat_()(0, 0), static_cast<uint8_t>(c.stored * 255));
      EXPECT_EQ(logs.Count("ProceduralFace.Clip.OutOfRange"), c.warned ? 1u : 0u);
    }
    EXPECT_FALSE(robot.Socket().Receive(bytes, std::chrono::milliseconds(0))) << "face colours stay here";
  }

  {
    SCOPED_TRACE("a hello among the engine's datagrams ends nothing: the tick reads on behind it");
    const Bytes hello = {'D', 'R', 'E', 'L', 'C', 'O', 'N', 'N'};
    for (uint8_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(engine.Socket().Send(hello));
      ASSERT_TRUE(engine.Socket().Send(DriveWheels(150, i)));
    }
    ASSERT_EQ(tick(), 0);
    // Six datagrams were sent but three are counted, so a hello does not count as an engine
    // message. The zero timeouts below require all three others to have been forwarded within this
    // one tick.
    EXPECT_EQ(Counts(), (Four{0, 0, 3, 0}));
    for (uint8_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(robot.Socket().Receive(bytes, std::chrono::milliseconds(0))) << int(i);
      EXPECT_EQ(bytes, DriveWheels(150, i));
    }
  }

  {
    SCOPED_TRACE("names and values from the engine are logged with their control characters escaped");
    // Tag 144 sets a console variable (a 64- and a 16-byte text), 145 runs a
    // console function (two 64-byte texts), each text padded with zeros.
    auto withTexts = [](uint8_t tag, const std::string& first, const std::string& second) {
      // One tag byte plus 64 + 16 makes 81 bytes, and plus 64 + 64 makes 129. The second text
      // starts at 1 + 64 = 65 for both tags. The copies do not check lengths, so a text has to fit
      // its field.
      Bytes bytes = Datagram({tag}, tag == 144 ? 81 : 129);
      std::copy(first.begin(), first.end(), bytes.begin() + 1);
      std::copy(second.begin(), second.end(), bytes.begin() + 65);
      return bytes;
    };
    // A raw newline would start a log line that looks genuine, and the escape byte would begin a
    // terminal control sequence. The backslash is doubled in the expected text so that an escaped
    // character cannot be confused with one typed literally.
    const std::string forged = "x\n[ERROR] forged line\x1b[2J\\";
    const std::string escaped = "x\\n[ERROR] forged line\\x1b[2J\\\\";
    struct Case {
      Bytes message;
      const char* event;
      std::string expected;
    };
    const Case cases[] = {
        {withTexts(144, forged, "1\r"), "AnimProcessMessages.Process_setDebugConsoleVarMessage.Fail",
         "Error setting '" + escaped + "' to '1\\r'"},
        {withTexts(145, forged, ""), "AnimProcessMessages.Process_runDebugConsoleFuncMessage.NoConsoleFunc",
         "No Func named '" + escaped + "'"},
        {withTexts(145, "ClearFakeWallTime", "\t\n"), "AnimProcessMessages.Process_runDebugConsoleFuncMessage",
         "Success 'ClearFakeWallTime' set to '\\t\\n'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.event);
      Drel::Testing::CaptureLogger logs;
      // Rules out a malformed datagram as the reason for a missing log entry.
      ASSERT_TRUE(IsValid(c.message));
      ASSERT_TRUE(engine.Socket().Send(c.message));
      ASSERT_EQ(tick(), 0);
      EXPECT_EQ(logs.TextOf(c.event), c.expected);
    }
  }

  {
    SCOPED_TRACE("a body shutdown ends the fifth tick after the one it arrived in; the ticks between run on");
    ASSERT_TRUE(robot.Socket().Send(Bytes{177, 0}));
    ASSERT_EQ(tick(), 0);
    for (int i = 1; i <= 4; ++i) {
      // A fresh engine message in each countdown tick shows that forwarding still works while the
      // shutdown is pending.
      ASSERT_TRUE(engine.Socket().Send(DriveWheels(200, static_cast<uint8_t>(i))));
      EXPECT_EQ(tick(), 0) << "tick " << i;
      ASSERT_TRUE(robot.Socket().Receive(bytes)) << "tick " << i;
      EXPECT_EQ(bytes, DriveWheels(200, static_cast<uint8_t>(i)));
    }
    // The arrival tick and the four after it returned 0, so the result has to change on exactly
    // this call.
    EXPECT_EQ(tick(), AnimProcessMessages::kShutdownResult);
  }
}

// Posting returns 0 in all three cases, and the outcome shows only in the printed text and the
// fifo. Errno 2 means that the path does not exist. Errno 6 is what a non-blocking open for
// writing gives when a fifo has no reader.
TEST(PostFaultCode, NeverCreatesTheFifoNorWaitsForAReader) {
  struct Case {
    const char* name;
    bool makeFifo;
    bool openReader;
    const char* printed;
    const char* delivered;
  };
  const Case cases[] = {
      {"no fifo", false, false, "PostFaultCode: Failed to open fifo (errno 2)\n", nullptr},
      {"fifo without a reader", true, false, "PostFaultCode: Failed to open fifo (errno 6)\n", ""},
      {"fifo with a reader", true, true, "", "915\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps a fifo made by one case from being found by the next.
    Drel::Testing::ScopedSysRoot root;
    const std::string path = root.Path("/run/fault_code");
    if (c.makeFifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    // Declared outside the branch so that the reading end stays open during the post and can be
    // read afterwards.
    std::unique_ptr<FaultCodeReader> reader;

    testing::internal::CaptureStdout();
    int result = -1;
    if (c.openReader) {
      // FaultCodeReader makes its own fifo.
      unlink(path.c_str());
      reader = std::make_unique<FaultCodeReader>(path);
      ASSERT_TRUE(reader->IsOpen());
    }
    result = PostFaultCode(915);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, std::string("PostFaultCode: 915\n") + c.printed);

    struct stat st {};
    // A null expectation means that nothing may exist at the path. An empty one means that the
    // fifo is still there but has no reader whose text could be compared.
    if (c.delivered == nullptr) {
      EXPECT_NE(stat(path.c_str(), &st), 0) << "the fifo must not be created";
    } else {
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      if (reader) {
        EXPECT_EQ(reader->Text(), c.delivered);
      }
    }
  }
}

}  // namespace
