// The engine's mixing of 8 voices into 1024-sample blocks, against a plain
// loop that sums the same 16-bit buffers and clips, in the same run: the
// engine's cost is the float gain per voice and the conversion back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/soundstage/mixer.h"

namespace {

constexpr size_t kVoices = 8;
constexpr size_t kBlock = 1024;
// A block of 1024 does not divide this length evenly: 31 blocks cover 31744 samples and 256 are
// left over, so whoever reads the buffers in blocks must deal with the end.
constexpr size_t kLength = 32000;  // one second at the output rate

// Holds each tone twice, as 16-bit samples for the plain loop and as floats for the engine, so
// that both benchmarks mix the same sound. Eight voices of at most 4000 sum to at most 32000, so
// the plain sum stays inside the 16-bit range and its clip runs without changing a value.
struct Voices {
  Voices() {
    for (size_t v = 0; v < kVoices; ++v) {
      pcm.emplace_back(kLength);
      floats.emplace_back(kLength);
      for (size_t i = 0; i < kLength; ++i) {
        // The factor v + 1 gives each voice its own pitch: voice 0 repeats about every 628
        // samples, voice 7 about every 79.
        const auto sample = static_cast<int16_t>(std::lround(4000 * std::sin(0.01 * (v + 1) * i)));
        pcm[v][i] = sample;
        // Scaled from the rounded sample, not from the sine, so both forms carry the same
        // rounding; 4000 becomes about 0.122.
        floats[v][i] = sample / 32767.0f;
      }
    }
  }
  std::vector<std::vector<int16_t>> pcm;
  std::vector<std::vector<float>> floats;
};

// Built on the first call and then shared. Both benchmarks call this before their timed loop,
// which keeps the sine work out of the figures.
const Voices& TestVoices() {
  static const Voices voices;
  return voices;
}

void BM_EngineMixEightVoices(benchmark::State& state) {
  const Voices& voices = TestVoices();
  std::vector<float> mix(kBlock);
  std::vector<int16_t> out(kBlock);
  std::vector<size_t> positions(kVoices, 0);
  for (auto _ : state) {
    // Clearing the accumulator is timed here and in the plain loop alike, so it does not tilt the
    // comparison.
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (size_t v = 0; v < kVoices; ++v) {
      Drel::AudioEngine::MixBufferInto(voices.floats[v].data(), kLength, positions[v], true, 0.9f, mix.data(), kBlock);
    }
    Drel::AudioEngine::ConvertBlockToPcm16(mix.data(), out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts voice samples, 8192 per iteration, in both benchmarks, so their items per second
  // compare directly.
  state.SetItemsProcessed(state.iterations() * kBlock * kVoices);
}
BENCHMARK(BM_EngineMixEightVoices);

void BM_PlainSumEightVoices(benchmark::State& state) {
  const Voices& voices = TestVoices();
  // 32 bits wide because eight 16-bit samples can reach 262144 in magnitude, which must survive
  // until the clip.
  std::vector<int32_t> sum(kBlock);
  std::vector<int16_t> out(kBlock);
  size_t position = 0;
  for (auto _ : state) {
    std::fill(sum.begin(), sum.end(), 0);
    // Starts over when a whole block no longer fits: at 31744 the block would end at 32768, past
    // 32000, so the last 256 samples are skipped.
    if (position + kBlock > kLength) position = 0;
    for (size_t v = 0; v < kVoices; ++v) {
      const int16_t* source = voices.pcm[v].data() + position;
      for (size_t i = 0; i < kBlock; ++i) sum[i] += source[i];
    }
    // The clip has to come before the cast, which would otherwise wrap a sum beyond the 16-bit
    // range.
    for (size_t i = 0; i < kBlock; ++i) out[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum[i])));
    position += kBlock;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock * kVoices);
}
BENCHMARK(BM_PlainSumEightVoices);

}  // namespace
