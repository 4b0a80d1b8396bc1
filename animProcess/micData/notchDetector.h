// Decides whether the low voice band of microphone 0 shows a notch, the mark
// of speech that came out of a loudspeaker rather than from a person.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "animProcess/micData/powerSpectrum.h"

namespace Drel {
namespace Zorvel {

class NotchDetector {
 public:
  static constexpr size_t kSpectrumLength = 256;
  static constexpr size_t kNumBins = kSpectrumLength / 2;
  static constexpr size_t kNumSpectra = 10;
  static constexpr uint32_t kSamplesPerSpectrum = 320;

  NotchDetector();

  // While analyse is set, stores a new spectrum once more than 320 samples
  // came since the last one.
  void AddSamples(const int16_t* samples, size_t count, bool analyze);
  // False until ten spectra were stored; repeats the last answer until a new
  // spectrum arrives.
  bool HasNotch();

 private:
  void SaveMeanSpectrum() const;

  MicData::PowerSpectrum _powerSpectrum;
  uint32_t _sampleCounter = 0;
  std::array<std::array<float, kNumBins>, kNumSpectra> _spectra{};
  size_t _nextSpectrum = 0;
  bool _spectraFull = false;
  bool _hasNewSpectrum = false;
  bool _lastResult = false;
};

}  // namespace Zorvel
}  // namespace Drel
