// Speaks text for the engine. The engine prepares an utterance under an
// 8-bit id; the text is synthesised on the component's own queue and streams
// into the audio engine's speech slot, and every change of the utterance's
// state goes back to the engine. Playback starts as soon as enough audio
// exists (Immediate), on the engine's play message (Manual), or when an
// animation's audio keyframe posts the speech event (Keyframe).
//
// Everything but the synthesis runs on the main loop. Virtual so that the
// tests of its callers can put a recording double in its place.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "drel/util/random/randomGenerator.h"
#include "voro/engineToRobot.h"
#include "voro/enums.h"

namespace Drel {
namespace AudioEngine {
class StreamingWaveDataInstance;
}
namespace Zorvel {
namespace Audio {
class MoxetAudioController;
}
namespace Anim {

class AnimContext;
class TextToSpeechProvider;

class TextToSpeechComponent {
 public:
  explicit TextToSpeechComponent(AnimContext* context);
  virtual ~TextToSpeechComponent();
  TextToSpeechComponent(const TextToSpeechComponent&) = delete;
  TextToSpeechComponent& operator=(const TextToSpeechComponent&) = delete;

  // Once per tick: sends what the synthesis and the audio engine reported.
  virtual void Update();
  // Re-initialises the voice on the synthesis queue, after the utterances
  // queued before it.
  virtual void SetLocale(const std::string& locale);
  virtual void HandleMessage(const ProcessLink::TextToSpeechPrepare& message);
  virtual void HandleMessage(const ProcessLink::TextToSpeechPlay& message);
  virtual void HandleMessage(const ProcessLink::TextToSpeechCancel& message);

  // The utterance being spoken, 0 when none. The animation audio client
  // reads it when an animation posts the speech event, and reports how that
  // event went for the utterance it carried.
  virtual uint8_t GetActiveTTSID() const;
  virtual void OnAudioPlaying(uint8_t ttsID);
  virtual void OnAudioComplete(uint8_t ttsID);
  virtual void OnAudioError(uint8_t ttsID);

  // 0, or 1 when the id is in use already (the live utterance goes on).
  int CreateSpeech(uint8_t ttsID, TextToSpeechTriggerMode triggerMode, const std::string& text, uint32_t style,
                   float durationScalar);

  // The text as it is synthesised: trimmed of blanks, its final mark moved
  // behind a short pause.
  static std::string PrepareText(const std::string& text);

 protected:
  // For doubles: no queue, no voice, nothing spoken.
  TextToSpeechComponent();

 private:
  struct Utterance;
  struct Event {
    uint8_t ttsID = 0;
    TextToSpeechState state = TextToSpeechState::Invalid;
    float duration_ms = 0.0f;
    bool fromAudioEngine = false;  // the speech event's own end
    uint32_t serial = 0;           // the synthesis job's utterance
  };
  // Shared with the audio engine's callbacks, which hold it weakly.
  struct EventQueue {
    std::mutex mutex;
    std::deque<Event> events;
    void Push(const Event& event);
  };

  void RunSynthesis(uint8_t ttsID, uint32_t serial, const std::string& text, float durationScalar,
                    const std::shared_ptr<AudioEngine::StreamingWaveDataInstance>& waveData);
  void HandleEvent(const Event& event);
  void OnStatePlayable(const Event& event);
  bool PrepareAudioEngine(uint8_t ttsID, float& duration_ms);
  bool PostAudioEvent(uint8_t ttsID);
  void CleanupAudioEngine(uint8_t ttsID);
  void ClearOperationData(uint8_t ttsID);
  bool HasUtterance(uint8_t ttsID);
  // The id is held by another utterance than that job's.
  bool IsAnotherUtterance(uint8_t ttsID, uint32_t serial);
  float WaveDuration_ms(uint8_t ttsID);
  void SendState(uint8_t ttsID, TextToSpeechState state, float duration_ms);

  std::mutex _utteranceMutex;
  std::map<uint8_t, std::shared_ptr<Utterance>> _utterances;
  uint8_t _activeTTSID = 0;  // main loop only
  uint32_t _lastSerial = 0;  // main loop only
  Audio::MoxetAudioController* _audioController = nullptr;
  Util::Dispatch::QueueHandle _queue;
  Util::RandomGenerator _random;                    // the provider's, on the queue
  std::unique_ptr<TextToSpeechProvider> _provider;  // used on the queue only
  std::shared_ptr<EventQueue> _events;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
