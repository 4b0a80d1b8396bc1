// The spectrum's real FFT costs what a bare kissfft call costs plus the
// repacking into the ordered layout; the beat detector must run far faster
// than the audio arrives.
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <cmath>
#include <random>
#include <vector>

#include "animProcess/micData/beatDetector.h"
#include "animProcess/micData/complexFFT.h"
#include "animProcess/micData/realFFT.h"
#include "bench/floorRatio.h"

namespace {

using Drel::Zorvel::MicData::BeatDetector;
using Drel::Zorvel::MicData::RealFFT;

constexpr size_t kLength = 256;

std::vector<float> RandomFloats(size_t n) {
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (float& sample : out) sample = value(generator);
  return out;
}

void BM_RealFFT256(benchmark::State& state) {
  RealFFT fft(kLength);
  const std::vector<float> input = RandomFloats(kLength);
  std::vector<float> output(kLength);
  for (auto _ : state) {
    fft.Forward(input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RealFFT256);

void BM_BareKissFFTR256(benchmark::State& state) {
  kiss_fftr_cfg config = kiss_fftr_alloc(kLength, 0, nullptr, nullptr);
  const std::vector<float> input = RandomFloats(kLength);
  std::vector<kiss_fft_cpx> output(kLength / 2 + 1);
  for (auto _ : state) {
    kiss_fftr(config, input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  kiss_fftr_free(config);
}
BENCHMARK(BM_BareKissFFTR256);

// realTimeFactor: seconds of audio tracked per second of running.
void BM_BeatDetectorRealTime(benchmark::State& state) {
  constexpr double kSeconds = 10.0;
  constexpr size_t kBlock = 160;
  std::vector<int16_t> audio(static_cast<size_t>(kSeconds * 16000));
  std::mt19937 generator(2);
  std::uniform_int_distribution<int> noise(-100, 100);
  for (size_t i = 0; i < audio.size(); ++i) {
    const size_t sinceClick = i % 8000;  // 120 bpm
    const double t = static_cast<double>(sinceClick) / 16000.0;
    const double click = sinceClick < 400 ? 20000.0 * std::exp(-t * 400.0) * std::sin(2.0 * M_PI * 1000.0 * t) : 0.0;
    audio[i] = static_cast<int16_t>(click + noise(generator));
  }
  BeatDetector detector;
  for (auto _ : state) {
    for (size_t at = 0; at + kBlock <= audio.size(); at += kBlock) {
      benchmark::DoNotOptimize(detector.AddSamples(audio.data() + at, kBlock));
    }
  }
  state.counters["realTimeFactor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BeatDetectorRealTime)->Unit(benchmark::kMillisecond);

// A recording's dominant frequency: 4 s at 16 kHz through the any-length
// transform, beside the project's radix-2 transform of the power-of-two
// length it convolves at (131072), in the same run.
void BM_BluesteinFFT64000(benchmark::State& state) {
  using Drel::Zorvel::MicData::ComplexFFT;
  std::mt19937 generator(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  ComplexFFT::Sequence input(64000);
  for (auto& sample : input) sample = {value(generator), 0.0};
  ComplexFFT::Sequence work;
  for (auto _ : state) {
    work = input;
    ComplexFFT::Transform(work);
    benchmark::DoNotOptimize(work.data());
  }
  ComplexFFT::Sequence radix2(131072);
  Drel::Bench::ReportTimesFloor(
      state,
      [&] {
        work = input;
        ComplexFFT::Transform(work);
      },
      [&] {
        std::copy(input.begin(), input.end(), radix2.begin());
        ComplexFFT::TransformRadix2(radix2);
      },
      10);
}
BENCHMARK(BM_BluesteinFFT64000)->Unit(benchmark::kMillisecond);

}  // namespace
