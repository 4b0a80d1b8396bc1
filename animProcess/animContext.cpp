#include "animProcess/animContext.h"

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "animProcess/perfMetric/perfMetricAnim.h"
#include "animProcess/robotDataLoader.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"
#include "lib/audio/audioMultiplexer.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

AnimContext::AnimContext(Util::Data::DataPlatform* dataPlatform)
    : AnimContext(dataPlatform, std::make_shared<AnimComponentFactory>()) {}

AnimContext::AnimContext(Util::Data::DataPlatform* dataPlatform, std::shared_ptr<AnimComponentFactory> factory)
    : _factory(std::move(factory)),
      _dataPlatform(dataPlatform),
      _locale(Util::Locale::GetNativeLocale()),
      _random(0) {
  _dataLoader = _factory->CreateRobotDataLoader(this);
  _alexa = _factory->CreateAlexa();
  _micDataSystem = _factory->CreateMicDataSystem(_dataPlatform, this);
  _showStreamStateManager = _factory->CreateShowAudioStreamStateManager(this);
  _webService = _factory->CreateWebService();
  _audioPlaybackSystem = _factory->CreateAudioPlaybackSystem(this);
  _backpackLightComponent = _factory->CreateBackpackLightComponent(this);
  _perfMetric = std::make_unique<PerfMetricAnim>();
  InitAudio(_dataPlatform);
}

AnimContext::~AnimContext() {
  // The microphone threads reach the stream-state manager, destroyed first.
  if (_micDataSystem) _micDataSystem->StopProcessing();
  // The voice client's players stop through the audio controller, which
  // publishes to the web service: the client goes while both still exist.
  _alexa.reset();
}

void AnimContext::InitAudio(Util::Data::DataPlatform* dataPlatform) {
  // The old controller must be gone before a new one is made: there is one
  // audio controller per process, and a second one would be refused.
  _audioMux.reset();
  std::unique_ptr<AudioEngine::AudioEngineController> controller;
  if (dataPlatform != nullptr) {
    controller = _factory->CreateAudioController(this);
  }
  _audioMux = _factory->CreateAudioMultiplexer(std::move(controller));
}

Audio::MoxetAudioController* AnimContext::GetAudioController() const {
  if (!_audioMux) return nullptr;
  return dynamic_cast<Audio::MoxetAudioController*>(_audioMux->GetAudioController());
}

FaceInfoScreenManager* AnimContext::GetFaceInfoScreenManager() const { return _factory->GetFaceInfoScreenManager(); }

void AnimContext::SetRandomSeed(uint32_t seed) { _random.SetSeed(seed); }

void AnimContext::SetLocale(const std::string& locale) {
  LOG_INFO("AnimContext", "AnimContext.SetLocale", "Set locale to %s", Util::EscapeControlCharacters(locale).c_str());
  Util::Locale parsed;
  Util::Locale::LocaleFromString(locale, parsed);
  _locale = parsed;
  if (_micDataSystem) _micDataSystem->UpdateLocale(_locale);
  if (_alexa) _alexa->UpdateLocale(_locale);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
