// Sound layers: the keep-alive sounds (blink, eye dart, squint) and any other
// sounds laid over the streaming animation. Every due layer keyframe adds its
// audio references to the tick's sound keyframe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "animProcess/animation/layers/iTrackLayerManager.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "coretech/common/console/consoleVar.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

CONSOLE_VAR_EXTERN(bool, kEnableKeepAliveEyeBlinkAudioEvents);
CONSOLE_VAR_EXTERN(bool, kEnableKeepAliveEyeDartAudioEvents);
CONSOLE_VAR_EXTERN(bool, kEnableKeepAliveEyeSquintAudioEvents);

// One frame of a generated blink: when it starts and the drawer's event code
// (1 marks the frame on which the eyes close).
struct BlinkFrameEvent {
  uint32_t time_ms = 0;
  uint8_t eventCode = 0;
};
using BlinkFrameEvents = std::vector<BlinkFrameEvent>;

class AudioLayerManager : public ITrackLayerManager<RobotAudioKeyFrame> {
 public:
  static constexpr uint32_t kBlinkAudioEventId = 67389845;
  static constexpr uint32_t kEyeDartAudioEventId = 146478435;
  static constexpr uint32_t kEyeDartAudioParameterId = 1775375659;
  static constexpr uint32_t kSquintAudioEventId = 2091194049;

  explicit AudioLayerManager(Util::RandomGenerator* random) : ITrackLayerManager(random) {}

  // Off exactly while the robot sits quiet on its charger.
  void SetKeepAliveSoundsEnabled(bool enabled) { _keepAliveSoundsEnabled = enabled; }
  bool AreKeepAliveSoundsEnabled() const { return _keepAliveSoundsEnabled; }

  // Each adds its sound as an ordinary layer of that name, when the keep-alive
  // sounds and the sound's own switch are on.
  // The blink sound plays with the first frame of event code 1 (none: silent).
  void GenerateBlink(const std::string& layerName, const BlinkFrameEvents& frames);
  // The eye-dart sound plays at once.
  void GenerateEyeDart(const std::string& layerName);
  void GenerateSquint(const std::string& layerName, uint32_t time_ms);

  // Appends the audio references of every due layer keyframe; true when any was due.
  bool ApplyLayersToAudio(uint32_t time_ms, RobotAudioKeyFrame& keyframe);

 protected:
  // A sound keyframe without references.
  RobotAudioKeyFrame CreateNeutralKeyFrame(uint32_t triggerTime_ms) const override;

 private:
  void AddSoundLayer(const std::string& layerName, uint32_t triggerTime_ms, uint32_t audioEventId,
                     bool withDartParameter);

  bool _keepAliveSoundsEnabled = true;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
