/*
 * Synthesizes phrases with espeak-ng and converts them to 16 kHz with the Speex resampler.
 * SpeakInVoice is a short form of SpeakAs, which runs Speak and then Resample; SpeakAfterNoise
 * takes that result, finds its loud part and mixes it into seeded noise. Speak gathers the audio
 * through a callback and a shared pointer, so its mutex lets one synthesis run at a time. An
 * unknown voice or a resampler that cannot be made ends in std::runtime_error.
 */
#include "platform/wakeWord/testing/spokenPhrase.h"

#include <espeak-ng/speak_lib.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>

namespace Drel {
namespace WakeWord {
namespace Testing {

namespace {

constexpr int kRate_hz = 16000;

// Points at Speak's local buffer for the length of one synthesis, under Speak's mutex.
std::vector<int16_t>* sCollected = nullptr;

// espeak-ng calls this with each block of audio, and with null samples at the end. Returning 0
// lets the synthesis go on.
int Collect(short* samples, int count, espeak_EVENT*) {
  if (samples != nullptr && count > 0) sCollected->insert(sCollected->end(), samples, samples + count);
  return 0;
}

std::vector<int16_t> Speak(const std::string& text, const std::string& voice, int wordsPerMinute, int pitch,
                           int* rate_hz) {
  static std::mutex mutex;
  static int rate = 0;
  // Voice, parameters and callback belong to the whole process, so the lock is held from choosing
  // the voice to the last sample.
  std::lock_guard<std::mutex> lock(mutex);
  if (rate == 0) {
    rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate <= 0) throw std::runtime_error("espeak-ng does not start");
    espeak_SetSynthCallback(Collect);
  }
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) throw std::runtime_error("espeak-ng has no voice " + voice);
  espeak_SetParameter(espeakRATE, wordsPerMinute, 0);
  // 50 is espeak-ng's own: the voice's pitch as its variant sets it. The
  // setting outlives the voice, so it is set every time.
  espeak_SetParameter(espeakPITCH, pitch >= 0 ? std::min(pitch, 100) : 50, 0);
  std::vector<int16_t> out;
  sCollected = &out;
  // The size counts the terminating zero.
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_AUTO, nullptr, nullptr);
  espeak_Synchronize();
  // Cleared only after espeak_Synchronize, when no more samples can come, and before out leaves
  // this function.
  sCollected = nullptr;
  *rate_hz = rate;
  return out;
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int from_hz) {
  int error = 0;
  SpeexResamplerState* resampler = speex_resampler_init(1, from_hz, kRate_hz, 8, &error);
  if (resampler == nullptr) throw std::runtime_error("no resampler");
  // Room for the converted length and a little more: 22050 samples at 22050 Hz get 16000 + 64. The
  // resampler sets outCount to what it wrote, and the resize below trims the rest.
  std::vector<int16_t> out(in.size() * kRate_hz / from_hz + 64);
  spx_uint32_t inCount = static_cast<spx_uint32_t>(in.size());
  spx_uint32_t outCount = static_cast<spx_uint32_t>(out.size());
  speex_resampler_process_int(resampler, 0, in.data(), &inCount, out.data(), &outCount);
  speex_resampler_destroy(resampler);
  out.resize(outCount);
  return out;
}

}  // namespace

std::vector<int16_t> SpeakInVoice(const std::string& text, const std::string& voice, int wordsPerMinute) {
  // Talker only borrows the pointer; voice outlives the call, so that is enough here.
  return SpeakAs(text, Talker{voice.c_str(), wordsPerMinute});
}

std::vector<int16_t> SpeakAs(const std::string& text, const Talker& talker) {
  int rate = 0;
  // Spoken slower by the timbre and played faster by as much: every
  // frequency scales, the pace stays.
  const double timbre = std::clamp(talker.timbre, 0.5, 2.0);
  const int wordsPerMinute = static_cast<int>(std::lround(talker.wordsPerMinute / timbre));
  const std::vector<int16_t> spoken = Speak(text, talker.voice, wordsPerMinute, talker.pitch, &rate);
  // Claiming a higher input rate shortens the audio. With timbre 1.25, 175 words per minute are
  // spoken at 140, and 22050 Hz is passed as 27563, which brings the pace back to 175 and raises
  // the frequencies by a quarter.
  return Resample(spoken, static_cast<int>(std::lround(rate * timbre)));
}

SpokenPhrase SpeakAfterNoise(const std::string& text, double lead_s, double tail_s, double noise_dBFS) {
  const std::vector<int16_t> voice = SpeakInVoice(text, "en-us");

  // The voice's extent: the first and last 10 ms windows well above silence.
  size_t first = voice.size();
  size_t last = 0;
  for (size_t start = 0; start + 160 <= voice.size(); start += 160) {
    double energy = 0.0;
    for (size_t n = start; n < start + 160; ++n) energy += static_cast<double>(voice[n]) * voice[n];
    if (std::sqrt(energy / 160.0) > 300.0) {
      first = std::min(first, start);
      last = start + 160;
    }
  }

  const double noiseRms = 32768.0 * std::pow(10.0, noise_dBFS / 20.0);
  // The fixed seed gives the same noise sequence on every call.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, noiseRms);
  const size_t lead = static_cast<size_t>(lead_s * kRate_hz);
  const size_t tail = static_cast<size_t>(tail_s * kRate_hz);
  SpokenPhrase phrase;
  phrase.samples.resize(lead + voice.size() + tail);
  for (size_t n = 0; n < phrase.samples.size(); ++n) {
    // Noise runs under the voice too, not just around it; the sum is clamped before the cast to 16
    // bits.
    double value = noise(random);
    if (n >= lead && n < lead + voice.size()) value += voice[n - lead];
    phrase.samples[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
  // With a lead of 16000 samples and a first loud window at 320, speech starts at 16320. If no
  // window is loud, start and end both equal lead.
  phrase.speechStart = lead + (first == voice.size() ? 0 : first);
  phrase.speechEnd = lead + last;
  return phrase;
}

}  // namespace Testing
}  // namespace WakeWord
}  // namespace Drel
