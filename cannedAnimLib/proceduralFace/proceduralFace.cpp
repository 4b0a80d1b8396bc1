/*
 * Fills, blends, layers and resets the parametric face, driven by a table that gives each eye
 * parameter its default, fill value, merge rule and legal range. JSON, flatbuffer and plain arrays
 * pass through one array helper, while messages and blends store eye values through SetParameter;
 * both routes clip what is out of range. Combine works on the stored values directly. The default
 * and blank faces, the hue and saturation with their images, and the clip-warning callback are
 * shared by the whole process. SetDefaultFace and SetBlankFace must have run before Reset can use
 * the matching face.
 */
#include "cannedAnimLib/proceduralFace/proceduralFace.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/vision/image/image.h"
#include "coretech/vision/sprites/hueSatWrapper.h"
#include "voro/engineToRobot.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using EPM = EyeParamCombineMethod;

// default, fill, combine, angle, min, max
const std::array<EyeParamInfo, kNumEyeParams> kEyeParamInfo{{
    {0.f, 0.f, EPM::Add, false, -92.f, 92.f},       // EyeCenterX
    {0.f, 0.f, EPM::Add, false, -48.f, 48.f},       // EyeCenterY
    {1.f, 0.f, EPM::Multiply, false, 0.f, 10.f},    // EyeScaleX
    {1.f, 0.f, EPM::Multiply, false, 0.f, 10.f},    // EyeScaleY
    {0.f, 0.f, EPM::Add, true, -360.f, 360.f},      // EyeAngle
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // LowerInnerRadiusX
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // LowerInnerRadiusY
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // UpperInnerRadiusX
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // UpperInnerRadiusY
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // UpperOuterRadiusX
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // UpperOuterRadiusY
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // LowerOuterRadiusX
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // LowerOuterRadiusY
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // UpperLidY
    {0.f, 0.f, EPM::Add, true, -45.f, 45.f},        // UpperLidAngle
    {0.f, 0.f, EPM::None, false, -1.f, 1.f},        // UpperLidBend
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // LowerLidY
    {0.f, 0.f, EPM::Add, true, -45.f, 45.f},        // LowerLidAngle
    {0.f, 0.f, EPM::None, false, -1.f, 1.f},        // LowerLidBend
    {-1.f, 1.f, EPM::None, false, -1.f, 1.f},       // Saturation
    {-1.f, 1.f, EPM::None, false, -1.f, 1.f},       // Lightness
    {-1.f, 0.f, EPM::None, false, -1.f, 1.f},       // GlowSize
    {0.f, 0.f, EPM::Average, false, -1.f, 1.f},     // HotSpotCenterX
    {0.f, 0.f, EPM::Average, false, -1.f, 1.f},     // HotSpotCenterY
    {0.f, 0.f, EPM::None, false, 0.f, 1.f},         // GlowLightness
}};

CONSOLE_VAR_RANGED(int, kProcFace_NominalEyeSpacing, "Face.ParameterizedFace", 92, -184, 184);

