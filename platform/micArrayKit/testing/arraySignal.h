// Raw array frames of a sound arriving from one direction, each microphone
// hearing it at its own time (fractional delays by windowed sinc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Drel {
namespace MicArrayKit {
namespace Testing {

// source: samples at the array's centre. Returns source.size() / 160 frames
// of 640 samples in the kit's layout (160 per microphone in turn).
std::vector<int16_t> FramesFromDirection(const std::vector<float>& source, size_t direction);

// What a microphone offset_samples later than the centre hears of source
// (ArrivalOffset_samples), unrounded, as long as source.
std::vector<float> Delayed(const std::vector<float>& source, double offset_samples);

// Gaussian white noise of that standard deviation, reproducible by seed.
std::vector<float> WhiteNoise(size_t samples, float deviation, uint32_t seed);
std::vector<float> Tone(size_t samples, float frequency_hz, float amplitude);

}  // namespace Testing
}  // namespace MicArrayKit
}  // namespace Drel
