/*
 * Joins a result's fields into one line of text for people to read; std::to_string prints the
 * score with six decimals, so 0.5 becomes 0.500000.
 */
#include "drel/audioUtil/speechRecognizer.h"

namespace Drel {
namespace AudioUtil {

std::string SpeechRecognizerCallbackInfo::Description() const {
  return result + " StartTime_ms: " + std::to_string(startTime_ms) + " EndTime_ms: " + std::to_string(endTime_ms) +
         " Score: " + std::to_string(score) + " startSample: " + std::to_string(startSampleIndex) +
         " endSample: " + std::to_string(endSampleIndex);
}

}  // namespace AudioUtil
}  // namespace Drel
