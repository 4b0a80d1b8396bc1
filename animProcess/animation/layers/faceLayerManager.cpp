/*
 * Turns blinks, eye darts, eye shifts and squints into keyframe tracks, and blends the due ones
 * into the face of a tick. The generators build a track and hand it to the base class, which
 * stores and advances it by name; ApplyLayersToFace then asks GetFaceHelper for each track's face
 * and combines it. A tick therefore has to advance the tracks to its time before it merges them.
 * The dart code also remembers its last target, because the next dart is laid out as a move from
 * there.
 */
#include "animProcess/animation/layers/faceLayerManager.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "drel/util/logging/logging.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Keep the minimum at or below the maximum: GetNextEyeDartTime_ms passes both straight to the
// random draw.
CONSOLE_VAR_RANGED(int, kKeepAliveEyeDart_SpacingMinTime_ms, "Face.KeepAlive", 1000, 0, 10000);
CONSOLE_VAR_RANGED(int, kKeepAliveEyeDart_SpacingMaxTime_ms, "Face.KeepAlive", 2250, 0, 10000);
CONSOLE_VAR_RANGED(int, kKeepAliveEyeDart_MaxDistFromCenter_pix, "Face.KeepAlive", 15, 0, 92);
CONSOLE_VAR_RANGED(int, kKeepAliveEyeDart_MaxDistFromCenterFocused_pix, "Face.KeepAlive", 1, 0, 92);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_UpMaxScale, "Face.KeepAlive", 1.05f, 1.0f, 1.2f);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_DownMinScale, "Face.KeepAlive", 0.9f, 0.5f, 1.0f);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_OuterEyeScaleIncrease, "Face.KeepAlive", 0.03f, 0.0f, 0.2f);
// The share of a step that the lagging axis gets: at 0.4 a 0.2 step moves it by only 0.08 of the
// way, at 1 both axes move together.
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_ShiftLagFraction, "Face.KeepAlive", 0.4f, 0.0f, 1.0f);
// With 1.5 the hot spot reaches its limit at two thirds of the maximum distance: 10 * 1.5 / 15 =
// 1.
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_HotSpotPositionMultiplier, "Face.KeepAlive", 1.5f, 0.5f, 10.0f);
// Has to stay below the long threshold, or darts lose their intermediate frames.
CONSOLE_VAR_RANGED(int, kKeepAliveEyeDart_MediumDistanceThresh_pix, "Face.KeepAlive", 5, 0, 92);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_MediumShiftFraction, "Face.KeepAlive", 0.2f, 0.0f, 1.0f);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_MediumSquashFraction, "Face.KeepAlive", 0.85f, 0.5f, 1.0f);
// Used twice: it selects the longest darts and is also the look limit in MakeEyeDartFace, so a
// change here alters the shape of every dart face.
CONSOLE_VAR_RANGED(int, kKeepAliveEyeDart_LongDistanceThresh_pix, "Face.KeepAlive", 10, 0, 92);
// Both long fractions are shares of the whole move and add up: 0.2, then 0.2 + 0.4 = 0.6 of the
// way on the leading axis.
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_LongShiftFraction1, "Face.KeepAlive", 0.2f, 0.0f, 1.0f);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_LongShiftFraction2, "Face.KeepAlive", 0.4f, 0.0f, 1.0f);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_LongSquashFraction1, "Face.KeepAlive", 0.7f, 0.5f, 1.0f);
CONSOLE_VAR_RANGED(float, kKeepAliveEyeDart_LongSquashFraction2, "Face.KeepAlive", 0.85f, 0.5f, 1.0f);
// Only used when the blink spacing pair below is unusable; the interval is then drawn from 7500 to
// 30000 ms.
CONSOLE_VAR(float, kMaxBlinkSpacingTimeForScreenProtection_ms, "Face.KeepAlive", 30000.f);
CONSOLE_VAR_RANGED(int, kKeepAliveBlink_SpacingMinTime_ms, "Face.KeepAlive", 3000, 0, 30000);
CONSOLE_VAR_RANGED(int, kKeepAliveBlink_SpacingMaxTime_ms, "Face.KeepAlive", 10000, 0, 30000);

