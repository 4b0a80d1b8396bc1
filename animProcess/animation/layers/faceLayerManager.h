// Face layers: the keep-alive blinks and eye darts, the engine's eye shifts
// and squints, and the idle noise layer. Each due layer's face (interpolated
// between its keyframes) is combined onto the face of the tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "animProcess/animation/layers/audioLayerManager.h"
#include "animProcess/animation/layers/iTrackLayerManager.h"
#include "cannedAnimLib/keyframes/keyframe.h"
#include "coretech/common/console/consoleVar.h"

namespace Drel {
namespace Zorvel {
class ProceduralFaceDrawer;
namespace Anim {

CONSOLE_VAR_EXTERN(int, kKeepAliveEyeDart_SpacingMinTime_ms);
CONSOLE_VAR_EXTERN(int, kKeepAliveEyeDart_SpacingMaxTime_ms);
CONSOLE_VAR_EXTERN(int, kKeepAliveEyeDart_MaxDistFromCenter_pix);
CONSOLE_VAR_EXTERN(int, kKeepAliveEyeDart_MaxDistFromCenterFocused_pix);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_UpMaxScale);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_DownMinScale);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_OuterEyeScaleIncrease);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_ShiftLagFraction);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_HotSpotPositionMultiplier);
CONSOLE_VAR_EXTERN(int, kKeepAliveEyeDart_MediumDistanceThresh_pix);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_MediumShiftFraction);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_MediumSquashFraction);
CONSOLE_VAR_EXTERN(int, kKeepAliveEyeDart_LongDistanceThresh_pix);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_LongShiftFraction1);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_LongShiftFraction2);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_LongSquashFraction1);
CONSOLE_VAR_EXTERN(float, kKeepAliveEyeDart_LongSquashFraction2);
CONSOLE_VAR_EXTERN(float, kMaxBlinkSpacingTimeForScreenProtection_ms);
CONSOLE_VAR_EXTERN(int, kKeepAliveBlink_SpacingMinTime_ms);
CONSOLE_VAR_EXTERN(int, kKeepAliveBlink_SpacingMaxTime_ms);

// The layer names of the keep-alive activities.
extern const char* const kKeepAliveEyeBlinkLayer;  // "KeepAliveEyeBlink"
extern const char* const kKeepAliveEyeDartLayer;   // "KeepAliveEyeDart"
extern const char* const kKeepAliveEyeNoiseLayer;  // "KeepAliveEyeNoise"

class FaceLayerManager : public ITrackLayerManager<ProceduralFaceKeyFrame> {
 public:
  explicit FaceLayerManager(Util::RandomGenerator* random);
  ~FaceLayerManager() override;

  // The ordinary layer "KeepAliveEyeBlink" from time_ms on, one keyframe per
  // blink frame; frames gets each frame's start and event code. False when a
  // blink layer exists already.
  bool GenerateBlink(uint32_t time_ms, BlinkFrameEvents& frames);
  // A dart to a random point within the (focused or unfocused) maximum
  // distance; madeDart tells whether a dart layer was laid (the activity
  // still succeeds when darts are switched off or held back by other layers).
  bool GenerateEyeDart(uint32_t time_ms, bool isFocused, bool& madeDart);
  // The dart to a chosen target, as GenerateEyeDart does it once the target
  // is drawn; maxDist_pix scales the hot spot.
  bool AddEyeDart(uint32_t time_ms, float targetX, float targetY, int maxDist_pix);
  // The next blink interval, from the blink spacing console variables.
  int GetNextBlinkTime_ms();
  // The next dart interval, from the dart spacing console variables.
  int GetNextEyeDartTime_ms();
  // Intermediate frames of a dart by this move (0, 1 or 2).
  static int GetNumEyeDartInterpFrames(float dx, float dy);

  // The idle redraw: "KeepAliveEyeNoise", one default face at time 0.
  void AddKeepAliveNoiseLayer();
  // The engine's eye shift: to (xPix, yPix) over duration_ms, then held.
  void AddOrUpdateEyeShift(const std::string& name, float xPix, float yPix, uint32_t duration_ms, uint32_t time_ms,
                           float lookUpMaxScale, float lookDownMinScale, float outerEyeScaleIncrease);
  // The engine's squint: from neutral at time_ms to squinting 250 ms later, then held.
  void AddSquint(const std::string& name, uint32_t time_ms);

  // Combines every due layer's face into the face; true when any was due.
  bool ApplyLayersToFace(uint32_t time_ms, ProceduralFace& face);

  // The face a track shows at the time: nothing (false) when the track is
  // empty, its current keyframe is not due, or the next one is due as well.
  static bool GetFaceHelper(Animations::Track<ProceduralFaceKeyFrame>& track, uint32_t time_ms,
                            ProceduralFace& face);

  float GetLastEyeDartX() const { return _lastEyeDartX; }
  float GetLastEyeDartY() const { return _lastEyeDartY; }

 protected:
  // A default face.
  ProceduralFaceKeyFrame CreateNeutralKeyFrame(uint32_t triggerTime_ms) const override;

 private:
  struct DartPoint {
    float x, y, hotSpotX, hotSpotY, squash;
  };
  ProceduralFace MakeEyeDartFace(const DartPoint& point) const;

  std::unique_ptr<ProceduralFaceDrawer> _blinkStepper;  // only steps blinks
  float _lastEyeDartX = 0.f;
  float _lastEyeDartY = 0.f;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
