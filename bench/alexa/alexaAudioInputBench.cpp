// One 10 ms block (160 samples) into the voice client's microphone stream,
// while a recognition reads the stream on its own thread, beside a memcpy of
// the same block. Goal: within 4x the copy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/alexa/alexaAudioInput.h"
#include "bench/briefRun.h"
#include "bench/floorRatio.h"
#include "drel/util/helpers/sanitizers.h"

namespace {

using alexaClientSDK::SharedDataStream;

constexpr size_t kBlock = 160;
constexpr double kGoalTimesFloor = 4.0;

void BM_AddSamplesWhileRead(benchmark::State& state) {
  // Ten seconds of audio, as the bring-up sizes the microphone stream.
  auto buffer = std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(160000, 2, 10));
  auto stream = SharedDataStream::create(buffer, 2, 10);
  auto input = Drel::Zorvel::AlexaAudioInput::Create(stream);
  input->startStreamingMicrophoneData();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> wordsRead{0};
  std::thread recognition([&] {
    auto reader = stream->createReader(SharedDataStream::ReaderPolicy::BLOCKING, true);
    std::vector<int16_t> words(4096);
    while (!stop) {
      const ssize_t read = reader->read(words.data(), words.size(), std::chrono::milliseconds(20));
      if (read > 0) wordsRead += static_cast<uint64_t>(read);
    }
  });

  std::vector<int16_t> block(kBlock);
  for (size_t i = 0; i < kBlock; ++i) block[i] = static_cast<int16_t>(i * 31);
  std::vector<int16_t> copy(kBlock);
  auto work = [&] { input->AddSamples(block.data(), block.size()); };
  auto floor = [&] {
    std::memcpy(copy.data(), block.data(), kBlock * sizeof(int16_t));
    benchmark::DoNotOptimize(copy.data());
  };
  double timesFloor = 0.0;
  for (auto _ : state) timesFloor = Drel::Bench::ReportTimesFloor(state, work, floor, 20000);
  stop = true;
  recognition.join();
  state.counters["wordsRead"] = static_cast<double>(wordsRead.load());
#if defined(NDEBUG) && !DREL_ADDRESS_SANITIZER
  if (!DrelBench::IsBriefRun() && timesFloor > kGoalTimesFloor) {
    static std::string message;
    message = "a block costs " + std::to_string(timesFloor) + "x its copy, more than 4x";
    state.SkipWithError(message.c_str());
  }
#else
  (void)timesFloor;
  (void)kGoalTimesFloor;
#endif
}
BENCHMARK(BM_AddSamplesWhileRead)->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
