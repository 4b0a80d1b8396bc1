// One tick's share of the backpack lights and the streamed-in audio: a light
// Update whose offline check is due (it asks the system for the Wi-Fi
// address), plus one 1024-byte chunk of engine audio appended to the audio
// engine's stream, as a share of the 33 ms period. Goal: under 0.5%. The
// floor in the same run is what that work cannot do without: the address
// query itself and the copy and scaling of 512 samples.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/sdkAudioComponent.h"
#include "animProcess/backpackLights/test/bundledLights.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/logging/quenorLogger.h"
#include "platform/soundstage/waveData.h"
#include "sysState/sysState.h"
#include "voro/engineToRobot.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

constexpr double kTickPeriod_ns = 33e6;
constexpr uint64_t kBeyondOfflineCheck_ns = 5'001'000'000ull;
constexpr int kChunksPerStream = 150;  // well below the stream's overflow

class BenchFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    return std::make_unique<DrelTest::BundledLightsLoader>();
  }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return nullptr; }
};

// The product's logger, formatting every line, into /dev/null: the offline
// check logs the missing address each time.
class QuietProductLogger {
 public:
  QuietProductLogger() : _fd(open("/dev/null", O_WRONLY | O_CLOEXEC)), _logger("bench", _fd) {
    _previous = Util::gLoggerProvider;
    Util::gLoggerProvider = &_logger;
  }
  ~QuietProductLogger() {
    Util::gLoggerProvider = _previous;
    close(_fd);
  }

 private:
  int _fd;
  Util::QuenorLogger _logger;
  Util::ILoggerProvider* _previous = nullptr;
};

using Clock = std::chrono::steady_clock;

int64_t Elapsed_ns(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
}

// The mean work of one iteration in percent of the tick period, beside the goal.
void ReportShareOfTick(benchmark::State& state, int64_t work_ns) {
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["percent_of_33ms"] = static_cast<double>(work_ns) / iterations / kTickPeriod_ns * 100.0;
  state.counters["goal_percent"] = 0.5;
}

ProcessLink::ExternalAudioChunk FullChunk() {
  ProcessLink::ExternalAudioChunk chunk{};
  chunk.audio_chunk_size = sizeof(chunk.audio_chunk_data);
  for (size_t i = 0; i < sizeof(chunk.audio_chunk_data); ++i) chunk.audio_chunk_data[i] = static_cast<uint8_t>(i * 7);
  return chunk;
}

void BM_LightUpdateWithOfflineCheckAndOneChunk(benchmark::State& state) {
  QuietProductLogger quiet;
  Testing::ScopedSysRoot root;
  Util::Data::DataPlatform platform(root.Root() + "/p", root.Root() + "/c", DREL_RESOURCE_TREE);
  AnimContext context(&platform, std::make_shared<BenchFactory>());
  BackpackLightComponent* lights = context.GetBackpackLightComponent();
  lights->Init();
  Audio::SdkAudioComponent streamed(&context);
  ProcessLink::ExternalAudioPrepare prepare{};
  prepare.audio_volume = 100;
  prepare.audio_rate = 16000;
  const ProcessLink::ExternalAudioChunk chunk = FullChunk();
  const ProcessLink::ExternalAudioCancel cancel{};
  streamed.HandleMessage(prepare);

  uint64_t now_ns = 0;
  BaseStationTimer* timer = BaseStationTimer::getInstance();
  int chunks = 0;
  int64_t work_ns = 0;
  for (auto _ : state) {
    if (++chunks == kChunksPerStream) {
      state.PauseTiming();
      streamed.HandleMessage(cancel);
      streamed.HandleMessage(prepare);
      chunks = 0;
      state.ResumeTiming();
    }
    const Clock::time_point start = Clock::now();
    timer->UpdateTime(now_ns += kBeyondOfflineCheck_ns);
    lights->Update();
    streamed.HandleMessage(chunk);
    work_ns += Elapsed_ns(start);
  }
  ReportShareOfTick(state, work_ns);
  BaseStationTimer::removeInstance();
}
BENCHMARK(BM_LightUpdateWithOfflineCheckAndOneChunk)->UseRealTime();

void BM_FloorAddressQueryAndSampleCopy(benchmark::State& state) {
  QuietProductLogger quiet;
  const ProcessLink::ExternalAudioChunk chunk = FullChunk();
  int64_t work_ns = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(SysState::IsValidIPAddress(GetIPV4AddressForInterface("wlan0")));
    std::vector<int16_t> samples(512);
    std::memcpy(samples.data(), chunk.audio_chunk_data, sizeof(chunk.audio_chunk_data));
    auto container = std::make_unique<AudioEngine::StandardWaveDataContainer>(16000, 1, samples.size());
    container->CopyWaveData(samples.data(), samples.size());
    benchmark::DoNotOptimize(container->audioBuffer.data());
    work_ns += Elapsed_ns(start);
  }
  ReportShareOfTick(state, work_ns);
}
BENCHMARK(BM_FloorAddressQueryAndSampleCopy)->UseRealTime();

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
