// Forward FFT of real float samples, giving the ordered packed layout the
// spectrum code reads: out[0] is the DC term, out[1] the Nyquist term, and
// out[2k], out[2k + 1] the real and imaginary parts of bin k (0 < k < N/2).
#pragma once

#include <cstddef>
#include <vector>

struct kiss_fftr_state;

namespace Drel {
namespace Zorvel {
namespace MicData {

class RealFFT {
 public:
  // The length must be even and at least 2; otherwise the transform is not
  // valid and Forward refuses.
  explicit RealFFT(size_t length);
  ~RealFFT();
  RealFFT(const RealFFT&) = delete;
  RealFFT& operator=(const RealFFT&) = delete;

  bool IsValid() const { return _config != nullptr; }
  size_t Length() const { return _length; }

  // input and output hold Length() floats each. False when not valid.
  bool Forward(const float* input, float* output);

 private:
  size_t _length;
  kiss_fftr_state* _config = nullptr;
  // Length/2 + 1 complex bins, as real and imaginary pairs.
  std::vector<float> _bins;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
