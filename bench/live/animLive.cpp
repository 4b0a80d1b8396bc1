// The headline figure of the animation loop, repeatable by anyone: the built
// qnr-anim runs for a while with a fake robot body and engine over real
// sockets, an animation looping and a stream of engine messages every tick,
// and beside it, at the same time and under the same load, a bare loop that
// keeps the same socket contract and loop rule and does nothing but pass the
// messages on. Prints for both the work per tick (mean and p99, as a share
// of the 33 ms period), the missed deadlines and the CPU used.
//
//   anim_live [seconds, default 120] [qnr-anim] [resource tree]
//
// (the built qnr-anim and the bundled resources when not given).
// qnr-anim's ticks are read from the performance metric's file, written when
// it stops: it holds the last 2000 ticks (66 s) of the run.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "localUdp/localUdpClient.h"
#include "localUdp/localUdpServer.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;
using Drel::Zorvel::ProcessLink::EngineToRobot;

namespace {

constexpr int kEngineMessagesPerTick = 50;
constexpr int kForwardedPerTick = 35;  // 70 %: body commands passed on
constexpr int64_t kPeriod_ns = 33'000'000;  // qnr-anim's tick

Bytes Packed(const EngineToRobot& message) { return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()); }

// One tick of the engine's traffic: body commands to pass on, then the
// consumed ones (face hue, sound events, backpack lights), in turn.
std::vector<Bytes> EngineTraffic() {
  std::vector<Bytes> tick;
  for (int i = 0; i < kForwardedPerTick; ++i) tick.push_back(Datagram({16}, 17, 0x5A));
  EngineToRobot hue;
  hue.Set_setFaceHue().hue = 0.45f;
  EngineToRobot sound;
  sound.Set_postAudioEvent().audioEvent = 0x1234567u;
  EngineToRobot lights;
  lights.Set_backpackLightsCommand();
  const Bytes consumed[] = {Packed(hue), Packed(sound), Packed(lights)};
  for (int i = 0; tick.size() < kEngineMessagesPerTick; ++i) tick.push_back(consumed[i % 3]);
  return tick;
}

struct TickFigures {
  double mean = 0, p99 = 0;  // of the period
  int missed = 0;
  size_t ticks = 0;
};

TickFigures Figures(const std::vector<float>& work_ms, const std::vector<float>& sleepIntended_ms) {
  TickFigures figures;
  figures.ticks = work_ms.size();
  if (work_ms.empty()) return figures;
  double sum = 0;
  for (float ms : work_ms) sum += ms;
  std::vector<float> sorted = work_ms;
  std::sort(sorted.begin(), sorted.end());
  const double period_ms = kPeriod_ns / 1e6;
  figures.mean = sum / static_cast<double>(work_ms.size()) / period_ms;
  figures.p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)] / period_ms;
  for (float ms : sleepIntended_ms) figures.missed += ms <= 0.0f;
  return figures;
}

// ---- the bare loop: the same links and loop rule, nothing else -----------

std::atomic<bool> gStop{false};

