// Turns a ProceduralFace into the 184 x 96 RGB565 face frame and steps the
// standard blink. Drawing is a chain of 8-bit gray images: the eyes are drawn
// as filled polygons with curved corners and lids cut away, shaded by a hot
// spot, softened and composited by lightness; optional scanline shifts and a
// cycling brightness noise follow; last the picture is coloured with the
// process-wide face hue and saturation. One drawer serves the process, on the
// main loop.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cannedAnimLib/proceduralFace/faceMatrix.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Util {
class RandomGenerator;
}
namespace Zorvel {

class ProceduralFaceDrawer {
 public:
  ProceduralFaceDrawer();
  ~ProceduralFaceDrawer();

  // Draws the face into the output (made 96 x 184 if it is not). False when
  // nothing was redrawn: the output is then black and the caller keeps
  // showing the previous frame.
  bool DrawFace(const ProceduralFace& face, Util::RandomGenerator& rng, Vision::ImageRGB565& output);

  // Changes the face in place to the next blink frame; false (and the face
  // put back as it was before the blink) after the last one.
  bool GetNextBlinkFrame(ProceduralFace& face, uint8_t& action, uint32_t& duration_ms);

  static Matrix3x3f GetTransformationMatrix(float angle_deg, float scaleX, float scaleY, float translateX,
                                            float translateY, float centerX, float centerY);

  struct FaceBox {
    int xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // inclusive
  };
  const FaceBox& GetFaceBox() const { return _box; }

 private:
  struct RectF {
    float x = 0.f, y = 0.f, width = 0.f, height = 0.f;
  };

  bool Render(const ProceduralFace& face);
  RectF DrawEye(const ProceduralFace& face, WhichEye eye, const Matrix3x3f* faceTransform, Vision::Image& target);
  bool ApplyScanlineDistortion(const ProceduralFace& face, bool changed);
  bool ApplyNoise(Util::RandomGenerator& rng, bool changed);
  bool Colorize(Vision::ImageRGB565& output, bool changed);
  void AntiAlias(Vision::Image& image, float x0, float y0, float x1, float y1);
  const Vision::Image& NextNoiseFrame(Util::RandomGenerator& rng);

  std::unique_ptr<ProceduralFace> _lastDrawnFace;
  std::array<Vision::Image, 4> _images;
  int _drawnIndex = 0;
  int _distortedIndex = 0;
  int _noisedIndex = 0;
  FaceBox _box;

  Vision::Image _eyeImage;
  Vision::Image _boxFilterScratch;
  std::vector<Vision::Image> _noiseFrames;
  float _noiseFramesMin = -1.f;
  float _noiseFramesMax = -1.f;
  int _noiseIndex = 0;

  std::unique_ptr<ProceduralFace> _blinkSavedFace;
  int _blinkPosition = 1;
};

// Console tunables (group "Face.ParameterizedFace"). Their ranges are not
// enforced when a text is parsed, so the drawer limits each one where it uses it.
extern uint8_t kProcFace_LineType;           // Line_4, Line_8, Line_AA
extern uint8_t kProcFace_InterpolationType;  // read by nothing
extern int kProcFace_EllipseDelta;
extern float kProcFace_EyeLightnessMultiplier;
extern bool kProcFace_HotspotRender;
extern float kProcFace_HotspotFalloff;
extern bool kProcFace_EnableAntiAliasing;
extern int kProcFace_AntiAliasingSize;
extern uint8_t kProcFace_AntiAliasingFilter;  // None, Box, Gaussian
extern float kProcFace_AntiAliasingSigmaFraction;
extern int kProcFace_NoiseNumFrames;
extern float kProcFace_NoiseMinLightness;
extern float kProcFace_NoiseMaxLightness;

}  // namespace Zorvel
}  // namespace Drel
