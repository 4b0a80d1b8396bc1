#include "animProcess/micData/complexFFT.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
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

// Tables that depend on the length alone, made once for each of the few
// lengths in use: recordings are transformed again and again at one length.
template <typename Tables>
class TablesByLength {
 public:
  explicit TablesByLength(size_t kept) : _kept(kept) {}

  std::shared_ptr<const Tables> Get(size_t n) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      for (const auto& entry : _entries) {
        if (entry.first == n) return entry.second;
      }
    }
    // Made outside the lock: a second thread asking for the same new length
    // makes its own copy, and the copies are equal.
    auto made = std::make_shared<const Tables>(n);
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.emplace_front(n, made);
    if (_entries.size() > _kept) _entries.pop_back();
    return made;
  }

 private:
  const size_t _kept;
  std::mutex _mutex;
  std::deque<std::pair<size_t, std::shared_ptr<const Tables>>> _entries;
};

struct Radix2Tables {
  explicit Radix2Tables(size_t n) : twiddles(n / 2) {
    for (size_t j = 0; j < n / 2; ++j) {
      twiddles[j] = std::polar(1.0, -2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n));
    }
  }
  ComplexFFT::Sequence twiddles;
};

// Twice the smallest power of two above n, so the linear convolution of
// length 2n - 1 never wraps; 0 when it would not fit the signed 32-bit size.
size_t BluesteinLength(size_t n) {
  size_t m = 1;
  while (m / 2 <= n) {
    if (m > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2) {
      return 0;
    }
    m *= 2;
  }
  return m;
}

struct BluesteinTables {
  explicit BluesteinTables(size_t n) : m(BluesteinLength(n)), chirp(n) {
    // k*k mod 2n keeps the chirp's angle small, where it is exact.
    const uint64_t period = 2 * static_cast<uint64_t>(n);
    for (size_t k = 0; k < n; ++k) {
      const uint64_t square = (static_cast<uint64_t>(k) * k) % period;
      chirp[k] = std::polar(1.0, -M_PI * static_cast<double>(square) / static_cast<double>(n));
    }
    // The convolution's second operand is the same for every call: its
    // transform is kept.
    transformedKernel.assign(m, {});
    transformedKernel[0] = chirp[0];
    for (size_t k = 1; k < n; ++k) {
      transformedKernel[k] = transformedKernel[m - k] = std::conj(chirp[k]);
    }
    ComplexFFT::Transform(transformedKernel);
  }
  size_t m;
  ComplexFFT::Sequence chirp;
  ComplexFFT::Sequence transformedKernel;
};

TablesByLength<Radix2Tables>& Radix2TablesInUse() {
  static TablesByLength<Radix2Tables> tables(8);
  return tables;
}

TablesByLength<BluesteinTables>& BluesteinTablesInUse() {
  static TablesByLength<BluesteinTables> tables(2);
  return tables;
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

  const std::shared_ptr<const Radix2Tables> tables = Radix2TablesInUse().Get(n);
  const Sequence& twiddles = tables->twiddles;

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
  if (BluesteinLength(n) == 0) {
    throw "Array too large";
  }
  const std::shared_ptr<const BluesteinTables> tables = BluesteinTablesInUse().Get(n);
  const size_t m = tables->m;
  const Sequence& chirp = tables->chirp;

  // The circular convolution with the kept kernel transform: what Convolve
  // does, without transforming the kernel again.
  Sequence a(m);
  for (size_t k = 0; k < n; ++k) {
    a[k] = sequence[k] * chirp[k];
  }
  Transform(a);
  // The inverse transform's two conjugations are folded into the loops
  // around it (conjugating is exact, so the results are the same).
  for (size_t i = 0; i < m; ++i) {
    a[i] = std::conj(a[i] * tables->transformedKernel[i]);
  }
  Transform(a);
  for (size_t k = 0; k < n; ++k) {
    sequence[k] = std::conj(a[k]) / static_cast<double>(m) * chirp[k];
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
