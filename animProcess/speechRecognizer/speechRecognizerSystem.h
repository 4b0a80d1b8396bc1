// The wake-word triggers of the process: the robot's own wake word, the
// voice assistant's name on the microphones, and the assistant's name on the
// robot's own speaker output. Each trigger takes its model files for the
// locale from the trigger configuration; a locale request only stages new
// files, which the thread feeding the recognizer swaps in between two blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "animProcess/micData/micTriggerConfig.h"
#include "animProcess/micData/notchDetector.h"
#include "drel/audioUtil/audioDataTypes.h"
#include "drel/audioUtil/speechRecognizer.h"
#include "drel/util/environment/locale.h"

namespace Drel {
namespace Util {
class IConsoleFunction;
}
namespace Zorvel {
class SpeechRecognizerTHF;
class SpeechRecognizerPryonLite;
namespace Anim {
class Alexa;
class AlexaPlaybackRecognizerComponent;
class AnimContext;
class RobotDataLoader;
}  // namespace Anim
namespace MicData {

class MicDataSystem;

using SpeechRecognizerCallbackInfo = AudioUtil::SpeechRecognizerCallbackInfo;

struct SpeechRecognizerIgnoreReason {
  bool playback = false;
  bool notch = false;
};

class SpeechRecognizerSystem {
 public:
  using TriggerCallback = std::function<void(const SpeechRecognizerCallbackInfo& info)>;
  using AlexaTriggerCallback =
      std::function<void(const SpeechRecognizerCallbackInfo& info, const SpeechRecognizerIgnoreReason& reason)>;
  using TriggerDataPaths = MicTriggerConfig::TriggerDataPaths;
  using ModelType = MicTriggerConfig::ModelType;

  // Bits of UpdateTriggerForLocale.
  static constexpr uint32_t kZorvelBit = 1;
  static constexpr uint32_t kAlexaBit = 2;
  static constexpr uint32_t kAlexaPlaybackBit = 4;
  static constexpr uint32_t kAllTriggerBits = 7;

  template <typename Recognizer>
  struct TriggerContext {
    TriggerContext(std::string name, bool useVad);
    ~TriggerContext();
    std::string name;
    std::unique_ptr<Recognizer> recognizer;
    MicTriggerConfig config;
    TriggerDataPaths current;
    TriggerDataPaths next;
    std::atomic<bool> useVad;
  };
  using ZorvelTrigger = TriggerContext<SpeechRecognizerTHF>;
  using AlexaTrigger = TriggerContext<SpeechRecognizerPryonLite>;

  // No triggers, no console: what doubles of the system start from.
  SpeechRecognizerSystem();
  SpeechRecognizerSystem(Anim::AnimContext* context, MicDataSystem* micDataSystem, std::string triggerDataDir);
  virtual ~SpeechRecognizerSystem();
  SpeechRecognizerSystem(const SpeechRecognizerSystem&) = delete;
  SpeechRecognizerSystem& operator=(const SpeechRecognizerSystem&) = delete;

  // Main loop, before the microphone threads run.
  void InitZorvel(const Anim::RobotDataLoader* dataLoader, const Util::Locale& locale, TriggerCallback callback);
  // Main loop.
  void ActivateAlexa(const Util::Locale& locale, AlexaTriggerCallback callback);
  void DisableAlexa();
  void UpdateTriggerForLocale(const Util::Locale& locale, uint32_t triggerBits);
  // One trigger: true when new files are now pending.
  template <typename Recognizer>
  bool UpdateTriggerForLocale(TriggerContext<Recognizer>& trigger, const Util::Locale& locale, ModelType modelType,
                              int32_t searchFileIndex);
  void SetNotchDetectorActive(bool active);
  void SetAlexaSpeakingState(bool speaking);
  bool IsAlexaActive() const { return _isAlexaActive; }

  // One processed 10 ms block, on the trigger thread; the recognizers'
  // callbacks run inside.
  virtual void Update(const AudioUtil::AudioSample* samples, size_t count, bool vadActive);
  // One raw 10 ms chunk of the four microphones, on the raw thread.
  virtual void UpdateNotch(const AudioUtil::AudioSample* samples, size_t count);

  // The playback trigger, for the component that feeds it. It outlives the
  // component: made before it, destroyed after it.
  AlexaTrigger* GetAlexaPlaybackTrigger() const { return _alexaPlaybackTrigger.get(); }
  // The component's thread, which feeds the playback trigger: swaps in its
  // staged files. False when there is no playback trigger.
  bool ApplyPlaybackTriggerLocaleUpdate();
  Anim::AlexaPlaybackRecognizerComponent* GetAlexaPlaybackRecognizerComponent() const {
    return _alexaPlaybackRecognizerComponent.get();
  }

 private:
  void InitAlexa(const Util::Locale& locale, AlexaTriggerCallback callback);
  void InitAlexaPlayback(const Util::Locale& locale, TriggerCallback callback);
  void ApplyLocaleUpdates();
  // On the trigger's feeding thread (or before it runs). They take the
  // locale mutex only around `current` and `next`, never while loading.
  void ApplySpeechRecognizerLocaleUpdate(ZorvelTrigger& trigger);
  void ApplySpeechRecognizerLocaleUpdate(AlexaTrigger& trigger);
  // Under the locale mutex.
  bool AlexaRecognizerInitializedLocked() const;
  void OnAlexaDetection(const SpeechRecognizerCallbackInfo& info);
  void TearDownAlexaTrigger();
  void WriteRawDump(const AudioUtil::AudioSample* samples, size_t count);
  void SetupConsoleFuncs();
  const Json::Value& TriggerConfigJson() const;

  Anim::AnimContext* _context = nullptr;
  MicDataSystem* _micDataSystem = nullptr;
  std::string _triggerDataDir;

  // Under the locale mutex: the trigger pointers, `current` and `next`.
  mutable std::mutex _localeMutex;
  std::unique_ptr<ZorvelTrigger> _zorvelTrigger;
  std::unique_ptr<AlexaTrigger> _alexaTrigger;
  std::unique_ptr<AlexaTrigger> _alexaPlaybackTrigger;
  std::atomic<bool> _localeUpdatePending{false};

  Anim::Alexa* _alexaComponent = nullptr;
  AlexaTriggerCallback _alexaCallback;
  std::atomic<bool> _isAlexaActive{false};
  std::atomic<bool> _disableAlexaPending{false};
  std::atomic<uint64_t> _lastPlaybackDetectionSample{0};
  // Main loop only; present while the assistant is activated.
  std::unique_ptr<Anim::AlexaPlaybackRecognizerComponent> _alexaPlaybackRecognizerComponent;

  std::mutex _notchMutex;
  NotchDetector _notchDetector;
  std::atomic<bool> _notchDetectorActive{false};

  // The raw thread's own.
  FILE* _rawDump = nullptr;

  // The values the console functions last applied.
  int _appliedZorvelModel = 1;
  int _appliedZorvelSensitivity = 0;
  int _appliedAlexaModel = 0;
  int _appliedAlexaPlaybackModel = 0;
  std::vector<std::unique_ptr<Util::IConsoleFunction>> _consoleFuncs;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
