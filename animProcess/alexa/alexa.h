// The voice-assistant client as the process core drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Drel {
namespace Util {
class Locale;
}
namespace Zorvel {
namespace Anim {

class AnimContext;

class Alexa {
 public:
  virtual ~Alexa() = default;

  virtual void Init(const AnimContext* context) = 0;
  virtual void Update() = 0;
  virtual void UpdateLocale(const Util::Locale& locale) = 0;

  // The backpack button and the wake word reach the assistant through these.
  // True when a sounding alert was stopped.
  virtual bool StopAlertIfActive() { return false; }
  virtual bool HasImplementation() const { return false; }
  virtual void NotifyOfTapToTalk(bool /*fromUnmute*/) {}
  virtual void CancelPendingAlexaAuth(const std::string& /*reason*/) {}
  // The engine has finished loading.
  virtual void OnEngineLoaded() {}

  // The assistant's microphone stream, fed on the trigger thread with every
  // block its wake-word recognizer hears; the index counts those samples.
  virtual uint64_t GetMicrophoneSampleIndex() const { return 0; }
  virtual void AddMicrophoneSamples(const int16_t* /*samples*/, size_t /*count*/) {}
  virtual void NotifyOfWakeWord(uint64_t /*fromSampleIndex*/, uint64_t /*toSampleIndex*/) {}
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