namespace {

// Lengths of a stored eye array. 19 values stop after LowerLidBend, 24 lack only GlowLightness,
// and 25 is the full set. The full length must stay equal to kNumEyeParams, since it bounds the
// writes into an eye's values.
constexpr size_t kNumParamsCurrent = 25;
constexpr size_t kNumParamsOld1 = 19;
constexpr size_t kNumParamsOld2 = 24;
constexpr float kFloatEqualTol = 0.00001f;

// An empty function stands in for "no warning", so ReportClip can call the stored pointer without
// testing it for null.
void SilentClipWarning(const char*, float, float, float) {}

// The loader switches warnings off on its own thread while the main loop may
// clip faces, so the choice is an atomic.
std::atomic<ClipWarningCallback> gClipWarningCallback{&ProceduralFace::ClipWarning};

// Relaxed order is enough: the pointer is the only thing handed between threads, and both
// functions it can point to exist for the whole run.
void ReportClip(const char* name, float value, float min, float max) {
  gClipWarningCallback.load(std::memory_order_relaxed)(name, value, min, max);
}

// Negative (and NaN) scales warn and become 0.
float CheckedScale(const char* name, float value) {
  if (value < 0.f || std::isnan(value)) {
    ReportClip(name, value, 0.f, FLT_MAX);
    return 0.f;
  }
  return value;
}

// Expects a value in [0, 1], as the cast is undefined for results outside a byte. The fraction is
// cut off: 0.45 x 255 = 114.75 gives 114.
uint8_t ToImageValue(float unitValue) { return static_cast<uint8_t>(unitValue * 255.f); }

// The two faces stay null until their setters run. The starting hue and saturation must agree with
// the values the images are filled with, because the images are refilled only through SetHue and
// SetSaturation.
struct ProcessState {
  std::unique_ptr<ProceduralFace> defaultFace;
  std::unique_ptr<ProceduralFace> blankFace;
  float hue = 0.45f;
  float saturation = 1.0f;
  // The face colour as screen-sized images, for the sprite code.
  Vision::Image hueImage{kFaceHeight, kFaceWidth, ToImageValue(0.45f)};
  Vision::Image saturationImage{kFaceHeight, kFaceWidth, ToImageValue(1.0f)};
};

// A function-local static is built on first use, so another file's static initialiser may call in
// before this file's own statics are set up.
ProcessState& State() {
  static ProcessState state;
  return state;
}

// The colour images exist from start-up on.
const bool gStateCreated = (State(), true);

// The drawer re-applies the colour every drawn frame, mostly with the value
// already there. The images are only ever filled whole, so their first pixel
// tells whether a refill would change anything.
void RefillColourImage(Vision::Image& image, uint8_t value) {
  if (image(0, 0) != value) {
    image.FillWith(value);
  }
}

// Stores v limited to [0, 1], warning under `name` when it was outside.
float ClampUnit(const char* name, float v) {
  if (v < 0.f || v > 1.f || std::isnan(v)) {
    ReportClip(name, v, 0.f, 1.f);
    // NaN fails the test against 0 and so becomes 0, as a negative value does. 1.7 becomes 1.
    return v > 0.f ? std::min(v, 1.f) : 0.f;
  }
  return v;
}

// Blends along the shorter way round by raising the smaller angle one turn when the gap exceeds
// 180. For 170 and -170 at 0.5, -170 becomes 190 and the result is 180. The result is not wrapped
// back: the same pair at 0.75 gives 185.
float BlendAngle(float a, float b, float f) {
  // Equal inputs are returned as they are, so a value that holds still between two keyframes picks
  // up no rounding error.
  if (a == b) {
    return a;
  }
  if (std::fabs(b - a) > 180.f) {
    (a < b ? a : b) += 360.f;
  }
  return (1.f - f) * a + f * b;
}

float BlendLinear(float a, float b, float f) { return a == b ? a : (1.f - f) * a + f * b; }

// A member that is there and numeric; a member of another kind warns rather
// than throwing out of the JSON reader.
bool ReadNumber(const Json::Value& object, const char* key, float& out) {
  // A missing key and an explicit JSON null look the same here, and both count as absent without a
  // warning. On every false return, out keeps what the caller had in it.
  const Json::Value& member = object[key];
  if (member.isNull()) {
    return false;
  }
  if (!member.isNumeric()) {
    LOG_WARNING("ProceduralFace.SetFromJson.NotANumber", "Member '%s' is not a number, ignored", key);
    return false;
  }
  out = member.asFloat();
  return true;
}

// Going through SetHue limits the typed value and refills the hue image, which a variable bound
// straight to the stored number would not do.
Util::IConsoleFunction gHueFunction(
    "ProcFace_Hue",
    [](Util::ConsoleFunctionContextRef context) { ProceduralFace::SetHue(Util::ConsoleArg_Get_Float(context, "hue")); },
    "Face.ParameterizedFace", "float hue");
Util::IConsoleFunction gSaturationFunction(
    "ProcFace_Saturation",
    [](Util::ConsoleFunctionContextRef context) {
      ProceduralFace::SetSaturation(Util::ConsoleArg_Get_Float(context, "saturation"));
    },
    "Face.ParameterizedFace", "float saturation");

}  // namespace

