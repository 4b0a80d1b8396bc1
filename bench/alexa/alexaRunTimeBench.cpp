// One tick of the voice assistant's implementation while it is Speaking (a
// ringing alert and a playing source, the tick clock moving 33 ms a tick, so
// the watchdog, the clock-jump check and the recheck all take their turns),
// as a share of the 33 ms tick. Goal: under 1% of the tick. The floor, the
// same tick while Idle with nothing playing, runs in the same process;
// "timesFloor" is the ratio, "tickShare" the share and "withinGoal" 1 when
// met. No player exists here, so every five seconds of tick time the
// watchdog recovers and the next tick rings the alert again; that
// recovery is part of what is measured.
#include <benchmark/benchmark.h>

#include <string>

#include "animProcess/alexa/alexaImpl.h"
#include "animProcess/alexa/testing/alexaImplTestPeer.h"
#include "bench/briefRun.h"
#include "bench/floorRatio.h"
#include "drel/util/helpers/sanitizers.h"

namespace {

using Drel::Zorvel::Anim::AlexaImpl;
using Drel::Zorvel::Anim::AlexaImplTestPeer;
using Drel::Zorvel::AlexaUXState;

constexpr double kTick_ns = 33e6;
constexpr double kGoalTickShare = 0.01;

struct Ticking {
  AlexaImpl impl;
  AlexaImplTestPeer peer{impl};
  double now_s;
  bool speaking;

  Ticking(double start_s, bool speaking) : now_s(start_s), speaking(speaking) {
    AlexaImplTestPeer::SetTime(now_s);
    Stick();
  }
  void Stick() {
    if (!speaking) return;
    peer.Alert("alarm", AlexaImplTestPeer::AlertState::STARTED);
    peer.Source(1, true);
  }
  void operator()() {
    now_s += 0.033;
    AlexaImplTestPeer::SetTime(now_s);
    peer.Tick();
    if (speaking && peer.UXState() != AlexaUXState::Speaking) Stick();
  }
};

void BM_UpdateWhileSpeaking(benchmark::State& state) {
  Ticking speaking(1000.0, true);
  Ticking idle(1000.0, false);
  auto work = [&] {
    speaking();
    benchmark::DoNotOptimize(speaking.peer.UXState());
  };
  auto floor = [&] {
    idle();
    benchmark::DoNotOptimize(idle.peer.UXState());
  };
  for (auto _ : state) work();
  Drel::Bench::ReportTimesFloor(state, work, floor, 20000);
  const double tickShare = state.counters["work_ns"] / kTick_ns;
  state.counters["tickShare"] = tickShare;
  state.counters["withinGoal"] = tickShare < kGoalTickShare ? 1 : 0;
#if defined(NDEBUG) && !DREL_ADDRESS_SANITIZER
  if (!DrelBench::IsBriefRun() && tickShare >= kGoalTickShare) {
    static std::string message;
    message = "a Speaking tick takes " + std::to_string(tickShare * 100.0) + "% of the 33 ms tick, not under 1%";
    state.SkipWithError(message.c_str());
  }
#endif
}
BENCHMARK(BM_UpdateWhileSpeaking)->Unit(benchmark::kMicrosecond);

}  // namespace
