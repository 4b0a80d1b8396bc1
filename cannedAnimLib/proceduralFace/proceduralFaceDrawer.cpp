/*
 * Drawing runs four stages in a fixed order: Render fills a gray image, ApplyScanlineDistortion
 * may shift its rows into a second, ApplyNoise may multiply brightness into a further one, and
 * Colorize turns the last one written into RGB565. The stages hand over through shared members:
 * indices naming the image to read next, and a box of inclusive pixel bounds that later stages use
 * to index rows. A changed flag passes down the chain, and the distortion and noise stages raise
 * it even for an unchanged face. The blink stepper stands apart, with its own saved face and
 * position.
 */
#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "coretech/common/console/consoleVar.h"
#include "coretech/common/math/matrixProduct.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {

#define FACE_GROUP "Face.ParameterizedFace"
CONSOLE_VAR_ENUM(uint8_t, kProcFace_LineType, FACE_GROUP, 1, "Line_4,Line_8,Line_AA");
CONSOLE_VAR_ENUM(uint8_t, kProcFace_InterpolationType, FACE_GROUP, 1,
                 "Nearest,Linear,Cubic,Area,Lanczos,LinearExact,Max,WarpFillOutliers");
// Degrees between neighbouring points of a corner or lid arc, so a larger step gives a coarser
// polygon.
CONSOLE_VAR_RANGED(int, kProcFace_EllipseDelta, FACE_GROUP, 10, 1, 90);
CONSOLE_VAR_RANGED(float, kProcFace_EyeLightnessMultiplier, FACE_GROUP, 1.0f, 0.f, 2.f);
CONSOLE_VAR(bool, kProcFace_HotspotRender, FACE_GROUP, true);
CONSOLE_VAR_RANGED(float, kProcFace_HotspotFalloff, FACE_GROUP, 0.48f, 0.05f, 1.f);
CONSOLE_VAR(bool, kProcFace_EnableAntiAliasing, FACE_GROUP, true);
CONSOLE_VAR_RANGED(int, kProcFace_AntiAliasingSize, FACE_GROUP, 3, 0, 15);
CONSOLE_VAR_ENUM(uint8_t, kProcFace_AntiAliasingFilter, FACE_GROUP, 1, "None,Box,Gaussian");
CONSOLE_VAR_RANGED(float, kProcFace_AntiAliasingSigmaFraction, FACE_GROUP, 0.5f, 0.f, 1.f);
// 0 turns the noise stage off, and an unchanged face without a distorter then needs no redraw.
CONSOLE_VAR_RANGED(int, kProcFace_NoiseNumFrames, FACE_GROUP, 5, 0, 7);
CONSOLE_VAR_RANGED(float, kProcFace_NoiseMinLightness, FACE_GROUP, 0.92f, 0.f, 2.f);
CONSOLE_VAR_RANGED(float, kProcFace_NoiseMaxLightness, FACE_GROUP, 1.14f, 0.f, 2.f);
#undef FACE_GROUP

