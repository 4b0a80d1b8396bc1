// One 10 ms block through the microphone processing (mic-array kit, voice
// activity, ring, direction history, beat detector), beside a floor that
// only copies the chunk and the block, in one run; once more with a stream
// to a cloud process open, whose tick sends the new blocks. Goal: a block
// costs at most 1.5 % of the 33 ms tick (share_of_33ms <= 0.015).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "animProcess/micData/cloudMicStream.h"
#include "animProcess/micData/micDataProcessor.h"
#include "animProcess/micData/micDataSystem.h"
#include "coretech/common/data/dataPlatform.h"
#include "bench/floorRatio.h"
#include "platform/micArrayKit/testing/arraySignal.h"

namespace {

using Drel::Zorvel::MicData::MicDataProcessor;
using Drel::Zorvel::MicData::MicDataSystem;
namespace Kit = Drel::MicArrayKit;

constexpr double kTickPeriod_ns = 33e6;
constexpr double kGoalShare = 0.015;
constexpr size_t kFrames = 400;

// afterBlock: what else the work does once the block is in the ring.
void MeasureBlocks(benchmark::State& state, MicDataSystem& system, const std::function<void(uint32_t)>& afterBlock) {
  MicDataProcessor* processor = system.GetMicDataProcessor();
  const std::vector<int16_t> frames =
      Kit::Testing::FramesFromDirection(Kit::Testing::WhiteNoise(kFrames * Kit::kFrameSamples, 2000.0f, 3), 5);
  size_t frame = 0;
  uint32_t timestamp = 0;
  const auto work = [&] {
    processor->ProcessRawAudio(timestamp++, &frames[frame * Kit::kRawFrameSamples], 0, 0.0f);
    frame = (frame + 1) % kFrames;
    afterBlock(timestamp);
  };
  std::array<int16_t, Kit::kRawFrameSamples + 4> chunk{};
  std::array<int16_t, Kit::kFrameSamples + 2> block{};
  const auto floor = [&] {
    std::memcpy(chunk.data(), &frames[frame * Kit::kRawFrameSamples], Kit::kRawFrameSamples * sizeof(int16_t));
    std::memcpy(block.data(), chunk.data(), Kit::kFrameSamples * sizeof(int16_t));
    benchmark::DoNotOptimize(block.data());
    frame = (frame + 1) % kFrames;
  };
  for (auto _ : state) {
    Drel::Bench::ReportTimesFloor(state, work, floor, 500);
  }
  const double share = state.counters["work_ns"] / kTickPeriod_ns;
  state.counters["share_of_33ms"] = share;
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
  // The goal is the shipped build's; a sanitizer build only reports.
  if (share > kGoalShare) state.SkipWithError("a block costs more than 1.5 % of the tick");
#else
  (void)kGoalShare;
#endif
}

void BM_ProcessRawAudioBlock(benchmark::State& state) {
  // The trigger thread takes the blocks; the raw thread idles without chunks.
  MicDataSystem system;
  system.Init(nullptr);
  MeasureBlocks(state, system, [&](uint32_t timestamp) {
    // Nobody drains the engine queue here but the tick.
    if (timestamp % 100 == 0) system.Update(0);
  });
}
BENCHMARK(BM_ProcessRawAudioBlock)->Iterations(3)->Unit(benchmark::kMillisecond);

// A stream open to a cloud process that reads everything: the work also
// updates the jobs as the raw thread does and runs a tick every third block,
// which sends the new blocks; a stream that ends by its length is followed
// by a new one.
void BM_ProcessRawAudioBlockWhileStreaming(benchmark::State& state) {
  char pattern[] = "/tmp/micStreamBench.XXXXXX";
  const std::string root = mkdtemp(pattern);
  setenv("DREL_SYSROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/dev/socket");
  {
    Drel::Util::Data::DataPlatform platform(root + "/persistent", root + "/cache", root + "/resources");
    MicDataSystem system(&platform, nullptr);
    system.Init(nullptr);

    const int cloud = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    const std::string ownPath = root + "/dev/socket/cloud_bench";
    std::memcpy(own.sun_path, ownPath.data(), ownPath.size());
    bind(cloud, reinterpret_cast<const sockaddr*>(&own), sizeof(own));
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    const std::string serverPath = Drel::Zorvel::MicData::CloudMicStream::SocketPath(0);
    std::memcpy(server.sun_path, serverPath.data(), serverPath.size());
    sendto(cloud, "DRELCONN", 8, 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    uint64_t now_ns = 1000000000ull;
    system.Update(now_ns);
    if (!system.HasCloudConnection()) state.SkipWithError("the cloud process is not connected");

    char datagram[2048];
    size_t streamed = 0;
    MeasureBlocks(state, system, [&](uint32_t timestamp) {
      if (!system.HasStreamingJob()) {
        system.GetMicDataProcessor()->CreateStreamJob(static_cast<Drel::Zorvel::CloudMic::StreamType>(0), 0);
      }
      system.UpdateMicJobs();
      if (timestamp % 3 == 0) {
        now_ns += 33000000ull;
        system.Update(now_ns);
        while (recv(cloud, datagram, sizeof(datagram), MSG_DONTWAIT) > 0) ++streamed;
      }
    });
    state.counters["datagrams_streamed"] = static_cast<double>(streamed);
    close(cloud);
  }
  std::filesystem::remove_all(root);
  unsetenv("DREL_SYSROOT");
}
BENCHMARK(BM_ProcessRawAudioBlockWhileStreaming)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
