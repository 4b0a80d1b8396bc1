/*
 * Keeps the ten latest power spectra of a sample stream and compares two neighbouring groups of
 * low bins; a low enough difference counts as a notch. AddSamples passes all samples on to the
 * spectrum, but stores a result only while analysis is on. HasNotch needs ten stored rows,
 * recomputes only after a new one, and otherwise repeats its last answer.
 */
#include "animProcess/micData/notchDetector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"

CONSOLE_VAR(bool, kSaveNotches, "MicData", false);
CONSOLE_VAR_RANGED(float, kNotchPower, "Alexa", -0.41f, -1.0f, 0.0f);

namespace Drel {
namespace Zorvel {

namespace {
// Counts the spectrum files of this process, so each gets its own name.
std::atomic<int> sNotchFileCount{0};

// Both ranges include their ends, so they span 6 and 9 bins, the divisors used in HasNotch, and
// bin 8 counts in both. A changed limit needs its divisor changed too, in the result and in the
// log.
constexpr size_t kBandALow = 3;
constexpr size_t kBandAHigh = 8;
constexpr size_t kBandBLow = 8;
constexpr size_t kBandBHigh = 16;
}  // namespace

NotchDetector::NotchDetector() : _powerSpectrum(kSpectrumLength) {}

void NotchDetector::AddSamples(const int16_t* samples, size_t count, bool analyze) {
  _powerSpectrum.AddSamples(samples, count);
  _sampleCounter += static_cast<uint32_t>(count);
  if (!analyze || _sampleCounter <= kSamplesPerSpectrum || !_powerSpectrum.HasEnoughData()) {
    return;
  }
  // The remainder carries over to the next spectrum. Blocks of 160 samples bring the counter to
  // 160, 320 and 480: the third stores a row and leaves 160, and then every second block stores
  // one.
  _sampleCounter %= kSamplesPerSpectrum;
  const std::vector<float> power = _powerSpectrum.GetPowerSpectrum();
  std::copy(power.begin(), power.end(), _spectra[_nextSpectrum].begin());
  _nextSpectrum = (_nextSpectrum + 1) % kNumSpectra;
  if (_nextSpectrum == 0) {
    _spectraFull = true;
  }
  _hasNewSpectrum = true;
}

bool NotchDetector::HasNotch() {
  if (!_spectraFull) {
    return false;
  }
  if (!_hasNewSpectrum) {
    return _lastResult;
  }
  _hasNewSpectrum = false;

  if (kSaveNotches) {
    SaveMeanSpectrum();
  }

  float powerA = 0.0f;
  float powerB = 0.0f;
  for (const auto& spectrum : _spectra) {
    for (size_t bin = kBandALow; bin <= kBandAHigh; ++bin) powerA += spectrum[bin];
    for (size_t bin = kBandBLow; bin <= kBandBHigh; ++bin) powerB += spectrum[bin];
  }
  const float logA = std::log10(powerA);
  const float logB = std::log10(powerB);
  // The log of each summed band is divided by its bin count. With logA = -6 and logB = -4.5 this
  // gives -1 - (-0.5) = -0.5, below the default -0.41, so a notch. If both sums are 0, diff is
  // NaN, the comparison fails and the answer is false.
  const float diff = logA / 6.0f - logB / 9.0f;
  LOG_INFO("Alexa", "NotchDetector.HasNotch.Debug", "Idx=%d, PowerA=%f (%f) PowerB=%f (%f), diff=%f, HUMAN=%d",
           sNotchFileCount.load(), logA, logA / 6.0f, logB, logB / 9.0f, diff, diff >= kNotchPower ? 1 : 0);
  _lastResult = diff < kNotchPower;
  return _lastResult;
}

void NotchDetector::SaveMeanSpectrum() const {
  std::string line;
  char value[32];
  for (size_t bin = 0; bin < kNumBins; ++bin) {
    float sum = 0.0f;
    for (const auto& spectrum : _spectra) sum += spectrum[bin];
    snprintf(value, sizeof(value), "%f,", std::log10(sum / static_cast<float>(kNumSpectra)));
    line += value;
  }
  line += "\n";

  const std::string folder = Util::AppDataPath("cache/alexa");
  const std::string path = folder + "/notch" + std::to_string(sNotchFileCount++) + ".csv";
  if (!Util::FileUtils::CreateDirectory(folder) || !Util::FileUtils::WriteFile(path, line)) {
    LOG_WARNING("NotchDetector.SaveMeanSpectrum.WriteFailed", "Could not write %s", path.c_str());
  }
}

}  // namespace Zorvel
}  // namespace Drel