const char* const kKeepAliveEyeBlinkLayer = "KeepAliveEyeBlink";
const char* const kKeepAliveEyeDartLayer = "KeepAliveEyeDart";
const char* const kKeepAliveEyeNoiseLayer = "KeepAliveEyeNoise";

namespace {

using Param = ProceduralFace::Parameter;

constexpr uint32_t kSquintDuration_ms = 250;
constexpr float kSquintScaleX = 1.05f;
constexpr float kSquintScaleY = 0.35f;
constexpr float kSquintUpperLidAngle_deg = -10.f;
// The standard blink has a handful of frames; this only bounds a faulty stepper.
constexpr int kMaxBlinkFrames = 64;

// Sets the parameter on both eyes, each value clipped to what the face allows for that eye.
void SetClipped(ProceduralFace& face, Param param, float value) {
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    face.SetParameter(eye, param, face.Clip(eye, param, value));
  }
}

}  // namespace

FaceLayerManager::FaceLayerManager(Util::RandomGenerator* random)
    : ITrackLayerManager(random), _blinkStepper(std::make_unique<ProceduralFaceDrawer>()) {}

// Defined here because the header only forward-declares ProceduralFaceDrawer, and the unique_ptr
// needs the complete type to delete it.
FaceLayerManager::~FaceLayerManager() = default;

// RemovePersistentLayer ends its fade on this keyframe.
ProceduralFaceKeyFrame FaceLayerManager::CreateNeutralKeyFrame(uint32_t triggerTime_ms) const {
  return ProceduralFaceKeyFrame(ProceduralFace(), triggerTime_ms, 0);
}

// ---- keep-alive generators -----------------------------------------------------

bool FaceLayerManager::GenerateBlink(uint32_t time_ms, BlinkFrameEvents& frames) {
  // Cleared before the check, so a refused blink leaves the caller with an empty list and not with
  // the events of an earlier one.
  frames.clear();
  // AddLayer would replace the track of the blink that is still showing.
  if (HasLayer(kKeepAliveEyeBlinkLayer)) {
    return false;
  }
  ProceduralFace face;
  TrackType track;
  // Each frame starts where the one before ended: from 0 with frames of 33 ms they start at 0, 33,
  // 66 and so on.
  uint32_t frameTime_ms = time_ms;
  uint8_t eventCode = 0;
  uint32_t duration_ms = 0;
  for (int step = 0; step < kMaxBlinkFrames; ++step) {
    eventCode = 0;  // not written by the call that ends the blink
    const bool moreFrames = _blinkStepper->GetNextBlinkFrame(face, eventCode, duration_ms);
    // The call that ends the blink puts the face back: the last keyframe, so
    // that the eyes open into it rather than jump back when the layer ends.
    track.AddKeyFrameToBack(ProceduralFaceKeyFrame(face, frameTime_ms, duration_ms));
    // One entry for each keyframe, with the same start time, so sounds can be lined up with the
    // frames.
    frames.push_back({frameTime_ms, eventCode});
    frameTime_ms += duration_ms;
    if (!moreFrames) {
      break;
    }
  }
  // An ordinary layer: it is dropped once played out, which lets the next blink through.
  AddLayer(kKeepAliveEyeBlinkLayer, track);
  return true;
}

int FaceLayerManager::GetNextBlinkTime_ms() {
  int min_ms = kKeepAliveBlink_SpacingMinTime_ms;
  int max_ms = kKeepAliveBlink_SpacingMaxTime_ms;
  // Equal values count as bad too, since they would leave no range to draw from.
  if (min_ms >= max_ms) {
    LOG_WARNING("AnimationStreamer.KeepFaceAlive.BadBlinkSpacingParams", "Max (%d) must be greater than min (%d)",
                max_ms, min_ms);
    max_ms = static_cast<int>(kMaxBlinkSpacingTimeForScreenProtection_ms);
    min_ms = static_cast<int>(0.25f * kMaxBlinkSpacingTimeForScreenProtection_ms);
  }
  return GetRandom()->RandIntInRange(min_ms, max_ms);
}

int FaceLayerManager::GetNextEyeDartTime_ms() {
  return GetRandom()->RandIntInRange(kKeepAliveEyeDart_SpacingMinTime_ms, kKeepAliveEyeDart_SpacingMaxTime_ms);
}

