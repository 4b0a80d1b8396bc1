// The real qnr-anim binary between a fake robot body process and a fake
// engine process over real Unix datagram sockets, with a reader on the
// fault-code fifo: the links, the forwarding rules, the supervision of both
// links, the orderly shutdown and malformed input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/string/stringUtils.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "platform/soundstage/audioEngineController.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::Voro::DatagramStatus;
using Drel::Zorvel::ProcessLink::EngineToRobot;
using Drel::Zorvel::ProcessLink::RobotToEngine;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr uint8_t kRobotAvailableTag = 212;
constexpr uint8_t kDriveWheelsTag = 16;  // a robot body command the process passes on
constexpr uint8_t kBodyReportTag = 178;  // a robot report the process passes on
constexpr uint8_t kBodyShutdownTag = 177;
constexpr uint8_t kBodyAliveTag = 206;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Bytes DriveWheels(uint8_t marker) {
  Bytes bytes = Datagram({kDriveWheelsTag}, 17, 0xEE);
  bytes[1] = marker;
  return bytes;
}

Bytes BodyReport(uint8_t marker) { return Bytes{kBodyReportTag, marker}; }

// A member's smallest valid datagram: its tag, zero payload and, for a
// member with a text at its end, an empty text.
template <typename Family>
Bytes SmallestValid(uint8_t tag) {
  Bytes zeros(Family::kBufferSize, 0);
  zeros[0] = tag;
  Family message;
  message.SetFromDatagram(zeros.data(), zeros.size());
  Bytes bytes(zeros.begin(), zeros.begin() + message.Size());
  return message.SetFromDatagram(bytes.data(), bytes.size()) == DatagramStatus::Ok ? bytes : Bytes{};
}

template <typename Family>
bool IsValidDatagram(const Bytes& bytes) {
  Family message;
  return message.SetFromDatagram(bytes.data(), bytes.size()) == DatagramStatus::Ok;
}

// qnr-anim's output through a fifo that the test reads into the output file.
// The test can stop reading and fill the fifo: the process's next log line
// then waits, as the lines of a writer whose log reader has stalled do.
class StallableLog {
 public:
  StallableLog(const std::string& fifoPath, const std::string& outputPath) : _fifoPath(fifoPath) {
    if (mkfifo(fifoPath.c_str(), 0600) != 0) return;
    _reader = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    _filler = open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    _output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    _thread = std::thread([this] { Read(); });
  }
  ~StallableLog() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    for (const int fd : {_reader, _filler, _output}) {
      if (fd >= 0) close(fd);
    }
  }
  StallableLog(const StallableLog&) = delete;
  StallableLog& operator=(const StallableLog&) = delete;

  bool IsOpen() const { return _reader >= 0 && _filler >= 0 && _output >= 0; }
  const std::string& FifoPath() const { return _fifoPath; }

  // Stops reading and fills the fifo to its last byte.
  bool Stall() {
    _stalled = true;
    while (!_readerIdle) std::this_thread::sleep_for(milliseconds(1));
    const char filler = '\n';
    while (write(_filler, &filler, 1) == 1) {
    }
    return errno == EAGAIN;
  }
  void Resume() { _stalled = false; }

 private:
  void Read() {
    char buffer[4096];
    while (!_stop) {
      if (_stalled) {
        _readerIdle = true;
        std::this_thread::sleep_for(milliseconds(2));
        continue;
      }
      _readerIdle = false;
      pollfd waitFor{_reader, POLLIN, 0};
      if (poll(&waitFor, 1, 10) <= 0) continue;
      const ssize_t n = read(_reader, buffer, sizeof(buffer));
      if (n > 0) Drel::Util::FileUtils::WriteAll(_output, buffer, static_cast<size_t>(n));
    }
  }

  std::string _fifoPath;
  int _reader = -1;
  int _filler = -1;
  int _output = -1;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _stalled{false};
  std::atomic<bool> _readerIdle{false};
  std::thread _thread;
};

// One tick as qnr-anim's performance metric recorded it: its duration and
// the time since the tick before it started, in milliseconds, and the
// datagrams it read from and sent to each peer.
struct RecordedTick {
  double duration_ms = 0;
  double period_ms = 0;
  long robotToAnim = 0;
  long animToRobot = 0;
  long engineToAnim = 0;
  long animToEngine = 0;
};

// The longest time, from the ticks' own record, between two ticks that read
// something from the body, from the first such tick to the last.
double LongestGapBetweenBodyReads_ms(const std::vector<RecordedTick>& ticks) {
  double longest = 0, sinceLastRead = 0;
  bool reading = false;
  for (const RecordedTick& tick : ticks) {
    if (reading) sinceLastRead += tick.period_ms;
    if (tick.robotToAnim > 0) {
      if (reading) longest = std::max(longest, sinceLastRead);
      reading = true;
      sinceLastRead = 0;
    }
  }
  return longest;
}

