/*
 * Checks the complex Fourier transform, its inverse and its circular convolution against
 * independent references: sums written out here, FFTW, and inputs whose result is known exactly.
 * The transforms overwrite the sequence they are given, so a test that still needs its input works
 * on a copy. Random inputs come from fixed seeds, and the largest element error is held under a
 * bound. Refused input is recognised by the text of the thrown C string.
 */
#include "animProcess/micData/complexFFT.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace Drel {
namespace Zorvel {
namespace MicData {
namespace {

using Sequence = ComplexFFT::Sequence;

// The braces evaluate left to right, so the real part is drawn before the imaginary one and a seed
// gives the same sequence on each run.
Sequence RandomSequence(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Sequence sequence(n);
  for (auto& element : sequence) element = {value(generator), value(generator)};
  return sequence;
}

// The defining sum with a negative exponent and no scaling. It takes n * n steps, so it serves
// only the short lengths.
Sequence DirectDFT(const Sequence& input) {
  const size_t n = input.size();
  Sequence output(n);
  for (size_t k = 0; k < n; ++k) {
    for (size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the angle within one turn, where the exponential loses no
      // precision: for n = 6 and j = k = 5, 25 % 6 = 1 gives -60 degrees.
      output[k] += input[j] * std::polar(1.0, -2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n));
    }
  }
  return output;
}

Sequence FftwForward(const Sequence& input) {
  const int n = static_cast<int>(input.size());
  Sequence output(input.size());
  // The planner takes a non-const pointer, which the const input cannot supply.
  Sequence copy = input;
  // The casts rely on std::complex<double> being laid out as two doubles, like fftw_complex.
  // FFTW_ESTIMATE plans without running trial transforms, so data filled in beforehand survives
  // the planning.
  fftw_plan plan = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(copy.data()),
                                    reinterpret_cast<fftw_complex*>(output.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return output;
}

// The length comes from a, so b must be at least as long; two empty sequences give 0.
double MaxError(const Sequence& a, const Sequence& b) {
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(ComplexFFTTest, LengthSixGoesThroughBluesteinAndMatchesADirectDFT) {
  const Sequence input = RandomSequence(6, 1);
  Sequence transformed = input;
  ComplexFFT::Transform(transformed);
  EXPECT_LT(MaxError(transformed, DirectDFT(input)), 1e-9);
  Sequence bluestein = input;
  ComplexFFT::TransformBluestein(bluestein);
  EXPECT_LT(MaxError(bluestein, transformed), 1e-12);
}

TEST(ComplexFFTTest, MatchesFftwForEveryKindOfLength) {
  // Powers of two (radix-2), primes and composites (Bluestein), and the
  // length of a 4 s microphone recording.
  for (size_t n : {1u, 2u, 8u, 1024u, 3u, 6u, 17u, 100u, 1000u, 64000u}) {
    SCOPED_TRACE(n);
    const Sequence input = RandomSequence(n, static_cast<unsigned>(n));
    Sequence transformed = input;
    // For n = 1024 the bound below is 1e-11 * 32 * 20 = 6.4e-9.
    ComplexFFT::Transform(transformed);
    // The error of both grows like sqrt(n) log n times the unit roundoff.
    EXPECT_LT(MaxError(transformed, FftwForward(input)), 1e-11 * std::sqrt(static_cast<double>(n)) * 20);
  }
}

TEST(ComplexFFTTest, LengthsComingBackAfterOthersStillGetTheirOwnTables) {
  // More lengths than are kept, in both transforms, each returning later.
  for (size_t n : {6u, 10u, 6u, 12u, 14u, 16u, 6u, 32u, 10u, 16u}) {
    SCOPED_TRACE(n);
    const Sequence input = RandomSequence(n, static_cast<unsigned>(n) + 7);
    Sequence transformed = input;
    ComplexFFT::Transform(transformed);
    EXPECT_LT(MaxError(transformed, DirectDFT(input)), 1e-9);
  }
}

TEST(ComplexFFTTest, EdgeLengths) {
  Sequence empty;
  ComplexFFT::Transform(empty);
  EXPECT_TRUE(empty.empty());

  Sequence single{{3.5, -2.0}};
  ComplexFFT::Transform(single);
  // A transform of length 1 is the identity, so exact equality is expected.
  EXPECT_EQ(single[0], std::complex<double>(3.5, -2.0));

  Sequence impulse(8);
  // Only element 0 is nonzero and its factor is 1 in each bin, so the spectrum is flat.
  impulse[0] = 1.0;
  ComplexFFT::Transform(impulse);
  for (const auto& bin : impulse) {
    EXPECT_NEAR(bin.real(), 1.0, 1e-15);
    EXPECT_NEAR(bin.imag(), 0.0, 1e-15);
  }
}

TEST(ComplexFFTTest, InverseIsUnscaled) {
  const Sequence input = RandomSequence(12, 7);
  Sequence roundTrip = input;
  ComplexFFT::Transform(roundTrip);
  ComplexFFT::InverseTransform(roundTrip);
  // Forward followed by inverse multiplies each element by the length, here 12.
  for (auto& element : roundTrip) element /= 12.0;
  EXPECT_LT(MaxError(roundTrip, input), 1e-12);
}

TEST(ComplexFFTTest, ConvolveIsCircular) {
  const Sequence x = RandomSequence(5, 3);
  const Sequence y = RandomSequence(5, 4);
  Sequence out(5);
  ComplexFFT::Convolve(x, y, out);
  for (size_t k = 0; k < 5; ++k) {
    std::complex<double> expected;
    // Adding 5 before subtracting keeps the unsigned index from wrapping: k = 0, j = 3 gives (0 +
    // 5 - 3) % 5 = 2.
    for (size_t j = 0; j < 5; ++j) expected += x[j] * y[(k + 5 - j) % 5];
    EXPECT_LT(std::abs(out[k] - expected), 1e-12);
  }
}

TEST(ComplexFFTTest, RefusesWhatItCannotTransform) {
  Sequence six(6);
  try {
    ComplexFFT::TransformRadix2(six);
    FAIL() << "radix-2 took a length of 6";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Length is not a power of 2");
  }

  Sequence out(4);
  try {
    // The output matches the first operand's length, so the second operand is the only mismatch.
    ComplexFFT::Convolve(Sequence(4), Sequence(3), out);
    FAIL() << "convolved sequences of different lengths";
  } catch (const char* message) {
    EXPECT_STREQ(message, "Mismatched lengths");
  }
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