// Compares squared lengths, which spares the root. Both limits are exclusive: with thresholds 5
// and 10, a move of (3, 4) has 25, not above 25, and gets no frame; (7, 0) has 49 and gets one;
// (8, 8) has 128 and gets two.
int FaceLayerManager::GetNumEyeDartInterpFrames(float dx, float dy) {
  const int medium = kKeepAliveEyeDart_MediumDistanceThresh_pix;
  const int longer = kKeepAliveEyeDart_LongDistanceThresh_pix;
  if (medium >= longer) {
    LOG_WARNING("FaceLayerManager.GetNumEyeDartInterpFrames.BadThresholds",
                "Medium threshold (%d) >= Long threshold (%d), using 0 interp frames", medium, longer);
    return 0;
  }
  const float distSq = dx * dx + dy * dy;
  if (distSq > static_cast<float>(longer * longer)) {
    return 2;
  }
  if (distSq > static_cast<float>(medium * medium)) {
    return 1;
  }
  return 0;
}

bool FaceLayerManager::GenerateEyeDart(uint32_t time_ms, bool isFocused, bool& madeDart) {
  madeDart = false;
  const int maxDist_pix =
      isFocused ? kKeepAliveEyeDart_MaxDistFromCenterFocused_pix : kKeepAliveEyeDart_MaxDistFromCenter_pix;
  // Also keeps a zero distance away from the hot spot division in AddEyeDart.
  if (maxDist_pix <= 0) {
    return true;
  }
  // Anything else on the face (a blink, an eye shift, a squint, a fade) holds darts back.
  const size_t numLayers = GetNumLayers();
  // Held layers count as well, so an eye shift blocks darts until it is removed and its "Remove"
  // fade has been dropped.
  if (!(numLayers == 0 || (numLayers == 1 && HasLayer(kKeepAliveEyeDartLayer)))) {
    return true;
  }
  // True only within the first step of the stream time, which starts again from 0 for a new
  // animation; the next dart is then measured from the centre.
  if (time_ms <= ANIM_TIME_STEP_MS - 1) {
    _lastEyeDartX = 0.f;
    _lastEyeDartY = 0.f;
  }
  // The target is drawn around the centre and not around the last dart, so the eyes cannot wander
  // off over many darts. Each axis is drawn by itself; a corner target lies farther out than
  // maxDist_pix.
  const int targetX = GetRandom()->RandIntInRange(-maxDist_pix, maxDist_pix);
  const int targetY = GetRandom()->RandIntInRange(-maxDist_pix, maxDist_pix);
  madeDart = AddEyeDart(time_ms, static_cast<float>(targetX), static_cast<float>(targetY), maxDist_pix);
  return madeDart;
}