// qnr-anim in a fresh system root, with the robot body process, the engine
// process and the fault-code reader it talks to.
class AnimLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo = std::make_unique<FaultCodeReader>(root.Path("/run/fault_code"));
    ASSERT_TRUE(fifo->IsOpen());
    robot = std::make_unique<FakeRobotBody>(root.Path("/dev/socket/_anim_robot_server_0"));
    ASSERT_TRUE(robot->IsOpen());
    IgnoreOwnStartMessages(robot->Socket());
    engine = std::make_unique<FakeEngine>(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0"));
    ASSERT_TRUE(engine->Socket().IsOpen());
    // The streamer's status goes to the engine every second tick on its own,
    // the microphone queue's fill every tick.
    engine->Socket().IgnoreTags({243, 233});
  }

  void TearDown() override {
    if (_pid > 0 && !_reaped) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }

  // Without a resources folder the process runs on an empty one of its root.
  void StartAnim(const std::string& resources = "") {
    const std::string data = root.Root() + "/data";
    const std::string config = root.Root() + "/platform_config.json";
    std::ofstream(config) << "{ \"DataPlatformPersistentPath\": \"" << data << "/persistent\",\n"
                          << "  \"DataPlatformCachePath\": \"" << data << "/cache\",\n"
                          << "  \"DataPlatformResourcesPath\": \""
                          << (resources.empty() ? data + "/resources" : resources) << "\" }\n";
    _outputPath = root.Root() + "/output.txt";
    const std::string written = _log != nullptr ? _log->FifoPath() : _outputPath;
    _pid = fork();
    if (_pid == 0) {
      const int fd = _log != nullptr ? open(written.c_str(), O_WRONLY) : open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("QNR_ANIM_CONFIG", config.c_str(), 1);
      execl(QNR_ANIM_BINARY, QNR_ANIM_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Starts qnr-anim, takes its robot link's hello and brings the engine in.
  void StartLinked(const std::string& resources = "") {
    StartAnim(resources);
    std::string clientPath;
    ASSERT_TRUE(robot->AwaitHello(clientPath)) << Output();
    EXPECT_EQ(clientPath, root.Path("/dev/socket/_anim_robot_client_0", false));
    EXPECT_EQ(robot->Hello(), "DRELCONN");
    ASSERT_TRUE(engine->SayHello()) << Output();
    ExpectRobotAvailable();
  }

  // The body's reports that KeepRobotTalking sends may reach a returning
  // engine in the tick that took it in, before it is answered.
  void ExpectRobotAvailable() {
    Bytes answer;
    do {
      ASSERT_TRUE(engine->Socket().Receive(answer)) << Output();
    } while (answer == BodyReport(0));
    EXPECT_EQ(answer, Bytes{kRobotAvailableTag}) << Output();
  }

  std::string Output() const { return ReadAll(_outputPath); }

  // The fault codes of the links. Without a screen here the face display
  // posts its own code (990) once face frames flow; it is not looked at.
  std::string LinkFaults() const {
    std::string codes = fifo->Text();
    for (size_t at = codes.find("990\n"); at != std::string::npos; at = codes.find("990\n")) codes.erase(at, 4);
    return codes;
  }

  // From now on the process writes its output through a fifo the test can stall.
  StallableLog& StallableOutput() {
    if (_log == nullptr) _log = std::make_unique<StallableLog>(root.Root() + "/output.fifo", root.Root() + "/output.txt");
    return *_log;
  }

  // Ends the process with SIGTERM (its performance metric writes its files on
  // the way out) and reads every tick the metric recorded, in order.
  std::vector<RecordedTick> StopAndReadTicks() {
    EXPECT_EQ(kill(_pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Output();
    return ReadTicks();
  }
  // The same once the process has ended.
  std::vector<RecordedTick> ReadTicks() {
    std::vector<RecordedTick> ticks;
    const std::string folder = root.Root() + "/data/cache/perfMetricLogs";
    for (const std::string& name : Drel::Util::FileUtils::FilesInDirectory(folder, true, {"csv"})) {
      // Frame rows: the time of day, the index, five timings, then six whole
      // counts: RtA, AtR, EtA, AtE, animation time, layers.
      std::istringstream lines(ReadAll(name));
      for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = Drel::Util::StringSplit(line, ',');
        if (fields.size() != 13 || fields[0].find(':') == std::string::npos) continue;
        RecordedTick tick;
        tick.duration_ms = strtod(fields[2].c_str(), nullptr);
        tick.period_ms = strtod(fields[3].c_str(), nullptr);
        tick.robotToAnim = strtol(fields[7].c_str(), nullptr, 10);
        tick.animToRobot = strtol(fields[8].c_str(), nullptr, 10);
        tick.engineToAnim = strtol(fields[9].c_str(), nullptr, 10);
        tick.animToEngine = strtol(fields[10].c_str(), nullptr, 10);
        ticks.push_back(tick);
      }
    }
    EXPECT_FALSE(ticks.empty()) << "no ticks recorded in " << folder;
    return ticks;
  }

  bool IsRunning() { return waitpid(_pid, nullptr, WNOHANG) == 0; }
  pid_t Pid() const { return _pid; }

  // The exit status, -1 when the process did not exit normally in time.
  int WaitForExit(seconds deadline = seconds(30)) {
    int status = 0;
    const bool exited = PollUntil([&] { return waitpid(_pid, &status, WNOHANG) == _pid; }, deadline);
    if (!exited) return -1;
    _reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends the batch from the engine and returns what reached the robot body
  // before the sentinel that follows it.
  std::vector<Bytes> EngineToBody(const std::vector<Bytes>& batch, uint8_t marker) {
    for (const Bytes& bytes : batch) EXPECT_TRUE(engine->Socket().Send(bytes));
    EXPECT_TRUE(engine->Socket().Send(DriveWheels(marker)));
    std::vector<Bytes> arrived;
    EXPECT_TRUE(robot->Socket().ReceiveUntil(DriveWheels(marker), arrived)) << Output();
    return arrived;
  }

  std::vector<Bytes> BodyToEngine(const std::vector<Bytes>& batch, uint8_t marker) {
    for (const Bytes& bytes : batch) EXPECT_TRUE(robot->Socket().Send(bytes));
    EXPECT_TRUE(robot->Socket().Send(BodyReport(marker)));
    std::vector<Bytes> arrived;
    EXPECT_TRUE(engine->Socket().ReceiveUntil(BodyReport(marker), arrived)) << Output();
    return arrived;
  }

  // Robot traffic that the process passes on to the engine, so that a
  // vanished engine shows up as a failed send.
  bool KeepRobotTalking(Clock::time_point& nextReport) {
    if (Clock::now() >= nextReport) {
      robot->Socket().Send(BodyReport(0));
      nextReport = Clock::now() + milliseconds(100);
    }
    return false;
  }

  // The body sends a state every 33 ms, never waiting for room (a state the
  // held process's socket cannot take is dropped), while the process is held
  // for three seconds, longer than the time-out, and for a second after it is
  // released; both fakes read whatever reaches them. The body keeps its link.
  void ExpectABodyThatGoesOnSendingKeepsItsLink(const std::function<void()>& release) {
    const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
    const auto held = Clock::now();
    Clock::time_point released{};
    Clock::time_point nextState = held;
    PollUntil([&] {
      if (Clock::now() >= nextState) {
        robot->Socket().TrySend(state);
        nextState += milliseconds(33);
      }
      engine->Socket().DrainPending();
      robot->Socket().DrainPending();
      if (released == Clock::time_point{} && Clock::now() - held >= seconds(3)) {
        release();
        released = Clock::now();
      }
      return released != Clock::time_point{} && Clock::now() - released >= seconds(1);
    });

    EXPECT_EQ(Output().find("Disconnecting robot"), std::string::npos) << Output();
    EXPECT_EQ(LinkFaults(), "") << Output();
    // And it passes both ways on.
    std::vector<Bytes> before;
    ASSERT_TRUE(engine->Socket().Send(DriveWheels(2)));
    EXPECT_TRUE(robot->Socket().ReceiveUntil(DriveWheels(2), before)) << Output();
    ASSERT_TRUE(robot->Socket().Send(BodyReport(3)));
    EXPECT_TRUE(engine->Socket().ReceiveUntil(BodyReport(3), before)) << Output();
  }

  Drel::Testing::ScopedSysRoot root;
  std::unique_ptr<FaultCodeReader> fifo;
  std::unique_ptr<FakeRobotBody> robot;
  std::unique_ptr<FakeEngine> engine;

 private:
  std::unique_ptr<StallableLog> _log;
  std::string _outputPath;
  pid_t _pid = -1;
  bool _reaped = false;
};

TEST_F(AnimLinks, TheFirstEngineDatagramMakesItTheClientAndIsAnsweredWithRobotAvailable) {
  StartAnim();
  std::string clientPath;
  ASSERT_TRUE(robot->AwaitHello(clientPath)) << Output();
  EXPECT_EQ(robot->Hello(), "DRELCONN");
  EXPECT_EQ(clientPath, root.Path("/dev/socket/_anim_robot_client_0", false));

  // Not a hello: a robot body command is both the engine's first datagram and passed on.
  const Bytes first = DriveWheels(0x42);
  ASSERT_TRUE(engine->Reach(first)) << Output();
  ExpectRobotAvailable();
  Bytes atBody;
  ASSERT_TRUE(robot->Socket().Receive(atBody)) << Output();
  EXPECT_EQ(atBody, first);
  EXPECT_NE(Output().find("Robot now available"), std::string::npos) << Output();
  EXPECT_EQ(LinkFaults(), "");
}

TEST_F(AnimLinks, EngineMessagesReachTheBodyByteForByteUnlessTheProcessConsumesThem) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  // The fake trigger among the tags opens a stream, and the process shows it
  // on its own with the streaming (cyan) system light.
  const Bytes streamingLight = {31, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xC0, 3, 0xC0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  robot->Socket().IgnoreDatagrams({OwnSystemLight(), Bytes{27, 2, 1}, Bytes{4, 0}, streamingLight});

  // The tags the process keeps for itself. InfoScreenBodyFlag (4) also goes
  // on while no info screen is shown, ResetMicListenDirection (45) always.
  const std::vector<std::pair<int, int>> consumedRanges = {
      {30, 30},   {80, 90},   {92, 106},  {112, 120}, {128, 129},
      {144, 146}, {148, 157}, {160, 166}, {170, 175}};
  auto consumed = [&](int tag) {
    for (const auto& range : consumedRanges) {
      if (tag >= range.first && tag <= range.second) return true;
    }
    return false;
  };

  std::vector<Bytes> all;
  std::set<Bytes> expected;
  for (int tag = 0; tag < 256; ++tag) {
    if (!EngineToRobot::IsMemberTag(static_cast<uint8_t>(tag))) continue;
    Bytes bytes = SmallestValid<EngineToRobot>(static_cast<uint8_t>(tag));
    ASSERT_FALSE(bytes.empty()) << tag;
    // A payload of its own, where the member has no text length to keep at 0
    // (tag 4 too: the info screens send the body a 4 with 0 when they start).
    if ((bytes.size() > 3 || tag == 4) && tag != 80 && tag != 82 && tag != 84 && tag != 85 && !(tag >= 94 && tag <= 97) &&
        !(tag >= 101 && tag <= 103) && !(tag >= 150 && tag <= 155) && tag != 175) {
      for (size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(tag + i);
      ASSERT_TRUE(IsValidDatagram<EngineToRobot>(bytes)) << tag;
    }
    all.push_back(bytes);
    if (!consumed(tag)) expected.insert(bytes);
  }

  // Small batches: the fake body reads between them.
  std::set<Bytes> forwarded;
  uint8_t marker = 1;
  for (size_t i = 0; i < all.size(); i += 6, ++marker) {
    const std::vector<Bytes> batch(all.begin() + i, all.begin() + std::min(all.size(), i + 6));
    for (const Bytes& bytes : EngineToBody(batch, marker)) {
      EXPECT_TRUE(forwarded.insert(bytes).second) << "twice: tag " << int(bytes[0]);
    }
  }
  EXPECT_EQ(forwarded, expected);
  std::set<int> forwardedTags;
  for (const Bytes& bytes : forwarded) forwardedTags.insert(bytes[0]);
  EXPECT_TRUE(forwardedTags.count(4) && forwardedTags.count(45) && forwardedTags.count(kDriveWheelsTag));
  EXPECT_FALSE(forwardedTags.count(80) || forwardedTags.count(144) || forwardedTags.count(175));
  // The consumed ones reached their handlers: the play-animation handler and, through the engine, the locale.
  EXPECT_NE(Output().find("Anim: , Tag: 0"), std::string::npos) << Output();
  EXPECT_NE(Output().find("Set locale to "), std::string::npos) << Output();

  // Near misses of a passed-on command are dropped, not passed on.
  const Bytes driveWheels = DriveWheels(7);
  const std::vector<Bytes> nearMisses = {
      Bytes(driveWheels.begin(), driveWheels.end() - 1),  // one byte short
      Datagram({kDriveWheelsTag}, 18, 7),                 // one byte long
      Bytes{91},                                          // no member: fails the validity check
      Datagram({91}, 17),                                 // no member: fails the size check
  };
  EXPECT_TRUE(EngineToBody(nearMisses, 200).empty());
  const std::string output = Output();
  EXPECT_NE(output.find("Invalid message size from engine (17 != 16)"), std::string::npos) << output;
  EXPECT_NE(output.find("Invalid message from engine"), std::string::npos) << output;
  EXPECT_TRUE(IsRunning());
}

TEST_F(AnimLinks, BodyMessagesReachTheEngineByteForByteExceptMicrophoneAudio) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());

  // Shutdown, disconnect and the two keep-alives change the link; they have tests of their own.
  // 243 and 233 are also the process's own reports, which this engine looks past.
  const std::set<int> elsewhere = {kBodyShutdownTag, 205, kBodyAliveTag, kRobotStateTag, 243, 233};
  std::vector<Bytes> all;
  std::set<Bytes> expected;
  for (int tag = 176; tag < 256; ++tag) {
    if (!RobotToEngine::IsMemberTag(static_cast<uint8_t>(tag)) || elsewhere.count(tag)) continue;
    Bytes bytes = SmallestValid<RobotToEngine>(static_cast<uint8_t>(tag));
    ASSERT_FALSE(bytes.empty()) << tag;
    all.push_back(bytes);
    if (tag != 242) expected.insert(bytes);
  }

  std::set<Bytes> forwarded;
  uint8_t marker = 1;
  for (size_t i = 0; i < all.size(); i += 6, ++marker) {
    const std::vector<Bytes> batch(all.begin() + i, all.begin() + std::min(all.size(), i + 6));
    for (const Bytes& bytes : BodyToEngine(batch, marker)) forwarded.insert(bytes);
  }
  EXPECT_EQ(forwarded, expected);
  EXPECT_EQ(forwarded.count(SmallestValid<RobotToEngine>(242)), 0u);
}

TEST_F(AnimLinks, WithoutRobotStateForTwoSecondsTheBodyLinkClosesForGoodAnd917IsPosted) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());

  // The robot state arms the time-out and still reaches the engine.
  Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  for (size_t i = 1; i < state.size(); ++i) state[i] = static_cast<uint8_t>(i * 7);
  const auto stateSent = Clock::now();
  EXPECT_TRUE(BodyToEngine({state}, 1) == std::vector<Bytes>{state});

  // A second later the body says it is alive, which pushes the time-out out.
  std::this_thread::sleep_for(seconds(1));
  const auto aliveSent = Clock::now();
  EXPECT_TRUE(BodyToEngine({Bytes{kBodyAliveTag}}, 2) == std::vector<Bytes>{Bytes{kBodyAliveTag}});

  ASSERT_TRUE(PollUntil([&] { return fifo->Has("917\n"); })) << Output();
  EXPECT_GE(Clock::now() - aliveSent, seconds(2));
  EXPECT_GE(Clock::now() - stateSent, seconds(3));
  EXPECT_EQ(LinkFaults(), "917\n");
  EXPECT_NE(Output().find("Disconnecting robot"), std::string::npos) << Output();

  // The link stays closed: the body's messages no longer reach the engine,
  // the engine's no longer reach the body, and 917 is not posted again.
  robot->Socket().Send(BodyReport(3));
  engine->Socket().Send(DriveWheels(3));
  Bytes bytes;
  EXPECT_FALSE(engine->Socket().Receive(bytes, seconds(1)));
  EXPECT_FALSE(robot->Socket().Receive(bytes, milliseconds(10)));
  EXPECT_EQ(LinkFaults(), "917\n");
  EXPECT_TRUE(IsRunning());
}

// Stopped, as a loaded machine may leave a process unscheduled: when it runs
// again the body's states wait in its socket, read before the time-out is
// looked at.
TEST_F(AnimLinks, AProcessStoppedForLongerThanTheTimeOutKeepsABodyThatGoesOnSending) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  ASSERT_TRUE(BodyToEngine({state}, 1) == std::vector<Bytes>{state});  // arms the time-out
  ASSERT_EQ(kill(Pid(), SIGSTOP), 0);
  ExpectABodyThatGoesOnSendingKeepsItsLink([&] { EXPECT_EQ(kill(Pid(), SIGCONT), 0); });
}

