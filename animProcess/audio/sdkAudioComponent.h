// Audio that the engine streams in (prepare, chunks, complete, cancel).
// Owned by the engine, created last in its initialisation.
#pragma once

#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

class SdkAudioComponent {
 public:
  virtual ~SdkAudioComponent() = default;

  virtual void HandleMessage(const ProcessLink::ExternalAudioPrepare& message) = 0;
  virtual void HandleMessage(const ProcessLink::ExternalAudioChunk& message) = 0;
  virtual void HandleMessage(const ProcessLink::ExternalAudioComplete& message) = 0;
  virtual void HandleMessage(const ProcessLink::ExternalAudioCancel& message) = 0;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
