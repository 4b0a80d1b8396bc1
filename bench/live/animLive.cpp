// The headline figure of the animation loop, repeatable by anyone: the built
// qnr-anim runs for a while with a fake robot body and engine over real
// sockets, an animation looping and a stream of engine messages every tick,
// and beside it, at the same time and under the same load, a bare loop that
// keeps the same socket contract and loop rule and does nothing but pass the
// messages on. Prints for both the work per tick (mean and p99, as a share
// of the 33 ms period), the missed deadlines and the CPU used.
//
//   anim_live [--mics] [seconds, default 120] [qnr-anim] [resource tree]
//
// (the built qnr-anim and the bundled resources when not given).
// qnr-anim's ticks are read from the performance metric's file, written when
// it stops: it holds the last 2000 ticks (66 s) of the run.
//
// With --mics the body's microphones are fed too, a raw chunk every 10 ms of
// a room with someone in it who now and then says the wake word or something
// else, the engine has set a response to the wake word, and the assistant is
// signed in at a stand-in voice service, so that both wake-word recognizers
// listen; the wake words heard and the trigger thread's share of a core are
// printed as well. qnr-anim's anonymous resident memory is printed at the
// end of every run.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/test/datagramPeer.h"
#include "animProcess/testing/qnrAnimUnderTest.h"
#include "fakeServiceProcess.h"
#include "localUdp/localUdpClient.h"
#include "localUdp/localUdpServer.h"
#include "platform/soundstage/soundBank.h"
#include "platform/wakeWord/testing/roomScene.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

using namespace DrelTest;
using Drel::WakeWord::Testing::RoomScene;
using Drel::Zorvel::ProcessLink::EngineToRobot;
using Drel::Zorvel::ProcessLink::RobotToEngine;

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
  std::atomic<int> triggers{0};  // wake words the engine was told of
};

constexpr uint8_t kTriggerWordDetectedTag = 217;

// What came back, the wake words counted.
void Drain(DatagramPeer& peer, std::atomic<int>* triggers = nullptr) {
  Bytes bytes;
  while (peer.Receive(bytes, std::chrono::milliseconds(0))) {
    if (triggers != nullptr && !bytes.empty() && bytes[0] == kTriggerWordDetectedTag) ++*triggers;
  }
}