// Held inside one tick, by a log line that waits for a stalled log reader:
// the states read at the end of that tick count from the tick after it, not
// from the start of the held one.
TEST_F(AnimLinks, ATickHeldForLongerThanTheTimeOutKeepsABodyThatGoesOnSending) {
  ASSERT_TRUE(StallableOutput().IsOpen());
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  ASSERT_TRUE(BodyToEngine({state}, 1) == std::vector<Bytes>{state});  // arms the time-out

  // An engine message with no member: the tick that reads it logs a warning.
  ASSERT_TRUE(StallableOutput().Stall());
  ASSERT_TRUE(engine->Socket().Send(Bytes{91}));
  ExpectABodyThatGoesOnSendingKeepsItsLink([&] { StallableOutput().Resume(); });

  // The tick was held indeed, for longer than the time-out: by its own record.
  EXPECT_GE(LongestGapBetweenBodyReads_ms(StopAndReadTicks()), 2000.0);
  EXPECT_NE(Output().find("Invalid message from engine"), std::string::npos);
}

// A name given to AddAnim that is not a regular file (a fifo, which an open
// for reading would wait on until a writer came; a device; a folder) is
// refused at once, and the tick goes on: the body's states keep being read
// and passed on. A writer comes to the fifo after three seconds, so that a
// process that waits for one ends its held tick and has it on record.
TEST_F(AnimLinks, AnAddedAnimationThatIsNoRegularFileIsRefusedWithoutHoldingTheTick) {
  const std::string animations = root.Root() + "/resources/assets/animations/";
  std::filesystem::create_directories(animations + "folder.json");
  ASSERT_EQ(mkfifo((animations + "fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (animations + "null.bin").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(StartLinked(root.Root() + "/resources"));
  robot->KeepAlive();

  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto start = Clock::now();
    while (!done && Clock::now() - start < seconds(3)) std::this_thread::sleep_for(milliseconds(10));
    while (!done) {
      const int fd = open((animations + "fifo.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  for (const std::string name : {"fifo.json", "null.bin", "folder.json"}) {
    Bytes addAnim = {82, static_cast<uint8_t>(name.size())};
    addAnim.insert(addAnim.end(), name.begin(), name.end());
    ASSERT_TRUE(engine->Socket().Send(addAnim));
    const std::string refused = "Cannot load " + animations + name + ": not a regular file";
    EXPECT_TRUE(PollUntil([&] { return Output().find(refused) != std::string::npos; })) << refused << "\n"
                                                                                          << Output();
  }
  done = true;
  writer.join();
  std::vector<Bytes> before;
  EXPECT_TRUE(robot->Socket().Send(BodyReport(1)) && engine->Socket().ReceiveUntil(BodyReport(1), before));
  EXPECT_EQ(Output().find("Disconnecting robot"), std::string::npos) << Output();
  robot->StopKeepingAlive();
  // The body's state every 100 ms: no time between two ticks that read one
  // comes near the 2 s after which the body would be dropped.
  EXPECT_LT(LongestGapBetweenBodyReads_ms(StopAndReadTicks()), 2000.0);
}

// An engine that sends faster than its messages are handled (each of these
// logs a warning and an error) does not hold the tick: ticks go on, the body's
// reports keep reaching the engine, and the body keeps its link.
TEST_F(AnimLinks, AnEngineFloodDoesNotHoldTheTick) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  // The body sends its state all along, also while a round trip below waits.
  robot->KeepAlive();
  EngineToRobot alteration;
  auto& alter = alteration.Set_alterStreamingAnimation();
  alter.relativeStreamTime_ms = 50;  // off the 33 ms grid
  alter.messageTag = 0;              // no alteration the process knows
  const Bytes flood(alteration.GetBuffer(), alteration.GetBuffer() + alteration.Size());

  // Far more than one tick takes in: at least 20 ticks' worth. With room for
  // thousands on their way the engine stays ahead of the process even when
  // it waits for the processor a while.
  constexpr size_t kFloodMessages = 20 * 4096;
  engine->Socket().SetSendBuffer(4 << 20);
  std::atomic<bool> flooding{true};
  std::thread engineFlood([&] {
    for (size_t n = 0; n < kFloodMessages; ++n) {
      if (!engine->Socket().Send(flood)) break;
    }
    flooding = false;
  });

  // Round trips through the process while the flood lasts: a state and a
  // report from the body, until the report has reached the engine.
  const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  size_t roundTrips = 0;
  for (uint8_t marker = 1; flooding; ++marker) {
    // A report lost while the engine was being taken in again is not waited for.
    std::vector<Bytes> before;
    if (robot->Socket().Send(state) && robot->Socket().Send(BodyReport(marker)) &&
        engine->Socket().ReceiveUntil(BodyReport(marker), before, seconds(5)) && flooding) {
      ++roundTrips;
    }
    robot->Socket().DrainPending();
  }
  engineFlood.join();
  EXPECT_FALSE(flooding);
  // Still linked after it; looked at at once, as the body goes quiet now.
  EXPECT_TRUE(BodyToEngine({state}, 0).size() >= 1);
  EXPECT_EQ(LinkFaults(), "");
  const std::string output = Output();
  EXPECT_EQ(output.find("Disconnecting robot"), std::string::npos);
  EXPECT_GE(roundTrips, 3u);
  EXPECT_TRUE(IsRunning());
}

// The same for a body that floods: a datagram with no member (each logs a
// warning) after datagram, with a state among every hundred of them so that
// the link stays up. The engine's commands keep reaching the body meanwhile.
TEST_F(AnimLinks, ABodyFloodDoesNotHoldTheTick) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  const Bytes noMember = {191};
  ASSERT_FALSE(IsValidDatagram<RobotToEngine>(noMember));
  constexpr size_t kFloodMessages = 20 * 4096;
  robot->Socket().SetSendBuffer(4 << 20);
  std::atomic<bool> flooding{true};
  std::thread bodyFlood([&] {
    for (size_t n = 0; n < kFloodMessages; ++n) {
      if (!robot->Socket().Send(n % 100 == 0 ? state : noMember)) break;
    }
    flooding = false;
  });

  size_t roundTrips = 0;
  for (uint8_t marker = 1; flooding; ++marker) {
    std::vector<Bytes> before;
    if (engine->Socket().Send(DriveWheels(marker)) &&
        robot->Socket().ReceiveUntil(DriveWheels(marker), before, seconds(5)) && flooding) {
      ++roundTrips;
    }
    engine->Socket().DrainPending();
  }
  bodyFlood.join();
  // The body goes on sending its state, as a body does: a silence after the
  // flood, while the test looks, is not what is tested here.
  robot->KeepAlive();
  EXPECT_TRUE(BodyToEngine({state}, 0).size() >= 1);
  EXPECT_EQ(LinkFaults(), "");
  const std::string output = Output();
  const size_t disconnected = output.find("Disconnecting robot");
  EXPECT_EQ(disconnected, std::string::npos) << output.substr(disconnected > 3000 ? disconnected - 3000 : 0, 4000);
  EXPECT_NE(output.find("Invalid message from robot"), std::string::npos);
  EXPECT_GE(roundTrips, 3u);
  EXPECT_TRUE(IsRunning());
}

// The largest burst each peer sends on purpose is read whole in the tick it
// arrives in. The process is stopped while the burst is sent, so all of it
// waits in the socket for one tick; the metric's count of that tick shows
// it read. The engine's: a composite image of every layer with every sprite
// box, 25 x 69 chunks. The body's: what it sends while a tick is held for
// the 2 s of its time-out, a state every 5 ms and microphone audio every 10 ms.
TEST_F(AnimLinks, ThePeersLargestBurstsAreReadInTheTickTheyArriveIn) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  std::vector<Bytes> composite;
  constexpr int kLayers = 25, kBoxes = 69;
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int box = 0; box < kBoxes; ++box) {
      EngineToRobot message;
      auto& chunk = message.Set_displayCompositeImageChunk();
      chunk.compositeImageID = 7;
      chunk.compositeImageChunk.imageWidth = 184;
      chunk.compositeImageChunk.imageHeight = 96;
      chunk.compositeImageChunk.layerMax = kLayers;
      chunk.compositeImageChunk.spriteBoxMax = kBoxes;
      chunk.compositeImageChunk.assetID = Drel::Vision::SpritePathMap::kEmptySpriteBoxID;
      chunk.compositeImageChunk.layerName = static_cast<Drel::Zorvel::LayerName>(layer);
      chunk.compositeImageChunk.spriteBox.name = static_cast<Drel::Zorvel::SpriteBoxName>(box);
      composite.emplace_back(message.GetBuffer(), message.GetBuffer() + message.Size());
    }
  }
  std::vector<Bytes> bodyTraffic;
  const Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  const Bytes micData = Datagram({242}, 1293);
  for (int ms = 0; ms < 2000; ms += 5) {
    bodyTraffic.push_back(state);
    if (ms % 10 == 0) bodyTraffic.push_back(micData);
  }
  ASSERT_TRUE(IsValidDatagram<EngineToRobot>(composite.back()));
  ASSERT_TRUE(IsValidDatagram<RobotToEngine>(micData));
  engine->Socket().SetSendBuffer(8 << 20);
  robot->Socket().SetSendBuffer(8 << 20);

  ASSERT_EQ(kill(Pid(), SIGSTOP), 0);
  for (const Bytes& bytes : composite) ASSERT_TRUE(engine->Socket().TrySend(bytes));
  for (const Bytes& bytes : bodyTraffic) ASSERT_TRUE(robot->Socket().TrySend(bytes));
  ASSERT_EQ(kill(Pid(), SIGCONT), 0);
  std::vector<Bytes> before;
  ASSERT_TRUE(EngineToBody({}, 1).empty());
  engine->Socket().DrainPending();
  ASSERT_TRUE(robot->Socket().Send(BodyReport(2)) && engine->Socket().ReceiveUntil(BodyReport(2), before));

  long mostFromEngine = 0, mostFromBody = 0;
  for (const RecordedTick& tick : StopAndReadTicks()) {
    mostFromEngine = std::max(mostFromEngine, tick.engineToAnim);
    mostFromBody = std::max(mostFromBody, tick.robotToAnim);
  }
  EXPECT_GE(mostFromEngine, static_cast<long>(composite.size()));
  EXPECT_GE(mostFromBody, static_cast<long>(bodyTraffic.size()));
}

