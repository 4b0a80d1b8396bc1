// The music state of the game: a new state waits until the current one has
// held for its minimum time, unless it interrupts.
#pragma once

#include <cstdint>

namespace Drel {
namespace AudioEngine {

class MusicConductor {
 public:
  // Takes effect now (interrupt, or the current state has held long
  // enough) or once the current state's minimum time is over.
  void SetMusicState(uint32_t state, bool interrupt, uint32_t minDuration_ms);
  uint32_t GetMusicState() const { return _state; }

  void Update(uint64_t now_us);

 private:
  uint64_t _now_us = 0;
  uint32_t _state = 0;
  uint64_t _heldUntil_us = 0;
  bool _pending = false;
  uint32_t _pendingState = 0;
  uint32_t _pendingMinDuration_ms = 0;
};

inline void MusicConductor::SetMusicState(uint32_t state, bool interrupt, uint32_t minDuration_ms) {
  if (interrupt || _now_us >= _heldUntil_us) {
    _state = state;
    _heldUntil_us = _now_us + minDuration_ms * 1000ull;
    _pending = false;
    return;
  }
  _pending = true;
  _pendingState = state;
  _pendingMinDuration_ms = minDuration_ms;
}

inline void MusicConductor::Update(uint64_t now_us) {
  _now_us = now_us;
  if (_pending && _now_us >= _heldUntil_us) SetMusicState(_pendingState, true, _pendingMinDuration_ms);
}

}  // namespace AudioEngine
}  // namespace Drel