// Lays out the move from the last target as one to three points, turns each into a face and adds
// them to the dart layer in order. A first dart creates the layer; later ones extend it, so the
// eyes go on from where they rest.
bool FaceLayerManager::AddEyeDart(uint32_t time_ms, float targetX, float targetY, int maxDist_pix) {
  if (maxDist_pix <= 0) {
    return false;
  }
  const float dx = targetX - _lastEyeDartX;
  const float dy = targetY - _lastEyeDartY;
  const int numInterpFrames = GetNumEyeDartInterpFrames(dx, dy);

  const float multiplier = kKeepAliveEyeDart_HotSpotPositionMultiplier;
  // For a maximum of 15, a target of 6 gives 6 * 1.5 / 15 = 0.6, while 12 gives 1.2 and is clamped
  // to 1.
  const float hotSpotX = std::clamp(targetX * multiplier / static_cast<float>(maxDist_pix), -1.f, 1.f);
  const float hotSpotY = std::clamp(targetY * multiplier / static_cast<float>(maxDist_pix), -1.f, 1.f);
  const float lag = kKeepAliveEyeDart_ShiftLagFraction;
  // Only the sign of dy selects the leading axis: y for a positive dy, x for everything else, a
  // purely horizontal move included.
  const bool movingDown = dy > 0.00001f;

  // The eyes lead along the move's main direction and lag on the other.
  const auto stepFrom = [&](const DartPoint& from, float fraction, float squash) {
    const float fx = movingDown ? fraction * lag : fraction;
    const float fy = movingDown ? fraction : fraction * lag;
    // The position builds on the previous point, but the hot spot is this step's share of the
    // final one and does not add up.
    return DartPoint{from.x + fx * dx, from.y + fy * dy, hotSpotX * fx, hotSpotY * fy, squash};
  };

  std::vector<DartPoint> points;
  // stepFrom reads only x and y of its starting point; the other fields are fillers.
  const DartPoint last{_lastEyeDartX, _lastEyeDartY, 0.f, 0.f, 1.f};
  if (numInterpFrames == 1) {
    points.push_back(stepFrom(last, kKeepAliveEyeDart_MediumShiftFraction, kKeepAliveEyeDart_MediumSquashFraction));
  } else if (numInterpFrames == 2) {
    points.push_back(stepFrom(last, kKeepAliveEyeDart_LongShiftFraction1, kKeepAliveEyeDart_LongSquashFraction1));
    // For a move from 0 to x = -12, the first point is at -2.4, this one at -2.4 - 4.8 = -7.2, and
    // the target follows at -12.
    points.push_back(
        stepFrom(points.back(), kKeepAliveEyeDart_LongShiftFraction2, kKeepAliveEyeDart_LongSquashFraction2));
  }
  // The exact target at full height, so whatever the fractions are, the dart neither stops short
  // nor stays squashed.
  points.push_back(DartPoint{targetX, targetY, hotSpotX, hotSpotY, 1.f});

  bool first = true;
  for (const DartPoint& point : points) {
    // Every keyframe is made with time_ms, but only the one that opens a new layer keeps it:
    // AddToPersistentLayer moves each of the others to the end of the keyframe before it.
    const ProceduralFaceKeyFrame keyframe(MakeEyeDartFace(point), time_ms, 0);
    if (first && !HasLayer(kKeepAliveEyeDartLayer)) {
      TrackType track;
      track.AddKeyFrameToBack(keyframe);
      AddPersistentLayer(kKeepAliveEyeDartLayer, track);
    } else {
      AddToPersistentLayer(kKeepAliveEyeDartLayer, keyframe);
    }
    first = false;
  }
  // Stored only after the points are laid, as dx and dy above need the old position.
  _lastEyeDartX = targetX;
  _lastEyeDartY = targetY;
  return true;
}

ProceduralFace FaceLayerManager::MakeEyeDartFace(const DartPoint& point) const {
  // A zero limit would divide by zero inside LookAt.
  const float limit_pix = static_cast<float>(std::max(kKeepAliveEyeDart_LongDistanceThresh_pix, 1));
  ProceduralFace face;
  face.LookAt(point.x, point.y, limit_pix, limit_pix, kKeepAliveEyeDart_UpMaxScale, kKeepAliveEyeDart_DownMinScale,
              kKeepAliveEyeDart_OuterEyeScaleIncrease);
  // The squash flattens the height only; the width stays at 1.
  face.SetFaceScale(1.f, point.squash);
  for (WhichEye eye : {WhichEye::Left, WhichEye::Right}) {
    face.SetParameter(eye, Param::HotSpotCenterX, face.Clip(eye, Param::HotSpotCenterX, point.hotSpotX));
    face.SetParameter(eye, Param::HotSpotCenterY, face.Clip(eye, Param::HotSpotCenterY, point.hotSpotY));
  }
  return face;
}

void FaceLayerManager::AddKeepAliveNoiseLayer() {
  TrackType track;
  // Trigger time 0 makes it due at whatever the stream time is, so it shows on the next merge.
  track.AddKeyFrameToBack(ProceduralFaceKeyFrame(ProceduralFace(), 0, 0));
  AddLayer(kKeepAliveEyeNoiseLayer, track);
}

// ---- engine layers ---------------------------------------------------------------

