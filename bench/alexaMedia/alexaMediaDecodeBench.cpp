// A media player's decoding of 30 s of stereo MP3 at 128 kb/s (ring buffer,
// mpg123 feed mode, mix-down and append into the engine's streaming wave
// data, without the task's pacing) against bare mpg123 feed decoding of the
// same bytes in the same run. Both are reported as real-time factors (audio
// seconds per second of work); the goal is a ratio of work to floor under 1.3.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <atomic>
#include <vector>

#include "animProcess/alexa/media/alexaMediaDecoder.h"
#include "animProcess/alexa/media/testing/mp3Oracle.h"
#include "bench/briefRun.h"
#include "bench/floorRatio.h"
#include "platform/soundstage/waveData.h"

namespace {

constexpr double kAudioSeconds = 30.0;
constexpr double kGoal = 1.3;

const std::vector<uint8_t>& Mp3() {
  static const std::vector<uint8_t> bytes = Drel::Zorvel::Testing::ReadFixture("tone_stereo30s.mp3");
  return bytes;
}

size_t DecodeThroughPlayer(Drel::Zorvel::AlexaMediaDecoder& decoder) {
  decoder.StartSource(1);
  Drel::AudioEngine::StreamingWaveDataInstance waveData;
  Drel::Zorvel::Testing::DecodeWholeSource(decoder, Mp3(), waveData);
  return waveData.GetNumberOfFramesReceived();
}

// Bare feed decoding of the same bytes in the same pieces, samples untouched.
size_t DecodeBare(mpg123_handle* handle) {
  const std::vector<uint8_t>& mp3 = Mp3();
  mpg123_open_feed(handle);
  size_t bytesOut = 0;
  for (size_t offset = 0; offset < mp3.size(); offset += 8192) {
    mpg123_feed(handle, mp3.data() + offset, std::min<size_t>(8192, mp3.size() - offset));
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int result;
    while ((result = mpg123_decode_frame(handle, &frame, &audio, &bytes)) == MPG123_OK ||
           result == MPG123_NEW_FORMAT) {
      bytesOut += bytes;
      benchmark::DoNotOptimize(audio);
    }
  }
  return bytesOut;
}

void BM_PlayerDecodeAgainstBareMpg123(benchmark::State& state) {
  if (Mp3().empty()) {
    state.SkipWithError("the 30 s fixture is missing");
    return;
  }
  const std::atomic<bool> shutdown{false};
  Drel::Zorvel::AlexaMediaDecoder decoder("Audio", shutdown);
  if (!decoder.Init()) {
    state.SkipWithError("no decoder");
    return;
  }
  mpg123_init();
  mpg123_handle* bare = mpg123_new(nullptr, nullptr);
  mpg123_param(bare, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_format_none(bare);
  mpg123_format(bare, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  const int runs = DrelBench::IsBriefRun() ? 1 : 5;
  double ratio = 0.0;
  for (auto _ : state) {
    ratio = Drel::Bench::ReportTimesFloor(
        state, [&] { benchmark::DoNotOptimize(DecodeThroughPlayer(decoder)); },
        [&] { benchmark::DoNotOptimize(DecodeBare(bare)); }, runs);
  }
  mpg123_delete(bare);
  state.counters["player_realtime_factor"] = kAudioSeconds / (state.counters["work_ns"] * 1e-9);
  state.counters["mpg123_realtime_factor"] = kAudioSeconds / (state.counters["floor_ns"] * 1e-9);
  if (!DrelBench::IsBriefRun() && ratio > kGoal) state.SkipWithError("decoding costs more than 1.3 x bare mpg123");
}
BENCHMARK(BM_PlayerDecodeAgainstBareMpg123)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
