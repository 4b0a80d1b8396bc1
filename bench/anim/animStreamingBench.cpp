// The whole tick of the animation engine while it streams an animation that
// moves the head, lift and body and changes the face every few frames, over
// real open links to a fake robot body and engine, in a temporary system
// root. The animation loops until the run ends. Reported: the tick's work
// (mean and worst) as a share of the 33 ms period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "animProcess/animEngine.h"
#include "animProcess/animMainLoop.h"
#include "animProcess/test/datagramPeer.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;
using Drel::Zorvel::Anim::AnimEngine;
using Drel::Zorvel::Anim::AnimMainLoop;

namespace {

constexpr uint8_t kRobotAvailableTag = 212;
constexpr double kTickPeriod_ns = 33e6;
constexpr const char* kAnimName = "anim_bench_face_body_01";

// Two seconds of head, lift and drive keyframes, and a face every 99 ms.
std::string FaceAndBodyAnimation() {
  std::ostringstream frames;
  frames << "{\"" << kAnimName << "\": [";
  for (int t = 0; t < 2000; t += 200) {
    frames << "{\"Name\": \"HeadAngleKeyFrame\", \"triggerTime_ms\": " << t
           << ", \"durationTime_ms\": 200, \"angle_deg\": " << (t % 400 == 0 ? 20 : -10)
           << ", \"angleVariability_deg\": 0},";
    frames << "{\"Name\": \"LiftHeightKeyFrame\", \"triggerTime_ms\": " << t
           << ", \"durationTime_ms\": 200, \"height_mm\": " << (t % 400 == 0 ? 60 : 40)
           << ", \"heightVariability_mm\": 0},";
    frames << "{\"Name\": \"BodyMotionKeyFrame\", \"triggerTime_ms\": " << t
           << ", \"durationTime_ms\": 165, \"radius_mm\": 150, \"speed\": 60},";
  }
  for (int t = 0; t < 2000; t += 99) {
    frames << "{\"Name\": \"ProceduralFaceKeyFrame\", \"triggerTime_ms\": " << t << ", \"faceAngle\": " << (t % 7)
           << ", \"faceCenterX\": " << (t % 5) << ", \"faceCenterY\": 0, \"faceScaleX\": 1, \"faceScaleY\": 1},";
  }
  frames << "{\"Name\": \"EventKeyFrame\", \"triggerTime_ms\": 990, \"event_id\": \"TTS_BEGIN\"}]}";
  return frames.str();
}

struct StreamingEngine {
  StreamingEngine()
      : fifo(root.Path("/run/fault_code")),
        robot(root.Path("/dev/socket/_anim_robot_server_0")),
        engineProcess(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0")),
        dataPlatform(root.Path("/data/persistent"), root.Path("/data/cache"), root.Path("/data/resources")),
        engine(&dataPlatform) {
    for (const char* folder : {"/data/persistent", "/data/cache", "/data/resources"}) {
      std::filesystem::create_directories(root.Path(folder));
    }
    root.WriteFile(std::string("/data/resources/assets/animations/") + kAnimName + ".json", FaceAndBodyAnimation());
    if (engine.Init() != 0) {
      fprintf(stderr, "bench: engine init failed\n");
      return;
    }
    std::string clientPath;
    if (!robot.AwaitHello(clientPath) || !engineProcess.SayHello()) return;
    Bytes answer;
    const bool linked = PollUntil([&] {
      if (Tick() != 0) return false;
      while (engineProcess.Socket().Receive(answer, std::chrono::milliseconds(0))) {
        if (answer == Bytes{kRobotAvailableTag}) return true;
      }
      return false;
    });
    if (!linked) {
      fprintf(stderr, "bench: links did not come up\n");
      return;
    }

    Drel::Zorvel::ProcessLink::EngineToRobot play;
    Drel::Zorvel::ProcessLink::PlayAnim& playAnim = play.Set_playAnim();
    playAnim.numLoops = 0;  // until the run ends
    playAnim.tag = 1;
    playAnim.renderInEyeHue = true;
    playAnim.AssignAnimName(kAnimName);
    engineProcess.Socket().Send(Bytes(play.GetBuffer(), play.GetBuffer() + play.Size()));
    // Streaming has begun once the start message reaches the engine.
    ready = PollUntil([&] {
      Tick();
      while (engineProcess.Socket().Receive(answer, std::chrono::milliseconds(0))) {
        if (!answer.empty() && answer[0] == 214) return true;
      }
      return false;
    });
  }

  int Tick() { return engine.Update(loopTime_ns += AnimMainLoop::kTickPeriod_ns); }

  // What a tick sent, read so that the peers' buffers never fill.
  void DrainPeers() {
    Bytes bytes;
    while (robot.Socket().Receive(bytes, std::chrono::milliseconds(0))) {
    }
    while (engineProcess.Socket().Receive(bytes, std::chrono::milliseconds(0))) {
    }
  }

  Drel::Testing::ScopedSysRoot root;
  FaultCodeReader fifo;
  FakeRobotBody robot;
  FakeEngine engineProcess;
  Drel::Util::Data::DataPlatform dataPlatform;
  AnimEngine engine;
  uint64_t loopTime_ns = 0;
  bool ready = false;
};

void BM_AnimEngineUpdateWhileStreamingFaceAndBody(benchmark::State& state) {
  static StreamingEngine streaming;
  if (!streaming.ready) {
    state.SkipWithError("the engine, its links or the animation did not come up");
    return;
  }
  double total_ns = 0.0;
  double worst_ns = 0.0;
  int64_t ticks = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(streaming.Tick());
    const double work_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.PauseTiming();
    streaming.DrainPeers();
    state.ResumeTiming();
    total_ns += work_ns;
    worst_ns = std::max(worst_ns, work_ns);
    ++ticks;
  }
  if (ticks > 0) {
    state.counters["mean_share_of_33ms"] = total_ns / static_cast<double>(ticks) / kTickPeriod_ns;
    state.counters["worst_share_of_33ms"] = worst_ns / kTickPeriod_ns;
  }
}
BENCHMARK(BM_AnimEngineUpdateWhileStreamingFaceAndBody)->Iterations(3000);

}  // namespace