namespace {

using P = ProceduralEyeParameter;

// Number of frames the noise table holds, and so the upper limit of the frame count set on the
// console.
constexpr int kMaxNoiseFrames = 7;
constexpr float kHalfEyeWidth = kNominalEyeWidth * 0.5f;    // 21.5
constexpr float kHalfEyeHeight = kNominalEyeHeight * 0.5f;  // 28.5
constexpr float kDegToRad = 0.017453292f;
constexpr float kAngleTol = 0.00001f;

// The values follow the order of the names in the console text "None,Box,Gaussian", so the two
// must change together.
enum AntiAliasingFilter : uint8_t { kFilterNone = 0, kFilterBox = 1, kFilterGaussian = 2 };

// One step of the blink. The factors multiply the scales the eyes had before the blink, not those
// of the previous step.
struct BlinkFrame {
  float heightFactor;
  float widthFactor;
  uint32_t duration_ms;
  uint8_t action;  // 1 closes the lids, 2 puts them back, 0 and 3 only scale
};
// The eyes flatten and widen down to 5% height at 5 times the width, then open again. The seven
// steps last 6 * 33 + 100 = 298 ms.
constexpr BlinkFrame kBlinkFrames[] = {
    {0.85f, 1.05f, 33, 0}, {0.6f, 1.2f, 33, 0}, {0.1f, 2.5f, 33, 0}, {0.05f, 5.0f, 33, 1},
    {0.15f, 2.0f, 33, 2},  {0.7f, 1.2f, 33, 3}, {0.9f, 1.0f, 100, 3},
};
constexpr int kNumBlinkFrames = static_cast<int>(sizeof(kBlinkFrames) / sizeof(kBlinkFrames[0]));
// The parameters that are zeroed when the lids close and restored from the saved face when they
// open.
constexpr P kLidParams[] = {P::LowerLidY, P::LowerLidBend, P::LowerLidAngle,
                            P::UpperLidY, P::UpperLidBend, P::UpperLidAngle};

// ---- console values, limited where they are used --------------------------

int LineTypeToUse() {
  static constexpr int kLineTypes[] = {cv::LINE_4, cv::LINE_8, cv::LINE_AA};
  // The value is unsigned, so one comparison is enough to keep the table index in range; larger
  // values fall back to LINE_8.
  return kProcFace_LineType < 3 ? kLineTypes[kProcFace_LineType] : cv::LINE_8;
}

// ellipse2Poly never ends with a step of 0 and overflows its loop with huge ones.
int EllipseDeltaToUse() { return std::clamp(kProcFace_EllipseDelta, 1, 90); }

// Filters need an odd size from 1 to 15.
int AntiAliasingSizeToUse() {
  int n = std::clamp(kProcFace_AntiAliasingSize, 1, 15);
  // Even sizes go up by one: 2 becomes 3 and 14 becomes 15. As the upper limit is odd, the result
  // never passes 15.
  if (n % 2 == 0) {
    ++n;
  }
  return n;
}

int NoiseNumFramesToUse() { return std::clamp(kProcFace_NoiseNumFrames, 0, kMaxNoiseFrames); }

float FiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// ---- small geometry ---------------------------------------------------------

uint8_t ClampToByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Adds one corner to the outline, in eye-local pixels with the origin at the eye's centre and y
// pointing down. Radii are fractions of half the eye's size, and OpenCV's arc angles run clockwise
// on screen from the right, so 270 to 360 is the upper right corner.
void AppendCorner(std::vector<cv::Point>& points, float radiusX, float radiusY, bool right, bool lower,
                  int arcStart, int arcEnd) {
  const float rx = radiusX * kHalfEyeWidth;
  const float ry = radiusY * kHalfEyeHeight;
  if (rx > 0.f && ry > 0.f) {
    // The arc's centre lies one radius in from both sides. For an upper right corner with radii
    // 0.6, rx is 12.9 and ry 17.1, the centre rounds to (9, -11) and the axes truncate to 12 and
    // 17, so the arc ends at 21 and -28, just where a square corner would be.
    const cv::Point center(NearestInt(right ? kHalfEyeWidth - rx : rx - kHalfEyeWidth),
                           NearestInt(lower ? kHalfEyeHeight - ry : ry - kHalfEyeHeight));
    std::vector<cv::Point> arc;
    cv::ellipse2Poly(center, cv::Size(TruncInt(rx), TruncInt(ry)), 0, arcStart, arcEnd, EllipseDeltaToUse(), arc);
    points.insert(points.end(), arc.begin(), arc.end());
  } else {
    // A radius of zero or less in either direction gives a square corner, a single point.
    points.emplace_back(right ? 21 : -21, lower ? 28 : -28);
  }
}

// A lid polygon: its straight edge at `edgeY` tilted by the lid angle, closed
// outside the eye at `outerY`, with the bend's arc appended.
std::vector<cv::Point> LidPolygon(float edgeY, float angle_deg, float bend, bool upper) {
  // The edge rises or falls by half the eye's width times the tangent. With edgeY 17.1 and 10
  // degrees that is about 3.8 pixels: 21 on the right and 13 on the left.
  const float t = std::tan(angle_deg * kDegToRad);
  std::vector<cv::Point> poly;
  // The two point orders differ so that each list ends on the side where its arc begins: the upper
  // lid ends on the right and its arc starts at 0 degrees, the lower lid ends on the left and
  // starts at 180. Swapping them would make the contour cross itself. The 23 and 30 lie just
  // beyond the eye's half size of 21.5 by 28.5.
  if (upper) {
    poly = {{-23, NearestInt(edgeY - kHalfEyeWidth * t)}, {-23, -30}, {23, -30}, {23, NearestInt(edgeY + kHalfEyeWidth * t)}};
  } else {
    poly = {{23, NearestInt(edgeY + kHalfEyeWidth * t)}, {23, 30}, {-23, 30}, {-23, NearestInt(edgeY - kHalfEyeWidth * t)}};
  }
  const float bendPixels = bend * kNominalEyeHeight;
  if (bendPixels != 0.f) {
    // Dividing by the cosine lengthens the tilted arc so that it still spans the eye's full width:
    // at 10 degrees 21.5 becomes 21.8, rounded to 22.
    const cv::Size axes(NearestInt(kHalfEyeWidth / std::cos(angle_deg * kDegToRad)), TruncInt(bendPixels));
    std::vector<cv::Point> arc;
    cv::ellipse2Poly(cv::Point(0, NearestInt(edgeY)), axes, TruncInt(angle_deg), upper ? 0 : 180, upper ? 180 : 360,
                     EllipseDeltaToUse(), arc);
    poly.insert(poly.end(), arc.begin(), arc.end());
  }
  return poly;
}

// Multiplies a by b through plain arrays in row-major order. Applied to a point, the result acts
// as b first and then a.
Matrix3x3f Product(const Matrix3x3f& a, const Matrix3x3f& b) {
  float ma[3][3], mb[3][3], mc[3][3];
  for (int i = 0; i < 9; ++i) {
    ma[i / 3][i % 3] = a[i];
    mb[i / 3][i % 3] = b[i];
  }
  MatrixProduct3x3(ma, mb, mc);
  Matrix3x3f c;
  for (int i = 0; i < 9; ++i) c[i] = mc[i / 3][i % 3];
  return c;
}

// Uses only the two upper rows, which is enough because the matrices built here end in 0, 0, 1.
cv::Point2f Apply(const Matrix3x3f& m, float x, float y) {
  return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]};
}

