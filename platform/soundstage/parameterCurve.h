// Game parameters move to a new value over a time along one of the engine's
// curves; the value is read at any later time of the engine's clock.
#pragma once

#include <cstdint>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {

// Progress along the curve for t in [0, 1]: 0 at 0, 1 at 1, monotonic.
float CurveProgress(AudioCurveType curve, float t);

class ParameterValue {
 public:
  explicit ParameterValue(float initial = 1.0f) : _from(initial), _to(initial) {}

  // Starts from the value at now_us; a duration of 0 or less jumps at once.
  void MoveTo(float target, uint64_t now_us, int32_t duration_ms, AudioCurveType curve);
  float ValueAt(uint64_t now_us) const;

 private:
  float _from;
  float _to;
  uint64_t _start_us = 0;
  uint64_t _duration_us = 0;
  AudioCurveType _curve = AudioCurveType::Linear;
};

}  // namespace AudioEngine
}  // namespace Drel
