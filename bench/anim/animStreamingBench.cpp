// The whole tick of the animation engine while it streams an animation that
// moves the head, lift and body and changes the face every few frames, over
// real open links to a fake robot body and engine, in a temporary system
// root. The animation loops until the run ends. Reported: the tick's work
// (mean and worst) as a share of the 33 ms period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#include "bench/anim/linkedEngine.h"
#include "bench/sharedFixture.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;

namespace {

constexpr uint8_t kAnimationStartedTag = 214;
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

// The engine with its links up, streaming the animation; null when any of it
// did not come up.
LinkedEngine* TheStreamingEngine() {
  return DrelBench::SharedFixture<LinkedEngine>([](LinkedEngine& linked) {
    linked.root.WriteFile(std::string("/data/resources/assets/animations/") + kAnimName + ".json",
                          FaceAndBodyAnimation());
    if (!linked.Start()) return false;
    Drel::Zorvel::ProcessLink::EngineToRobot play;
    Drel::Zorvel::ProcessLink::PlayAnim& playAnim = play.Set_playAnim();
    playAnim.numLoops = 0;  // until the run ends
    playAnim.tag = 1;
    playAnim.renderInEyeHue = true;
    playAnim.AssignAnimName(kAnimName);
    linked.engineProcess.Socket().Send(Bytes(play.GetBuffer(), play.GetBuffer() + play.Size()));
    // Streaming has begun once the start message reaches the engine.
    return linked.TickUntilEngineHears(
        [](const Bytes& message) { return !message.empty() && message[0] == kAnimationStartedTag; });
  });
}

void BM_AnimEngineUpdateWhileStreamingFaceAndBody(benchmark::State& state) {
  LinkedEngine* streaming = TheStreamingEngine();
  if (streaming == nullptr) {
    state.SkipWithError("the engine, its links or the animation did not come up");
    return;
  }
  double total_ns = 0.0;
  double worst_ns = 0.0;
  int64_t ticks = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(streaming->Tick());
    const double work_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.PauseTiming();
    streaming->DrainPeers();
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

DREL_BENCHMARK_MAIN_WITH_TEARDOWN()