void FaceLayerManager::AddOrUpdateEyeShift(const std::string& name, float xPix, float yPix, uint32_t duration_ms,
                                           uint32_t time_ms, float lookUpMaxScale, float lookDownMinScale,
                                           float outerEyeScaleIncrease) {
  ProceduralFace face;
  float left = 0.f, right = 0.f, top = 0.f, bottom = 0.f;
  face.GetEyeBoundingBox(left, right, top, bottom);
  // The wider of the two margins beside the default eyes: with 30 pixels free on the left and 34
  // on the right, the limit is 34.
  const float xLimit = std::max(left, static_cast<float>(kFaceWidth) - right);
  const float yLimit = std::max(top, static_cast<float>(kFaceHeight) - bottom);
  face.LookAt(xPix, yPix, xLimit, yLimit, lookUpMaxScale, lookDownMinScale, outerEyeScaleIncrease);
  const ProceduralFaceKeyFrame target(face, time_ms + duration_ms, 0);

  if (HasLayer(name)) {
    // The target gets a new trigger time at the end of the layer's last keyframe, so time_ms and
    // duration_ms have no say for an existing layer.
    AddToPersistentLayer(name, target);
    return;
  }
  TrackType track;
  if (duration_ms != 0) {
    // The neutral keyframe lasts exactly until the target triggers, the gapless order
    // ValidateTrack checks for. For a zero duration both would be due at once and GetFaceHelper
    // would show neither, hence the condition.
    track.AddKeyFrameToBack(ProceduralFaceKeyFrame(ProceduralFace(), time_ms, duration_ms));
  }
  track.AddKeyFrameToBack(target);
  AddPersistentLayer(name, track);
}

void FaceLayerManager::AddSquint(const std::string& name, uint32_t time_ms) {
  ProceduralFace squint;
  SetClipped(squint, Param::EyeScaleY, kSquintScaleY);
  SetClipped(squint, Param::EyeScaleX, kSquintScaleX);
  SetClipped(squint, Param::UpperLidAngle, kSquintUpperLidAngle_deg);

  TrackType track;
  track.AddKeyFrameToBack(ProceduralFaceKeyFrame(ProceduralFace(), time_ms, kSquintDuration_ms));
  track.AddKeyFrameToBack(ProceduralFaceKeyFrame(squint, time_ms + kSquintDuration_ms, 0));
  // Persistent, so the last keyframe holds the squint until the layer is removed.
  AddPersistentLayer(name, track);
}

// ---- merging -----------------------------------------------------------------------

bool FaceLayerManager::GetFaceHelper(Animations::Track<ProceduralFaceKeyFrame>& track, uint32_t time_ms,
                                     ProceduralFace& face) {
  if (!track.HasFramesLeft()) {
    return false;
  }
  const ProceduralFaceKeyFrame* current = track.GetCurrentKeyframe();
  if (!current->IsTimeToPlay(time_ms)) {
    return false;
  }
  // The track only hands out a pointer to its current keyframe, so the successor is found by
  // comparing addresses along the list.
  const auto& frames = track.GetAllKeyframes();
  auto iter = frames.begin();
  while (iter != frames.end() && &*iter != current) {
    ++iter;
  }
  // Stepping past end() is undefined, so a current keyframe that was not found counts as having no
  // successor.
  const auto next = iter == frames.end() ? frames.end() : std::next(iter);
  if (next == frames.end()) {
    // Nothing to interpolate towards: the last keyframe shows unchanged, which is how a held layer
    // keeps its face.
    face = current->GetFace();
    return true;
  }
  // Means the track was not advanced to this time, or its keyframes lie too close together. The
  // layer then adds nothing to this tick.
  if (next->IsTimeToPlay(time_ms)) {
    LOG_WARNING("FaceLayerManager.GetFaceHelper.FramesTooClose",
                "currentFrameTriggerTime: %d ms, nextFrameTriggerTime: %d, StreamTime: %d",
                static_cast<int>(current->GetTriggerTime_ms()), static_cast<int>(next->GetTriggerTime_ms()),
                static_cast<int>(time_ms));
    return false;
  }
  face = current->GetInterpolatedFace(*next, time_ms);
  return true;
}

bool FaceLayerManager::ApplyLayersToFace(uint32_t time_ms, ProceduralFace& face) {
  // The merge interface demands a keyframe; the result goes into the captured face instead.
  ProceduralFaceKeyFrame unused;
  return ApplyLayersToKeyFrame(time_ms, unused, [&face](TrackType& track, uint32_t time, ProceduralFaceKeyFrame&) {
    ProceduralFace layerFace;
    if (!GetFaceHelper(track, time, layerFace)) {
      return false;
    }
    // Faces build on each other in layer name order. A layer that is not due returns before this
    // and leaves the face untouched.
    face.Combine(layerFace);
    return true;
  });
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
