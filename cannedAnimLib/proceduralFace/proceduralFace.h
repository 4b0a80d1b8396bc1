// The parametric face: two eyes of 25 values each and the face's rotation,
// centre offset and scale. A value type: keyframes and layers copy it freely.
// Every eye value is kept inside its legal range; out-of-range values are
// clipped and reported through one process-wide clip-warning callback.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cannedAnimLib/proceduralFace/eyeParameterNames.h"
#include "cannedAnimLib/proceduralFace/scanlineDistorter.h"

namespace Json {
class Value;
}

namespace Drel {
namespace AnimFile {
struct ProceduralFace;
}
namespace Util {
class IConsoleVariable;
}
namespace Vision {
class Image;
class HueSatWrapper;
}

namespace Zorvel {
namespace ProcessLink {
struct DisplayProceduralFace;
}

enum class WhichEye : uint8_t { Left = 0, Right = 1 };

enum class EyeParamCombineMethod : uint8_t { None = 0, Add = 1, Multiply = 2, Average = 3 };

struct EyeParamInfo {
  float defaultValue;
  float fillValue;  // for parameters missing from a short stored array
  EyeParamCombineMethod combine;
  bool isAngle;
  float min;
  float max;
};

constexpr int kNumEyeParams = static_cast<int>(ProceduralEyeParameter::NumParameters);
extern const std::array<EyeParamInfo, kNumEyeParams> kEyeParamInfo;

// The screen and the nominal eye.
constexpr int kFaceWidth = 184;
constexpr int kFaceHeight = 96;
constexpr float kNominalEyeWidth = 43.f;
constexpr float kNominalEyeHeight = 57.f;

using ClipWarningCallback = void (*)(const char* paramName, float value, float min, float max);

class ProceduralFace {
 public:
  using Parameter = ProceduralEyeParameter;
  using EyeParams = std::array<float, kNumEyeParams>;

  ProceduralFace();
  ProceduralFace(const ProceduralFace& other);
  ProceduralFace& operator=(const ProceduralFace& other);
  ~ProceduralFace();

  float GetParameter(WhichEye eye, Parameter param) const { return _eyeParams[Index(eye)][Index(param)]; }
  void SetParameter(WhichEye eye, Parameter param, float value);
  // The value limited to the parameter's range; NaN gives the stored value.
  float Clip(WhichEye eye, Parameter param, float value) const;

  float GetFaceAngle() const { return _faceAngle_deg; }
  void SetFaceAngle(float angle_deg) { _faceAngle_deg = angle_deg; }
  float GetFaceScaleX() const { return _faceScale[0]; }
  float GetFaceScaleY() const { return _faceScale[1]; }
  void SetFaceScale(float x, float y);  // negative scales warn and become 0
  float GetFaceCenterX() const { return _faceCenter[0]; }
  float GetFaceCenterY() const { return _faceCenter[1]; }
  void SetFacePosition(float x, float y) { _faceCenter = {x, y}; }

  const ScanlineDistorter* GetScanlineDistorter() const { return _scanlineDistorter.get(); }
  void SetScanlineDistorter(std::unique_ptr<ScanlineDistorter> distorter) { _scanlineDistorter = std::move(distorter); }

  // The external forms. Out-of-range values are clipped, wrong array lengths
  // warn and are used anyway.
  void SetFromJson(const Json::Value& keyframe);
  void SetFromFlatBuf(const AnimFile::ProceduralFace* table);
  // The engine's display-procedural-face message: exactly 25 values per eye.
  void SetFromMessage(const ProcessLink::DisplayProceduralFace& message);
  void SetFromValues(const std::vector<float>& leftEye, const std::vector<float>& rightEye, float faceAngle,
                     float faceCenterX, float faceCenterY, float faceScaleX, float faceScaleY);

  // This face becomes the blend of two faces; angles take the shorter way.
  void Interpolate(const ProceduralFace& faceA, const ProceduralFace& faceB, float fraction);
  // Merges another face layered on top of this one (no clipping).
  void Combine(const ProceduralFace& other);
  void LookAt(float x, float y, float xMax, float yMax, float lookUpMaxScale, float lookDownMinScale,
              float outerEyeScaleIncrease);
  void KeepFaceOnScreen(float x, float y);
  void GetEyeBoundingBox(float& xMin, float& xMax, float& yMin, float& yMax) const;
  void Reset(bool resetToBlank);

  // Process-wide state.
  static void SetDefaultFace(const ProceduralFace& face);
  static void SetBlankFace(const ProceduralFace& face);
  static void SetHue(float value);
  static void SetSaturation(float value);
  static float GetHue();
  static float GetSaturation();
  // The hue and saturation as 96 x 184 images of value x 255 (truncated): what
  // the shared hue/saturation wrapper of the sprite code is built over.
  static const Vision::Image& GetHueImage();
  static const Vision::Image& GetSaturationImage();
  // The face colour shared with the sprite code, over the two images above.
  static std::shared_ptr<Vision::HueSatWrapper> GetHueSatWrapper();
  static void EnableClippingWarning(bool enable);
  static void ClipWarning(const char* paramName, float value, float min, float max);
  static void RegisterFaceWithConsoleVars(ProceduralFace* face);

  static int GetNominalLeftEyeX();
  static int GetNominalRightEyeX();
  static int GetNominalEyeY() { return kFaceHeight / 2; }

  static constexpr int Index(WhichEye eye) { return static_cast<int>(eye); }
  static constexpr int Index(Parameter param) { return static_cast<int>(param); }

 private:
  void SetEyeArrayHelper(WhichEye eye, const float* values, size_t count);

  std::array<EyeParams, 2> _eyeParams;
  std::unique_ptr<ScanlineDistorter> _scanlineDistorter;
  float _faceAngle_deg = 0.f;
  std::array<float, 2> _faceScale{1.f, 1.f};
  std::array<float, 2> _faceCenter{0.f, 0.f};
  std::vector<std::unique_ptr<Util::IConsoleVariable>> _faceConsoleVars;
};

// The distance between the two nominal eye centres (console "kProcFace_NominalEyeSpacing").
extern int kProcFace_NominalEyeSpacing;

}  // namespace Zorvel
}  // namespace Drel