namespace {
// Both eyes at their defaults, made once: every keyframe a file defines
// starts from them.
const std::array<ProceduralFace::EyeParams, 2>& DefaultEyes() {
  // The lambda runs once, on the first call, and the result is then only read, so constructing a
  // face costs one array copy instead of a walk over the table.
  static const std::array<ProceduralFace::EyeParams, 2> eyes = [] {
    std::array<ProceduralFace::EyeParams, 2> made{};
    for (auto& eye : made) {
      for (int i = 0; i < kNumEyeParams; ++i) {
        eye[i] = kEyeParamInfo[i].defaultValue;
      }
    }
    return made;
  }();
  return eyes;
}

}  // namespace

// Angle, scale and centre take their in-class starting values: no rotation, scale 1, no offset.
ProceduralFace::ProceduralFace() : _eyeParams(DefaultEyes()) {}

// The distorter is owned, so the copy gets its own one. Console variables are left out on purpose:
// they point at the fields of the face they were registered for and must stay with it.
ProceduralFace::ProceduralFace(const ProceduralFace& other)
    : _eyeParams(other._eyeParams),
      _scanlineDistorter(other._scanlineDistorter ? std::make_unique<ScanlineDistorter>(*other._scanlineDistorter)
                                                  : nullptr),
      _faceAngle_deg(other._faceAngle_deg),
      _faceScale(other._faceScale),
      _faceCenter(other._faceCenter) {}

// Copies the same fields as the copy constructor, so a new field has to be added in both places.
// This face's console variables are kept, since they are bound to its own fields, which stay at
// the same addresses.
ProceduralFace& ProceduralFace::operator=(const ProceduralFace& other) {
  if (this == &other) {
    return *this;
  }
  _eyeParams = other._eyeParams;
  _faceAngle_deg = other._faceAngle_deg;
  _faceScale = other._faceScale;
  _faceCenter = other._faceCenter;
  _scanlineDistorter =
      other._scanlineDistorter ? std::make_unique<ScanlineDistorter>(*other._scanlineDistorter) : nullptr;
  return *this;
}

// Defined here because the header only forward-declares the console variable type, and destroying
// the owning pointers needs the complete type.
ProceduralFace::~ProceduralFace() = default;

void ProceduralFace::SetParameter(WhichEye eye, Parameter param, float value) {
  // Most values are in range (a canned face sets 50 a keyframe): they are
  // stored without the clipping's call. NaN fails both tests.
  const EyeParamInfo& info = kEyeParamInfo[Index(param)];
  const bool inRange = value >= info.min && value <= info.max;
  _eyeParams[Index(eye)][Index(param)] = inRange ? value : Clip(eye, param, value);
}

// Reports first, then limits: 100 for EyeCenterX is reported and comes back as 92. The face itself
// is not changed; storing the result is up to the caller.
float ProceduralFace::Clip(WhichEye eye, Parameter param, float value) const {
  const EyeParamInfo& info = kEyeParamInfo[Index(param)];
  if (value < info.min || value > info.max || std::isnan(value)) {
    ReportClip(EnumToString(param), value, info.min, info.max);
  }
  float result = value;
  if (value <= info.min) {
    result = info.min;
  } else if (value >= info.max) {
    result = info.max;
  }
  // NaN fails both comparisons above and arrives here unchanged. This second message goes straight
  // to the log, so EnableClippingWarning(false) does not silence it.
  if (std::isnan(result)) {
    LOG_WARNING("ProceduralFace.Clip.NaN", "Returning original value instead of NaN for %s", EnumToString(param));
    return GetParameter(eye, param);
  }
  return result;
}

void ProceduralFace::SetFaceScale(float x, float y) {
  _faceScale = {CheckedScale("FaceScaleX", x), CheckedScale("FaceScaleY", y)};
}