// Every 33 ms: a robot state from the body, the engine's traffic, and what
// came back read.
void DriveTicks(Peers& peers, const std::vector<Bytes>& traffic, const std::atomic<bool>& stop) {
  const Bytes robotState = Datagram({kRobotStateTag}, kRobotStateSize, 0x11);
  auto next = std::chrono::steady_clock::now();
  while (!stop) {
    peers.robot.Socket().Send(robotState);
    for (const Bytes& message : traffic) peers.engine.Socket().Send(message);
    Drain(peers.robot.Socket());
    Drain(peers.engine.Socket(), &peers.triggers);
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

// User and system CPU seconds so far of a process or thread, from its stat
// file.
double CpuSeconds(const std::string& statPath) {
  std::ifstream stat(statPath);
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
double CpuSeconds(pid_t pid) { return CpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// The process's anonymous resident memory (its heap, the speech decoders'
// models and dictionaries among it), kB; -1 when it cannot be read.
long RssAnon_kB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// The same for the thread of a process that bears a name; -1 when none does.
double ThreadCpuSeconds(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return CpuSeconds((task.path() / "stat").string());
  }
  return -1;
}

// ---- the microphones and the assistant (--mics) ----------------------------

constexpr size_t kChunkSamples = 640;  // 10 ms of the four microphones
constexpr uint8_t kEngineLoadedTag = 173;
constexpr uint8_t kAlexaUsageTag = 157;
constexpr uint8_t kAlexaAuthTag = 236;
constexpr uint8_t kAuthAuthorized = 4;

// A lived-in room: its background 20 dB below the speech, at which both
// builds hear most wake words, so that both act on them alike.
constexpr double kBackgroundBelow_dB = 20.0;

// What the microphones hear for the whole run: the room alone for a while,
// then over and over the wake word in one of four voices from a direction
// that moves round the robot (and above it), a pause, an unrelated sentence,
// a pause. Seeded: the same in every run and for both loops of a comparison.
struct MicScene {
  std::vector<int16_t> frames;  // whole raw chunks
  std::vector<size_t> wakeEnds;  // the chunk after each wake word's end
};

MicScene MakeMicScene(double seconds) {
  using Drel::WakeWord::Testing::SpeakInVoice;
  struct Voice {
    const char* name;
    int wordsPerMinute;
  };
  const Voice kVoices[] = {{"en-us", 175}, {"en-us+f3", 175}, {"en+m3", 175}, {"en-us", 210}};
  const char* const kUnrelated[] = {
      "The weather is supposed to be nice this weekend.", "Could you pass me the salt, please?",
      "Hey, have you seen my keys anywhere?", "Turn left at the second traffic light after the bridge.",
      "Remember to water the plants on the balcony."};
  std::vector<std::vector<int16_t>> wake, unrelated;
  for (const Voice& voice : kVoices) wake.push_back(SpeakInVoice("Hey Zorvel", voice.name, voice.wordsPerMinute));
  for (const char* text : kUnrelated) unrelated.push_back(SpeakInVoice(text, "en-us"));

  RoomScene scene(kBackgroundBelow_dB, 4242);
  MicScene out;
  scene.AddBackground(3.0);
  const size_t kDirections = Drel::WakeWord::Testing::kAbove + 1;
  for (size_t i = 0; scene.Samples() < seconds * 16000; ++i) {
    const auto span = scene.AddSpeech(wake[i % wake.size()], i % kDirections);
    out.wakeEnds.push_back(span.end / 160 + 1);
    scene.AddBackground(3.0);
    scene.AddSpeech(unrelated[i % unrelated.size()], (i * 5 + 2) % 12);
    scene.AddBackground(3.0);
  }
  out.frames = scene.Frames();
  return out;
}

// The body's microphone chunks at its pace until the scene ends or the run
// does; fed counts the chunks sent.
void FeedMicrophones(DatagramPeer& robot, const MicScene& scene, const std::atomic<bool>& stop,
                     std::atomic<size_t>& fed) {
  auto next = std::chrono::steady_clock::now();
  for (size_t f = 0; !stop && (f + 1) * kChunkSamples <= scene.frames.size(); ++f) {
    RobotToEngine message;
    auto& chunk = message.Set_micData();
    std::memcpy(chunk.data, &scene.frames[f * kChunkSamples], sizeof(chunk.data));
    chunk.timestamp = static_cast<uint32_t>(f + 1);
    robot.Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()));
    fed = f + 1;
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
}

// An earcon and no stream to the cloud, so that every wake word is acted on
// and the next one can trigger anew; no get-in animation, so that the
// looping animation goes on.
Bytes TriggerWordResponse() {
  EngineToRobot response;
  auto& set = response.Set_setTriggerWordResponse();
  set.postAudioEvent.audioEvent = Drel::AudioEngine::AudioIdFromName("Play__Robot_Qnr_Sfx__Wake_Word_On");
  set.postAudioEvent.gameObject = 1;
  set.minStreamingDuration_ms = -1;
  return Packed(response);
}

// The assistant signed in as a user does it: the engine opts in and the code
// the service issues is entered there. The body's link is kept up meanwhile.
bool SignIn(Peers& peers, const alexaClientSDK::FakeServiceProcess& service) {
  peers.engine.Socket().Send(Bytes{kEngineLoadedTag});
  peers.engine.Socket().Send(Bytes{kAlexaUsageTag, 1});
  const Bytes robotState = Datagram({kRobotStateTag}, kRobotStateSize);
  bool linked = false;
  Bytes bytes;
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    peers.robot.Socket().Send(robotState);
    Drain(peers.robot.Socket());
    const auto tickEnd = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < tickEnd) {
      if (!peers.engine.Socket().Receive(bytes, std::chrono::milliseconds(20))) continue;
      if (bytes.size() >= 2 && bytes[0] == kAlexaAuthTag && bytes[1] == kAuthAuthorized) return true;
    }
    if (!linked) {
      const Json::Value codes = service.getJson("/control/codes");
      if (codes.isArray() && !codes.empty()) {
        Json::Value link;
        link["code"] = codes[0]["code"];
        linked = service.post("/control/link", Json::writeString(Json::StreamWriterBuilder(), link)).code == 200;
      }
    }
  }
  return false;
}