cv::Mat_<uint8_t>& MatOf(Vision::Image& image) { return image.get_CvMat_(); }
const cv::Mat_<uint8_t>& MatOf(const Vision::Image& image) { return image.get_CvMat_(); }

// Replaces the image only when its size is wrong. An image of the right size keeps its old pixels,
// so a caller that needs black must fill it.
template <typename ImageT>
void EnsureFaceSized(ImageT& image) {
  if (image.GetNumRows() != kFaceHeight || image.GetNumCols() != kFaceWidth) {
    image = ImageT(kFaceHeight, kFaceWidth);
  }
}

}  // namespace

ProceduralFaceDrawer::ProceduralFaceDrawer() = default;
ProceduralFaceDrawer::~ProceduralFaceDrawer() = default;

// Scales, then rotates about (cx, cy), then translates, so the centre itself lands on (cx + tx, cy
// + ty). With y pointing down a positive angle turns counterclockwise on screen: at 90 degrees
// about the origin, (1, 0) goes to (0, -1).
Matrix3x3f ProceduralFaceDrawer::GetTransformationMatrix(float a, float sx, float sy, float tx, float ty, float cx,
                                                         float cy) {
  float c = 1.f;
  float s = 0.f;
  if (a != 0.f) {
    c = std::cos(a * kDegToRad);
    s = std::sin(a * kDegToRad);
  }
  return {c * sx, s * sy, (1.f - c * sx) * cx - s * sy * cy + tx,
          -s * sx, c * sy, (1.f - c * sy) * cy + s * sx * cx + ty,
          0.f, 0.f, 1.f};
}

// The order matters: each stage reads the image index and the box left by the one before, and
// Colorize must come last because it reads whatever was written last.
bool ProceduralFaceDrawer::DrawFace(const ProceduralFace& face, Util::RandomGenerator& rng,
                                    Vision::ImageRGB565& output) {
  bool changed = Render(face);
  changed = ApplyScanlineDistortion(face, changed);
  changed = ApplyNoise(rng, changed);
  return Colorize(output, changed);
}