// Copies up to 25 values into one eye, then gives the parameters that an older layout lacks their
// fill values. Fill values differ from defaults: Saturation and Lightness are filled with 1,
// though their default is -1. A null pointer is acceptable when count is 0, as nothing is then
// read.
void ProceduralFace::SetEyeArrayHelper(WhichEye eye, const float* values, size_t count) {
  if (count != kNumParamsCurrent && count != kNumParamsOld1 && count != kNumParamsOld2) {
    LOG_WARNING("ProceduralFace.SetEyeArrayHelper.WrongNumParams",
                "Unexpected number of parameters for %s array (%zu vs. %zu or %zu or %zu)",
                eye == WhichEye::Left ? "leftEye" : "rightEye", count, kNumParamsCurrent, kNumParamsOld1,
                kNumParamsOld2);
  }
  // Extra values beyond the 25th are ignored, which keeps the copy inside the eye's array.
  const size_t numSet = std::min(count, kNumParamsCurrent);
  auto& params = _eyeParams[Index(eye)];
  // The in-range test of SetParameter over the whole eye at once (NaN is out
  // of every range, and both tests are made without a branch between them);
  // only an eye with a value outside goes value by value.
  bool allInRange = true;
  for (size_t i = 0; i < numSet; ++i) {
    allInRange &= (values[i] >= kEyeParamInfo[i].min) & (values[i] <= kEyeParamInfo[i].max);
  }
  if (allInRange) {
    std::copy(values, values + numSet, params.begin());
  } else {
    for (size_t i = 0; i < numSet; ++i) {
      const float value = values[i];
      const bool inRange = value >= kEyeParamInfo[i].min && value <= kEyeParamInfo[i].max;
      // Clip returns the stored value for NaN, so that parameter keeps what it had before this
      // call.
      params[i] = inRange ? value : Clip(eye, static_cast<Parameter>(i), value);
    }
  }
  if (count < kNumParamsCurrent) {
    // With 19 values, filling starts at Saturation (index 19); with 24, only GlowLightness (index
    // 24) is filled.
    const size_t fillFrom = count > kNumParamsOld1 ? kNumParamsOld2 : kNumParamsOld1;
    for (size_t i = fillFrom; i < kNumParamsCurrent; ++i) {
      _eyeParams[Index(eye)][i] = kEyeParamInfo[i].fillValue;
    }
  }
}

// Members that are absent or of the wrong kind leave the matching part of the face as it was, so
// the result depends on what the face held before the call.
void ProceduralFace::SetFromJson(const Json::Value& keyframe) {
  if (!keyframe.isObject()) {
    LOG_WARNING("ProceduralFace.SetFromJson.NotAnObject", "Procedural face keyframe is not a JSON object");
    return;
  }
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    const Json::Value& array = keyframe[eye == WhichEye::Left ? "leftEye" : "rightEye"];
    // An absent eye array is skipped here and never reaches the helper, so that eye gets neither a
    // length warning nor fill values.
    if (!array.isArray()) {
      continue;
    }
    std::vector<float> values;
    values.reserve(array.size());
    for (const Json::Value& v : array) {
      // A non-numeric entry reads as NaN, which Clip reports and refuses.
      values.push_back(v.isNumeric() ? v.asFloat() : std::nanf(""));
    }
    SetEyeArrayHelper(eye, values.data(), values.size());
  }
  float angle = 0.f;
  if (ReadNumber(keyframe, "faceAngle", angle)) {
    _faceAngle_deg = angle;
  }
  float x = 0.f;
  float y = 0.f;
  // A pair is applied only when both members are numbers; a lone faceCenterX changes nothing. The
  // same holds for the scale below, where both reads overwrite the centre values left in x and y.
  if (ReadNumber(keyframe, "faceCenterX", x) && ReadNumber(keyframe, "faceCenterY", y)) {
    _faceCenter = {x, y};
  }
  if (ReadNumber(keyframe, "faceScaleX", x) && ReadNumber(keyframe, "faceScaleY", y)) {
    SetFaceScale(x, y);
  }
}

// Flatbuffers stores numbers little-endian. On a big-endian machine the direct pointer used below
// would yield byte-swapped floats.
static_assert(FLATBUFFERS_LITTLEENDIAN, "face values are read from the buffer in place");