TEST_F(AnimLinks, AQuietEngineKeepsItsLinkAndOneGoneForMoreThanFiveSecondsPosts915) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  Clock::time_point nextReport = Clock::now();

  // Quiet for six seconds, but there: the body's reports keep reaching it.
  const auto quietUntil = Clock::now() + seconds(6);
  size_t reportsReceived = 0;
  PollUntil([&] {
    KeepRobotTalking(nextReport);
    Bytes bytes;
    if (engine->Socket().Receive(bytes, milliseconds(1)) && bytes[0] == kBodyReportTag) ++reportsReceived;
    return Clock::now() >= quietUntil;
  });
  EXPECT_GT(reportsReceived, 0u);
  EXPECT_EQ(LinkFaults(), "") << Output();

  // Gone: the next report cannot be passed on, and five seconds later 915 is posted.
  engine->Leave();
  const auto left = Clock::now();
  ASSERT_TRUE(PollUntil([&] { return KeepRobotTalking(nextReport) || fifo->Has("915\n"); })) << Output();
  EXPECT_GE(Clock::now() - left, seconds(5));
  EXPECT_EQ(LinkFaults(), "915\n");
  EXPECT_NE(Output().find("We have become disconnected from engine process. Displaying a fault code in 5.0 seconds."),
            std::string::npos)
      << Output();

  // Back: it is answered as a new engine and gets the body's traffic again.
  engine->ComeBack();
  ASSERT_TRUE(engine->SayHello()) << Output();
  ExpectRobotAvailable();
  EXPECT_TRUE(BodyToEngine({BodyReport(9)}, 10) == std::vector<Bytes>{BodyReport(9)});
  EXPECT_EQ(LinkFaults(), "915\n");
}