// Redraws both eyes only when a face value or an eye parameter differs from the last drawn face.
// On false, the gray image and the box of the previous drawing stay in use.
bool ProceduralFaceDrawer::Render(const ProceduralFace& face) {
  if (_lastDrawnFace != nullptr) {
    bool same = face.GetFaceAngle() == _lastDrawnFace->GetFaceAngle() &&
                face.GetFaceCenterX() == _lastDrawnFace->GetFaceCenterX() &&
                face.GetFaceCenterY() == _lastDrawnFace->GetFaceCenterY() &&
                face.GetFaceScaleX() == _lastDrawnFace->GetFaceScaleX() &&
                face.GetFaceScaleY() == _lastDrawnFace->GetFaceScaleY();
    for (int e = 0; same && e < 2; ++e) {
      for (int i = 0; same && i < kNumEyeParams; ++i) {
        const auto eye = static_cast<WhichEye>(e);
        same = face.GetParameter(eye, static_cast<P>(i)) == _lastDrawnFace->GetParameter(eye, static_cast<P>(i));
      }
    }
    if (same) {
      return false;
    }
  } else {
    _lastDrawnFace = std::make_unique<ProceduralFace>();
  }

  // A plain copy: a combined face may hold values outside their ranges, and
  // clipping them here would make the next comparison fail for ever.
  *_lastDrawnFace = face;
  _lastDrawnFace->SetFaceScale(face.GetFaceScaleX(), face.GetFaceScaleY());

  // Later stages advance from this index, so a fresh drawing starts the chain again at the first
  // image.
  _drawnIndex = 0;
  _noisedIndex = 0;
  Vision::Image& canvas = _images[_drawnIndex];
  EnsureFaceSized(canvas);
  canvas.FillWith(0);

  const float angle = _lastDrawnFace->GetFaceAngle();
  const float scaleX = _lastDrawnFace->GetFaceScaleX();
  const float scaleY = _lastDrawnFace->GetFaceScaleY();
  const float centerX = _lastDrawnFace->GetFaceCenterX();
  const float centerY = _lastDrawnFace->GetFaceCenterY();
  Matrix3x3f faceTransform{};
  // An identity placement is passed on as a null pointer, which spares a matrix product for each
  // eye.
  const bool hasFaceTransform =
      !(std::fabs(angle) < kAngleTol && centerX == 0.f && centerY == 0.f && scaleX == 1.f && scaleY == 1.f);
  if (hasFaceTransform) {
    faceTransform = GetTransformationMatrix(angle, scaleX, scaleY, centerX, centerY, kFaceWidth / 2, kFaceHeight / 2);
  }
  const Matrix3x3f* transform = hasFaceTransform ? &faceTransform : nullptr;
  const RectF leftEyeRect = DrawEye(face, WhichEye::Left, transform, canvas);
  const RectF rightEyeRect = DrawEye(face, WhichEye::Right, transform, canvas);

  // The vertical bounds start inverted, so that the first rectangle sets them. The union of both
  // eyes' rectangles becomes the box.
  float yMin = kFaceHeight - 1, yMax = 0.f;
  float xMin = leftEyeRect.x, xMax = rightEyeRect.x + rightEyeRect.width;
  for (const RectF& r : {leftEyeRect, rightEyeRect}) {
    for (float x : {r.x, r.x + r.width}) {
      xMin = std::min(xMin, std::floor(x));
      xMax = std::max(xMax, std::ceil(x));
    }
    for (float y : {r.y, r.y + r.height}) {
      yMin = std::min(yMin, std::floor(y));
      yMax = std::max(yMax, std::ceil(y));
    }
  }
  // Later stages use these bounds directly as row and column indices, so they must stay inside the
  // picture even when an eye reaches past its edge.
  _box.xMin = std::clamp(TruncInt(xMin), 0, kFaceWidth - 1);
  _box.xMax = std::clamp(TruncInt(xMax), 0, kFaceWidth - 1);
  _box.yMin = std::clamp(TruncInt(yMin), 0, kFaceHeight - 1);
  _box.yMax = std::clamp(TruncInt(yMax), 0, kFaceHeight - 1);
  return true;
}

