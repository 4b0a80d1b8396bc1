// Lays named keyframe tracks over whatever the AnimationStreamer streams:
// face layers (blinks, eye darts, the engine's eye shifts and squints),
// sound layers and backpack-light layers. Once per tick the streamer
// advances the layers on its stream time and asks for the tick's merged
// sound, backpack lights and face. While the robot is idle the keep-alive
// activities here blink and dart the eyes. Owned by the streamer; main loop
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/animation/layers/layeredKeyFrames.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/console/consoleVar.h"

namespace Drel {
namespace Util {
class RandomGenerator;
}
namespace Zorvel {
class Animation;
namespace Anim {

class AnimContext;
class AnimationStreamer;
class AudioLayerManager;
class BackpackLayerManager;
class FaceLayerManager;

// How far ahead of the stream time the animation's sounds are taken.
CONSOLE_VAR_EXTERN(uint32_t, kAudioAnimationOffset_ms);

class TrackLayerComponent {
 public:
  // A keep-alive activity: performed when its countdown runs out, then
  // rescheduled by a fresh interval.
  struct KeepAliveActivity {
    std::string name;
    std::function<bool(uint32_t time_ms)> perform;
    std::function<int()> interval_ms;
    bool isFaceActivity = true;
    int countdown_ms = 0;
  };

  // The managers draw from the context's random generator (none for a null context).
  explicit TrackLayerComponent(AnimContext* context);
  ~TrackLayerComponent();

  // The last face becomes the default face, the keep-alive activities are
  // set up afresh and every new animation makes the next sound lookup start
  // from its first sound keyframe.
  void Init(AnimationStreamer& streamer);
  // Init without a streamer: the caller runs OnNewAnimation itself.
  void InitLayers();
  // The streamer set up a new animation (or stopped).
  void OnNewAnimation() { _haveAudioPosition = false; }

  // Advances the sound, backpack and face layers to the stream time.
  void Update(uint32_t time_ms);
  // The streamer starts its stream time again at to_ms where it stood at
  // from_ms (a new animation, a new loop, an abort): the layers under way go
  // on where they were.
  void RestartTime(uint32_t from_ms, uint32_t to_ms);
  // The tick's merged keyframes of the animation (may be null) and the layers.
  void ApplyLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered,
                         bool shouldReplaceLastFace);
  // True while a layer is more than a held persistent one.
  bool HaveLayersToSend() const;
  // Face, sound and backpack layers together.
  size_t GetNumLayers() const;

  void SetKeepAliveSoundsEnabled(bool enabled);
  void ResetLastFaceToBlank();
  const ProceduralFace& GetLastProceduralFace() const { return *_lastProceduralFace; }

  // Keep-alive: "KeepAliveEyeBlink" and "KeepAliveEyeDart", replacing any earlier ones.
  void SetupKeepFaceAliveActivities();
  // One idle tick: every activity whose countdown runs out is performed at
  // time_ms; without face activity the noise layer keeps the face redrawn.
  void KeepFaceAlive(uint32_t time_ms);
  // Fades the blink and dart layers (face and sound) out over duration_ms.
  void RemoveKeepFaceAlive(uint32_t time_ms, uint32_t duration_ms);
  void AddKeepAliveNoiseLayer();
  void SetFocused(bool focused) { _isFocused = focused; }
  bool IsFocused() const { return _isFocused; }

  // The engine's eye shift. The x and y limits of the message are not used:
  // the limits follow from the default face's eye bounding box.
  void AddOrUpdateEyeShift(const std::string& name, float xPix, float yPix, uint32_t duration_ms, uint32_t time_ms,
                           float xMax, float yMax, float lookUpMaxScale, float lookDownMinScale,
                           float outerEyeScaleIncrease);
  void RemoveEyeShift(const std::string& name, uint32_t time_ms, uint32_t duration_ms);
  // The engine's squint with its sound. The message's three values are not
  // used: the squint face is fixed.
  void AddSquint(const std::string& name, float squintScaleX, float squintScaleY, float upperLidAngle,
                 uint32_t time_ms);
  void RemoveSquint(const std::string& name, uint32_t time_ms, uint32_t duration_ms);

  AudioLayerManager& GetAudioLayerManager() { return *_audioLayerManager; }
  BackpackLayerManager& GetBackpackLayerManager() { return *_backpackLayerManager; }
  FaceLayerManager& GetFaceLayerManager() { return *_faceLayerManager; }
  const std::vector<KeepAliveActivity>& GetKeepAliveActivities() const { return _keepAliveActivities; }

 private:
  void ApplyAudioLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered);
  void ApplyBackpackLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered);
  void ApplyFaceLayersToAnim(Animation* animation, uint32_t time_ms, LayeredKeyFrames& layered,
                             bool shouldReplaceLastFace);
  bool PerformBlink(uint32_t time_ms);
  bool PerformEyeDart(uint32_t time_ms);
  // The layers' own time for a stream time: it runs on across restarts of
  // the stream time, so that keyframes laid before a restart stay due when
  // they were.
  uint32_t LayerTime(uint32_t streamTime_ms) const {
    return static_cast<uint32_t>(static_cast<int64_t>(streamTime_ms) + _layerTimeOffset_ms);
  }

  // The context's generator, or one of our own without a context.
  std::unique_ptr<Util::RandomGenerator> _ownRandom;
  Util::RandomGenerator* _random;
  std::unique_ptr<AudioLayerManager> _audioLayerManager;
  std::unique_ptr<BackpackLayerManager> _backpackLayerManager;
  std::unique_ptr<FaceLayerManager> _faceLayerManager;
  std::unique_ptr<ProceduralFace> _lastProceduralFace;
  std::vector<KeepAliveActivity> _keepAliveActivities;

  // The animation's next sound keyframe: the one after the last taken, that
  // is after the trigger time of the last taken and the keyframes of that
  // time already taken.
  bool _haveAudioPosition = false;
  uint32_t _lastTakenAudioTrigger_ms = 0;
  uint32_t _audioTakenAtLastTrigger = 0;

  bool _isFocused = false;

  // Layer time less stream time; back to 0 whenever no layer is under way.
  int64_t _layerTimeOffset_ms = 0;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