TEST_F(AnimLinks, AnEngineBackWithinThreeSecondsCausesNoFaultCode) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  Clock::time_point nextReport = Clock::now();

  engine->Leave();
  const auto left = Clock::now();
  ASSERT_TRUE(PollUntil([&] {
    KeepRobotTalking(nextReport);
    return Output().find("We have become disconnected from engine process") != std::string::npos;
  })) << Output();
  PollUntil([&] { return KeepRobotTalking(nextReport) || Clock::now() - left >= seconds(3); });

  engine->ComeBack();
  ASSERT_TRUE(engine->SayHello()) << Output();
  ExpectRobotAvailable();

  // Past the moment 915 would have been due.
  PollUntil([&] { return KeepRobotTalking(nextReport) || Clock::now() - left >= seconds(7); });
  EXPECT_EQ(LinkFaults(), "") << Output();
  EXPECT_TRUE(IsRunning());
}

// Nothing goes to the engine while the body is silent, so no failed send
// tells of a lost engine: its socket file does.
TEST_F(AnimLinks, WithASilentBodyARestartedEngineIsTakenAndAVanishedOnePosts915) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());

  // Restarted under the same name: it is taken in again without a fault code.
  engine->Leave();
  std::this_thread::sleep_for(milliseconds(50));  // a restart takes a moment
  engine->ComeBack();
  ASSERT_TRUE(engine->SayHello()) << Output();
  ExpectRobotAvailable();
  // The gone socket is noticed, or the streamer's status fails to reach it first.
  EXPECT_TRUE(Output().find("AnimComms.DropEngineIfGone") != std::string::npos ||
              Output().find("AnimComms.SendPacketToEngine.FailedSend") != std::string::npos)
      << Output();
  EXPECT_TRUE(EngineToBody({}, 1).empty());

  // Gone, its socket file with it: five seconds later 915 is posted.
  engine->Leave();
  ASSERT_EQ(unlink(engine->Socket().Path().c_str()), 0);
  const auto left = Clock::now();
  ASSERT_TRUE(PollUntil([&] { return fifo->Has("915\n"); })) << Output();
  EXPECT_GE(Clock::now() - left, seconds(5));
  EXPECT_EQ(LinkFaults(), "915\n");
  EXPECT_TRUE(IsRunning());
}

TEST_F(AnimLinks, ABodyShutdownEndsTheProcessWithStatusZeroAfterItsCountdown) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(robot->Socket().Send(Bytes{kBodyShutdownTag, 0}));
  // The engine hears of it too.
  Bytes bytes;
  ASSERT_TRUE(engine->Socket().Receive(bytes)) << Output();
  EXPECT_EQ(bytes, (Bytes{kBodyShutdownTag, 0}));

  EXPECT_EQ(WaitForExit(), 0) << Output();
  const std::string output = Output();
  const size_t shutdownSeen = output.find("AnimProcessMessages.ProcessMessageFromRobot.Shutdown");
  const size_t countedDown = output.find("AnimProcessMessages.Update.Shutdown");
  const size_t exiting = output.find("Shutting down (exit 0)");
  ASSERT_NE(shutdownSeen, std::string::npos) << output;
  ASSERT_NE(countedDown, std::string::npos) << output;
  ASSERT_NE(exiting, std::string::npos) << output;
  EXPECT_LT(shutdownSeen, countedDown);
  EXPECT_LT(countedDown, exiting);

  // Five ticks, by the process's own record: the four after the one that read
  // the message, and the fifth, which ends the loop and is not recorded.
  const std::vector<RecordedTick> ticks = ReadTicks();
  size_t after = 0;
  for (auto tick = ticks.rbegin(); tick != ticks.rend() && tick->robotToAnim == 0; ++tick) ++after;
  EXPECT_EQ(after, 4u);
}