// Draws one eye alone into a scratch image, then merges it into the target, so that cutting lids
// and softening edges cannot touch the other eye. Returns the rectangle it worked on.
ProceduralFaceDrawer::RectF ProceduralFaceDrawer::DrawEye(const ProceduralFace& face, WhichEye eye,
                                                          const Matrix3x3f* faceTransform, Vision::Image& target) {
  auto param = [&](P p) { return face.GetParameter(eye, p); };

  // 1. Outline, clockwise from the top right, in eye-local pixels.
  std::vector<cv::Point> outline;
  // Inner corners are given as the right side, which is correct for the left eye; the mirroring
  // below turns them to the left for the right eye.
  AppendCorner(outline, param(P::UpperInnerRadiusX), param(P::UpperInnerRadiusY), true, false, 270, 360);
  AppendCorner(outline, param(P::LowerInnerRadiusX), param(P::LowerInnerRadiusY), true, true, 0, 90);
  AppendCorner(outline, param(P::LowerOuterRadiusX), param(P::LowerOuterRadiusY), false, true, 90, 180);
  AppendCorner(outline, param(P::UpperOuterRadiusX), param(P::UpperOuterRadiusY), false, false, 180, 270);

  // 2., 3. The lids.
  std::vector<cv::Point> lowerLid =
      LidPolygon(kHalfEyeHeight - param(P::LowerLidY) * kNominalEyeHeight, param(P::LowerLidAngle),
                 param(P::LowerLidBend), false);
  std::vector<cv::Point> upperLid =
      LidPolygon(param(P::UpperLidY) * kNominalEyeHeight - kHalfEyeHeight, param(P::UpperLidAngle),
                 param(P::UpperLidBend), true);

  // 4. Placement; the right eye is the mirror image of the left.
  const float nominalX = static_cast<float>(eye == WhichEye::Left ? ProceduralFace::GetNominalLeftEyeX()
                                                                  : ProceduralFace::GetNominalRightEyeX());
  // Centre (0, 0) is the eye's own middle, so the eye scales and turns in place before it moves to
  // its nominal position plus its offset.
  Matrix3x3f eyeMatrix = GetTransformationMatrix(param(P::EyeAngle), param(P::EyeScaleX), param(P::EyeScaleY),
                                                 nominalX + param(P::EyeCenterX),
                                                 ProceduralFace::GetNominalEyeY() + param(P::EyeCenterY), 0.f, 0.f);
  if (faceTransform != nullptr) {
    // The face matrix stands on the left and so acts after the eye's own: the placed eyes turn and
    // scale together about the middle of the face.
    eyeMatrix = Product(*faceTransform, eyeMatrix);
  }
  const float mirror = eye == WhichEye::Right ? -1.f : 1.f;
  float boxXMin = kFaceWidth, boxXMax = 0.f, boxYMin = kFaceHeight, boxYMax = 0.f;
  for (cv::Point& p : outline) {
    const cv::Point2f q = Apply(eyeMatrix, mirror * p.x, p.y);
    // The bounds are taken from the unrounded points, outwards, so that they enclose the outline
    // whichever way a point is rounded.
    boxXMin = std::min(boxXMin, std::floor(q.x));
    boxXMax = std::max(boxXMax, std::ceil(q.x));
    boxYMin = std::min(boxYMin, std::floor(q.y));
    boxYMax = std::max(boxYMax, std::ceil(q.y));
    p = cv::Point(NearestInt(q.x), NearestInt(q.y));
  }
  for (std::vector<cv::Point>* lid : {&lowerLid, &upperLid}) {
    for (cv::Point& p : *lid) {
      const cv::Point2f q = Apply(eyeMatrix, mirror * p.x, p.y);
      p = cv::Point(NearestInt(q.x), NearestInt(q.y));
    }
  }

  // 5. The eye's working rectangle, padded for the filter.
  const int pad = AntiAliasingSizeToUse();
  // With filter size 3, an outline from 20 to 63 gives columns 19 to 66.
  const int x0 = std::max(TruncInt(boxXMin) - pad / 2, 0);
  const int y0 = std::max(TruncInt(boxYMin) - pad / 2, 0);
  const int x1 = std::min(TruncInt(boxXMax) + pad, kFaceWidth - 1);
  const int y1 = std::min(TruncInt(boxYMax) + pad, kFaceHeight - 1);
  RectF rect;
  // The bounds can cross: with filter size 1, an eye wholly beyond the right edge gives x0 = 184
  // and x1 = 183. Sorting them keeps the width from going negative, while the pixel loops below
  // simply do nothing.
  rect.x = static_cast<float>(std::min(x0, x1));
  rect.y = static_cast<float>(std::min(y0, y1));
  rect.width = static_cast<float>(std::max(x0, x1) - std::min(x0, x1));
  rect.height = static_cast<float>(std::max(y0, y1) - std::min(y0, y1));

  // 6. Fill the outline, cut the lids away.
  EnsureFaceSized(_eyeImage);
  // The scratch image serves both eyes in turn, so the previous eye must be wiped first.
  _eyeImage.FillWith(0);
  cv::Mat_<uint8_t>& eyeMat = MatOf(_eyeImage);
  const int lineType = LineTypeToUse();
  cv::fillConvexPoly(eyeMat, outline, cv::Scalar(255), lineType, 0);
  for (const auto& [lid, bend] : {std::make_pair(&upperLid, param(P::UpperLidBend)),
                                  std::make_pair(&lowerLid, param(P::LowerLidBend))}) {
    // A negative bend curves the arc the other way and can make the polygon concave.
    // fillConvexPoly does not handle such shapes in general; fillPoly does.
    if (bend >= 0.f) {
      cv::fillConvexPoly(eyeMat, *lid, cv::Scalar(0), lineType, 0);
    } else {
      const cv::Point* pts = lid->data();
      const int n = static_cast<int>(lid->size());
      cv::fillPoly(eyeMat, &pts, &n, 1, cv::Scalar(0), lineType, 0);
    }
  }

  // 7. Hot spot: a soft falloff from a point of the eye.
  if (kProcFace_HotspotRender) {
    // The hot spot is not multiplied by the mirror factor, so the same HotSpotCenterX shifts it in
    // the same direction in both eyes.
    const cv::Point2f hot =
        Apply(eyeMatrix, param(P::HotSpotCenterX) * kHalfEyeWidth, param(P::HotSpotCenterY) * kHalfEyeHeight);
    const float falloff = kProcFace_HotspotFalloff;
    const float d0 = kNominalEyeWidth * falloff;
    const float d1 = kNominalEyeHeight * falloff;
    // S = D A^T A D with A the linear part of the eye matrix.
    const float a00 = eyeMatrix[0], a01 = eyeMatrix[1], a10 = eyeMatrix[3], a11 = eyeMatrix[4];
    const float ata00 = a00 * a00 + a10 * a10;
    const float ata01 = a00 * a01 + a10 * a11;
    const float ata11 = a01 * a01 + a11 * a11;
    const float s00 = d0 * ata00 * d0, s01 = d0 * ata01 * d1, s11 = d1 * ata11 * d1;
    const float det = s00 * s11 - s01 * s01;
    float i00 = 0.f, i01 = 0.f, i11 = 0.f;
    // A singular matrix, such as one from a zero scale, leaves the inverse at zero; q is then 0,
    // the weight 1, and the eye stays unshaded.
    if (det != 0.f) {
      i00 = s11 / det;
      i01 = -s01 / det;
      i11 = s00 / det;
    }
    for (int y = y0; y <= y1; ++y) {
      uint8_t* row = eyeMat[y];
      const float dy = static_cast<float>(y) - hot.y;
      for (int x = x0; x <= x1; ++x) {
        if (row[x] == 0) continue;
        const float dx = static_cast<float>(x) - hot.x;
        const float q = -0.5f * (dx * (i00 * dx + i01 * dy) + dy * (i01 * dx + i11 * dy));
        float w = 0.f;
        // (1 + q/4)^4 approximates exp(q) without calling it. For an unscaled, unrotated eye, one
        // falloff distance across gives q = -0.5 and a weight of 0.59, two give q = -2 and 0.06.
        // Below -4 the fourth power would grow again, so the weight is held at 0.
        if (!(q < -4.f)) {
          const float b = 1.f + q * 0.25f;
          w = b * b * b * b;
        }
        row[x] = ClampToByte(NearestInt(static_cast<float>(row[x]) * w));
      }
    }
  }

  // 8. Soften the edges.
  if (kProcFace_EnableAntiAliasing) {
    // Softening follows the lids and the hot spot, so that the cut lid edges are smoothed along
    // with the outline.
    AntiAlias(_eyeImage, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
              static_cast<float>(y1));
  }

  // 9. Composite by lightness; where the eyes overlap the brighter wins.
  const float gain = param(P::Lightness) * kProcFace_EyeLightnessMultiplier;
  cv::Mat_<uint8_t>& targetMat = MatOf(target);
  const cv::Mat_<uint8_t>& softened = MatOf(_eyeImage);
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* src = softened[y];
    uint8_t* dst = targetMat[y];
    for (int x = x0; x <= x1; ++x) {
      if (src[x] == 0) continue;
      const uint8_t v = ClampToByte(NearestInt(gain * static_cast<float>(src[x])));
      dst[x] = std::max(dst[x], v);
    }
  }

  // 10. The distorter's off points.
  if (const ScanlineDistorter* distorter = face.GetScanlineDistorter()) {
    for (const auto& run :
         distorter->GetOffRuns(eyeMatrix, kNominalEyeHeight, kNominalEyeWidth, targetMat.rows, targetMat.cols)) {
      // Both ends of a run are inclusive, hence the + 1. Clearing comes after compositing, as the
      // maximum above would otherwise paint over the cleared points.
      std::memset(targetMat[run.row] + run.firstCol, 0, static_cast<size_t>(run.lastCol - run.firstCol + 1));
    }
  }
  return rect;
}

