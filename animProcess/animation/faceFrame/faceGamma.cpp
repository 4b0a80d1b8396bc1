/*
 * Turns a gamma type and value into three level tables and folds these into one map from RGB565
 * value to RGB565 value, through which face frames are sent. Update must run before ApplyInto for
 * a new console choice to show, since it alone changes the built type. Custom tables come in
 * separately and are kept while another type is selected.
 */
#include "animProcess/animation/faceFrame/faceGamma.h"

#include <algorithm>
#include <cmath>

#include "coretech/common/console/consoleVar.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
constexpr const char* kFaceGroup = "Face.ParameterizedFace";
}  // namespace

CONSOLE_VAR_ENUM(int32_t, kProcFace_GammaType, kFaceGroup, 0, "None,FromLinear,ToLinear,AddGamma,RemoveGamma,Custom");
CONSOLE_VAR_RANGED(float, kProcFace_Gamma, kFaceGroup, 1.0f, 1.0f, 4.0f);

FaceGammaType GetConsoleGammaType() { return static_cast<FaceGammaType>(kProcFace_GammaType); }
void SetConsoleGammaType(FaceGammaType type) { kProcFace_GammaType = static_cast<int32_t>(type); }
float GetConsoleGamma() { return kProcFace_Gamma; }

FaceGamma& ProcessFaceGamma() {
  static FaceGamma gamma;
  return gamma;
}

// The pixel map stays empty until the first rebuild. Type None copies frames without reading it,
// and the only way out of None is Update, which fills it.
FaceGamma::FaceGamma() {
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    _custom.red[i] = _custom.green[i] = _custom.blue[i] = v;
  }
  _tables = _custom;
}

// For example, AddGamma with gamma 2 lifts level 64 to 128 (the square root of 64/255, times 255,
// is about 127.7); RemoveGamma with 2 takes 128 back to 64.
uint8_t FaceGamma::Level(FaceGammaType type, float gamma, int i) {
  const double x = i / 255.0;
  double y = x;
  switch (type) {
    case FaceGammaType::FromLinear:
      y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
      break;
    case FaceGammaType::ToLinear:
      y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
      break;
    case FaceGammaType::AddGamma:
      // The console keeps gamma in 1..4 only when typed in range; a zero or
      // NaN would make the table meaningless, so those leave levels alone.
      y = gamma > 0.0f ? std::pow(x, 1.0 / gamma) : x;
      break;
    case FaceGammaType::RemoveGamma:
      y = gamma > 0.0f ? std::pow(x, static_cast<double>(gamma)) : x;
      break;
    default:
      break;
  }
  const double scaled = std::round(y * 255.0);
  // Negated so that NaN gives 0 too; casting NaN to an integer is undefined.
  if (!(scaled > 0.0)) {
    return 0;
  }
  return static_cast<uint8_t>(std::min(scaled, 255.0));
}

void FaceGamma::Update(FaceGammaType type, float gamma) {
  if (type == _builtType && gamma == _builtGamma) {
    return;
  }
  _builtType = type;
  _builtGamma = gamma;
  if (type == FaceGammaType::Custom) {
    _tables = _custom;
  } else {
    for (int i = 0; i < 256; ++i) {
      const uint8_t level = Level(type, gamma, i);
      _tables.red[i] = _tables.green[i] = _tables.blue[i] = level;
    }
  }
  RebuildPixelMap();
}

void FaceGamma::SetCustomTables(const GammaTables& tables) {
  _custom = tables;
  // With Custom already built, the next Update would find type and gamma unchanged and return
  // early, so the new tables must go in here.
  if (_builtType == FaceGammaType::Custom) {
    _tables = _custom;
    RebuildPixelMap();
  }
}

void FaceGamma::Apply(Vision::ImageRGB565& frame) const { ApplyInto(frame, frame); }

void FaceGamma::ApplyInto(const Vision::ImageRGB565& in, Vision::ImageRGB565& out) const {
  if (_builtType == FaceGammaType::None || !(_builtType >= FaceGammaType::FromLinear && _builtType <= FaceGammaType::Custom)) {
    in.CopyTo(out);
    return;
  }
  out.Allocate(in.GetNumRows(), in.GetNumCols());
  out.SetTimestamp(in.GetTimestamp());
  out.SetImageId(in.GetImageId());
  const uint16_t* map = _pixelMap.data();
  for (int row = 0; row < in.GetNumRows(); ++row) {
    const Vision::PixelRGB565* source = in.GetRow(row);
    Vision::PixelRGB565* pixels = out.GetRow(row);
    for (int col = 0; col < in.GetNumCols(); ++col) {
      pixels[col] = Vision::PixelRGB565(map[source[col].GetValue()]);
    }
  }
}

// Every RGB565 value through the three tables at once, so that a frame
// costs one look-up a pixel.
void FaceGamma::RebuildPixelMap() {
  _pixelMap.resize(65536);
  for (unsigned value = 0; value < 65536; ++value) {
    const unsigned r5 = value >> 11;
    const unsigned g6 = (value >> 5) & 63u;
    const unsigned b5 = value & 31u;
    // The index stops at 248 for red and blue and at 252 for green, so higher table entries are
    // not read. The masks drop the bits RGB565 cannot hold: with identity tables 0xFFFF becomes
    // 0xF800 | 0x07E0 | 0x001F, the same value again.
    const unsigned r = _tables.red[r5 * 8] & 0xF8u;
    const unsigned g = _tables.green[g6 * 4] & 0xFCu;
    const unsigned b = _tables.blue[b5 * 8] >> 3;
    _pixelMap[value] = static_cast<uint16_t>((r << 8) | (g << 3) | b);
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