// The web service of a copied resource tree on a port of its own, so that
// two qnr-anim run side by side each with theirs.
bool GiveOwnWebPort(const std::string& resources) {
  const std::string path = resources + "/webserver/webServerConfig_anim.json";
  Json::Value config;
  std::ifstream in(path);
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!Json::parseFromStream(reader, in, &config, &errors) || !config.isObject()) return false;
  config["port"] = "0";
  std::ofstream out(path, std::ios::trunc);
  out << Json::writeString(Json::StreamWriterBuilder(), config);
  return out.good();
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
  int arg = 1;
  const bool mics = argc > arg && std::string(argv[arg]) == "--mics";
  arg += mics;
  const int seconds = argc > arg ? std::atoi(argv[arg]) : 120;
  const std::string binary = argc > arg + 1 ? argv[arg + 1] : QNR_ANIM_BINARY;
  std::string resources = argc > arg + 2 ? argv[arg + 2] : DREL_RESOURCE_TREE;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [--mics] [seconds, default 120] [qnr-anim] [resource tree]\n", argv[0]);
    return 2;
  }
  const std::string animRoot = MakeRoot("anim_live_");
  const std::string bareRoot = MakeRoot("bare_live_");
  if (animRoot.empty() || bareRoot.empty()) return 1;

  // Made before qnr-anim starts: it takes the speech engine a few seconds.
  const MicScene scene = mics ? MakeMicScene(seconds + 10.0) : MicScene{};
  std::unique_ptr<alexaClientSDK::FakeServiceProcess> service;
  if (mics) {
    service = std::make_unique<alexaClientSDK::FakeServiceProcess>(std::vector<std::string>{});
    resources = ResourcesWithVoiceService(resources, animRoot, service->endpoint());
    if (service->port() <= 0 || resources.empty() || !GiveOwnWebPort(resources)) {
      std::fprintf(stderr, "the stand-in voice service or its resources did not come up\n");
      return 1;
    }
    // The assistant signs in under the OS build it reports.
    std::filesystem::create_directories(animRoot + "/etc");
    std::ofstream(animRoot + "/etc/os-version") << "1.2.3.4\n";
  }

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
    if (bare > 0) kill(bare, SIGTERM);
    return 1;
  }
  if (mics) {
    if (!SignIn(animPeers, *service)) {
      std::fprintf(stderr, "the assistant did not sign in\n%s", anim.Output().c_str());
      kill(bare, SIGTERM);
      return 1;
    }
    animPeers.engine.Socket().Send(TriggerWordResponse());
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
  std::atomic<size_t> fed{0};
  std::thread microphones;
  if (mics) microphones = std::thread(FeedMicrophones, std::ref(animPeers.robot.Socket()), std::cref(scene),
                                      std::cref(stop), std::ref(fed));
  // The trigger thread from when its recognizers have loaded their models,
  // which the product one does with the first block it is given.
  const int triggerWarmUp_s = std::min(5, seconds / 2);
  std::this_thread::sleep_for(std::chrono::seconds(triggerWarmUp_s));
  const double triggerThreadStart = ThreadCpuSeconds(anim.Pid(), "MicProcTrigger");
  std::this_thread::sleep_for(std::chrono::seconds(seconds - triggerWarmUp_s));
  const double triggerThreadEnd = ThreadCpuSeconds(anim.Pid(), "MicProcTrigger");
  const long animRssAnon_kB = RssAnon_kB(anim.Pid());
  stop = true;
  animDriver.join();
  bareDriver.join();
  if (microphones.joinable()) microphones.join();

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
  std::printf("qnr-anim RssAnon %.1f MB at the end of the run\n", animRssAnon_kB / 1024.0);
  Print("bare loop", Figures(bareWork, bareSleep), bareCpu);
  if (mics) {
    const auto said = std::count_if(scene.wakeEnds.begin(), scene.wakeEnds.end(), [&](size_t end) { return end <= fed; });
    // Its recognizer says when it has loaded its model.
    const bool assistantListens = anim.Output().find("Switched speechRecognizer 'Alexa'") != std::string::npos;
    std::printf("microphones: %.1f s fed, room %.0f dB below the speech, %ld wake words said, %d heard; "
                "the assistant signed in, its recognizer %s\n",
                static_cast<double>(fed) / 100.0, kBackgroundBelow_dB, static_cast<long>(said),
                animPeers.triggers.load(), assistantListens ? "listening" : "NOT listening");
    if (triggerThreadStart >= 0 && triggerThreadEnd >= 0) {
      std::printf("MicProcTrigger CPU %6.2f %% of a core (the last %d s)\n",
                  (triggerThreadEnd - triggerThreadStart) / (seconds - triggerWarmUp_s) * 100, seconds - triggerWarmUp_s);
    }
  }
  std::filesystem::remove_all(animRoot);
  std::filesystem::remove_all(bareRoot);
  return 0;
}
