// The wake-word recognizers the processed microphone audio is fed to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drel/audioUtil/audioDataTypes.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

// What a recognizer heard.
struct SpeechRecognizerCallbackInfo {
  std::string result;
  int32_t startTime_ms = 0;
  int32_t endTime_ms = 0;
  uint64_t startSampleIndex = 0;
  uint64_t endSampleIndex = 0;
  float score = 0.0f;
};

class SpeechRecognizerSystem {
 public:
  virtual ~SpeechRecognizerSystem() = default;

  // One processed 10 ms block, on the trigger thread; the recognizers'
  // callbacks run inside.
  virtual void Update(const AudioUtil::AudioSample* /*samples*/, size_t /*count*/, bool /*vadActive*/) {}
  // One raw 10 ms chunk of the four microphones, on the raw thread.
  virtual void UpdateNotch(const AudioUtil::AudioSample* /*samples*/, size_t /*count*/) {}
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
