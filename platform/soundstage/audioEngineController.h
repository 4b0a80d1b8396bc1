// The audio engine's controller as the animation process drives it: one
// update per tick on the main thread. The engine itself (events, banks,
// output) comes with the audio layer over the sound engine.
#pragma once

namespace Drel {
namespace AudioEngine {

class AudioEngineController {
 public:
  virtual ~AudioEngineController() = default;
  // Safe to call once per tick; renders and dispatches what was posted.
  virtual void Update() = 0;
};

}  // namespace AudioEngine
}  // namespace Drel
