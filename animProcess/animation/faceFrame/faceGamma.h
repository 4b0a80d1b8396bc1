// The gamma of the face frames: three 256-entry tables (red, green, blue)
// that every face frame is mapped through just before it leaves the
// streamer. The tables follow the console's "kProcFace_GammaType" and
// "kProcFace_Gamma" and are rebuilt only when one of them changes; the
// Custom type shows the tables last loaded by "LoadFaceGammaLUT".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "animProcess/animation/faceFrame/gammaTga.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

enum class FaceGammaType : int32_t {
  None = 0,
  FromLinear = 1,
  ToLinear = 2,
  AddGamma = 3,
  RemoveGamma = 4,
  Custom = 5,
};

class FaceGamma {
 public:
  FaceGamma();

  // Rebuilds the tables when the type or the gamma differs from what they
  // were last built for. Types outside the list are treated as None.
  void Update(FaceGammaType type, float gamma);
  // Maps every pixel of the frame through the tables; type None leaves it alone.
  void Apply(Vision::ImageRGB565& frame) const;
  // out = in mapped through the tables (a copy with type None), time stamp
  // and id included: the frame is copied and mapped in one pass.
  void ApplyInto(const Vision::ImageRGB565& in, Vision::ImageRGB565& out) const;

  // Keeps the tables for the Custom type; shown from the next Update that
  // selects Custom (at once when Custom is already selected).
  void SetCustomTables(const GammaTables& tables);

  FaceGammaType GetBuiltType() const { return _builtType; }
  const GammaTables& GetTables() const { return _tables; }

  // y * 255 of one formula at level i (0..255), rounded and clamped.
  static uint8_t Level(FaceGammaType type, float gamma, int i);

 private:
  void RebuildPixelMap();

  GammaTables _tables;
  std::vector<uint16_t> _pixelMap;  // the tables applied to each RGB565 value
  GammaTables _custom;  // identity until a table is loaded
  FaceGammaType _builtType = FaceGammaType::None;
  float _builtGamma = -1.0f;
};

// The process's tables, used by the streamer's face path and the console.
FaceGamma& ProcessFaceGamma();

// The console's choice ("kProcFace_GammaType", "kProcFace_Gamma").
FaceGammaType GetConsoleGammaType();
void SetConsoleGammaType(FaceGammaType type);
float GetConsoleGamma();

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