int RunBareLoop(const std::string& root, const std::string& ticksFile) {
  signal(SIGTERM, [](int) { gStop = true; });
  LocalUdpClient robot;
  LocalUdpServer engine;
  if (!robot.Connect(root + "/dev/socket/_anim_robot_client_0", root + "/dev/socket/_anim_robot_server_0") ||
      !engine.StartListening(root + "/dev/socket/_engine_anim_server_0")) {
    return 1;
  }
  std::vector<float> work_ms, sleepIntended_ms;
  char buffer[2048];
  const auto begin = std::chrono::steady_clock::now();
  int64_t deadline_ns = kPeriod_ns;
  auto now_ns = [&] { return (std::chrono::steady_clock::now() - begin).count(); };
  while (!gStop) {
    const int64_t start_ns = now_ns();
    for (ssize_t n; (n = engine.Recv(buffer, sizeof(buffer))) > 0;) robot.Send(buffer, static_cast<size_t>(n));
    for (ssize_t n; (n = robot.Recv(buffer, sizeof(buffer))) > 0;) engine.Send(buffer, static_cast<size_t>(n));
    const int64_t end_ns = now_ns();
    const int64_t left_ns = deadline_ns - end_ns;
    work_ms.push_back(static_cast<float>(end_ns - start_ns) / 1e6f);
    sleepIntended_ms.push_back(static_cast<float>(left_ns) / 1e6f);
    if (left_ns > 999) std::this_thread::sleep_for(std::chrono::nanoseconds(left_ns));
    if (-left_ns >= 2 * kPeriod_ns) deadline_ns += (-left_ns / 1000 / 33'000) * kPeriod_ns;
    deadline_ns += kPeriod_ns;
  }
  std::ofstream out(ticksFile);
  for (size_t i = 0; i < work_ms.size(); ++i) out << work_ms[i] << ' ' << sleepIntended_ms[i] << '\n';
  return 0;
}

// ---- the peers -------------------------------------------------------------

// A robot body and an engine process for one loop under test, in its root.
struct Peers {
  explicit Peers(const std::string& root)
      : fifo(root + "/run/fault_code"),
        robot(root + "/dev/socket/_anim_robot_server_0"),
        engine(root + "/tmp/engine_client", root + "/dev/socket/_engine_anim_server_0") {}
  FaultCodeReader fifo;
  FakeRobotBody robot;
  FakeEngine engine;
};

void Drain(DatagramPeer& peer) {
  Bytes bytes;
  while (peer.Receive(bytes, std::chrono::milliseconds(0))) {
  }
}

// Every 33 ms: a robot state from the body, the engine's traffic, and what
// came back read.
void DriveTicks(Peers& peers, const std::vector<Bytes>& traffic, const std::atomic<bool>& stop) {
  const Bytes robotState = Datagram({240}, 219, 0x11);
  auto next = std::chrono::steady_clock::now();
  while (!stop) {
    peers.robot.Socket().Send(robotState);
    for (const Bytes& message : traffic) peers.engine.Socket().Send(message);
    Drain(peers.robot.Socket());
    Drain(peers.engine.Socket());
    next += std::chrono::nanoseconds(kPeriod_ns);
    std::this_thread::sleep_until(next);
  }
}

std::string MakeRoot(const char* name) {
  std::string path = (std::filesystem::temp_directory_path() / (std::string(name) + "XXXXXX")).string();
  if (mkdtemp(path.data()) == nullptr) return "";
  for (const char* folder : {"/dev/socket", "/run", "/tmp", "/proc", "/data/persistent", "/data/cache"}) {
    std::filesystem::create_directories(path + folder);
  }
  // A robot with memory to spare, as on the shelf.
  std::ofstream(path + "/proc/meminfo") << "MemTotal: 512000 kB\nMemFree: 200000 kB\nMemAvailable: 300000 kB\n";
  return path;
}

// User and system CPU seconds of a process so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The ticks of qnr-anim's performance metric file (duration, intended sleep).
bool ReadPerfMetricTicks(const std::string& cache, std::vector<float>& work_ms, std::vector<float>& sleep_ms) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(cache + "/perfMetricLogs", error)) {
    if (entry.path().extension() != ".csv") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // A tick's line: "hh:mm:ss.mmm,index,duration,period,sleepIntended,..."
      if (line.size() < 3 || line[2] != ':') continue;
      std::vector<std::string> cells;
      std::stringstream row(line);
      for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
      if (cells.size() < 5) continue;
      work_ms.push_back(std::stof(cells[2]));
      sleep_ms.push_back(std::stof(cells[4]));
    }
    return !work_ms.empty();
  }
  return false;
}