TEST_F(AnimLinks, AFloodOfMalformedDatagramsOfEveryLengthIsDroppedAndTheProcessAnswersOn) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());

  // Every length from 0 to 2048, tags cycling through all 256 values, the
  // payload pseudo-random; where that happens to make a valid message, the
  // tag is swapped for one the family does not have.
  uint32_t seed = 12345;
  auto malformed = [&](size_t length, bool fromEngine) {
    Bytes bytes(length);
    for (uint8_t& byte : bytes) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(seed >> 16);
    }
    if (length > 0) bytes[0] = static_cast<uint8_t>(length);
    const bool valid = fromEngine ? IsValidDatagram<EngineToRobot>(bytes) : IsValidDatagram<RobotToEngine>(bytes);
    if (valid) bytes[0] = fromEngine ? 91 : 0;
    return bytes;
  };
  for (size_t length = 0; length <= 2048; ++length) {
    const Bytes fromEngine = malformed(length, true);
    const Bytes fromBody = malformed(length, false);
    ASSERT_FALSE(IsValidDatagram<EngineToRobot>(fromEngine)) << length;
    ASSERT_FALSE(IsValidDatagram<RobotToEngine>(fromBody)) << length;
    ASSERT_TRUE(engine->Socket().Send(fromEngine)) << length;
    ASSERT_TRUE(robot->Socket().Send(fromBody)) << length;
  }

  // Still running, and nothing of the flood went anywhere: the first thing
  // each side gets is the valid message sent after it.
  Bytes bytes;
  ASSERT_TRUE(engine->Socket().Send(DriveWheels(1)));
  ASSERT_TRUE(robot->Socket().Receive(bytes)) << Output();
  EXPECT_EQ(bytes, DriveWheels(1));
  ASSERT_TRUE(robot->Socket().Send(BodyReport(1)));
  ASSERT_TRUE(engine->Socket().Receive(bytes)) << Output();
  EXPECT_EQ(bytes, BodyReport(1));
  EXPECT_TRUE(IsRunning());
  EXPECT_EQ(LinkFaults(), "");
  const std::string output = Output();
  for (const char* warning : {"Invalid message size from engine", "Invalid message from engine",
                              "Invalid message size from robot", "Invalid message from robot"}) {
    EXPECT_NE(output.find(warning), std::string::npos) << warning;
  }
}

}  // namespace

// The engine plays one of the bundled animations by name: its head, lift and
// body keyframes reach the body in their order, and the engine hears the
// start, both events and the end, each with the engine's tag.
TEST_F(AnimLinks, Tag80PlaysABundledAnimationToTheBodyAndTellsTheEngine) {
  ASSERT_NO_FATAL_FAILURE(StartLinked(DREL_RESOURCE_TREE));
  EngineToRobot play;
  Drel::Zorvel::ProcessLink::PlayAnim& playAnim = play.Set_playAnim();
  playAnim.numLoops = 1;
  playAnim.tag = 7;
  playAnim.AssignAnimName("anim_greeting_01");
  ASSERT_TRUE(engine->Socket().Send(Bytes(play.GetBuffer(), play.GetBuffer() + play.Size())));

  std::vector<uint8_t> engineTags;
  Bytes bytes;
  while (engineTags.empty() || engineTags.back() != 215) {
    ASSERT_TRUE(engine->Socket().Receive(bytes)) << Output();
    RobotToEngine message;
    ASSERT_EQ(message.SetFromDatagram(bytes.data(), bytes.size()), DatagramStatus::Ok);
    engineTags.push_back(bytes[0]);
    switch (bytes[0]) {
      case 213: EXPECT_EQ(message.Get_animationEvent().tag, 7); break;
      case 214: EXPECT_EQ(message.Get_animationStarted().GetAnimName(), "anim_greeting_01"); break;
      case 215:
        EXPECT_EQ(message.Get_animationEnded().tag, 7);
        EXPECT_FALSE(message.Get_animationEnded().wasAborted);
        break;
      default: break;
    }
  }
  EXPECT_EQ(engineTags, (std::vector<uint8_t>{214, 213, 213, 215}));

  // Head 0 ms, lift 0 ms, drive 99 ms, lift 330 ms, drive 396 ms, head 660 ms
  // with the drive's stop, and at the end the body stops; the body's stop
  // goes out in the tick of the end message, so all of it has arrived.
  std::vector<uint8_t> robotTags;
  while (robot->Socket().Receive(bytes, milliseconds(200))) robotTags.push_back(bytes[0]);
  EXPECT_EQ(robotTags, (std::vector<uint8_t>{21, 20, 17, 20, 17, 21, 17, 16})) << Output();
}

// The message counts of every tick reach the performance metric, whose files
// are written when the process stops.
TEST_F(AnimLinks, ThePerformanceMetricRecordsTheTicksMessageCounts) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  for (uint8_t marker = 1; marker <= 5; ++marker) {
    BodyToEngine({}, marker);
    EngineToBody({}, marker);
  }
  long robotToAnim = 0, animToEngine = 0;
  for (const RecordedTick& tick : StopAndReadTicks()) {
    robotToAnim += tick.robotToAnim;
    animToEngine += tick.animToEngine;
  }
  EXPECT_GE(robotToAnim, 5);
  EXPECT_GE(animToEngine, 5);
}

// --- The microphones ---------------------------------------------------------

// The body's microphone audio, a chunk every 10 ms, with robot states between
// so that the body link stays up; whatever the engine gets meanwhile is kept.
class MicrophoneFeed {
 public:
  MicrophoneFeed(DatagramPeer& robot, DatagramPeer& engine) : _robot(robot), _engine(engine) {}

  void Send(const std::vector<int16_t>& frames, uint32_t firstTimestamp, uint32_t status = 0) {
    const size_t count = frames.size() / 640;
    auto next = Clock::now();
    for (size_t f = 0; f < count; ++f) {
      RobotToEngine message;
      Drel::Zorvel::ProcessLink::MicData& chunk = message.Set_micData();
      std::memcpy(chunk.data, &frames[f * 640], sizeof(chunk.data));
      chunk.timestamp = firstTimestamp + static_cast<uint32_t>(f);
      chunk.status = status;
      EXPECT_TRUE(Robot().Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size())));
      if (f % 10 == 0) Robot().Send(Datagram({kRobotStateTag}, kRobotStateSize));
      next += milliseconds(10);
      Drain(next);
    }
  }

  // Waits for what qnr-anim does at its own pace (a model load takes
  // seconds on a loaded machine) with the body alive meanwhile, as a body
  // is: its state every 100 ms. What arrives is kept.
  bool KeepAliveUntil(const std::function<bool()>& done, milliseconds deadline = std::chrono::seconds(60)) {
    const auto until = Clock::now() + deadline;
    while (!done()) {
      if (Clock::now() > until) return false;
      Robot().Send(Datagram({kRobotStateTag}, kRobotStateSize));
      Drain(Clock::now() + milliseconds(100));
    }
    return true;
  }

  // Keeps what arrives until the time given.
  void Drain(Clock::time_point until) {
    Bytes bytes;
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (!_engine.ReceiveOne(bytes, std::max(left, milliseconds(1)), nullptr)) continue;
      RobotToEngine message;
      if (message.SetFromDatagram(bytes.data(), bytes.size()) == DatagramStatus::Ok) received.push_back(message);
    }
  }

  std::vector<RobotToEngine> Of(uint8_t tag) const {
    std::vector<RobotToEngine> out;
    for (const auto& message : received) {
      if (message.GetTag() == tag) out.push_back(message);
    }
    return out;
  }

  std::vector<RobotToEngine> received;

 private:
  DatagramPeer& Robot() { return _robot; }
  DatagramPeer& _robot;
  DatagramPeer& _engine;
};

