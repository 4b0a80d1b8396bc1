/*
 * Draws a face, or a fixed pattern, into a 96 x 184 RGB565 frame according to a mode held in a
 * console variable. In the face modes a pending reset is carried out first, then the override
 * modes lay edited values over the face, and the drawer runs last. The override and baseline
 * faces, the reset flag and the mode are shared by the whole process, while the drawer and its
 * last picture belong to each renderer.
 */
#include "animProcess/animation/faceFrame/proceduralFaceRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/console/consoleSystem.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr const char* kFaceGroup = "Face.ParameterizedFace";
constexpr float kResetHue = 0.45f;

// The developer faces live for the whole process; they are never destroyed,
// so the console variables bound to the override face stay valid at exit.
struct OverrideFaces {
  // The face whose values the console variables edit.
  ProceduralFace overrideFace;
  // The face as it was at the last reset; a value equal to it counts as not overridden.
  ProceduralFace baselineFace;
};

OverrideFaces& Overrides() {
  static OverrideFaces* faces = new OverrideFaces();
  return *faces;
}

// Atomic, so a request may come from another thread than the one that draws. It stays set until
// ApplyReset clears it.
std::atomic<bool> sResetRequested{false};

// Console variables put back to their defaults by a reset; a name may be
// registered with or without the leading 'k', and one that this process
// does not have is skipped.
constexpr const char* kResetVariables[] = {
    "ProcFace_OverrideEyeParams",    "ProcFace_OverrideRightEyeParams",   "ProcFace_Gamma",
    "ProcFace_FromLinear",           "ProcFace_ToLinear",                 "ProcFace_DefaultScanlineOpacity",
    "ProcFace_NominalEyeSpacing",    "ProcFace_NoiseNumFrames",           "ProcFace_NoiseMinLightness",
    "ProcFace_NoiseMaxLightness",    "ProcFace_NoiseFraction",            "ProcFace_UseAntiAliasedLines",
    "ProcFace_EyeLightnessMultiplier", "ProcFace_HotspotRender",          "ProcFace_HotspotFalloff",
    "ProcFace_GlowRender",           "ProcFace_GlowSizeMultiplier",       "ProcFace_GlowLightnessMultiplier",
    "ProcFace_GlowGaussianFilter",   "ProcFace_AntiAliasingSize",         "ProcFace_AntiAliasingGaussianFilter",
};

void ResetConsoleVariables() {
  Util::ConsoleSystem& console = Util::ConsoleSystem::Instance();
  for (const char* name : kResetVariables) {
    Util::IConsoleVariable* variable = console.FindVariable(name);
    if (variable == nullptr) {
      // The temporary string lives until the end of this statement, long enough for the lookup.
      variable = console.FindVariable((std::string("k") + name).c_str());
    }
    if (variable != nullptr) {
      variable->ResetToDefault();
    }
  }
}

void ResetFaceConsole(Util::ConsoleFunctionContextRef) { ProceduralFaceRenderer::RequestReset(); }

Util::IConsoleFunction sResetFace("ResetFace", ResetFaceConsole, kFaceGroup, "");

// Allocate takes rows before columns. The image is handed back so that a fill or copy can follow
// in the same expression.
Vision::ImageRGB565& Sized(Vision::ImageRGB565& image) {
  image.Allocate(kFaceHeight, kFaceWidth);
  return image;
}

}  // namespace

// The labels must keep the order of FaceDisplayMode's values, since the number is cast straight to
// the enum: the fourth label is value 3, OverrideIndividually.
CONSOLE_VAR_ENUM(int32_t, kProcFace_Display, kFaceGroup, 0,
                 "Normal,Test,FullWhite,Override individually,Override together");

// A number outside the enum is passed on as it is; Render's default case draws it as Normal.
FaceDisplayMode ProceduralFaceRenderer::GetConsoleMode() { return static_cast<FaceDisplayMode>(kProcFace_Display); }
void ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode mode) { kProcFace_Display = static_cast<int32_t>(mode); }

// Starts with a black last face, so that there is a full-size frame to copy even if the drawer
// reports no change on the first call.
ProceduralFaceRenderer::ProceduralFaceRenderer() {
  Sized(_lastFace).FillWith(Vision::PixelRGB565(0));
}

void ProceduralFaceRenderer::RegisterOverrideFaceWithConsole() {
  static std::once_flag once;
  std::call_once(once, [] { ProceduralFace::RegisterFaceWithConsoleVars(&Overrides().overrideFace); });
}

void ProceduralFaceRenderer::RequestReset() { sResetRequested.store(true); }
bool ProceduralFaceRenderer::IsResetRequested() { return sResetRequested.load(); }

