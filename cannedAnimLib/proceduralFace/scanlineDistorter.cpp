/*
 * Supplies the random parts of the scanline effect: a sideways shift for a given height of the
 * face, interpolated from a profile of points, and short runs of pixels to switch off around the
 * stored off points. Both methods are const but draw from one shared generator, so the order of
 * calls decides which jitter each gets.
 */
#include "cannedAnimLib/proceduralFace/scanlineDistorter.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {

CONSOLE_VAR_RANGED(float, kProcFaceScanline_OffNoiseProb, "Face.ScanlineDistortion", 0.1f, 0.f, 1.f);
CONSOLE_VAR(int, kProcFaceScanline_OffNoiseMaxWidth, "Face.ScanlineDistortion", 3);
CONSOLE_VAR(int, kProcFaceScanline_MaxShiftNoise, "Face.ScanlineDistortion", 3);

namespace {

// Seeded once with 1 so that the jitter repeats from run to run.
Util::RandomGenerator& SharedRng() {
  // The generator is created on first use and never freed, so it stays valid until the process
  // ends.
  static std::once_flag once;
  static Util::RandomGenerator* rng = nullptr;
  std::call_once(once, [] { rng = new Util::RandomGenerator(1); });
  return *rng;
}

}  // namespace

// The offset is in profile units, which the caller turns into pixels. Fractions outside the
// profile give 0, without jitter.
int32_t ScanlineDistorter::GetOffset(float fraction) const {
  if (_profile.size() < 2) {
    return 0;
  }
  int64_t result = 0;
  for (size_t i = 0; i + 1 < _profile.size(); ++i) {
    const ShiftPoint& lo = _profile[i];
    const ShiftPoint& hi = _profile[i + 1];
    // The upper end is excluded, so a shared position belongs to the next segment and the division
    // below never meets a zero length.
    if (lo.position <= fraction && fraction < hi.position) {
      const float t = (fraction - lo.position) / (hi.position - lo.position);
      // Between a shift of 0 at 0.0 and 4 at 0.5, fraction 0.25 gives t = 0.5 and a value of 2.
      int64_t value = NearestInt(t * static_cast<float>(hi.shift) + (1.f - t) * static_cast<float>(lo.shift));
      const int maxNoise = kProcFaceScanline_MaxShiftNoise;
      if (maxNoise >= 1) {
        value += SharedRng().RandIntInRange(-maxNoise, maxNoise);
      }
      result = value;
    }
  }
  return static_cast<int32_t>(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
}

// Note the argument order, height before width.
std::vector<ScanlineDistorter::OffRun> ScanlineDistorter::GetOffRuns(const Matrix3x3f& m, float eyeHeight,
                                                                     float eyeWidth, int numRows,
                                                                     int numCols) const {
  std::vector<OffRun> runs;
  if (numRows <= 0 || numCols <= 0) {
    return runs;
  }
  runs.reserve(_offPoints.size());
  for (const OffPoint& p : _offPoints) {
    const float ex = eyeWidth * p.x;
    const float ey = eyeHeight * p.y;
    // Points outside the picture move to its border instead of being dropped.
    const int col = std::clamp(NearestInt(m[0] * ex + m[1] * ey + m[2]), 0, numCols - 1);
    const int row = std::clamp(NearestInt(m[3] * ex + m[4] * ey + m[5]), 0, numRows - 1);
    const int maxWidth = kProcFaceScanline_OffNoiseMaxWidth;
    if (maxWidth < 2) {
      runs.push_back({row, col, col});
      continue;
    }
    // A maximum of 3 gives a half width of 0 or 1, so a run covers one or three columns before the
    // picture's edges trim it.
    const int half = SharedRng().RandIntInRange(1, maxWidth) / 2;
    runs.push_back({row, std::max(0, col - half), std::min(numCols - 1, col + half)});
  }
  return runs;
}

}  // namespace Zorvel
}  // namespace Drel
