// The info screens on the 33 ms tick: one robot state that redraws nothing
// (goal: under 1% of the tick) and a change to Main with its redraw (goal: at
// most one face frame). The floor, one procedural face drawn in full, runs
// in the same process; "timesFloor" is the ratio and "withinGoal" 1 when met.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "bench/floorRatio.h"
#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/random/randomGenerator.h"

using namespace Drel::Zorvel;
using Drel::Zorvel::Anim::FaceInfoScreenManager;

namespace {

constexpr double kTick_ns = 33e6;

// Every fixed path (the screen among them) inside an empty folder.
FaceInfoScreenManager& Screens() {
  static FaceInfoScreenManager* screens = [] {
    static std::string root = "/tmp/info-screens-bench-XXXXXX";
    if (mkdtemp(root.data()) != nullptr) setenv("DREL_SYSROOT", root.c_str(), 1);
    FaceInfoScreenManager* made = FaceInfoScreenManager::getInstance();
    made->Init(nullptr, nullptr);
    return made;
  }();
  return *screens;
}

struct FaceFloor {
  ProceduralFaceDrawer drawer;
  Drel::Util::RandomGenerator rng{1};
  Drel::Vision::ImageRGB565 frame;
  ProceduralFace faces[2];
  int next = 0;
  FaceFloor() { faces[1].SetFacePosition(3.f, -2.f); }
  void operator()() {
    benchmark::DoNotOptimize(drawer.DrawFace(faces[next], rng, frame));
    next ^= 1;
  }
};

void BM_UpdateWithoutRedraw(benchmark::State& state) {
  FaceInfoScreenManager& screens = Screens();
  screens.SetScreen(ScreenName::None);
  ProcessLink::RobotState robotState{};
  uint64_t now_ns = 1'000'000'000;
  auto update = [&] {
    Drel::BaseStationTimer::getInstance()->UpdateTime(now_ns += 33'000'000);
    robotState.liftAngle = robotState.liftAngle == 0.0f ? 0.1f : 0.0f;
    screens.Update(robotState);
  };
  for (auto _ : state) update();
  FaceFloor floor;
  Drel::Bench::ReportTimesFloor(state, update, floor);
  state.counters["withinGoal"] = state.counters["work_ns"] < 0.01 * kTick_ns ? 1 : 0;
}
BENCHMARK(BM_UpdateWithoutRedraw)->Unit(benchmark::kMicrosecond);

void BM_ScreenChangeToMain(benchmark::State& state) {
  FaceInfoScreenManager& screens = Screens();
  auto change = [&] {
    screens.SetScreen(ScreenName::Main);
    screens.SetScreen(ScreenName::Network);
  };
  for (auto _ : state) change();
  FaceFloor floor;
  // Two changes per run, each at most one face frame.
  const double timesFloor = Drel::Bench::ReportTimesFloor(state, change, floor, 200);
  state.counters["withinGoal"] = timesFloor <= 2.0 ? 1 : 0;
  Drel::Zorvel::FaceDisplay::removeInstance();
}
BENCHMARK(BM_ScreenChangeToMain)->Unit(benchmark::kMicrosecond);

}  // namespace
