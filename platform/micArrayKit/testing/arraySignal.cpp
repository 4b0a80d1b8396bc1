/*
 * Builds test input by reading one source signal at a shifted time for each microphone. Sample
 * interpolates between source samples; Delayed returns its result as floats, while
 * FramesFromDirection rounds it to 16 bits and stores it in the kit's frame layout. WhiteNoise and
 * Tone generate sources to feed in.
 */
#include "platform/micArrayKit/testing/arraySignal.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/micArrayKit/micArrayKit.h"

namespace Drel {
namespace MicArrayKit {
namespace Testing {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kHalfTaps = 24;

// Sums 48 source samples around position, weighted by a sinc under a raised-cosine window that
// falls to zero 24 samples away. Samples beyond either end count as zero, so the signal fades near
// its edges.
double Sample(const std::vector<float>& source, double position) {
  // floor also rounds down below zero, where a plain cast would not: -1.6 gives -2, not -1.
  const long centre = static_cast<long>(std::floor(position));
  double sum = 0.0;
  for (long k = centre - kHalfTaps + 1; k <= centre + kHalfTaps; ++k) {
    if (k < 0 || k >= static_cast<long>(source.size())) continue;
    const double x = position - static_cast<double>(k);
    // At x = 0 the quotient would be 0 / 0; its limit is 1.
    const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double window = 0.5 + 0.5 * std::cos(kPi * x / kHalfTaps);
    sum += source[static_cast<size_t>(k)] * sinc * window;
  }
  return sum;
}
}  // namespace

std::vector<float> Delayed(const std::vector<float>& source, double offset_samples) {
  std::vector<float> out(source.size());
  for (size_t n = 0; n < source.size(); ++n) {
    out[n] = static_cast<float>(Sample(source, static_cast<double>(n) - offset_samples));
  }
  return out;
}

std::vector<int16_t> FramesFromDirection(const std::vector<float>& source, size_t direction) {
  const size_t frames = source.size() / kFrameSamples;
  std::vector<int16_t> raw(frames * kRawFrameSamples);
  for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
    const double offset = ArrivalOffset_samples(mic, direction);
    for (size_t n = 0; n < frames * kFrameSamples; ++n) {
      const double value = std::round(Sample(source, static_cast<double>(n) - offset));
      const size_t frame = n / kFrameSamples;
      // For example, n = 325 on microphone 2 is sample 5 of frame 2: 2 * 640 + 2 * 160 + 5 = 1605.
      // Clamping comes before the cast, which is undefined for values outside the target range.
      raw[frame * kRawFrameSamples + mic * kFrameSamples + n % kFrameSamples] =
          static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
  }
  return raw;
}

std::vector<float> WhiteNoise(size_t samples, float deviation, uint32_t seed) {
  // The generator's sequence is fixed by the C++ standard but the distribution's algorithm is not,
  // so another standard library may give other values for the same seed.
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0.0f, deviation);
  std::vector<float> out(samples);
  for (float& value : out) value = noise(generator);
  return out;
}

std::vector<float> Tone(size_t samples, float frequency_hz, float amplitude) {
  std::vector<float> out(samples);
  for (size_t n = 0; n < samples; ++n) {
    out[n] = amplitude * static_cast<float>(std::sin(2.0 * kPi * frequency_hz * n / kSampleRate));
  }
  return out;
}

}  // namespace Testing
}  // namespace MicArrayKit
}  // namespace Drel
