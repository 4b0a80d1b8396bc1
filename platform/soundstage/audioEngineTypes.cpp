/*
 * Turns a callback report into one line of text: the kind, then the ids shared by every kind, then
 * the fields that matter to that kind.
 */
#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {

std::string AudioCallbackInfo::GetDescription() const {
  const std::string common = " playingId " + std::to_string(playId) + " eventId " + std::to_string(eventId) +
                             " gameObject " + std::to_string(gameObjectId);
  switch (callbackType) {
    case AudioCallbackType::Duration:
      // std::to_string gives a float six decimals, so 1500 ms reads 1500.000000.
      return "Duration" + common + " duration_ms " + std::to_string(duration_ms) +
             (isStreaming ? " streaming" : "");
    case AudioCallbackType::Marker:
      return "Marker" + common + " marker " + std::to_string(markerId) + " '" + markerLabel + "' at " +
             std::to_string(markerPosition);
    case AudioCallbackType::Complete:
      return "Complete" + common;
    case AudioCallbackType::Error:
      return "Error" + common + " error " + std::to_string(static_cast<int>(errorType));
    case AudioCallbackType::Invalid:
      break;
  }
  // Reached by Invalid and by a value outside the enumeration.
  return "Invalid" + common;
}

}  // namespace AudioEngine
}  // namespace Drel