// A null table leaves the face untouched. Unlike the JSON form, angle, centre and scale are always
// overwritten, because the accessors return the schema's default for a field that is not stored.
void ProceduralFace::SetFromFlatBuf(const AnimFile::ProceduralFace* table) {
  if (table == nullptr) {
    return;
  }
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    const flatbuffers::Vector<float>* array = eye == WhichEye::Left ? table->left_eye() : table->right_eye();
    // Only the parameters this face has are read; the count still tells an
    // old layout (or a wrong one) from the current.
    // The verified buffer holds count little-endian floats, read in place.
    const size_t count = array != nullptr ? array->size() : 0;
    // A missing array goes in with count 0: the helper warns, leaves the first 19 values alone and
    // fills the rest.
    SetEyeArrayHelper(eye, count > 0 ? array->data() : nullptr, count);
  }
  _faceAngle_deg = table->face_angle();
  _faceCenter = {table->face_center_x(), table->face_center_y()};
  SetFaceScale(table->face_scale_x(), table->face_scale_y());
}

void ProceduralFace::SetFromValues(const std::vector<float>& leftEye, const std::vector<float>& rightEye,
                                   float faceAngle, float faceCenterX, float faceCenterY, float faceScaleX,
                                   float faceScaleY) {
  SetEyeArrayHelper(WhichEye::Left, leftEye.data(), leftEye.size());
  SetEyeArrayHelper(WhichEye::Right, rightEye.data(), rightEye.size());
  _faceAngle_deg = faceAngle;
  _faceCenter = {faceCenterX, faceCenterY};
  SetFaceScale(faceScaleX, faceScaleY);
}

// The scanline distorter is not part of the message and stays as it was. Eye values go through
// SetParameter, so a NaN leaves the old value in place.
void ProceduralFace::SetFromMessage(const ProcessLink::DisplayProceduralFace& message) {
  _faceAngle_deg = message.faceAngle_deg;
  _faceCenter = {message.faceCenterX, message.faceCenterY};
  SetFaceScale(message.faceScaleX, message.faceScaleY);
  for (int i = 0; i < kNumEyeParams; ++i) {
    SetParameter(WhichEye::Left, static_cast<Parameter>(i), message.leftEye[i]);
    SetParameter(WhichEye::Right, static_cast<Parameter>(i), message.rightEye[i]);
  }
}

// Each value is read from both faces before its slot is written, so this face may itself be faceA
// or faceB. At either end the whole face is copied, distorter included; in between, this face
// keeps its own distorter.
void ProceduralFace::Interpolate(const ProceduralFace& faceA, const ProceduralFace& faceB, float fraction) {
  if (std::fabs(fraction) < kFloatEqualTol) {
    *this = faceA;
    return;
  }
  if (std::fabs(fraction - 1.f) < kFloatEqualTol) {
    *this = faceB;
    return;
  }
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    for (int i = 0; i < kNumEyeParams; ++i) {
      const auto param = static_cast<Parameter>(i);
      const float a = faceA.GetParameter(eye, param);
      const float b = faceB.GetParameter(eye, param);
      const float value = kEyeParamInfo[i].isAngle ? BlendAngle(a, b, fraction) : BlendLinear(a, b, fraction);
      // Storing through SetParameter keeps eye values legal even when a fraction outside [0, 1]
      // extrapolates past the table's range. The face angle and centre below have no such limit.
      SetParameter(eye, param, value);
    }
  }
  _faceAngle_deg = BlendAngle(faceA._faceAngle_deg, faceB._faceAngle_deg, fraction);
  _faceCenter = {BlendLinear(faceA._faceCenter[0], faceB._faceCenter[0], fraction),
                 BlendLinear(faceA._faceCenter[1], faceB._faceCenter[1], fraction)};
  SetFaceScale(BlendLinear(faceA._faceScale[0], faceB._faceScale[0], fraction),
               BlendLinear(faceA._faceScale[1], faceB._faceScale[1], fraction));
}

