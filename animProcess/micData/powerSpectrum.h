// The Hann-windowed power spectrum of the newest N samples of a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "animProcess/micData/realFFT.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

class PowerSpectrum {
 public:
  // length: even, at least 2 (256 for the microphones).
  explicit PowerSpectrum(size_t length);

  // Appends samples, dropping the oldest beyond the newest N.
  void AddSamples(const int16_t* samples, size_t count);
  // True once N samples have been held.
  bool HasEnoughData() const { return _hasEnoughData; }
  // N/2 powers; bin k covers k * sampleRate / N. Empty until N samples were
  // held. The transform runs only when samples arrived since the last call.
  std::vector<float> GetPowerSpectrum();

 private:
  const size_t _length;
  // Each sample is stored twice, at i and i + N, so the newest N samples
  // always lie in one piece starting at _writeIndex.
  std::vector<int16_t> _ring;
  size_t _writeIndex = 0;
  size_t _held = 0;
  bool _hasEnoughData = false;
  bool _hasNewData = false;
  std::vector<float> _window;
  RealFFT _fft;
  std::vector<float> _input;
  std::vector<float> _output;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
