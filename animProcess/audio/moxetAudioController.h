// The process's one audio controller over the sound engine. Built by the
// context during its audio set-up, then owned by the audio multiplexer. It
// sets the engine up from the "sound" folder of the resources, forwards
// every post unchanged, mirrors each post to the "audioevents" live view,
// and serves the "Audio.Controller" console functions (playing, capturing,
// testing), which act on the current instance.
#pragma once

#include <json/value.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/soundstage/audioEngineController.h"

namespace Drel {
namespace AudioEngine {
class SoundbankLoader;
}
namespace Zorvel {
namespace Anim {
class AnimContext;
}
namespace Audio {

class MoxetAudioController : public AudioEngine::AudioEngineController {
 public:
  // Without a context or a sound folder it runs with no engine (every post
  // fails) and does not become the current instance.
  explicit MoxetAudioController(const Anim::AnimContext* context);
  ~MoxetAudioController() override;

  AudioEngine::AudioPlayingId PostAudioEvent(const std::string& eventName, AudioEngine::AudioGameObject gameObject,
                                             std::unique_ptr<AudioEngine::AudioCallbackContext> callbackContext =
                                                 nullptr) override;
  AudioEngine::AudioPlayingId PostAudioEvent(AudioEngine::AudioEventId eventId,
                                             AudioEngine::AudioGameObject gameObject,
                                             std::unique_ptr<AudioEngine::AudioCallbackContext> callbackContext =
                                                 nullptr) override;
  void StopAllAudioEvents(AudioEngine::AudioGameObject gameObject) override;
  bool SetState(AudioEngine::AudioStateGroupId stateGroupId, AudioEngine::AudioStateId stateId) override;
  bool SetSwitchState(AudioEngine::AudioSwitchGroupId switchGroupId, AudioEngine::AudioSwitchStateId stateId,
                      AudioEngine::AudioGameObject gameObject) override;

  // Switching on first prunes the write folder to make room for one more
  // capture, then names the new one after the UTC time.
  void SetWriteProfilerCapture(bool enable);
  void SetWriteAudioOutputCapture(bool enable);

  // The instance the console functions act on; null while there is none.
  static MoxetAudioController* GetInstance();
  // Where captures go (set by the first construction).
  static const std::string& GetWriteDirectory();

 private:
  // Sends the record fill makes to the web visualisation's "audioevents"
  // tab; fill runs only while a client watches it (most posts have no one).
  template <typename Fill>
  void Publish(const char* type, Fill&& fill) const;
  void RegisterGameObjects();

  const Anim::AnimContext* _context;
  std::unique_ptr<AudioEngine::SoundbankLoader> _soundbankLoader;
};

// "MM-D-YY_h-m-s_ZONE" in UTC (month zero-padded, the rest not); empty
// when the clock cannot be broken down.
std::string CreateFormattedUtcDateTimeString(time_t time);
// Keeps the newest (maxCount - 1) files with the extension in the folder and
// deletes the rest.
void RemoveOldCaptureFiles(const std::string& folder, const std::string& extension, uint8_t maxCount);

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