constexpr uint8_t kMicQueueFillTag = 233;
constexpr uint8_t kMicRecordingWrittenTag = 232;
constexpr uint8_t kMicFFTResultTag = 216;

TEST_F(AnimLinks, NoiseFromOneDirectionIsReportedEveryTenMillisecondsFromThere) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  constexpr size_t kDirection = 4;
  constexpr size_t kChunks = 200;
  const auto frames = Drel::MicArrayKit::Testing::FramesFromDirection(
      Drel::MicArrayKit::Testing::WhiteNoise(kChunks * 160, 3000.0f, 17), kDirection);
  MicrophoneFeed feed(robot->Socket(), engine->Socket());
  feed.Send(frames, 5000);
  feed.Drain(Clock::now() + milliseconds(500));

  const auto directions = feed.Of(kMicDirectionTag);
  EXPECT_GE(directions.size(), kChunks - 5) << Output();
  EXPECT_LE(directions.size(), kChunks);
  int fromThere = 0;
  uint32_t previous = 0;
  for (const auto& message : directions) {
    const auto& direction = message.Get_micDirection();
    // A packed field is compared by value (+): a reference to it may be misaligned.
    EXPECT_GE(+direction.timestamp, 5000u);
    EXPECT_LT(+direction.timestamp, 5000u + kChunks);
    EXPECT_GT(+direction.timestamp, previous);
    previous = direction.timestamp;
    if (direction.timestamp >= 5100 && direction.data.direction == kDirection) ++fromThere;
  }
  EXPECT_GE(fromThere, 80);
  // Every tick, about 60 in the two seconds and a half.
  EXPECT_GE(feed.Of(kMicQueueFillTag).size(), 40u);
}

TEST_F(AnimLinks, ARawRecordingWithItsSpectrumStaysInsideTheMicDataFolder) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  for (const std::string path : {"../x", "/tmp/micDataProcessTestOutside", "clip"}) {
    EngineToRobot request;
    auto& record = request.Set_startRecordingMicsRaw();
    record.duration_ms = 1000;
    record.runFFT = true;
    ASSERT_TRUE(record.AssignPath(path));
    ASSERT_TRUE(engine->Socket().Send(Bytes(request.GetBuffer(), request.GetBuffer() + request.Size())));
  }
  std::this_thread::sleep_for(milliseconds(100));
  // Off the even bins, which the spectrum leaves out.
  const auto tone = Drel::MicArrayKit::Testing::FramesFromDirection(
      Drel::MicArrayKit::Testing::Tone(150 * 160, 1001.0f, 8000.0f), 0);
  MicrophoneFeed feed(robot->Socket(), engine->Socket());
  feed.Send(tone, 1);
  // The recording and its spectrum come at qnr-anim's pace once the second
  // has been processed; anything more would come soon after.
  ASSERT_TRUE(feed.KeepAliveUntil([&] {
    return !feed.Of(kMicFFTResultTag).empty() && !feed.Of(kMicRecordingWrittenTag).empty();
  }, kProcessWait)) << Output();
  feed.Drain(Clock::now() + seconds(1));

  const std::string micData = root.Root() + "/data/cache/micdata";
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(micData)) {
    if (entry.is_regular_file()) files.insert(entry.path().string());
  }
  ASSERT_FALSE(files.empty()) << Output();
  std::set<std::string> reported;
  for (const auto& message : feed.Of(kMicRecordingWrittenTag)) {
    const std::string path(message.Get_micRecordingWritten().GetPath());
    reported.insert(path);
    EXPECT_EQ(path.rfind(micData + "/clip/", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".wav") << path;
  }
  EXPECT_EQ(reported, files);
  EXPECT_FALSE(std::filesystem::exists(root.Root() + "/data/cache/x"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/micDataProcessTestOutside"));

  const auto spectra = feed.Of(kMicFFTResultTag);
  ASSERT_EQ(spectra.size(), 1u) << Output();
  // Copied out: the message is packed, and its array may sit at any address.
  uint32_t frequencies[sizeof(spectra[0].Get_micFFTResult().frequency_hz) / sizeof(uint32_t)];
  std::memcpy(frequencies, spectra[0].Get_micFFTResult().frequency_hz, sizeof(frequencies));
  for (uint32_t frequency : frequencies) EXPECT_NEAR(frequency, 1001.0, 20.0);
}

TEST_F(AnimLinks, StartingWithTheMutedMarkerDropsTheMicrophones) {
  std::filesystem::create_directories(root.Root() + "/data/persistent");
  { std::ofstream(root.Root() + "/data/persistent/micMuted"); }
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  MicrophoneFeed feed(robot->Socket(), engine->Socket());
  feed.Send(std::vector<int16_t>(50 * 640, 100), 1);
  feed.Drain(Clock::now() + milliseconds(300));
  EXPECT_TRUE(feed.Of(kMicDirectionTag).empty());
  EXPECT_GE(feed.Of(kMicQueueFillTag).size(), 10u);
  for (const auto& fill : feed.Of(kMicQueueFillTag)) EXPECT_EQ(+fill.Get_micQueueFill().fill, 0.0f);
}

// --- The wake word -------------------------------------------------------------

// A talker in the room: the phrase from one of the array's directions. (The
// same samples on all four microphones would be a source right above the
// array, which every horizontal beam smears.)
std::vector<int16_t> FromTheRoom(const std::vector<int16_t>& samples) {
  return Drel::MicArrayKit::Testing::FramesFromDirection(std::vector<float>(samples.begin(), samples.end()), 4);
}

constexpr uint8_t kTriggerWordDetectedTag = 217;
constexpr uint8_t kAnimationStartedTag = 214;

// qnr-anim on the bundled resources, told how to answer the wake word, hears
// a phrase after a second of quiet noise.
class WakeWordLinks : public AnimLinks {
 protected:
  void SetUp() override {
    AnimLinks::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartLinked(DREL_RESOURCE_TREE));
    robot->KeepAlive();
    EngineToRobot response;
    auto& set = response.Set_setTriggerWordResponse();
    set.postAudioEvent.audioEvent =
        Drel::AudioEngine::AudioEngineController::GetAudioIdFromString("Play__Robot_Qnr_Sfx__Wake_Word_On");
    set.postAudioEvent.gameObject = 1;
    set.minStreamingDuration_ms = -1;
    set.startStream = false;
    set.getInAnimTag = 7;
    ASSERT_TRUE(set.AssignGetInAnimName("anim_greeting_01"));
    ASSERT_TRUE(engine->Socket().Send(Bytes(response.GetBuffer(), response.GetBuffer() + response.Size())));
    feed = std::make_unique<MicrophoneFeed>(robot->Socket(), engine->Socket());
  }

  // What the engine got from the phrase's first chunk until a second after
  // its last; the talker pauses half a second after the phrase.
  void Speak(const std::string& text) {
    phrase = Drel::WakeWord::Testing::SpeakAfterNoise(text, 1.0, 0.5);
    // The recognizer loads its model with the first block it is given.
    feed->Send(FromTheRoom(std::vector<int16_t>(phrase.samples.begin(), phrase.samples.begin() + 16000)), 1);
    ASSERT_TRUE(feed->KeepAliveUntil(
        [&] { return Output().find("Switched speechRecognizer 'Zorvel'") != std::string::npos; }))
        << Output();
    feed->Drain(Clock::now() + milliseconds(200));
    feed->received.clear();
    feed->Send(FromTheRoom(phrase.samples), 1000);

    feed->Drain(Clock::now() + seconds(1));
  }

  std::unique_ptr<MicrophoneFeed> feed;
  Drel::WakeWord::Testing::SpokenPhrase phrase;
};

TEST_F(WakeWordLinks, TheSpokenWakeWordIsAnsweredWithTheGetInAndATriggerRecording) {
  ASSERT_NO_FATAL_FAILURE(Speak("Hey Zorvel"));
  const auto triggers = feed->Of(kTriggerWordDetectedTag);
  ASSERT_EQ(triggers.size(), 1u) << Output();
  const auto& trigger = triggers[0].Get_triggerWordDetected();
  EXPECT_GE(+trigger.score, 1u);
  EXPECT_LE(+trigger.score, 1000u);
  EXPECT_EQ(trigger.isButtonPress, 0);
  EXPECT_EQ(trigger.fromMute, 0);
  EXPECT_EQ(trigger.willOpenStream, 0);

  // The room goes on: the recording ends 170 ms of audio after the trigger.
  const auto quiet = Drel::WakeWord::Testing::SpeakAfterNoise("", 1.0, 0.0);
  feed->Send(FromTheRoom(quiet.samples), 2000);
  feed->Drain(Clock::now() + seconds(1));
  bool getIn = false;
  for (const auto& started : feed->Of(kAnimationStartedTag)) {
    getIn = getIn || (started.Get_animationStarted().tag == 7 &&
                      started.Get_animationStarted().GetAnimName() == "anim_greeting_01");
  }
  EXPECT_TRUE(getIn) << Output();
  const auto written = feed->Of(kMicRecordingWrittenTag);
  ASSERT_EQ(written.size(), 1u) << Output();
  const std::string path(written[0].Get_micRecordingWritten().GetPath());
  EXPECT_NE(path.find("/micdata/triggersOnly/"), std::string::npos) << path;
  // The blocks before the trigger and 170 ms after it: the phrase and more.
  EXPECT_TRUE(PollUntil([&] { return std::filesystem::exists(path); })) << path;
  EXPECT_GT(std::filesystem::file_size(path), 44u + 2u * (phrase.speechEnd - phrase.speechStart)) << path;
}

TEST_F(WakeWordLinks, OtherSpeechIsNotAnswered) {
  ASSERT_NO_FATAL_FAILURE(Speak("The weather is nice today and I would like a cup of tea"));
  EXPECT_TRUE(feed->Of(kTriggerWordDetectedTag).empty()) << Output();
  EXPECT_TRUE(feed->Of(kMicRecordingWrittenTag).empty()) << Output();
}

// The voice assistant as the engine sees it: its two states (236, 237) and
// its folder of markers and storages in the persistent data.
class AlexaLinks : public AnimLinks {
 protected:
  static constexpr uint8_t kAuthTag = 236;
  static constexpr uint8_t kUXTag = 237;
  static constexpr uint8_t kUsageTag = 157;
  static constexpr uint8_t kEngineLoadedTag = 173;

  std::string Folder() const { return root.Root() + "/data/persistent/alexa/"; }

  // The assistant's state reports that reach the engine within the
  // deadline, until `count` have arrived.
  std::vector<Bytes> AlexaReports(size_t count, milliseconds deadline = milliseconds(10000)) {
    std::vector<Bytes> reports;
    const auto until = Clock::now() + deadline;
    Bytes bytes;
    while (reports.size() < count && Clock::now() < until) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (!engine->Socket().Receive(bytes, left)) break;
      if (!bytes.empty() && (bytes[0] == kAuthTag || bytes[0] == kUXTag)) reports.push_back(bytes);
    }
    return reports;
  }

  bool LogHas(const std::string& text) const { return Output().find(text) != std::string::npos; }
};