void Print(const char* name, const TickFigures& figures, double cpu) {
  std::printf("%-9s ticks %6zu  work mean %6.2f %%  p99 %6.2f %%  missed deadlines %4d  CPU %6.2f %%\n", name,
              figures.ticks, figures.mean * 100, figures.p99 * 100, figures.missed, cpu * 100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-loop") return RunBareLoop(argv[2], argv[3]);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  const std::string binary = argc > 2 ? argv[2] : QNR_ANIM_BINARY;
  const std::string resources = argc > 3 ? argv[3] : DREL_RESOURCE_TREE;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds, default 120] [qnr-anim] [resource tree]\n", argv[0]);
    return 2;
  }
  const std::string animRoot = MakeRoot("anim_live_");
  const std::string bareRoot = MakeRoot("bare_live_");
  if (animRoot.empty() || bareRoot.empty()) return 1;

  Peers animPeers(animRoot);
  Peers barePeers(bareRoot);
  setenv("DREL_SYSROOT", animRoot.c_str(), 1);
  QnrAnimUnderTest anim(binary, animRoot, resources);
  const std::string bareTicks = bareRoot + "/ticks.txt";
  const pid_t bare = fork();
  if (bare == 0) {
    execl("/proc/self/exe", argv[0], "--bare-loop", bareRoot.c_str(), bareTicks.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string clientPath;
  if (!anim.Started() || bare < 0 || !animPeers.robot.AwaitHello(clientPath) ||
      !barePeers.robot.AwaitHello(clientPath) || !animPeers.engine.SayHello() || !barePeers.engine.SayHello()) {
    std::fprintf(stderr, "the loops or their links did not come up\n%s", anim.Output().c_str());
    return 1;
  }
  EngineToRobot play;
  Drel::Zorvel::ProcessLink::PlayAnim& playAnim = play.Set_playAnim();
  playAnim.numLoops = 0;  // for ever
  playAnim.tag = 80;
  playAnim.AssignAnimName("anim_greeting_01");
  const Bytes playBytes = Packed(play);
  animPeers.engine.Socket().Send(playBytes);
  barePeers.engine.Socket().Send(playBytes);

  const std::vector<Bytes> traffic = EngineTraffic();
  std::atomic<bool> stop{false};
  std::thread animDriver(DriveTicks, std::ref(animPeers), std::cref(traffic), std::cref(stop));
  std::thread bareDriver(DriveTicks, std::ref(barePeers), std::cref(traffic), std::cref(stop));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  animDriver.join();
  bareDriver.join();

  // CPU over the whole life of each (start-up included for qnr-anim).
  const double animCpu = CpuSeconds(anim.Pid()) / seconds;
  const double bareCpu = CpuSeconds(bare) / seconds;
  kill(bare, SIGTERM);
  int status = 0;
  waitpid(bare, &status, 0);
  const int animExit = anim.Terminate();

  std::vector<float> animWork, animSleep, bareWork, bareSleep;
  const bool haveAnim = ReadPerfMetricTicks(anim.CachePath(), animWork, animSleep);
  std::ifstream bareIn(bareTicks);
  for (float work = 0, sleep = 0; bareIn >> work >> sleep;) {
    bareWork.push_back(work);
    bareSleep.push_back(sleep);
  }
  // The bare loop's last 2000 ticks, as qnr-anim's metric keeps.
  if (bareWork.size() > animWork.size() && !animWork.empty()) {
    bareWork.erase(bareWork.begin(), bareWork.end() - static_cast<long>(animWork.size()));
    bareSleep.erase(bareSleep.begin(), bareSleep.end() - static_cast<long>(animSleep.size()));
  }
  std::printf("%d s, %d engine messages a tick (%d passed on), anim_greeting_01 looping\n", seconds,
              kEngineMessagesPerTick, kForwardedPerTick);
  if (!haveAnim || animExit != 0) {
    std::fprintf(stderr, "qnr-anim left no ticks (exit %d)\n%s", animExit, anim.Output().c_str());
    return 1;
  }
  Print("qnr-anim", Figures(animWork, animSleep), animCpu);
  Print("bare loop", Figures(bareWork, bareSleep), bareCpu);
  std::filesystem::remove_all(animRoot);
  std::filesystem::remove_all(bareRoot);
  return 0;
}
