// Ticks of the whole animation engine over real open links to a fake robot
// body and engine process, in a temporary system root:
// - one idle tick (links up, nothing to read);
// - the real main loop for 10,000 ticks with traffic both ways, reporting the
//   work per tick (mean and p99) as a share of the 33 ms period and the
//   ticks that missed their deadline. The loop's sleeps are skipped (its
//   clock jumps over them), so the run takes only the work's own time.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/anim/linkedEngine.h"
#include "bench/floorRatio.h"
#include "bench/sharedFixture.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;
using Drel::Zorvel::Anim::AnimMainLoop;

namespace {

constexpr int kMessagesPerPeerPerTick = 50;

int64_t SteadyNow_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One tick's traffic: robot state reports from the body, wheel commands from
// the engine.
void SendTraffic(LinkedEngine& linked) {
  static const Bytes robotState = Datagram({240}, 219, 0x11);
  static const Bytes driveWheels = Datagram({16}, 17, 0x5A);
  for (int i = 0; i < kMessagesPerPeerPerTick; ++i) {
    linked.robot.Socket().Send(robotState);
    linked.engineProcess.Socket().Send(driveWheels);
  }
}

// The engine with its links up, or null when they did not come up.
LinkedEngine* TheEngine() {
  return DrelBench::SharedFixture<LinkedEngine>([](LinkedEngine& linked) { return linked.Start(); });
}

// The same, or null with the benchmark skipped.
LinkedEngine* TheEngineOrSkip(benchmark::State& state) {
  LinkedEngine* engine = TheEngine();
  if (engine == nullptr) state.SkipWithError("the engine or its links did not come up");
  return engine;
}

void BM_AnimEngineIdleUpdate(benchmark::State& state) {
  LinkedEngine* engine = TheEngineOrSkip(state);
  if (engine == nullptr) return;
  LinkedEngine& linked = *engine;
  linked.DrainPeers();
  int64_t ticks_ns = 0;
  for (auto _ : state) {
    const int64_t start_ns = SteadyNow_ns();
    benchmark::DoNotOptimize(linked.Tick());
    ticks_ns += SteadyNow_ns() - start_ns;
    state.PauseTiming();
    linked.DrainPeers();
    state.ResumeTiming();
  }
  // The floor: what a tick with nothing to do cannot avoid, a look at each
  // link and a clock read.
  int quiet[2][2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, quiet[0]) != 0 || socketpair(AF_UNIX, SOCK_DGRAM, 0, quiet[1]) != 0) {
    state.SkipWithError("no socket pair for the floor");
    return;
  }
  const double floorNs = Drel::Bench::MeanNanoseconds([&] {
    uint8_t byte = 0;
    benchmark::DoNotOptimize(recv(quiet[0][0], &byte, 1, MSG_DONTWAIT));
    benchmark::DoNotOptimize(recv(quiet[1][0], &byte, 1, MSG_DONTWAIT));
    benchmark::DoNotOptimize(SteadyNow_ns());
  });
  for (auto& pair : quiet) {
    close(pair[0]);
    close(pair[1]);
  }
  const double workNs = static_cast<double>(ticks_ns) / static_cast<double>(state.iterations());
  state.counters["work_ns"] = workNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["timesFloor"] = workNs / floorNs;
}
BENCHMARK(BM_AnimEngineIdleUpdate);

