// One 10 ms block through the microphone processing (mic-array kit, voice
// activity, ring, direction history, beat detector), beside a floor that
// only copies the chunk and the block, in one run; once more with a stream
// to a cloud process open, whose tick sends the new blocks. Goal: a block
// costs at most 1.5 % of the 33 ms tick (share_of_33ms <= 0.015).
// And one processed block through both wake-word recognizers (the robot's on
// every block, the assistant's active), beside the same bare copy. Goal: at
// most 4.5 % of the tick.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/micData/cloudMicStream.h"
#include "animProcess/micData/micDataProcessor.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"
#include "bench/briefRun.h"
#include "bench/floorRatio.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/util/helpers/sanitizers.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "webServerProcess/src/webService.h"

namespace {

using Drel::Zorvel::MicData::MicDataProcessor;
using Drel::Zorvel::MicData::MicDataSystem;
namespace Kit = Drel::MicArrayKit;

constexpr double kTickPeriod_ns = 33e6;
constexpr double kGoalShare = 0.015;
constexpr size_t kFrames = 400;

// Reports the work's share of the tick and fails a shipped build over goal;
// a sanitizer build and the tests' brief run (beside the other tests) only
// report.
void JudgeShareOfTick(benchmark::State& state, double goal, const char* failure) {
  const double share = state.counters["work_ns"] / kTickPeriod_ns;
  state.counters["share_of_33ms"] = share;
#if defined(NDEBUG) && !DREL_ADDRESS_SANITIZER
  if (!DrelBench::IsBriefRun() && share > goal) state.SkipWithError(failure);
#else
  (void)goal;
  (void)failure;
#endif
}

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
  JudgeShareOfTick(state, kGoalShare, "a block costs more than 1.5 % of the tick");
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
      system.UpdateMicJobs(system.GetMicDataJobs());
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

constexpr double kRecognizerGoalShare = 0.045;

class BundledConfigLoader : public Drel::Zorvel::Anim::RobotDataLoader {
 public:
  explicit BundledConfigLoader(Drel::Zorvel::Anim::AnimContext* context) : RobotDataLoader(context) {
    std::ifstream file(DREL_BUNDLED_TRIGGER_CONFIG);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, file, &_config, &errors);
  }
  const Json::Value& GetMicTriggerConfig() const override { return _config; }

 private:
  Json::Value _config;
};

class QuietAlexa : public Drel::Zorvel::Anim::Alexa {
 public:
  void Init(const Drel::Zorvel::Anim::AnimContext*) override {}
  void Update() override {}
  void UpdateLocale(const Drel::Util::Locale&) override {}
  uint64_t GetMicrophoneSampleIndex() const override { return _samples; }
  void AddMicrophoneSamples(const int16_t*, size_t count) override { _samples += count; }

 private:
  uint64_t _samples = 0;
};

class RecognizerFactory : public Drel::Zorvel::Anim::AnimComponentFactory {
 public:
  std::unique_ptr<Drel::Zorvel::Anim::RobotDataLoader> CreateRobotDataLoader(
      Drel::Zorvel::Anim::AnimContext* context) override {
    return std::make_unique<BundledConfigLoader>(context);
  }
  std::unique_ptr<Drel::Zorvel::Anim::Alexa> CreateAlexa() override { return std::make_unique<QuietAlexa>(); }
  std::unique_ptr<Drel::Zorvel::WebService::WebService> CreateWebService() override { return nullptr; }
  Drel::Zorvel::Anim::FaceInfoScreenManager* GetFaceInfoScreenManager() override { return nullptr; }
};

void BM_WakeWordRecognizersBlock(benchmark::State& state) {
  using Drel::Zorvel::MicData::SpeechRecognizerSystem;
  Drel::Zorvel::Anim::AnimContext context(nullptr, std::make_shared<RecognizerFactory>());
  SpeechRecognizerSystem system(&context, nullptr, DREL_BUNDLED_ASSETS);
  const Drel::Util::Locale us("en", "US");
  system.InitZorvel(context.GetDataLoader(), us, [](const Drel::AudioUtil::SpeechRecognizerCallbackInfo&) {});
  system.ActivateAlexa(us, [](const Drel::AudioUtil::SpeechRecognizerCallbackInfo&,
                              const Drel::Zorvel::MicData::SpeechRecognizerIgnoreReason&) {});
  // Speech, so that the spotters work as hard as they do on a talker.
  const std::vector<int16_t> speech =
      Drel::WakeWord::Testing::SpeakAfterNoise("Hey Zorvel, the weather is nice today", 0.2, 0.2).samples;
  const size_t blocks = speech.size() / Kit::kFrameSamples;
  // The first block loads both models.
  system.Update(speech.data(), Kit::kFrameSamples, true);
  if (!system.IsAlexaActive()) state.SkipWithError("the assistant's recognizer did not load");
  size_t block = 0;
  const auto work = [&] {
    system.Update(&speech[block * Kit::kFrameSamples], Kit::kFrameSamples, true);
    block = (block + 1) % blocks;
  };
  std::array<int16_t, Kit::kFrameSamples + 2> copy{};
  const auto floor = [&] {
    std::memcpy(copy.data(), &speech[block * Kit::kFrameSamples], Kit::kFrameSamples * sizeof(int16_t));
    benchmark::DoNotOptimize(copy.data());
    block = (block + 1) % blocks;
  };
  for (auto _ : state) {
    Drel::Bench::ReportTimesFloor(state, work, floor, 300);
  }
  JudgeShareOfTick(state, kRecognizerGoalShare, "a block costs the recognizers more than 4.5 % of the tick");
}
BENCHMARK(BM_WakeWordRecognizersBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
