// The last 750 ms of sound directions (one sample per 10 ms block) and the
// direction that dominates them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "voro/processLinkTypes.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

using DirectionSample = ProcessLink::MicDirectionData;

class MicImmediateDirection {
 public:
  static constexpr uint16_t kNoDirection = 12;
  static constexpr uint32_t kNumSamples = 75;

  MicImmediateDirection();

  // Replaces the oldest sample.
  void AddDirectionSample(const DirectionSample& sample);
  // The direction 0..11 held by most samples, the lowest on a tie;
  // kNoDirection when none of the samples has a direction.
  uint16_t GetDominantDirection() const;
  DirectionSample GetLatestDirection() const;

 private:
  mutable std::mutex _mutex;
  std::array<DirectionSample, kNumSamples> _samples;
  uint32_t _latestIndex = 0;
  std::array<uint32_t, kNoDirection + 1> _counts{};
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