// One engine message of each kind in the same run: a body command passed on,
// and the consumed ones of the live mix (face hue, sound event, backpack
// lights), each as a tick's batch of 50, less the idle tick measured between
// them; and the live mix itself (70 % passed on).
void BM_EngineMessageMix(benchmark::State& state) {
  LinkedEngine* engine = TheEngineOrSkip(state);
  if (engine == nullptr) return;
  LinkedEngine& linked = *engine;
  using Drel::Zorvel::ProcessLink::EngineToRobot;
  auto packed = [](const EngineToRobot& message) {
    return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size());
  };
  EngineToRobot hue, sound, lights;
  hue.Set_setFaceHue().hue = 0.45f;
  sound.Set_postAudioEvent().audioEvent = 0x1234567u;
  lights.Set_backpackLightsCommand();
  const Bytes forwarded = Datagram({16}, 17, 0x5A);
  const Bytes consumedKinds[] = {packed(hue), packed(sound), packed(lights)};
  std::vector<Bytes> batches[4];  // idle, forwarded, consumed, mix
  for (int i = 0; i < kMessagesPerPeerPerTick; ++i) {
    batches[1].push_back(forwarded);
    batches[2].push_back(consumedKinds[i % 3]);
    batches[3].push_back(i * 10 < kMessagesPerPeerPerTick * 7 ? forwarded : consumedKinds[i % 3]);
  }
  int64_t total_ns[4] = {};
  int64_t rounds = 0;
  linked.DrainPeers();
  for (auto _ : state) {
    for (int kind = 0; kind < 4; ++kind) {
      state.PauseTiming();
      for (const Bytes& message : batches[kind]) linked.engineProcess.Socket().Send(message);
      state.ResumeTiming();
      const int64_t start_ns = SteadyNow_ns();
      benchmark::DoNotOptimize(linked.Tick());
      total_ns[kind] += SteadyNow_ns() - start_ns;
      state.PauseTiming();
      linked.DrainPeers();
      state.ResumeTiming();
    }
    ++rounds;
  }
  auto perMessage_ns = [&](int kind) {
    return static_cast<double>(total_ns[kind] - total_ns[0]) / static_cast<double>(rounds) / kMessagesPerPeerPerTick;
  };
  state.counters["forwarded_ns"] = perMessage_ns(1);
  state.counters["consumed_ns"] = perMessage_ns(2);
  state.counters["mix_ns"] = perMessage_ns(3);
  state.counters["consumedOverForwarded"] = perMessage_ns(2) / perMessage_ns(1);
}
BENCHMARK(BM_EngineMessageMix)->Unit(benchmark::kMicrosecond);

// The loop's clock: real time for the work, while each sleep and the peers'
// own sending and reading are jumped over.
class SkipSleepClock : public Drel::Zorvel::Anim::IAnimLoopClock {
 public:
  int64_t Now_ns() override { return SteadyNow_ns() + _skipped_ns; }
  void SleepFor_us(int64_t duration_us) override { _skipped_ns += duration_us * 1000; }
  // Runs step without the loop seeing the time it takes.
  template <typename Step>
  void Unseen(Step step) {
    const int64_t start_ns = SteadyNow_ns();
    step();
    _skipped_ns -= SteadyNow_ns() - start_ns;
  }

 private:
  int64_t _skipped_ns = 0;
};

void BM_AnimLoopUnderTraffic(benchmark::State& state) {
  LinkedEngine* engine = TheEngineOrSkip(state);
  if (engine == nullptr) return;
  LinkedEngine& linked = *engine;
  const int ticks = static_cast<int>(state.range(0));
  std::vector<float> work_ms;
  work_ms.reserve(static_cast<size_t>(ticks));
  int missed = 0;
  for (auto _ : state) {
    work_ms.clear();
    missed = 0;
    SkipSleepClock clock;
    std::atomic<bool> stop{false};
    const std::atomic<int> noSignal{0};
    AnimMainLoop loop(
        clock,
        [&](uint64_t loopTime_ns) {
          clock.Unseen([&] {
            linked.DrainPeers();
            SendTraffic(linked);
          });
          return linked.engine.Update(loopTime_ns);
        },
        [&](float tickDuration_ms, float, float plannedSleep_ms, float) {
          work_ms.push_back(tickDuration_ms);
          missed += plannedSleep_ms <= 0.0f;
          if (static_cast<int>(work_ms.size()) >= ticks) stop = true;
        });
    loop.Run(stop, noSignal);
    linked.DrainPeers();
  }
  if (work_ms.empty()) {
    state.SkipWithError("the loop ran no tick");
    return;
  }
  double sum_ms = 0;
  for (float ms : work_ms) sum_ms += ms;
  std::vector<float> sorted = work_ms;
  const size_t p99Index = std::min(sorted.size() - 1, sorted.size() * 99 / 100);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(p99Index), sorted.end());
  constexpr double kPeriod_ms = AnimMainLoop::kTickPeriod_ns / 1e6;
  state.counters["work_mean_of_tick"] = sum_ms / static_cast<double>(work_ms.size()) / kPeriod_ms;
  state.counters["work_p99_of_tick"] = sorted[p99Index] / kPeriod_ms;
  state.counters["missed_deadlines"] = missed;
  state.counters["messages_per_tick"] = 2 * kMessagesPerPeerPerTick;
}
BENCHMARK(BM_AnimLoopUnderTraffic)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

DREL_BENCHMARK_MAIN_WITH_TEARDOWN()
