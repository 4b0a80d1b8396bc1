// A glitch effect of the procedural face: a vertical profile of row shifts
// with optional jitter, and "off" points where short runs of eye pixels are
// blacked out. Nothing in the system builds one yet, but faces carrying one
// copy, combine and draw it the same everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "cannedAnimLib/proceduralFace/faceMatrix.h"

namespace Drel {
namespace Zorvel {

class ScanlineDistorter {
 public:
  struct ShiftPoint {
    float position = 0.f;  // fraction 0..1 of the face box height, increasing
    uint32_t reserved = 0;
    int32_t shift = 0;     // pixels
  };
  struct OffPoint {
    float x = 0.f;  // in eye widths from the eye centre
    float y = 0.f;  // in eye heights from the eye centre
  };
  // One blacked-out run: a row and its first and last column, inclusive.
  struct OffRun {
    int row;
    int firstCol;
    int lastCol;
  };

  ScanlineDistorter() = default;
  ScanlineDistorter(std::vector<ShiftPoint> profile, std::vector<OffPoint> offPoints)
      : _profile(std::move(profile)), _offPoints(std::move(offPoints)) {}

  // The row shift at a height fraction of the face box.
  int32_t GetOffset(float fraction) const;

  // Where this distorter's off points black out one eye drawn with the eye
  // matrix into an image of the given size; draws run widths from the shared
  // generator. The drawer applies the runs to its gray image.
  std::vector<OffRun> GetOffRuns(const Matrix3x3f& eyeMatrix, float eyeHeight, float eyeWidth,
                                 int numRows, int numCols) const;

  const std::vector<ShiftPoint>& GetProfile() const { return _profile; }
  const std::vector<OffPoint>& GetOffPoints() const { return _offPoints; }

 private:
  std::vector<ShiftPoint> _profile;
  std::vector<OffPoint> _offPoints;
  uint32_t _reserved = 0;
};

// Console tunables of the effect (group "Face.ScanlineDistortion").
extern float kProcFaceScanline_OffNoiseProb;
extern int kProcFaceScanline_OffNoiseMaxWidth;
extern int kProcFaceScanline_MaxShiftNoise;

}  // namespace Zorvel
}  // namespace Drel
