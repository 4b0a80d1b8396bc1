// Where the engine and the context get their components. A component whose
// subsystem is not part of the process yet comes back null, and the engine
// and the context skip it wherever it would be initialised, updated or told
// something; as each subsystem lands, its method here builds the real one.
// Tests derive from this to put recording doubles in the components' place.
#pragma once

#include <memory>

namespace Drel {
namespace AudioEngine {
class AudioEngineController;
}
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
class FaceDisplay;
namespace WebService {
class WebService;
}
namespace MicData {
class MicDataSystem;
}
namespace Audio {
class AudioMultiplexer;
class AudioMuxInput;
class AudioPlaybackSystem;
class EngineRobotAudioInput;
class MicrophoneAudioClient;
class MoxetAudioController;
class SdkAudioComponent;
}  // namespace Audio
namespace Anim {

class Alexa;
class AnimContext;
class AnimationStreamer;
class BackpackLightComponent;
class FaceInfoScreenManager;
class RobotDataLoader;
class ShowAudioStreamStateManager;
class StreamingAnimationModifier;
class TextToSpeechComponent;

class AnimComponentFactory {
 public:
  virtual ~AnimComponentFactory() = default;

  // Owned by the context.
  virtual std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext* context);
  virtual std::unique_ptr<Alexa> CreateAlexa();
  virtual std::unique_ptr<MicData::MicDataSystem> CreateMicDataSystem(Util::Data::DataPlatform* dataPlatform,
                                                                      AnimContext* context);
  virtual std::unique_ptr<ShowAudioStreamStateManager> CreateShowAudioStreamStateManager(AnimContext* context);
  virtual std::unique_ptr<WebService::WebService> CreateWebService();
  virtual std::unique_ptr<Audio::AudioPlaybackSystem> CreateAudioPlaybackSystem(AnimContext* context);
  virtual std::unique_ptr<BackpackLightComponent> CreateBackpackLightComponent(AnimContext* context);
  virtual std::unique_ptr<Audio::MoxetAudioController> CreateAudioController(AnimContext* context);
  // controller may be null: the multiplexer then runs without audio output.
  virtual std::unique_ptr<Audio::AudioMultiplexer> CreateAudioMultiplexer(
      std::unique_ptr<AudioEngine::AudioEngineController> controller);

  // Owned by the engine.
  virtual std::unique_ptr<AnimationStreamer> CreateAnimationStreamer(AnimContext* context);
  virtual std::unique_ptr<StreamingAnimationModifier> CreateStreamingAnimationModifier(
      AnimationStreamer* streamer, Audio::AudioMuxInput* engineAudioInput, TextToSpeechComponent* textToSpeech);
  virtual std::unique_ptr<TextToSpeechComponent> CreateTextToSpeechComponent(AnimContext* context);
  virtual std::unique_ptr<Audio::MicrophoneAudioClient> CreateMicrophoneAudioClient(
      Audio::MoxetAudioController* audioController);
  virtual std::unique_ptr<Audio::SdkAudioComponent> CreateSdkAudioComponent(AnimContext* context);
  virtual std::unique_ptr<Audio::EngineRobotAudioInput> CreateEngineRobotAudioInput();

  // The info-screen singleton (created on first use, never destroyed).
  virtual FaceInfoScreenManager* GetFaceInfoScreenManager();
  // The face display singleton, created (drawing thread started) on first
  // use; the engine removes it when the streamer goes.
  virtual FaceDisplay* GetFaceDisplay();
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
