// Advancing a track of 1000 keyframes through a whole animation, tick by
// tick, against walking the same keyframes in a plain vector.
#include <benchmark/benchmark.h>

#include <vector>

#include "cannedAnimLib/keyframes/track.h"

using namespace Drel::Zorvel;

namespace {

// Must stay above zero, since EndTime_ms calls back() on the vector built from it, and small
// enough for the last start time to fit in uint32_t.
constexpr uint32_t kFrames = 1000;

// Start times lie two steps apart, the same as the length passed, so keyframe 3 starts at step 6
// and keyframe 4 at step 8. The angle cycles through 0 to 39, which fits int8_t.
std::vector<HeadAngleKeyFrame> Keyframes() {
  std::vector<HeadAngleKeyFrame> keyframes;
  for (uint32_t i = 0; i < kFrames; ++i) {
    keyframes.emplace_back(i * ANIM_TIME_STEP_MS * 2, ANIM_TIME_STEP_MS * 2, static_cast<int8_t>(i % 40));
  }
  return keyframes;
}

uint32_t EndTime_ms(const std::vector<HeadAngleKeyFrame>& keyframes) {
  return keyframes.back().GetTimestampActionComplete_ms();
}

void BM_TrackAdvanceThroughAnimation(benchmark::State& state) {
  const std::vector<HeadAngleKeyFrame> keyframes = Keyframes();
  Animations::Track<HeadAngleKeyFrame> track;
  for (const HeadAngleKeyFrame& keyframe : keyframes) {
    track.AddNewKeyFrameToBack(keyframe);
  }
  const uint32_t end_ms = EndTime_ms(keyframes);
  for (auto _ : state) {
    // Rewinds for each pass; otherwise later iterations would begin where the last one ended.
    track.MoveToStart();
    int sum = 0;
    for (uint32_t t = 0; t <= end_ms; t += ANIM_TIME_STEP_MS) {
      track.AdvanceTrack(t);
      if (track.HasFramesLeft()) {
        sum += track.GetCurrentKeyframe()->GetAngle_deg();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Items are keyframes, not ticks, so both benchmarks report comparable rates.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TrackAdvanceThroughAnimation);

// The same walk over a vector with an index: what the list and its checks cost.
void BM_PlainVectorThroughAnimation(benchmark::State& state) {
  const std::vector<HeadAngleKeyFrame> keyframes = Keyframes();
  const uint32_t end_ms = EndTime_ms(keyframes);
  for (auto _ : state) {
    size_t current = 0;
    int sum = 0;
    for (uint32_t t = 0; t <= end_ms; t += ANIM_TIME_STEP_MS) {
      // Keyframe 0 holds for steps 0 and 1; at step 2 its end is reached and the index moves to 1.
      // The size check comes first so that keyframes[current] is never read past the end.
      while (current < keyframes.size() &&
             t >= keyframes[current].GetTriggerTime_ms() + keyframes[current].GetKeyframeDuration_ms()) {
        ++current;
      }
      if (current < keyframes.size()) {
        sum += keyframes[current].GetAngle_deg();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainVectorThroughAnimation);

}  // namespace
