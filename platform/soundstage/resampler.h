// Sample-rate conversion of mono float audio through speexdsp's windowed-sinc
// resampler, whose low-pass keeps what lies above the new Nyquist frequency
// from folding back as a false tone. The converter carries its filter state
// from one call to the next, so audio that arrives in chunks converts as if
// it were one sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace Drel {
namespace AudioEngine {

class Resampler {
 public:
  // Rates from 1 to 384000 Hz. The first output frame lines up with the
  // first input frame.
  Resampler(uint32_t inputRate, uint32_t outputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // False for rates outside that range or refused by speexdsp; nothing
  // converts then.
  bool IsValid() const { return _state != nullptr; }
  uint32_t GetInputRate() const { return _inputRate; }

  // Converts from input while there is input and room in output: consumed
  // and produced give what was used of each.
  void Process(const float* input, size_t inputCount, size_t& consumed, float* output, size_t outputCount,
               size_t& produced);
  // Input frames still inside the filter: feeding that many zeros brings
  // out the tail of what went in.
  uint32_t GetPendingInput() const;

  // A whole sound at once, tail included: ceil(count * outputRate / inputRate) frames.
  static std::vector<float> Convert(const std::vector<float>& input, uint32_t inputRate, uint32_t outputRate);

 private:
  SpeexResamplerState_* _state = nullptr;
  uint32_t _inputRate;
};

}  // namespace AudioEngine
}  // namespace Drel