TEST_F(AlexaLinks, StatesHeldBeforeTheEngineHasLoadedArriveAfterItAuthorisationFirst) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  // Opting in before the engine has loaded: the bring-up runs and ends, and
  // nothing of it reaches the engine yet.
  ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 1}));
  ASSERT_TRUE(PollUntil([&] { return LogHas("AlexaImpl.Init.Failed"); })) << Output();
  ASSERT_TRUE(PollUntil([&] { return LogHas("Pending state = Idle"); })) << Output();
  EXPECT_TRUE(AlexaReports(1, milliseconds(300)).empty());

  ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  // Only the last state of each kind, authorisation first, once.
  EXPECT_EQ(AlexaReports(3, milliseconds(2000)), (std::vector<Bytes>{{kAuthTag, 1, 0}, {kUXTag, 4}})) << Output();
}

TEST_F(AlexaLinks, OptingInStartsTheBringUpAndAFailedOneReportsUninitializedNamingItsStep) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  EXPECT_EQ(AlexaReports(1), (std::vector<Bytes>{{kAuthTag, 1, 0}})) << Output();

  ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 1}));
  EXPECT_EQ(AlexaReports(3), (std::vector<Bytes>{{kAuthTag, 2, 0}, {kAuthTag, 1, 0}, {kUXTag, 4}})) << Output();
  const std::string output = Output();
  const size_t failed = output.find("AlexaImpl.Init.Failed");
  ASSERT_NE(failed, std::string::npos) << output;
  EXPECT_NE(output.find("step=Failed to initialize SDK!", failed), std::string::npos) << output;
  EXPECT_TRUE(IsRunning());
}

TEST_F(AlexaLinks, AStartWithTheOptInMarkerBringsUpAndAFailureKeepsOnlyTheWasOptedInMarker) {
  ASSERT_TRUE(Drel::Util::FileUtils::CreateDirectory(Folder() + "storage/", true, true));
  for (const char* name : {"optedIn", "wasOptedIn", "storage/tokens.db"}) std::ofstream(Folder() + name) << "x";
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(PollUntil([&] { return LogHas("Pending state = Idle"); })) << Output();
  EXPECT_TRUE(LogHas("step=Failed to initialize SDK!")) << Output();
  ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  EXPECT_EQ(AlexaReports(2), (std::vector<Bytes>{{kAuthTag, 1, 0}, {kUXTag, 4}})) << Output();
  EXPECT_FALSE(Drel::Util::FileUtils::FileExists(Folder() + "optedIn"));
  EXPECT_FALSE(Drel::Util::FileUtils::FileExists(Folder() + "storage/tokens.db"));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "storage"));
  EXPECT_EQ(ReadAll(Folder() + "wasOptedIn"), "x");
}

TEST_F(AlexaLinks, OptingOutWithNoImplementationKeepsTheStoragesAndRapidTogglesEndCleanly) {
  ASSERT_TRUE(Drel::Util::FileUtils::CreateDirectory(Folder(), false, true));
  std::ofstream(Folder() + "tokens.db") << "x";
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, 0}));
  ASSERT_TRUE(PollUntil([&] { return LogHas("User requests to log out"); })) << Output();
  EXPECT_EQ(ReadAll(Folder() + "tokens.db"), "x");

  // In, out, in, out within one tick: each implementation is detached and
  // handed to destruction; none is leaked and the process ends cleanly.
  for (uint8_t optIn : {1, 0, 1, 0, 1, 0}) ASSERT_TRUE(engine->Socket().Send(Bytes{kUsageTag, optIn}));
  ASSERT_TRUE(engine->Socket().Send(Bytes{kEngineLoadedTag}));
  EXPECT_EQ(AlexaReports(2), (std::vector<Bytes>{{kAuthTag, 1, 0}, {kUXTag, 4}})) << Output();
  EXPECT_TRUE(IsRunning());
  kill(Pid(), SIGTERM);
  EXPECT_EQ(WaitForExit(), 0) << Output();
}