// Filters only the given rectangle, whose bounds are inclusive. The Gaussian works in place; the
// box filter writes to a second image, which then changes places with the first.
void ProceduralFaceDrawer::AntiAlias(Vision::Image& image, float x0, float y0, float x1, float y1) {
  const uint8_t filter = kProcFace_AntiAliasingFilter;
  // Values beyond the listed filters act like None.
  if (filter != kFilterBox && filter != kFilterGaussian) {
    return;
  }
  const int n = AntiAliasingSizeToUse();
  cv::Mat_<uint8_t>& mat = MatOf(image);
  const cv::Rect region = cv::Rect(TruncInt(x0), TruncInt(y0), TruncInt(x1 - x0 + 1), TruncInt(y1 - y0 + 1)) &
                          cv::Rect(0, 0, mat.cols, mat.rows);
  // Crossed bounds from an eye outside the picture end here as an empty rectangle.
  if (region.empty()) {
    return;
  }
  if (filter == kFilterGaussian) {
    float fraction = FiniteOr(kProcFace_AntiAliasingSigmaFraction, 0.5f);
    fraction = std::clamp(fraction, 0.f, 1.f);
    cv::Mat roi = mat(region);
    // Sigma grows with the kernel: size 3 and fraction 0.5 give 1.5. With a sigma of 0 OpenCV
    // derives one from the kernel size.
    cv::GaussianBlur(roi, roi, cv::Size(n, n), n * fraction, 0, cv::BORDER_REFLECT_101);
    return;
  }
  if (_boxFilterScratch.GetNumRows() != mat.rows || _boxFilterScratch.GetNumCols() != mat.cols) {
    _boxFilterScratch = Vision::Image(mat.rows, mat.cols);
  }
  // After the swap this image becomes the eye image, so everything outside the filtered rectangle
  // must be black. Earlier swaps leave old eye pixels in it.
  _boxFilterScratch.FillWith(0);
  Vision::Image source(mat(region));
  Vision::Image filtered(MatOf(_boxFilterScratch)(region));
  source.BoxFilter(filtered, n);
  std::swap(image, _boxFilterScratch);
}

