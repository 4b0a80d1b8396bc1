// Speech synthesis for the engine's text-to-speech requests, on its own
// queue; the main loop collects what it produced once per tick.
#pragma once

#include <cstdint>
#include <string>

#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class TextToSpeechComponent {
 public:
  virtual ~TextToSpeechComponent() = default;

  virtual void Update() = 0;
  virtual void SetLocale(const std::string& locale) = 0;
  virtual void HandleMessage(const ProcessLink::TextToSpeechPrepare& message) = 0;
  virtual void HandleMessage(const ProcessLink::TextToSpeechPlay& message) = 0;
  virtual void HandleMessage(const ProcessLink::TextToSpeechCancel& message) = 0;

  // The utterance being spoken, 0 when none. The animation audio client
  // reads it when an animation posts the speech event, and reports how that
  // event went for the utterance it carried.
  virtual uint8_t GetActiveTTSID() const = 0;
  virtual void OnAudioPlaying(uint8_t ttsID) = 0;
  virtual void OnAudioComplete(uint8_t ttsID) = 0;
  virtual void OnAudioError(uint8_t ttsID) = 0;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
