/*
 * Wraps a single-channel speexdsp state, where a null state marks a converter that could not be
 * set up and makes Process report no progress. Convert runs a whole sound through one such
 * converter and then feeds it silence to bring out the tail.
 */
#include "platform/soundstage/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <limits>

namespace Drel {
namespace AudioEngine {

namespace {
// speexdsp's "desktop" setting: its stop band lies far below 16-bit output.
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DESKTOP;
// speexdsp counts frames in 32 bits; longer buffers are cut to this size, and the caller goes on
// from the consumed and produced counts.
constexpr size_t kMaxChunk = std::numeric_limits<spx_uint32_t>::max();
// The filter grows with the ratio of the rates; past this it would take
// more memory than any sound is worth.
constexpr uint32_t kMaxRate = 384000;
}  // namespace

Resampler::Resampler(uint32_t inputRate, uint32_t outputRate) : _inputRate(inputRate) {
  if (inputRate == 0 || outputRate == 0 || inputRate > kMaxRate || outputRate > kMaxRate) return;
  int error = RESAMPLER_ERR_SUCCESS;
  _state = speex_resampler_init(1, inputRate, outputRate, kQuality, &error);
  if (error != RESAMPLER_ERR_SUCCESS && _state != nullptr) {
    speex_resampler_destroy(_state);
    _state = nullptr;
  }
  // Skips the filter's start-up delay; otherwise the output would begin with near-silence and lag
  // behind the input.
  if (_state != nullptr) speex_resampler_skip_zeros(_state);
}

Resampler::~Resampler() {
  if (_state != nullptr) speex_resampler_destroy(_state);
}

void Resampler::Process(const float* input, size_t inputCount, size_t& consumed, float* output, size_t outputCount,
                        size_t& produced) {
  consumed = 0;
  produced = 0;
  if (_state == nullptr) return;
  auto inLength = static_cast<spx_uint32_t>(std::min(inputCount, kMaxChunk));
  auto outLength = static_cast<spx_uint32_t>(std::min(outputCount, kMaxChunk));
  // Both lengths go in as what is available and come back as what was used.
  speex_resampler_process_float(_state, 0, input, &inLength, output, &outLength);
  consumed = inLength;
  produced = outLength;
}

uint32_t Resampler::GetPendingInput() const {
  return _state != nullptr ? static_cast<uint32_t>(speex_resampler_get_input_latency(_state)) : 0;
}

std::vector<float> Resampler::Convert(const std::vector<float>& input, uint32_t inputRate, uint32_t outputRate) {
  if (input.empty() || inputRate == 0 || outputRate == 0) return {};
  Resampler resampler(inputRate, outputRate);
  if (!resampler.IsValid()) return {};
  // Rounds up in 64 bits: 3 frames from 44100 to 32000 Hz give 140099 / 44100, so 3 frames for an
  // exact 2.18.
  const uint64_t wanted = (static_cast<uint64_t>(input.size()) * outputRate + inputRate - 1) / inputRate;
  std::vector<float> output(static_cast<size_t>(wanted));
  const std::vector<float> tail(resampler.GetPendingInput(), 0.0f);
  size_t written = 0;
  // Both sources pass through the same converter, so the zeros push out the last real frames. The
  // output size ends the loop if the zeros would yield more than wanted.
  for (const std::vector<float>* source : {&input, &tail}) {
    size_t read = 0;
    while (read < source->size() && written < output.size()) {
      size_t consumed = 0, produced = 0;
      resampler.Process(source->data() + read, source->size() - read, consumed, output.data() + written,
                        output.size() - written, produced);
      // Without progress on either side the loop would never end.
      if (consumed == 0 && produced == 0) break;
      read += consumed;
      written += produced;
    }
  }
  // Drops the unfilled rest if the converter stopped early.
  output.resize(written);
  return output;
}

}  // namespace AudioEngine
}  // namespace Drel
