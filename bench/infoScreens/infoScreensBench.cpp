// The info screens on the 33 ms tick: one robot state that redraws nothing
// (goal: under 1% of the tick), a change to Main with its redraw (goal: at
// most one face frame) and one redraw of each busy page (goal: at most one
// face frame, and under 5% of the tick in an optimised build). The floor,
// one procedural face drawn in full, runs in the same process; "timesFloor"
// is the ratio and "withinGoal" 1 when met.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "bench/floorRatio.h"
#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/random/randomGenerator.h"
#include "sysState/sysState.h"

using namespace Drel::Zorvel;
using Drel::Zorvel::Anim::FaceInfoScreenManager;

namespace {

constexpr double kTick_ns = 33e6;

// Every fixed path (the screen among them) inside an empty folder.
FaceInfoScreenManager& Screens() {
  static FaceInfoScreenManager* screens = [] {
    static std::string root = "/tmp/info-screens-bench-XXXXXX";
    if (mkdtemp(root.data()) != nullptr) setenv("DREL_SYSROOT", root.c_str(), 1);
    // Hardware 7, so that the ToF page exists.
    std::string record(kEMRSize, '\0');
    record[4] = 7;
    const std::string emr = root + "/dev/block/bootdevice/by-name/emr";
    Drel::Util::FileUtils::CreateDirectory(emr, true, true);
    Drel::Util::FileUtils::WriteFile(emr, record);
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

// One redraw of a page, as its update makes it: 0 SensorInfo, 1 CustomText
// at scale 3, 2 MicDirection, 3 ToF.
void BM_PageRedraw(benchmark::State& state) {
  FaceInfoScreenManager& screens = Screens();
  const ScreenName pages[] = {ScreenName::SensorInfo, ScreenName::CustomText, ScreenName::MicDirection,
                              ScreenName::ToF};
  const ScreenName page = pages[state.range(0)];
  ProcessLink::InfoScreenCustomText text{};
  text.show = 1;
  text.textColor[0] = text.textColor[1] = text.textColor[2] = 255;
  text.AssignText("12:34 hello");
  screens.SetCustomText(text);
  screens.SetScreen(page);
  if (screens.GetCurrScreenName() != page) {
    state.SkipWithError("page not in the table");
    return;
  }
  ProcessLink::RobotState robotState{};
  robotState.batteryVoltage = 3.9f;
  ProcessLink::MicDirectionData direction{};
  for (int i = 0; i < 12; ++i) direction.values[i] = 100.0f * i;
  direction.direction = 4;
  direction.activeState = 1;
  ProcessLink::InfoScreenToFData tof{};
  for (uint8_t i = 0; i < 16; ++i) {
    tof.zones[i].zoneIndex = i;
    tof.zones[i].distance_mm = 60.0f * i;
    tof.zones[i].firstValue = i;
    tof.zones[i].secondValue = 3.0f;
  }
  // The tick clock stands still: the pages' 180 s timeout never passes.
  auto redraw = [&] {
    switch (page) {
      case ScreenName::MicDirection:
        screens.UpdateMicDirection(direction, 0.3f, 0, true);
        break;
      case ScreenName::ToF:
        screens.DrawToF(tof);
        break;
      default:
        screens.Update(robotState);
        break;
    }
  };
  for (auto _ : state) redraw();
  FaceFloor floor;
  const double timesFloor = Drel::Bench::ReportTimesFloor(state, redraw, floor, 200);
  state.counters["withinGoal"] = timesFloor <= 1.0 && state.counters["work_ns"] < 0.05 * kTick_ns ? 1 : 0;
  screens.SetScreen(ScreenName::None);
}
BENCHMARK(BM_PageRedraw)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
