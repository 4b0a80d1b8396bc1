/*
 * Builds a four-microphone recording by appending to one float track per microphone, in the order
 * of the calls. The constructor turns decibels into linear levels and seeds the generators;
 * AddBackground then appends noise alone, and AddSpeech a levelled phrase with noise on top. Both
 * draw noise through NextBackground, whose filters and generators run on from call to call, so the
 * same scene needs the same calls in the same order. Frames rounds the tracks to 16 bits without
 * changing them.
 */
#include "platform/wakeWord/testing/roomScene.h"

#include <algorithm>
#include <cmath>

#include "platform/micArrayKit/micArrayKit.h"
#include "platform/micArrayKit/testing/arraySignal.h"

namespace Drel {
namespace WakeWord {
namespace Testing {

namespace {

constexpr size_t kFrame = MicArrayKit::kFrameSamples;
constexpr size_t kMics = MicArrayKit::kNumMicrophones;
constexpr double kRate_hz = MicArrayKit::kSampleRate;

// Kellet's filter bank: white noise in, -3 dB per octave out.
double Pink(double b[7], double white) {
  b[0] = 0.99886 * b[0] + white * 0.0555179;
  b[1] = 0.99332 * b[1] + white * 0.0750759;
  b[2] = 0.96900 * b[2] + white * 0.1538520;
  b[3] = 0.86650 * b[3] + white * 0.3104856;
  b[4] = 0.55000 * b[4] + white * 0.5329522;
  b[5] = -0.7616 * b[5] - white * 0.0168980;
  const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
  // Written only after the sum has read it: b[6] carries the previous sample's white noise, so
  // swapping the two lines would lose that one-sample delay.
  b[6] = white * 0.115926;
  return pink;
}

// The filter bank's RMS for unit white noise, measured once.
double PinkGain() {
  static const double gain = [] {
    // A generator of its own with a fixed seed, so that measuring the gain takes no numbers from a
    // scene's generators.
    std::mt19937 random(1);
    std::normal_distribution<double> white(0.0, 1.0);
    double b[7] = {};
    double sum = 0.0;
    const int n = 20 * static_cast<int>(kRate_hz);
    for (int i = 0; i < n; ++i) {
      const double value = Pink(b, white(random));
      sum += value * value;
    }
    return std::sqrt(sum / n);
  }();
  return gain;
}

}  // namespace

double ActiveLevelRms(const std::vector<int16_t>& voice) {
  std::vector<double> energies;
  // A last partial frame is left out, and a voice shorter than one frame gives 0.
  for (size_t start = 0; start + kFrame <= voice.size(); start += kFrame) {
    double energy = 0.0;
    for (size_t n = start; n < start + kFrame; ++n) energy += static_cast<double>(voice[n]) * voice[n];
    energies.push_back(energy / kFrame);
  }
  if (energies.empty()) return 0.0;
  const double loudest = *std::max_element(energies.begin(), energies.end());
  double sum = 0.0;
  size_t active = 0;
  for (double energy : energies) {
    // These are energies, so 40 dB is a factor of 1e-4. The loudest frame always passes, which
    // keeps active above zero for the division, even in pure silence.
    if (energy >= loudest * 1e-4) {
      sum += energy;
      ++active;
    }
  }
  return std::sqrt(sum / static_cast<double>(active));
}

// At -26 dBFS the speech RMS is 32768 * 10^-1.3, about 1642; a background 20 dB below it gets
// about 164. Any negative ratio means no background. _backgroundRms is computed from _speechRms,
// which must stay declared before it.
RoomScene::RoomScene(double backgroundBelow_dB, uint32_t seed, double speech_dBFS)
    : _speechRms(32768.0 * std::pow(10.0, speech_dBFS / 20.0)),
      _backgroundRms(backgroundBelow_dB < 0.0 ? 0.0 : _speechRms * std::pow(10.0, -backgroundBelow_dB / 20.0)),
      _dither(seed ^ 0x5eedu) {
  // Four seeds per scene: seed 1 takes 4 to 7 and seed 2 takes 8 to 11, so neighbouring scenes
  // share no noise.
  for (size_t mic = 0; mic < kMics; ++mic) _pink.push_back(PinkState{std::mt19937(seed * 4 + mic), {}});
}

float RoomScene::NextBackground(size_t mic) {
  if (_backgroundRms == 0.0) {
    // One LSB of triangular dither.
    std::uniform_real_distribution<double> half(-0.5, 0.5);
    return static_cast<float>(half(_dither) + half(_dither));
  }
  std::normal_distribution<double> white(0.0, 1.0);
  PinkState& state = _pink[mic];
  return static_cast<float>(Pink(state.b, white(state.random)) / PinkGain() * _backgroundRms);
}

void RoomScene::AddBackground(double seconds) {
  const size_t samples = static_cast<size_t>(seconds * kRate_hz);
  // Every track grows by the same count, as Samples() reads the length from the first one only.
  for (size_t mic = 0; mic < kMics; ++mic) {
    for (size_t n = 0; n < samples; ++n) _mics[mic].push_back(NextBackground(mic));
  }
}

RoomScene::Span RoomScene::AddSpeech(const std::vector<int16_t>& voice, size_t direction) {
  const double level = ActiveLevelRms(voice);
  // A silent phrase gets gain 0 and leaves just the background.
  const double gain = level > 0.0 ? _speechRms / level : 0.0;
  // Whole frames, with room for the arrival offsets at the ends.
  const size_t padded = (voice.size() + 2 * kFrame) / kFrame * kFrame;
  std::vector<float> source(padded, 0.0f);
  for (size_t n = 0; n < voice.size(); ++n) source[kFrame + n] = static_cast<float>(voice[n] * gain);

  // first starts past the end to mean nothing found; last is exclusive.
  size_t first = voice.size();
  size_t last = 0;
  for (size_t n = 0; n < voice.size(); ++n) {
    if (std::abs(voice[n] * gain) > _speechRms * 0.05) {
      first = std::min(first, n);
      last = n + 1;
    }
  }
  // Taken before the tracks grow, since Samples() is still the phrase's start here. Arrival
  // offsets are not counted in, and a silent phrase gives an empty span.
  const Span span{Samples() + kFrame + (first == voice.size() ? 0 : first), Samples() + kFrame + last};

  if (direction >= MicArrayKit::kNumDirections) {
    for (size_t mic = 0; mic < kMics; ++mic) {
      for (float value : source) _mics[mic].push_back(value + NextBackground(mic));
    }
    return span;
  }
  for (size_t mic = 0; mic < kMics; ++mic) {
    const double offset = MicArrayKit::ArrivalOffset_samples(mic, direction);
    const std::vector<float> heard = MicArrayKit::Testing::Delayed(source, offset);
    // Noise is added after the delay, so it stays independent between microphones.
    for (float value : heard) _mics[mic].push_back(value + NextBackground(mic));
  }
  return span;
}

std::vector<int16_t> RoomScene::Frames() const {
  const size_t frames = Samples() / kFrame;
  std::vector<int16_t> raw(frames * MicArrayKit::kRawFrameSamples);
  for (size_t mic = 0; mic < kMics; ++mic) {
    for (size_t n = 0; n < frames * kFrame; ++n) {
      const float value = std::clamp(std::round(_mics[mic][n]), -32768.0f, 32767.0f);
      // With 160-sample frames, sample 165 of microphone 2 lands at 1 * 640 + 2 * 160 + 5 = 965.
      raw[n / kFrame * MicArrayKit::kRawFrameSamples + mic * kFrame + n % kFrame] = static_cast<int16_t>(value);
    }
  }
  return raw;
}

}  // namespace Testing
}  // namespace WakeWord
}  // namespace Drel
