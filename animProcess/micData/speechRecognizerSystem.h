// The wake-word recognizers the processed microphone audio is fed to.
#pragma once

#include <cstddef>

#include "drel/audioUtil/audioDataTypes.h"
#include "drel/audioUtil/speechRecognizer.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

using SpeechRecognizerCallbackInfo = AudioUtil::SpeechRecognizerCallbackInfo;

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
