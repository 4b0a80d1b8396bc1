// Plays wave files that the engine asks for, on its own thread.
#pragma once

#include <cstdint>

namespace Drel {
namespace Zorvel {
namespace Audio {

class AudioPlaybackSystem {
 public:
  virtual ~AudioPlaybackSystem() = default;

  virtual void Update(uint64_t loopTime_ns) = 0;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