// Shifts each row of the box sideways by the distorter's offset for its height.
bool ProceduralFaceDrawer::ApplyScanlineDistortion(const ProceduralFace& face, bool changed) {
  const ScanlineDistorter* distorter = face.GetScanlineDistorter();
  if (distorter == nullptr) {
    // Without a distorter the noise stage reads the drawn image directly, and Colorize does too if
    // the noise is off.
    _distortedIndex = _drawnIndex;
    _noisedIndex = _drawnIndex;
    return changed;
  }
  _distortedIndex = _drawnIndex + 1;
  Vision::Image& out = _images[_distortedIndex];
  EnsureFaceSized(out);
  out.FillWith(0);
  const cv::Mat_<uint8_t>& src = MatOf(_images[_drawnIndex]);
  cv::Mat_<uint8_t>& dst = MatOf(out);
  int xMin = _box.xMin, xMax = _box.xMax;
  const float height = static_cast<float>(_box.yMax - _box.yMin);
  // The fraction runs from 0 at the top to just below 1. A box one row high gives a height of 0,
  // but then the loop has no rows and nothing is divided.
  for (int r = _box.yMin; r < _box.yMax; ++r) {
    const int64_t shift = 3 * static_cast<int64_t>(distorter->GetOffset(static_cast<float>(r - _box.yMin) / height));
    // One unit of offset is three pixels. The 64-bit product cannot overflow, and the limit of one
    // face width keeps the copy lengths below from going negative.
    const int o = static_cast<int>(std::clamp<int64_t>(shift, -kFaceWidth, kFaceWidth));
    if (o < 0) {
      // Pixels pushed over the side are dropped: with o = -6, the 178 bytes from column 6 onwards
      // move to column 0, and the last six columns stay black.
      std::memcpy(dst[r], src[r] - o, static_cast<size_t>(kFaceWidth + o));
    } else {
      std::memcpy(dst[r] + o, src[r], static_cast<size_t>(kFaceWidth - o));
    }
    // The box must grow with the shifted rows, or the noise and colour stages would cut off the
    // pixels that moved out of it.
    xMin = std::min(xMin, _box.xMin + o);
    xMax = std::max(xMax, _box.xMax + o);
  }
  _box.xMin = std::clamp(xMin, 0, kFaceWidth - 1);
  _box.xMax = std::clamp(xMax, 0, kFaceWidth - 1);
  _noisedIndex = _distortedIndex;
  return true;
}

