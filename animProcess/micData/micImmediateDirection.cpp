/*
 * Keeps a ring of the latest direction samples and, beside it, a count per direction, so finding
 * the dominant one takes a scan of twelve counts instead of 75 samples. Adding a sample takes the
 * one it overwrites out of the counts and puts the new one in. One mutex covers both, so a reader
 * sees them in step.
 */
#include "animProcess/micData/micImmediateDirection.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {
// Directions beyond the known ones are counted as none, so a bad sample can
// neither index past the counts nor win.
uint16_t CountedDirection(uint16_t direction) {
  return direction < MicImmediateDirection::kNoDirection ? direction : MicImmediateDirection::kNoDirection;
}
}  // namespace

MicImmediateDirection::MicImmediateDirection() {
  DirectionSample none{};
  none.direction = kNoDirection;
  // The empty slots are counted as no-direction samples, so the first replacements find a count to
  // take down.
  _samples.fill(none);
  _counts[kNoDirection] = kNumSamples;
}

void MicImmediateDirection::AddDirectionSample(const DirectionSample& sample) {
  std::lock_guard<std::mutex> lock(_mutex);
  _latestIndex = (_latestIndex + 1) % kNumSamples;
  uint32_t& countRef = _counts[CountedDirection(_samples[_latestIndex].direction)];
  if (DREL_VERIFY(countRef > 0, "MicImmediateDirection.AddDirectionSample",
                  "Trying to replace a direction sample in index %d but count is 0", "countRef > 0",
                  static_cast<int>(_latestIndex))) {
    --countRef;
  }
  // Overwrites only now, since the count above is chosen by the old sample's direction.
  _samples[_latestIndex] = sample;
  ++_counts[CountedDirection(sample.direction)];
}

uint16_t MicImmediateDirection::GetDominantDirection() const {
  std::lock_guard<std::mutex> lock(_mutex);
  uint16_t dominant = kNoDirection;
  uint32_t highest = 0;
  for (uint16_t direction = 0; direction < kNoDirection; ++direction) {
    if (_counts[direction] > highest) {
      highest = _counts[direction];
      dominant = direction;
    }
  }
  return dominant;
}

DirectionSample MicImmediateDirection::GetLatestDirection() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _samples[_latestIndex];
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