// Each parameter's table entry picks the merge. A default face on top changes nothing for Add (0)
// and Multiply (1), while None ignores the upper face altogether. Sums may leave the legal range:
// two EyeCenterX values of 60 are stored as 120, although the table's limit is 92.
void ProceduralFace::Combine(const ProceduralFace& other) {
  for (int e = 0; e < 2; ++e) {
    for (int i = 0; i < kNumEyeParams; ++i) {
      float& mine = _eyeParams[e][i];
      const float theirs = other._eyeParams[e][i];
      switch (kEyeParamInfo[i].combine) {
        case EPM::Add: mine += theirs; break;
        case EPM::Multiply: mine *= theirs; break;
        case EPM::Average:
          // Equal values are skipped so that the stored number stays exactly the same.
          if (mine != theirs) mine = 0.5f * theirs + 0.5f * mine;
          break;
        case EPM::None: break;
      }
    }
  }
  _faceAngle_deg += other._faceAngle_deg;
  _faceScale = {_faceScale[0] * other._faceScale[0], _faceScale[1] * other._faceScale[1]};
  _faceCenter = {_faceCenter[0] + other._faceCenter[0], _faceCenter[1] + other._faceCenter[1]};

  // The stronger glitch wins.
  if (other._scanlineDistorter != nullptr) {
    // Strength is the size of the offset at 0.5, whatever its sign. On a tie this face keeps its
    // own distorter, which saves a copy.
    const bool keepMine =
        _scanlineDistorter != nullptr &&
        std::abs(_scanlineDistorter->GetOffset(0.5f)) >= std::abs(other._scanlineDistorter->GetOffset(0.5f));
    if (!keepMine) {
      _scanlineDistorter = std::make_unique<ScanlineDistorter>(*other._scanlineDistorter);
    }
  }
}

namespace {

// The console range is not enforced when a text is parsed: keep it here.
int NominalEyeSpacing() { return std::clamp(kProcFace_NominalEyeSpacing, -kFaceWidth, kFaceWidth); }

}  // namespace

// With the spacing of 92 the left centre is (184 - 92) / 2 = 46 and the right one 92 + 46 = 138.
// The clamped spacing keeps both centres within 0 to 184.
int ProceduralFace::GetNominalLeftEyeX() { return (kFaceWidth - NominalEyeSpacing()) / 2; }

int ProceduralFace::GetNominalRightEyeX() {
  const int spacing = NominalEyeSpacing();
  // Adding the spacing to the same truncated half as on the left keeps the two centres exactly one
  // spacing apart, odd values included.
  return spacing + (kFaceWidth - spacing) / 2;
}

// Gives the box of both eyes before the face centre is applied; the face angle and eye angles are
// not taken into account. A default face gives x from 24.5 to 159.5 and y from 19.5 to 76.5.
void ProceduralFace::GetEyeBoundingBox(float& xMin, float& xMax, float& yMin, float& yMax) const {
  const auto& left = _eyeParams[Index(WhichEye::Left)];
  const auto& right = _eyeParams[Index(WhichEye::Right)];
  constexpr int cx = Index(Parameter::EyeCenterX);
  constexpr int cy = Index(Parameter::EyeCenterY);
  constexpr int ex = Index(Parameter::EyeScaleX);
  constexpr int ey = Index(Parameter::EyeScaleY);
  const float sx = _faceScale[0];
  const float sy = _faceScale[1];
  const float nominalY = static_cast<float>(GetNominalEyeY());
  // The left edge is taken from the left eye alone and the right edge from the right eye alone,
  // whereas top and bottom compare both eyes.
  xMin = GetNominalLeftEyeX() + sx * (left[cx] - left[ex] * kNominalEyeWidth * 0.5f);
  xMax = GetNominalRightEyeX() + sx * (right[cx] + right[ex] * kNominalEyeWidth * 0.5f);
  yMin = nominalY + sy * std::min(left[cy] - left[ey] * kNominalEyeHeight * 0.5f,
                                  right[cy] - right[ey] * kNominalEyeHeight * 0.5f);
  yMax = nominalY + sy * std::max(left[cy] + left[ey] * kNominalEyeHeight * 0.5f,
                                  right[cy] + right[ey] * kNominalEyeHeight * 0.5f);
}

