/*
 * Holds a group of audio events and picks one, either the first added or one drawn by probability,
 * each event owning a stretch of the draw's range as long as its probability.
 */
#include "cannedAnimLib/keyframes/audioKeyFrameTypes.h"

#include <cmath>

#include "drel/util/logging/logging.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {
namespace Audio {

namespace {
// Shares this small never win a draw.
constexpr float kIgnoredProbability = 1e-5f;
}  // namespace

void AudioEventGroupRef::AddEvent(uint32_t audioEventId, float volume, float probability) {
  _events.push_back(EventDef{audioEventId, volume, probability});
}

// The pointer refers into the vector, so adding an event can invalidate it.
const AudioEventGroupRef::EventDef* AudioEventGroupRef::RetrieveEvent(bool useProbability,
                                                                      Util::RandomGenerator* generator) const {
  if (_events.empty()) {
    LOG_ERROR("AudioEventGroupRef.EventDef.RetrieveEvent.NoEvents", "%s", "");
    return nullptr;
  }
  if (generator == nullptr || !useProbability) {
    return &_events.front();
  }
  return RetrieveEventForDraw(static_cast<float>(generator->RandDbl()));
}

// With probabilities 0.25 and 0.5, a draw of 0.25 takes the first event, as both bounds count, and
// 0.6 the second. A draw of 0.9 lies past both and gives null.
const AudioEventGroupRef::EventDef* AudioEventGroupRef::RetrieveEventForDraw(float draw) const {
  float shareStart = 0.f;
  for (const EventDef& event : _events) {
    if (std::fabs(event.probability) < kIgnoredProbability) {
      continue;
    }
    if (shareStart <= draw && draw <= shareStart + event.probability) {
      return &event;
    }
    shareStart += event.probability;
  }
  return nullptr;
}

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
