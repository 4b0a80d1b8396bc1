/*
 * Wraps kissfft's real transform: the constructor allocates its state, Forward runs it and repacks
 * the N/2 + 1 complex bins into N floats, and the destructor frees it.
 */
#include "animProcess/micData/realFFT.h"

#include <kiss_fftr.h>

namespace Drel {
namespace Zorvel {
namespace MicData {

// Forward views the float vector _bins as complex bins, which needs exactly this size.
static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "kissfft must be built for float samples");

RealFFT::RealFFT(size_t length) : _length(length) {
  if (length < 2 || length % 2 != 0 || length > (1U << 30)) {
    return;
  }
  _config = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
  _bins.resize(length + 2);
}

RealFFT::~RealFFT() {
  if (_config != nullptr) {
    kiss_fftr_free(_config);
  }
}

bool RealFFT::Forward(const float* input, float* output) {
  if (_config == nullptr) {
    return false;
  }
  kiss_fft_cpx* bins = reinterpret_cast<kiss_fft_cpx*>(_bins.data());
  kiss_fftr(_config, input, bins);
  const size_t half = _length / 2;
  // Bins 0 and N/2 of real input have no imaginary part, so dropping it loses nothing: for N =
  // 256, 129 bins fit into 256 floats.
  output[0] = bins[0].r;
  output[1] = bins[half].r;
  for (size_t k = 1; k < half; ++k) {
    output[2 * k] = bins[k].r;
    output[2 * k + 1] = bins[k].i;
  }
  return true;
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
