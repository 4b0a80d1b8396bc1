// Draws the procedural face of a tick into the face frame under the
// developer display mode "kProcFace_Display": the face itself (Normal), a
// test pattern of red, green and blue ramps (Test), an all-white frame
// (FullWhite), or the face with the console's override values laid over it
// (Override individually, Override together). "ResetFace" makes the next
// face drawn in Normal or an override mode the baseline that the overrides
// are measured against.
#pragma once

#include <cstdint>

#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Util {
class RandomGenerator;
}
namespace Zorvel {
namespace Anim {

enum class FaceDisplayMode : int32_t {
  Normal = 0,
  Test = 1,
  FullWhite = 2,
  OverrideIndividually = 3,
  OverrideTogether = 4,
};

class ProceduralFaceRenderer {
 public:
  ProceduralFaceRenderer();

  // The frame is always 96 x 184 and fully written. When the drawer finds
  // the face unchanged, the last face it drew is shown again.
  void Render(const ProceduralFace& face, Util::RandomGenerator& rng, Vision::ImageRGB565& out);

  // The two fixed patterns.
  static void DrawTestPattern(Vision::ImageRGB565& out);
  static void DrawFullWhite(Vision::ImageRGB565& out);

  // Registers the override face's values with the console, once a process.
  static void RegisterOverrideFaceWithConsole();
  // What "ResetFace" does: the next face drawn in mode 0, 3 or 4 becomes the
  // baseline and the override face.
  static void RequestReset();
  static bool IsResetRequested();

  // The console's mode ("kProcFace_Display").
  static FaceDisplayMode GetConsoleMode();
  static void SetConsoleMode(FaceDisplayMode mode);

  // The face with the process's overrides applied, as drawn in modes 3 and 4.
  static ProceduralFace ApplyOverrides(const ProceduralFace& face, FaceDisplayMode mode);

 private:
  void DrawWithDrawer(const ProceduralFace& face, Util::RandomGenerator& rng, Vision::ImageRGB565& out);
  static void ApplyReset(const ProceduralFace& face);

  ProceduralFaceDrawer _drawer;
  Vision::ImageRGB565 _drawn;    // the drawer's output of this tick
  Vision::ImageRGB565 _lastFace; // the last face the drawer really drew
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