// Limits the offset so that the eye box stays within the screen. For a default face x may run from
// -24.5 to 24.5 (184 - 159.5), so a request of 40 becomes 24.5.
void ProceduralFace::KeepFaceOnScreen(float x, float y) {
  float xMin, xMax, yMin, yMax;
  GetEyeBoundingBox(xMin, xMax, yMin, yMax);
  float cx = x <= -xMin ? -xMin : x;
  // This test comes second, so for a box wider than the screen the right edge is the one that gets
  // aligned.
  if (cx >= kFaceWidth - xMax) {
    cx = kFaceWidth - xMax;
  }
  float cy = y <= -yMin ? -yMin : y;
  if (cy >= kFaceHeight - yMax) {
    cy = kFaceHeight - yMax;
  }
  _faceCenter = {cx, cy};
}

void ProceduralFace::LookAt(float x, float y, float xMax, float yMax, float lookUpMaxScale, float lookDownMinScale,
                            float outerEyeScaleIncrease) {
  // The limits are worked out from the eyes as they stand now, before the scales and centres below
  // are changed.
  KeepFaceOnScreen(x, y);

  // t is 1 at y = -yMax, 0.5 at the centre and 0 at y = yMax, so height runs from lookUpMaxScale
  // down to lookDownMinScale. With scales 1.1 and 0.85, y = 0 gives 0.975. Both xMax and yMax are
  // divisors and must not be 0.
  const float t = std::min(1.f - (y + yMax) / (2.f * yMax), 1.f);
  const float height = lookDownMinScale + (lookUpMaxScale - lookDownMinScale) * t;

  // The eye on the side being looked at grows and the other shrinks by the same share. With x at
  // half of -xMax and an increase of 0.2, k is 0.1, so the left factor is 1.1 and the right 0.9.
  const float k = std::min(std::fabs(x) / xMax, 1.f) * outerEyeScaleIncrease;
  const float leftFactor = x < 0.f ? 1.f + k : 1.f - k;
  const float rightFactor = x < 0.f ? 1.f - k : 1.f + k;
  SetParameter(WhichEye::Left, Parameter::EyeScaleY, leftFactor * height);
  SetParameter(WhichEye::Right, Parameter::EyeScaleY, rightFactor * height);

  // Looking down draws the eyes together by up to 2 units each: y at half of yMax gives 1 for the
  // left eye and -1 for the right. For y at or above the centre both offsets are set back to 0.
  const float m = y > 0.f ? 2.f * std::min(y / yMax, 1.f) : 0.f;
  SetParameter(WhichEye::Left, Parameter::EyeCenterX, m);
  SetParameter(WhichEye::Right, Parameter::EyeCenterX, -m);
}

void ProceduralFace::Reset(bool resetToBlank) {
  const std::unique_ptr<ProceduralFace>& source = resetToBlank ? State().blankFace : State().defaultFace;
  // Without a stored face this one is left unchanged and only the error is logged.
  if (source == nullptr) {
    LOG_ERROR("ProceduralFace.Reset.NoFacePtr", "No valid %s face pointer to reset with",
              resetToBlank ? "blank" : "default");
    return;
  }
  *this = *source;
}

void ProceduralFace::SetDefaultFace(const ProceduralFace& face) {
  // Stores a deep copy, so later changes to the caller's face do not show up in Reset.
  State().defaultFace = std::make_unique<ProceduralFace>(face);
}

void ProceduralFace::SetBlankFace(const ProceduralFace& face) {
  State().blankFace = std::make_unique<ProceduralFace>(face);
}

void ProceduralFace::SetHue(float value) {
  ProcessState& state = State();
  // Clamping has to come before the conversion to a byte, which needs a value in [0, 1].
  state.hue = ClampUnit("Hue", value);
  // The comparison is made on the byte: going from 0.45 to 0.4501 still gives 114, so the image is
  // not refilled.
  RefillColourImage(state.hueImage, ToImageValue(state.hue));
}