// Returns the next image of a prebuilt table. The reference points into the table, so it is meant
// for use before the next call.
const Vision::Image& ProceduralFaceDrawer::NextNoiseFrame(Util::RandomGenerator& rng) {
  // Repair the range and show the repaired values on the console.
  // Not-a-number and values past the table's top of 2 are repaired too.
  float lo = kProcFace_NoiseMinLightness;
  float hi = kProcFace_NoiseMaxLightness;
  if (!(lo > 0.f)) {
    lo = 0.f;
  } else if (!std::isnan(hi)) {
    // A minimum above the maximum comes down to it: 1.5 and 1.2 become 1.2 and 1.2, a uniform
    // brightness.
    lo = std::min(lo, hi);
  }
  lo = std::min(lo, 2.f);
  hi = !(hi > lo) ? lo : std::min(hi, 2.f);
  kProcFace_NoiseMinLightness = lo;
  kProcFace_NoiseMaxLightness = hi;

  // Filling the table takes 7 * 96 * 184 = 123648 random numbers, so it is redone only when the
  // range changes. All seven frames are filled whatever the console count, which lets the count
  // rise later without a refill.
  if (_noiseFrames.empty() || lo != _noiseFramesMin || hi != _noiseFramesMax) {
    _noiseFrames.resize(kMaxNoiseFrames);
    for (Vision::Image& frame : _noiseFrames) {
      EnsureFaceSized(frame);
      cv::Mat_<uint8_t>& mat = MatOf(frame);
      for (int y = 0; y < mat.rows; ++y) {
        uint8_t* row = mat[y];
        for (int x = 0; x < mat.cols; ++x) {
          // 128 stands for a factor of 1.0: 0.92 is stored as 117 and 1.14 as 145. A factor of 2
          // would be 256 and is held at 255.
          const double v = rng.RandDblInRange(lo, hi) * 128.0;
          row[x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
    }
    _noiseFramesMin = lo;
    _noiseFramesMax = hi;
  }
  const int count = NoiseNumFramesToUse();
  // The remainder also brings the index back in range after the count is lowered: from 6 with a
  // count of 3 it goes to 1.
  _noiseIndex = count == 0 ? 0 : (_noiseIndex + 1) % count;
  return _noiseFrames[static_cast<size_t>(_noiseIndex)];
}

// Writes a brightened or darkened copy to the next image and leaves its source intact, so an
// unchanged face can take another noise frame without being redrawn or gathering noise on noise.
bool ProceduralFaceDrawer::ApplyNoise(Util::RandomGenerator& rng, bool changed) {
  if (NoiseNumFramesToUse() < 1) {
    return changed;
  }
  const int outIndex = _distortedIndex + 1;
  Vision::Image& out = _images[outIndex];
  EnsureFaceSized(out);
  if (changed) {
    out.FillWith(0);
  }
  const cv::Mat_<uint8_t>& noise = MatOf(NextNoiseFrame(rng));
  const cv::Mat_<uint8_t>& src = MatOf(_images[_distortedIndex]);
  cv::Mat_<uint8_t>& dst = MatOf(out);
  for (int y = _box.yMin; y <= _box.yMax; ++y) {
    const uint8_t* s = src[y];
    const uint8_t* n = noise[y];
    uint8_t* d = dst[y];
    for (int x = _box.xMin; x <= _box.xMax; ++x) {
      // The shift divides by the 128 that stands for 1.0: 200 * 145 >> 7 is 226. Bright pixels can
      // overshoot, as 255 * 145 >> 7 is 288, hence the limit.
      const unsigned v = (static_cast<unsigned>(s[x]) * n[x]) >> 7;
      d[x] = static_cast<uint8_t>(std::min(v, 255u));
    }
  }
  _noisedIndex = outIndex;
  // True even for an unchanged face, because the noise moves on with each call. While noise is on,
  // DrawFace therefore never returns false.
  return true;
}

bool ProceduralFaceDrawer::Colorize(Vision::ImageRGB565& output, bool changed) {
  EnsureFaceSized(output);
  // Only the box is written below, so this fill supplies the black around it, and the whole
  // picture when nothing changed.
  output.FillWith(Vision::PixelRGB565(0));
  if (!changed) {
    return false;
  }
  // The console may have put them out of range: bring them back as the
  // setters do, which also refills the shared images.
  ProceduralFace::SetHue(ProceduralFace::GetHue());
  ProceduralFace::SetSaturation(ProceduralFace::GetSaturation());
  const auto hue = static_cast<uint8_t>(NearestInt(ProceduralFace::GetHue() * 255.f));
  const auto sat = static_cast<uint8_t>(NearestInt(ProceduralFace::GetSaturation() * 255.f));

  // The box bounds are inclusive, hence the + 1 in both sizes.
  const cv::Rect box(_box.xMin, _box.yMin, _box.xMax - _box.xMin + 1, _box.yMax - _box.yMin + 1);
  // Colouring straight into the output's box: a view of the right size is
  // written in place, so no frame-sized image is made and copied each frame.
  const Vision::Image gray(MatOf(_images[_noisedIndex])(box));
  Vision::ImageRGB565 outputBox(output.get_CvMat_()(box));
  gray.ConvertToRGB565WithHS(hue, sat, outputBox);
  return true;
}

// Call repeatedly with the same face: seven calls return true with one step each, the eighth
// restores the face and returns false without setting the action. The position is then back at 1,
// ready for another blink.
bool ProceduralFaceDrawer::GetNextBlinkFrame(ProceduralFace& face, uint8_t& action, uint32_t& duration_ms) {
  if (_blinkPosition > kNumBlinkFrames) {
    if (_blinkSavedFace != nullptr) {
      // The whole face is restored, so any other change made to it during the blink is lost.
      face = *_blinkSavedFace;
    }
    duration_ms = 33;
    _blinkPosition = 1;
    return false;
  }
  if (_blinkPosition == 1) {
    _blinkSavedFace = std::make_unique<ProceduralFace>(face);
  }
  const ProceduralFace& saved = *_blinkSavedFace;
  const BlinkFrame& frame = kBlinkFrames[_blinkPosition - 1];
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    // Scaling starts from the saved values so that the factors do not pile up: the third step is
    // 0.1 of the original height, not 0.85 * 0.6 * 0.1.
    face.SetParameter(eye, P::EyeScaleX, saved.GetParameter(eye, P::EyeScaleX) * frame.widthFactor);
    face.SetParameter(eye, P::EyeScaleY, saved.GetParameter(eye, P::EyeScaleY) * frame.heightFactor);
  }
  duration_ms = frame.duration_ms;
  if (frame.action == 1) {
    // Closed eyes are drawn as thin bars, so both go to the same height to line up. The lids are
    // zeroed, as they could otherwise cut the bars away.
    const float meanY =
        (saved.GetParameter(WhichEye::Left, P::EyeCenterY) + saved.GetParameter(WhichEye::Right, P::EyeCenterY)) * 0.5f;
    for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
      face.SetParameter(eye, P::EyeCenterY, meanY);
      for (P lid : kLidParams) face.SetParameter(eye, lid, 0.f);
    }
  } else if (frame.action == 2) {
    for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
      face.SetParameter(eye, P::EyeCenterY, saved.GetParameter(eye, P::EyeCenterY));
      for (P lid : kLidParams) face.SetParameter(eye, lid, saved.GetParameter(eye, lid));
    }
  }
  action = frame.action;
  ++_blinkPosition;
  return true;
}

}  // namespace Zorvel
}  // namespace Drel
