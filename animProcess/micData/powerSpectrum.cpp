/*
 * Turns a run of 16-bit samples into N/2 power values. AddSamples only fills the ring and sets
 * flags; GetPowerSpectrum does the windowing and the transform when asked, and keeps the
 * transform's output, so a repeated call without new samples only rescales it.
 */
#include "animProcess/micData/powerSpectrum.h"

#include <cmath>

namespace Drel {
namespace Zorvel {
namespace MicData {

PowerSpectrum::PowerSpectrum(size_t length)
    : _length(length), _ring(2 * length), _window(length), _fft(length), _input(length), _output(length) {
  // Computed for the first half and mirrored, so the window is exactly symmetric.
  for (size_t i = 0; i < length / 2; ++i) {
    // Dividing by length - 1 puts the zeros on the first and last sample: length 4 gives 0, 0.75,
    // 0.75, 0.
    const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(length - 1)));
    _window[i] = static_cast<float>(w);
    _window[length - 1 - i] = static_cast<float>(w);
  }
}

void PowerSpectrum::AddSamples(const int16_t* samples, size_t count) {
  if (_length == 0) {
    return;
  }
  // Only the newest N of a long run can survive.
  const size_t skip = count > _length ? count - _length : 0;
  for (size_t i = skip; i < count; ++i) {
    _ring[_writeIndex] = samples[i];
    // With N = 4, samples a to f added one by one leave e f c d e f in slots 0 to 5 and the index
    // at 2, so reading four from there gives c d e f, oldest first.
    _ring[_writeIndex + _length] = samples[i];
    _writeIndex = (_writeIndex + 1) % _length;
  }
  _held += count - skip;
  if (_held >= _length) {
    _held = _length;
    _hasEnoughData = true;
  }
  if (count > 0) {
    _hasNewData = true;
  }
}

std::vector<float> PowerSpectrum::GetPowerSpectrum() {
  if (!_hasEnoughData || !_fft.IsValid()) {
    return {};
  }
  if (_hasNewData) {
    _hasNewData = false;
    const int16_t* oldestFirst = &_ring[_writeIndex];
    for (size_t i = 0; i < _length; ++i) {
      _input[i] = static_cast<float>(oldestFirst[i]) * (1.0f / 32767.0f) * _window[i];
    }
    _fft.Forward(_input.data(), _output.data());
  }

  const float lengthSquared = static_cast<float>(_length) * static_cast<float>(_length);
  std::vector<float> power(_length / 2);
  // The first packed pair holds two separate real terms, DC and Nyquist, so bin 0 carries the
  // power of both. The other bins are doubled to include their mirror images at N - k, which real
  // input makes equally strong.
  power[0] = (_output[0] * _output[0] + _output[1] * _output[1]) / lengthSquared;
  for (size_t k = 1; k < _length / 2; ++k) {
    power[k] = 2.0f * (_output[2 * k] * _output[2 * k] + _output[2 * k + 1] * _output[2 * k + 1]) / lengthSquared;
  }
  return power;
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
