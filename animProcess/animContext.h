// The process-wide context of qnr-anim: creates and owns the services that
// many components share and hands them out by pointer, and carries the
// process locale and random generator. Owned by the AnimEngine. A service
// whose subsystem is not in the process yet is null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drel/util/environment/locale.h"
#include "drel/util/helpers/noncopyable.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace Zorvel {
namespace WebService {
class WebService;
}
namespace MicData {
class MicDataSystem;
}
namespace Audio {
class AudioMultiplexer;
class AudioPlaybackSystem;
class MoxetAudioController;
}  // namespace Audio
class PerfMetricAnim;
namespace Anim {

class Alexa;
class AnimComponentFactory;
class BackpackLightComponent;
class FaceInfoScreenManager;
class RobotDataLoader;
class ShowAudioStreamStateManager;

class AnimContext : private Util::noncopyable {
 public:
  explicit AnimContext(Util::Data::DataPlatform* dataPlatform);
  AnimContext(Util::Data::DataPlatform* dataPlatform, std::shared_ptr<AnimComponentFactory> factory);
  virtual ~AnimContext();

  // Replaces the audio multiplexer: over a new audio controller when a data
  // platform is given, over none otherwise.
  void InitAudio(Util::Data::DataPlatform* dataPlatform);

  void SetRandomSeed(uint32_t seed);
  // Installs the locale of the text (the utility library's default for a
  // text it cannot read) and passes it on to the microphones and Alexa.
  void SetLocale(const std::string& locale);

  Util::Data::DataPlatform* GetDataPlatform() const { return _dataPlatform; }
  const Util::Locale& GetLocale() const { return _locale; }
  Util::RandomGenerator* GetRandom() { return &_random; }
  Audio::AudioMultiplexer* GetAudioMultiplexer() const { return _audioMux.get(); }
  // The multiplexer's controller when it is ours; null without multiplexer or controller.
  Audio::MoxetAudioController* GetAudioController() const;
  RobotDataLoader* GetDataLoader() const { return _dataLoader.get(); }
  Alexa* GetAlexa() const { return _alexa.get(); }
  MicData::MicDataSystem* GetMicDataSystem() const { return _micDataSystem.get(); }
  ShowAudioStreamStateManager* GetShowAudioStreamStateManager() const { return _showStreamStateManager.get(); }
  WebService::WebService* GetWebService() const { return _webService.get(); }
  Audio::AudioPlaybackSystem* GetAudioPlaybackSystem() const { return _audioPlaybackSystem.get(); }
  BackpackLightComponent* GetBackpackLightComponent() const { return _backpackLightComponent.get(); }
  PerfMetricAnim* GetPerfMetric() const { return _perfMetric.get(); }
  // The factory's info screens; null without them.
  FaceInfoScreenManager* GetFaceInfoScreenManager() const;

 private:
  std::shared_ptr<AnimComponentFactory> _factory;

  // Destroyed in the reverse order of these fields.
  Util::Data::DataPlatform* _dataPlatform;  // not owned
  Util::Locale _locale;
  std::unique_ptr<Audio::AudioMultiplexer> _audioMux;
  Util::RandomGenerator _random;
  std::unique_ptr<RobotDataLoader> _dataLoader;
  std::unique_ptr<Alexa> _alexa;
  std::unique_ptr<MicData::MicDataSystem> _micDataSystem;
  std::unique_ptr<ShowAudioStreamStateManager> _showStreamStateManager;
  std::unique_ptr<WebService::WebService> _webService;
  std::unique_ptr<Audio::AudioPlaybackSystem> _audioPlaybackSystem;
  std::unique_ptr<BackpackLightComponent> _backpackLightComponent;
  std::unique_ptr<PerfMetricAnim> _perfMetric;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