void ProceduralFaceRenderer::DrawTestPattern(Vision::ImageRGB565& out) {
  Sized(out);
  for (int row = 0; row < kFaceHeight; ++row) {
    Vision::PixelRGB565* pixels = out.GetRow(row);
    for (int col = 0; col < kFaceWidth; ++col) {
      // Stretches the column to a level: column 92 gives 127.5, rounded to 128, and the last
      // column, 183, gives 254.
      const long rounded = std::lround(static_cast<double>(col) / kFaceWidth * 255.0);
      const auto v = static_cast<unsigned>(std::clamp(rounded, 0L, 255L));
      uint16_t value = 0;
      // Three bands of 32 rows, each keeping the top bits its channel can hold. Level 128 becomes
      // 0x8000 in red, 0x0400 in green and 0x0010 in blue.
      if (row < 32) {
        value = static_cast<uint16_t>((v & 0xF8u) << 8);
      } else if (row < 64) {
        value = static_cast<uint16_t>((v & 0xFCu) << 3);
      } else {
        value = static_cast<uint16_t>(v >> 3);
      }
      pixels[col] = Vision::PixelRGB565(value);
    }
  }
}

void ProceduralFaceRenderer::DrawFullWhite(Vision::ImageRGB565& out) {
  Sized(out).FillWith(Vision::PixelRGB565(0xFFFF));
}

// Makes both shared faces equal to the given one, so ApplyOverrides changes nothing until a
// console edit sets them apart again.
void ProceduralFaceRenderer::ApplyReset(const ProceduralFace& face) {
  OverrideFaces& faces = Overrides();
  faces.baselineFace = face;
  faces.overrideFace = face;
  ProceduralFace::SetHue(kResetHue);
  ResetConsoleVariables();
  sResetRequested.store(false);
}

ProceduralFace ProceduralFaceRenderer::ApplyOverrides(const ProceduralFace& face, FaceDisplayMode mode) {
  using Parameter = ProceduralFace::Parameter;
  OverrideFaces& faces = Overrides();
  ProceduralFace& over = faces.overrideFace;
  const ProceduralFace& base = faces.baselineFace;
  if (mode == FaceDisplayMode::OverrideTogether) {
    for (int i = 0; i < kNumEyeParams; ++i) {
      const auto param = static_cast<Parameter>(i);
      // Writes into the shared override face, not a copy, so the right eye keeps these values
      // after a switch to OverrideIndividually.
      over.SetParameter(WhichEye::Right, param, over.GetParameter(WhichEye::Left, param));
    }
  }
  ProceduralFace result = face;
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    for (int i = 0; i < kNumEyeParams; ++i) {
      const auto param = static_cast<Parameter>(i);
      const float value = over.GetParameter(eye, param);
      // Exact float comparison works here because a reset copies the same value into both faces.
      if (value != base.GetParameter(eye, param)) {
        result.SetParameter(eye, param, result.Clip(eye, param, value));
      }
    }
  }
  if (over.GetFaceAngle() != base.GetFaceAngle()) {
    result.SetFaceAngle(over.GetFaceAngle());
  }
  // Scale is taken as a pair: moving X alone also replaces the face's Y with the override's Y. The
  // position below works the same way.
  if (over.GetFaceScaleX() != base.GetFaceScaleX() || over.GetFaceScaleY() != base.GetFaceScaleY()) {
    result.SetFaceScale(over.GetFaceScaleX(), over.GetFaceScaleY());
  }
  if (over.GetFaceCenterX() != base.GetFaceCenterX() || over.GetFaceCenterY() != base.GetFaceCenterY()) {
    result.SetFacePosition(over.GetFaceCenterX(), over.GetFaceCenterY());
  }
  return result;
}

void ProceduralFaceRenderer::DrawWithDrawer(const ProceduralFace& face, Util::RandomGenerator& rng,
                                            Vision::ImageRGB565& out) {
  // The drawer blanks its output when the face is unchanged; the frame shown
  // is then the one it drew last, never a black one.
  if (_drawer.DrawFace(face, rng, _drawn)) {
    // Images share pixels on assignment: the new face changes places with
    // the old one, whose buffer the drawer overwrites next time.
    const Vision::ImageRGB565 previous = _lastFace;
    _lastFace = _drawn;
    _drawn = previous;
  }
  // A deep copy, because plain assignment would share pixels and later drawing into the caller's
  // frame would spoil the kept face.
  _lastFace.CopyTo(Sized(out));
}

void ProceduralFaceRenderer::Render(const ProceduralFace& face, Util::RandomGenerator& rng,
                                    Vision::ImageRGB565& out) {
  const FaceDisplayMode mode = GetConsoleMode();
  switch (mode) {
    // The two patterns return without looking at the reset flag, so a request made meanwhile waits
    // for the next real face.
    case FaceDisplayMode::Test:
      DrawTestPattern(out);
      return;
    case FaceDisplayMode::FullWhite:
      DrawFullWhite(out);
      return;
    case FaceDisplayMode::OverrideIndividually:
    case FaceDisplayMode::OverrideTogether:
      // The reset must precede ApplyOverrides, so that this same frame is already measured against
      // the new baseline.
      if (IsResetRequested()) {
        ApplyReset(face);
      }
      DrawWithDrawer(ApplyOverrides(face, mode), rng, out);
      return;
    case FaceDisplayMode::Normal:
    default:
      if (IsResetRequested()) {
        ApplyReset(face);
      }
      DrawWithDrawer(face, rng, out);
      return;
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
