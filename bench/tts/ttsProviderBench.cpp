// The provider's real-time factor (time to synthesise / length of the audio)
// on a 200-character text, read chunk by chunk to the end, against
// espeak-ng's own synthesis of the same text in one call, in the same run.
// Goal: the provider within 10% of espeak-ng.
#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>
#include <json/value.h>

#include <cstring>
#include <string>
#include <vector>

#include "animProcess/textToSpeech/textToSpeechProvider.h"
#include "coretech/common/data/dataPlatform.h"

namespace {

// 200 characters.
const std::string kText =
    "The robot looked up from its charger, blinked twice, and said that it was time to go exploring. "
    "It rolled past the kitchen table, turned towards the window, and waited for the sun to come out again.";
constexpr double kRate = 22050.0;

Drel::Zorvel::Anim::TextToSpeechProvider& Provider() {
  static Drel::Util::Data::DataPlatform platform("/nonexistent", "/nonexistent", DREL_RESOURCES_DIR);
  static const std::string locale = "en-US";
  static Drel::Zorvel::Anim::TextToSpeechProvider provider(&platform, &locale, nullptr, Json::Value());
  return provider;
}

void ReportRealTimeFactor(benchmark::State& state, size_t samplesPerRun) {
  const double audioSeconds = static_cast<double>(samplesPerRun) / kRate;
  state.counters["realTimeFactor"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProviderSynthesis(benchmark::State& state) {
  Drel::Zorvel::Anim::TextToSpeechProvider& provider = Provider();
  Drel::Zorvel::Anim::TextToSpeechProviderData data;
  size_t samples = 0;
  for (auto _ : state) {
    samples = 0;
    bool done = false;
    int result = provider.GetFirstAudioData(kText, 1.0f, data, done);
    while (result == 0) {
      samples += data.samples.size();
      if (done) break;
      result = provider.GetNextAudioData(data, done);
    }
    if (result != 0) state.SkipWithError("synthesis failed");
    benchmark::DoNotOptimize(samples);
  }
  ReportRealTimeFactor(state, samples);
}
BENCHMARK(BM_ProviderSynthesis)->Unit(benchmark::kMillisecond);

std::vector<short>* gFloorSink = nullptr;
int CollectFloor(short* samples, int count, espeak_EVENT*) {
  if (samples != nullptr && count > 0) gFloorSink->insert(gFloorSink->end(), samples, samples + count);
  return 0;
}

void BM_EspeakFloor(benchmark::State& state) {
  Provider();  // espeak-ng is brought up by the kit; the floor borrows it
  espeak_SetVoiceByName("en-us");
  espeak_SetParameter(espeakRATE, 175, 0);
  std::vector<short> samples;
  gFloorSink = &samples;
  for (auto _ : state) {
    samples.clear();
    espeak_SetSynthCallback(CollectFloor);
    espeak_Synth(kText.c_str(), kText.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    benchmark::DoNotOptimize(samples.data());
  }
  gFloorSink = nullptr;
  ReportRealTimeFactor(state, samples.size());
}
BENCHMARK(BM_EspeakFloor)->Unit(benchmark::kMillisecond);

}  // namespace
