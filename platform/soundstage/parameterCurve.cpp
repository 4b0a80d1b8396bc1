/*
 * A move is stored as its two values, start time, length and curve, and the current value is
 * worked out from the clock at each read. No periodic update is needed, and reading changes
 * nothing.
 */
#include "platform/soundstage/parameterCurve.h"

#include <algorithm>
#include <cmath>

namespace Drel {
namespace AudioEngine {

namespace {
constexpr float kPi = 3.14159265358979f;
// Half a cosine wave: t = 0.25 gives about 0.146 and t = 0.5 gives 0.5.
float SCurve(float t) { return 0.5f * (1.0f - std::cos(kPi * t)); }
}  // namespace

float CurveProgress(AudioCurveType curve, float t) {
  t = std::min(1.0f, std::max(0.0f, t));
  switch (curve) {
    case AudioCurveType::SCurve:
      return SCurve(t);
    case AudioCurveType::InversedSCurve:
      return 2.0f * t - SCurve(t);  // steep at both ends, flat in the middle
    case AudioCurveType::Sine:
      return std::sin(0.5f * kPi * t);
    case AudioCurveType::SineReciprocal:
      return 1.0f - std::cos(0.5f * kPi * t);
    case AudioCurveType::Exp1:
      return t * t;
    // The fourth power, so t = 0.5 gives 0.0625; Log3 mirrors it and gives 0.9375.
    case AudioCurveType::Exp3:
      return t * t * t * t;
    case AudioCurveType::Log1:
      return 1.0f - (1.0f - t) * (1.0f - t);
    case AudioCurveType::Log3: {
      const float r = 1.0f - t;
      return 1.0f - r * r * r * r;
    }
    case AudioCurveType::Linear:
    default:
      return t;
  }
}

void ParameterValue::MoveTo(float target, uint64_t now_us, int32_t duration_ms, AudioCurveType curve) {
  // Must come before the other fields change, since ValueAt reads the old move. A move begun
  // halfway through another then starts from the value reached, without a jump.
  _from = ValueAt(now_us);
  _to = target;
  _start_us = now_us;
  _duration_us = duration_ms > 0 ? static_cast<uint64_t>(duration_ms) * 1000u : 0;
  _curve = curve;
}

float ParameterValue::ValueAt(uint64_t now_us) const {
  if (_duration_us == 0 || now_us >= _start_us + _duration_us) return _to;
  // Also keeps the unsigned subtraction below from wrapping for a time before the start.
  if (now_us <= _start_us) return _from;
  const float t = static_cast<float>(now_us - _start_us) / static_cast<float>(_duration_us);
  return _from + (_to - _from) * CurveProgress(_curve, t);
}

}  // namespace AudioEngine
}  // namespace Drel
