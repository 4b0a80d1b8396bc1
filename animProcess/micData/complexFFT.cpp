#include "animProcess/micData/complexFFT.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {

bool IsPowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

size_t ReverseBits(size_t value, int bits) {
  size_t reversed = 0;
  for (int i = 0; i < bits; ++i, value >>= 1) {
    reversed = (reversed << 1) | (value & 1U);
  }
  return reversed;
}

void Conjugate(ComplexFFT::Sequence& sequence) {
  for (std::complex<double>& value : sequence) {
    value = std::conj(value);
  }
}

}  // namespace

void ComplexFFT::Transform(Sequence& sequence) {
  const size_t n = sequence.size();
  if (n == 0) {
    return;
  }
  if (IsPowerOfTwo(n)) {
    TransformRadix2(sequence);
  } else {
    TransformBluestein(sequence);
  }
}

void ComplexFFT::InverseTransform(Sequence& sequence) {
  Conjugate(sequence);
  Transform(sequence);
  Conjugate(sequence);
}

void ComplexFFT::TransformRadix2(Sequence& sequence) {
  const size_t n = sequence.size();
  if (!IsPowerOfTwo(n)) {
    throw "Length is not a power of 2";
  }
  int levels = 0;
  while ((size_t{1} << levels) < n) {
    ++levels;
  }

  Sequence twiddles(n / 2);
  for (size_t j = 0; j < n / 2; ++j) {
    twiddles[j] = std::polar(1.0, -2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n));
  }

  for (size_t j = 0; j < n; ++j) {
    const size_t reversed = ReverseBits(j, levels);
    if (j < reversed) {
      std::swap(sequence[j], sequence[reversed]);
    }
  }

  for (size_t size = 2; size <= n; size *= 2) {
    const size_t half = size / 2;
    const size_t step = n / size;
    for (size_t start = 0; start < n; start += size) {
      for (size_t j = 0; j < half; ++j) {
        const std::complex<double> a = sequence[start + j];
        const std::complex<double> b = sequence[start + j + half] * twiddles[j * step];
        sequence[start + j] = a + b;
        sequence[start + j + half] = a - b;
      }
    }
  }
}

void ComplexFFT::TransformBluestein(Sequence& sequence) {
  const size_t n = sequence.size();
  if (n == 0) {
    return;
  }
  // Twice the smallest power of two above n, so the linear convolution of
  // length 2n - 1 never wraps.
  size_t m = 1;
  while (m / 2 <= n) {
    if (m > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2) {
      throw "Array too large";
    }
    m *= 2;
  }

  // k*k mod 2n keeps the chirp's angle small, where it is exact.
  Sequence chirp(n);
  const uint64_t period = 2 * static_cast<uint64_t>(n);
  for (size_t k = 0; k < n; ++k) {
    const uint64_t square = (static_cast<uint64_t>(k) * k) % period;
    chirp[k] = std::polar(1.0, -M_PI * static_cast<double>(square) / static_cast<double>(n));
  }

  Sequence a(m);
  for (size_t k = 0; k < n; ++k) {
    a[k] = sequence[k] * chirp[k];
  }
  Sequence b(m);
  b[0] = chirp[0];
  for (size_t k = 1; k < n; ++k) {
    b[k] = b[m - k] = std::conj(chirp[k]);
  }

  Sequence convolved(m);
  Convolve(a, b, convolved);
  for (size_t k = 0; k < n; ++k) {
    sequence[k] = convolved[k] * chirp[k];
  }
}

void ComplexFFT::Convolve(const Sequence& x, const Sequence& y, Sequence& out) {
  const size_t n = x.size();
  if (y.size() != n || out.size() != n) {
    throw "Mismatched lengths";
  }
  Sequence xt = x;
  Sequence yt = y;
  Transform(xt);
  Transform(yt);
  for (size_t i = 0; i < n; ++i) {
    xt[i] *= yt[i];
  }
  InverseTransform(xt);
  for (size_t i = 0; i < n; ++i) {
    out[i] = xt[i] / static_cast<double>(n);
  }
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
