// The microphone processing of the process: beamforming, direction, wake
// word triggers and the audio stream to the cloud process.
#pragma once

#include <cstdint>
#include <functional>

namespace Drel {
namespace Util {
class Locale;
}
namespace Zorvel {
namespace Anim {
class RobotDataLoader;
}
namespace MicData {

class MicDataSystem {
 public:
  virtual ~MicDataSystem() = default;

  // The engine does not look at the result.
  virtual void Init(const Anim::RobotDataLoader* dataLoader) = 0;
  virtual void Update(uint64_t loopTime_ns) = 0;
  virtual void UpdateLocale(const Util::Locale& locale) = 0;
  // The current microphone level, fed to the audio engine every tick.
  virtual float GetCurrentMicLevel() const = 0;

  // Called when a wake word is spotted, and when the stream to the cloud
  // opens or closes; possibly on the system's own threads. A system without
  // wake words or streams never calls them.
  using TriggerWordDetectedCallback = std::function<void(bool detected)>;
  using StreamUpdatedCallback = std::function<void(bool open)>;
  virtual void AddTriggerWordDetectedCallback(TriggerWordDetectedCallback) {}
  virtual void AddStreamUpdatedCallback(StreamUpdatedCallback) {}
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
