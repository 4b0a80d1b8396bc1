// The top object of qnr-anim: owns the context and the components that are
// not shared through it, and fixes the order in which they are initialised
// once and updated every tick. Components that are not in the process yet
// are null and skipped in that order.
#pragma once

#include <cstdint>
#include <memory>

#include "voro/engineToRobot.h"

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
class IAnimTickFiguresSource;
namespace Audio {
class MicrophoneAudioClient;
class MoxetAudioController;
class SdkAudioComponent;
}  // namespace Audio
namespace Anim {

class AnimComponentFactory;
class AnimContext;
class AnimationStreamer;
class StreamingAnimationModifier;
class TextToSpeechComponent;

class AnimEngine {
 public:
  explicit AnimEngine(Util::Data::DataPlatform* dataPlatform);
  AnimEngine(Util::Data::DataPlatform* dataPlatform, std::shared_ptr<AnimComponentFactory> factory);
  ~AnimEngine();

  AnimEngine(const AnimEngine&) = delete;
  AnimEngine& operator=(const AnimEngine&) = delete;

  // 0 on success. May run again on an initialised engine: every step repeats.
  int Init();
  // One tick; loopTime_ns is the time since the main loop began. 1 before a
  // successful Init; a failing result of the message pump ends the tick.
  int Update(uint64_t loopTime_ns);
  // One tick's timing for the loop performance metric, in milliseconds.
  void RegisterTickPerformance(float tickDuration_ms, float tickFrequency_ms, float sleepIntended_ms,
                               float sleepActual_ms);

  // Engine messages for the components the engine owns, from the message
  // dispatch. A component that is not in the process ignores them.
  void HandleMessage(const ProcessLink::SetLocale& message);
  void HandleMessage(const ProcessLink::TextToSpeechPrepare& message);
  void HandleMessage(const ProcessLink::TextToSpeechPlay& message);
  void HandleMessage(const ProcessLink::TextToSpeechCancel& message);
  void HandleMessage(const ProcessLink::ExternalAudioPrepare& message);
  void HandleMessage(const ProcessLink::ExternalAudioChunk& message);
  void HandleMessage(const ProcessLink::ExternalAudioComplete& message);
  void HandleMessage(const ProcessLink::ExternalAudioCancel& message);
  void HandleMessage(const ProcessLink::SetFaceBrightness& message);

  AnimContext* GetContext() const { return _context.get(); }

 private:
  std::shared_ptr<AnimComponentFactory> _factory;

  // Destroyed in the reverse order of these fields, the context last.
  bool _isInitialized = false;
  std::unique_ptr<AnimContext> _context;
  std::unique_ptr<AnimationStreamer> _streamer;
  std::unique_ptr<StreamingAnimationModifier> _modifier;
  std::unique_ptr<TextToSpeechComponent> _textToSpeech;
  std::unique_ptr<Audio::MicrophoneAudioClient> _micAudioClient;
  std::unique_ptr<Audio::SdkAudioComponent> _sdkAudioComponent;
  Audio::MoxetAudioController* _audioController = nullptr;  // the context's
  // What the performance metric reads of each tick; the metric is the context's.
  std::unique_ptr<IAnimTickFiguresSource> _tickFigures;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