void ProceduralFace::SetSaturation(float value) {
  ProcessState& state = State();
  state.saturation = ClampUnit("Saturation", value);
  RefillColourImage(state.saturationImage, ToImageValue(state.saturation));
}

const Vision::Image& ProceduralFace::GetHueImage() { return State().hueImage; }
const Vision::Image& ProceduralFace::GetSaturationImage() { return State().saturationImage; }

std::shared_ptr<Vision::HueSatWrapper> ProceduralFace::GetHueSatWrapper() {
  static std::once_flag once;
  static std::shared_ptr<Vision::HueSatWrapper> wrapper;
  // The wrapper is built over the addresses of the two images, so these must stay in place for the
  // whole run. That is why a new colour refills them instead of replacing them.
  std::call_once(once, [] {
    ProcessState& state = State();
    wrapper = std::make_shared<Vision::HueSatWrapper>(&state.hueImage, &state.saturationImage);
  });
  return wrapper;
}

float ProceduralFace::GetHue() { return State().hue; }
float ProceduralFace::GetSaturation() { return State().saturation; }

void ProceduralFace::EnableClippingWarning(bool enable) {
  // Applies to every face in the process and also to the hue, saturation and scale warnings, which
  // share the same callback.
  gClipWarningCallback.store(enable ? &ProceduralFace::ClipWarning : &SilentClipWarning);
}

void ProceduralFace::ClipWarning(const char* paramName, float value, float min, float max) {
  LOG_WARNING("ProceduralFace.Clip.OutOfRange", "Value of %f out of range [%f,%f] for parameter %s. Clipping.",
              value, min, max, paramName);
}

// Exposes the live fields of one face to the console. The variables hold plain pointers into the
// face and are owned by it, so they are destroyed together with what they point at.
void ProceduralFace::RegisterFaceWithConsoleVars(ProceduralFace* face) {
  if (face == nullptr) {
    return;
  }
  constexpr const char* kFaceGroup = "Face.ParameterizedFace";
  auto add = [face](const std::string& name, const char* group, float* value, float min, float max) {
    face->_faceConsoleVars.push_back(std::make_unique<Util::ConsoleVar<float>>(name.c_str(), group, value, min, max, true));
  };
  add("kProcFace_CenterX", kFaceGroup, &face->_faceCenter[0], -100.f, 100.f);
  add("kProcFace_CenterY", kFaceGroup, &face->_faceCenter[1], -100.f, 100.f);
  add("kProcFace_Angle_deg", kFaceGroup, &face->_faceAngle_deg, -90.f, 90.f);
  add("kProcFace_ScaleX", kFaceGroup, &face->_faceScale[0], 0.f, 4.f);
  add("kProcFace_ScaleY", kFaceGroup, &face->_faceScale[1], 0.f, 4.f);
  // Bound to the stored values: setting these does not refill the colour images.
  add("kProcFace_Hue", kFaceGroup, &State().hue, 0.f, 1.f);
  // Hue and saturation belong to the process, so these two variables affect all faces and not just
  // the one being registered.
  add("kProcFace_Saturation", kFaceGroup, &State().saturation, 0.f, 1.f);
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    const std::string side = eye == WhichEye::Left ? "Left" : "Right";
    const std::string group = "Face." + side;
    for (int i = 0; i < kNumEyeParams; ++i) {
      const auto param = static_cast<Parameter>(i);
      // These three get no variable; the other 22 parameters get one for each eye.
      if (param == Parameter::Saturation || param == Parameter::GlowSize || param == Parameter::GlowLightness) {
        continue;
      }
      // The side prefix keeps the two eyes apart, as in Left_EyeCenterX in group Face.Left. The
      // limits come from the same table that SetParameter clips against.
      add(side + "_" + EnumToString(param), group.c_str(), &face->_eyeParams[Index(eye)][i], kEyeParamInfo[i].min,
          kEyeParamInfo[i].max);
    }
  }
}

}  // namespace Zorvel
}  // namespace Drel
