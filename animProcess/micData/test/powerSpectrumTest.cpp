/*
 * Checks the float transform RealFFT and the PowerSpectrum against references computed in double
 * precision with FFTW. The RealFFT tests pin the packed output layout and the refusal of
 * unsuitable lengths. The PowerSpectrum test streams a noisy tone in uneven pieces and compares
 * the result with OracleSpectrum, which windows, transforms and scales the newest 256 samples on
 * its own.
 */
#include "animProcess/micData/powerSpectrum.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "animProcess/micData/realFFT.h"

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

constexpr size_t kLength = 256;

// Returns n / 2 + 1 bins, 129 for 256 samples, without scaling. The copy supplies the non-const
// pointer that the planner asks for.
std::vector<std::complex<double>> FftwRealForward(const std::vector<double>& input) {
  std::vector<double> copy = input;
  std::vector<std::complex<double>> bins(input.size() / 2 + 1);
  // std::complex<double> has the same memory layout as fftw_complex, which makes the cast of the
  // output valid.
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(input.size()), copy.data(),
                                        reinterpret_cast<fftw_complex*>(bins.data()), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return bins;
}

std::vector<int16_t> NoisyTone(size_t n, double frequency_hz, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> samples(n);
  for (size_t i = 0; i < n; ++i) {
    // A peak of 8000 plus noise of deviation 300 stays far below 32767, so the cast needs no
    // clamp.
    samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * frequency_hz * static_cast<double>(i) / 16000.0) +
                                      noise(generator));
  }
  return samples;
}

// The spectrum as the detector defines it, computed in double precision.
std::vector<double> OracleSpectrum(const int16_t* samples) {
  std::vector<double> input(kLength);
  for (size_t i = 0; i < kLength; ++i) {
    // Makes the window symmetric: samples 0 and 255 both map to 0 and get weight 0, while 127 and
    // 128 both map to 127, where the weight is almost 1.
    const size_t mirrored = std::min(i, kLength - 1 - i);
    const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(mirrored) / (kLength - 1)));
    input[i] = samples[i] / 32767.0 * w;
  }
  const auto bins = FftwRealForward(input);
  const double n2 = static_cast<double>(kLength) * kLength;
  std::vector<double> power(kLength / 2);
  // Folds bin 0 and bin 128 into one value, which is how 129 bins fit into 128. Neither has a
  // mirror image, so they are not doubled.
  power[0] = (std::norm(bins[0]) + std::norm(bins[kLength / 2])) / n2;
  // The other bins of a real signal have a negative-frequency twin of equal power, hence the
  // factor 2.
  for (size_t k = 1; k < kLength / 2; ++k) power[k] = 2.0 * std::norm(bins[k]) / n2;
  return power;
}

TEST(RealFFTTest, GivesTheOrderedPackedLayout) {
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> input(kLength);
  for (float& sample : input) sample = value(generator);

  RealFFT fft(kLength);
  ASSERT_TRUE(fft.IsValid());
  std::vector<float> output(kLength);
  ASSERT_TRUE(fft.Forward(input.data(), output.data()));

  const auto oracle = FftwRealForward(std::vector<double>(input.begin(), input.end()));
  // The first and last bins are purely real, so their real parts share the first two slots; from k
  // = 1 on, real and imaginary parts alternate.
  EXPECT_NEAR(output[0], oracle[0].real(), 1e-4);
  EXPECT_NEAR(output[1], oracle[kLength / 2].real(), 1e-4);
  for (size_t k = 1; k < kLength / 2; ++k) {
    EXPECT_NEAR(output[2 * k], oracle[k].real(), 1e-4) << k;
    EXPECT_NEAR(output[2 * k + 1], oracle[k].imag(), 1e-4) << k;
  }
}

TEST(RealFFTTest, RefusesLengthsItCannotTransform) {
  // Zero, one and an odd length are refused. Forward must then return false as well, and it is
  // given only a single float to work on.
  for (size_t length : {0u, 1u, 255u}) {
    RealFFT fft(length);
    EXPECT_FALSE(fft.IsValid()) << length;
    float sample = 0.0f;
    EXPECT_FALSE(fft.Forward(&sample, &sample)) << length;
  }
}

TEST(PowerSpectrumTest, MatchesTheOracleOnTheNewestSamples) {
  PowerSpectrum spectrum(kLength);
  const std::vector<int16_t> samples = NoisyTone(1000, 1000.0, 9);
  // 100 samples are fewer than the 256 needed, so the spectrum is empty rather than padded.
  spectrum.AddSamples(samples.data(), 100);
  EXPECT_FALSE(spectrum.HasEnoughData());
  EXPECT_TRUE(spectrum.GetPowerSpectrum().empty());

  // Fed in uneven pieces, so the ring wraps and drops its oldest samples.
  spectrum.AddSamples(samples.data() + 100, 60);
  spectrum.AddSamples(samples.data() + 160, 700);
  spectrum.AddSamples(samples.data() + 860, 140);
  ASSERT_TRUE(spectrum.HasEnoughData());

  const std::vector<float> power = spectrum.GetPowerSpectrum();
  // The reference uses samples 744 to 999, the last 256 of the 1000 fed in.
  const std::vector<double> oracle = OracleSpectrum(samples.data() + samples.size() - kLength);
  ASSERT_EQ(power.size(), kLength / 2);
  for (size_t k = 0; k < kLength / 2; ++k) {
    // The tolerance scales with the tone's peak in bin 16, because float rounding error follows
    // the largest bin; the small constant is a floor.
    EXPECT_NEAR(power[k], oracle[k], 1e-6 * oracle[16] + 1e-9) << k;
  }
  // 1000 Hz falls in bin 16 of 62.5 Hz each.
  EXPECT_EQ(std::max_element(power.begin(), power.end()) - power.begin(), 16);
  // Asked again without new samples, it gives the same spectrum.
  EXPECT_EQ(spectrum.GetPowerSpectrum(), power);
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
