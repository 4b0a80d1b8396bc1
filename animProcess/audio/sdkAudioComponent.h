// Audio that the engine streams in (prepare, chunks, complete, cancel).
// Owned by the engine, created last in its initialisation.
#pragma once

namespace Drel {
namespace Zorvel {
namespace Audio {

class SdkAudioComponent {
 public:
  virtual ~SdkAudioComponent() = default;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
