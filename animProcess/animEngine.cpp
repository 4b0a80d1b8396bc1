/*
 * Assembles the animation process, runs it one tick at a time and takes it apart again. The
 * constructor makes the context, the streamer and the microphone client; Init loads the data,
 * makes the remaining components and connects them, and must succeed before Update does any work.
 * Each tick sets the time, serves web requests and messages, and then runs speech, animation,
 * audio and lights in that order. The HandleMessage overloads pass engine requests to the
 * component concerned. Components may be null and are then skipped, and they borrow raw pointers
 * from one another, which is why construction and destruction keep a strict order.
 */
#include "animProcess/animEngine.h"

#include <json/value.h>

#include <string>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/streamingAnimationModifier.h"
#include "animProcess/audio/engineRobotAudioInput.h"
#include "animProcess/audio/microphoneAudioClient.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/audio/sdkAudioComponent.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "animProcess/perfMetric/perfMetricAnim.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/vision/image/openCvThreads.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "drel/util/helpers/tickTimeProvider.h"
#include "drel/util/logging/logging.h"
#include "drel/util/string/stringUtils.h"
#include "lib/audio/audioMultiplexer.h"
#include "sysState/sysState.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
// The changing system facts are read again at most once a second.
constexpr uint32_t kSysStateUpdatePeriod_ms = 1000;

// The message pump's counters of the tick just run and the streamer's
// animation time and layer count, for the performance metric.
class PumpTickFigures : public IAnimTickFiguresSource {
 public:
  // The streamer is borrowed, so this source must be detached from the performance metric before
  // the streamer is destroyed; the AnimEngine destructor does that.
  explicit PumpTickFigures(const AnimationStreamer* streamer) : _streamer(streamer) {}

  // The counters are copied once, so all four come from the same reading. Without a streamer, the
  // animation time and layer count keep the defaults of AnimTickFigures.
  AnimTickFigures GetTickFigures() const override {
    const AnimProcessMessages::MessageCounts counts = AnimProcessMessages::GetMessageCounts();
    AnimTickFigures figures;
    figures.animToRobot = counts.animToRobot;
    figures.animToEngine = counts.animToEngine;
    figures.robotToAnim = counts.robotToAnim;
    figures.engineToAnim = counts.engineToAnim;
    if (_streamer != nullptr) {
      figures.animTimeMs = _streamer->GetRelativeStreamTime_ms();
      figures.layerCount = _streamer->GetTickLayerCount();
    }
    return figures;
  }

 private:
  const AnimationStreamer* _streamer;  // may be null
};
}  // namespace

AnimEngine::AnimEngine(Util::Data::DataPlatform* dataPlatform)
    : AnimEngine(dataPlatform, std::make_shared<AnimComponentFactory>()) {}

AnimEngine::AnimEngine(Util::Data::DataPlatform* dataPlatform, std::shared_ptr<AnimComponentFactory> factory)
    : _factory(std::move(factory)) {
  // Uses the member, because the factory parameter was emptied by the move above. Context and
  // engine share the one factory.
  _context = std::make_unique<AnimContext>(dataPlatform, _factory);
  _streamer = _factory->CreateAnimationStreamer(_context.get());
  // A provider that is already installed is kept; the destructor likewise clears the pointer only
  // when it is the timer set here.
  if (Util::gTickTimeProvider == nullptr) {
    Util::gTickTimeProvider = BaseStationTimer::getInstance();
  }
  _micAudioClient = _factory->CreateMicrophoneAudioClient(_context->GetAudioController());
}

// Tears down users before what they use: first the sources of new work, then the components, then
// the streamer and the face display, and the context last.
AnimEngine::~AnimEngine() {
  // Web requests queued for the main loop reach into the components; stop
  // the service before any of them goes away.
  if (WebService::WebService* webService = _context->GetWebService()) {
    webService->Stop();
  }
  // Nothing new reaches the console functions now; what they queued before
  // runs while the loader and the streamer are still here.
  AnimProcessMessages::FinishConsoleWork();
  // The global pointer is cleared before the timer is removed, or it would be left pointing at a
  // destroyed object.
  if (Util::gTickTimeProvider == BaseStationTimer::getInstance()) {
    Util::gTickTimeProvider = nullptr;
  }
  BaseStationTimer::removeInstance();
  _sdkAudioComponent.reset();
  _micAudioClient.reset();
  _textToSpeech.reset();
  _modifier.reset();
  // The metric belongs to the context and outlives the streamer, while its figures source reads
  // the streamer; detaching it first keeps the metric from reaching a destroyed object.
  if (PerfMetricAnim* perfMetric = _context->GetPerfMetric()) {
    perfMetric->SetTickFiguresSource(nullptr);
  }
  _streamer.reset();
  // The face display lives as long as the streamer that feeds it.
  FaceDisplay::removeInstance();
  FaceDisplay::SetInfoScreens(nullptr);
  // Last, because the components above were given pointers to the context or to the audio
  // controller it owns.
  _context.reset();
}

// Returns 0 on success or the result of the OpenCV step, the only failure it reports. A repeated
// call is logged and then runs every step again.
int AnimEngine::Init() {
  if (_isInitialized) {
    LOG_INFO("AnimEngine", "AnimEngine.Init.ReInit", "Reinitializing already-initialized MoxetEngineImpl with new config.");
  }

  _context->SetRandomSeed(0);

  SysState::getInstance()->SetUpdatePeriod(kSysStateUpdatePeriod_ms);

  RobotDataLoader* dataLoader = _context->GetDataLoader();
  // Loading comes before the other components are set up: the microphones are initialised from the
  // loader, and the web server takes its configuration from it.
  if (dataLoader != nullptr) {
    dataLoader->LoadConfigData();
    dataLoader->LoadNonConfigData();
  }

  // Made before the streamer's Init and before the modifier, since both are handed this pointer.
  _textToSpeech = _factory->CreateTextToSpeechComponent(_context.get());

  if (MicData::MicDataSystem* micDataSystem = _context->GetMicDataSystem()) {
    micDataSystem->Init(dataLoader);
  }
  if (_streamer) {
    _streamer->Init(_textToSpeech.get());
  }
  if (BackpackLightComponent* backpackLights = _context->GetBackpackLightComponent()) {
    backpackLights->Init();
  }

  // The multiplexer keeps the input; what the modifier gets is its own view
  // of it, looked up again by id.
  Audio::AudioMuxInput* engineAudioInput = nullptr;
  if (Audio::AudioMultiplexer* audioMux = _context->GetAudioMultiplexer()) {
    if (std::unique_ptr<Audio::EngineRobotAudioInput> input = _factory->CreateEngineRobotAudioInput()) {
      const uint8_t inputId = audioMux->RegisterInput(std::move(input));
      engineAudioInput = audioMux->GetInput(inputId);
    }
  }
  // Update uses this raw pointer on each tick. It belongs to the context's multiplexer, so it is
  // valid only until AnimContext::InitAudio replaces that; after such a call it has to be fetched
  // again.
  _audioController = _context->GetAudioController();

  _modifier = _factory->CreateStreamingAnimationModifier(_streamer.get(), engineAudioInput, _textToSpeech.get());

  if (ShowAudioStreamStateManager* streamStateManager = _context->GetShowAudioStreamStateManager()) {
    streamStateManager->SetAnimationStreamer(_streamer.get());
  }

  // The message pump gets pointers to all of these, so it comes after the modifier and the audio
  // input have been made.
  AnimProcessMessages::Init(this, _streamer.get(), _modifier.get(), engineAudioInput, _context.get());

  if (WebService::WebService* webService = _context->GetWebService()) {
    // Without a data loader the shipped file is read here.
    Json::Value webConfig;
    if (dataLoader != nullptr) {
      webConfig = dataLoader->GetWebServerAnimConfig();
    } else if (Util::Data::DataPlatform* platform = _context->GetDataPlatform()) {
      platform->readAsJson(Util::Data::DataPlatform::Scope::Resources, "webserver/webServerConfig_anim.json",
                           webConfig);
    }
    webService->Start(_context->GetDataPlatform(), webConfig);
  }

  FaceInfoScreenManager* infoScreens = _factory->GetFaceInfoScreenManager();
  // Set even when null, so the display never keeps info screens from an earlier setup.
  FaceDisplay::SetInfoScreens(infoScreens);
  if (infoScreens != nullptr) {
    infoScreens->Init(_context.get(), _streamer.get());
  }
  if (Alexa* alexa = _context->GetAlexa()) {
    alexa->Init(_context.get());
  }

  // Follows the web service's start and the streamer's creation, as it is given both. The source
  // is attached before an automatic recording starts, so the recording has its figures from the
  // beginning.
  if (PerfMetricAnim* perfMetric = _context->GetPerfMetric()) {
    perfMetric->Init(_context->GetDataPlatform(), _context->GetWebService());
    _tickFigures = std::make_unique<PumpTickFigures>(_streamer.get());
    perfMetric->SetTickFiguresSource(_tickFigures.get());
    if (perfMetric->GetAutoRecord()) {
      perfMetric->Start();
    }
  }

  const int openCvResult = Vision::SetNumOpencvThreads(0, "AnimEngine.Init");
  // Leaving here skips the SDK audio component and the initialised flag, although the services
  // above have already been started. After a failed first Init, Update therefore keeps returning
  // 1.
  if (openCvResult != 0) {
    return openCvResult;
  }

  _sdkAudioComponent = _factory->CreateSdkAudioComponent(_context.get());

  LOG_INFO("AnimEngine", "AnimEngine.Init.Success", "Success");
  _isInitialized = true;
  return 0;
}

// Runs one tick. Returns 1 before a successful Init, the message pump's result when that is not 0,
// and otherwise 0.
int AnimEngine::Update(uint64_t loopTime_ns) {
  if (!_isInitialized) {
    LOG_ERROR("AnimEngine.Update", "Cannot update AnimEngine before it is initialized.");
    return 1;
  }
  // Set before anything else, so that whatever reads this timer during the tick sees the time of
  // this loop.
  BaseStationTimer::getInstance()->UpdateTime(loopTime_ns);

  if (WebService::WebService* webService = _context->GetWebService()) {
    webService->Update();
  }

  const int messagesResult = AnimProcessMessages::Update(loopTime_ns);
  // A pump failure ends the tick here: speech, animation, audio and lights are not updated, though
  // the time has moved on and web requests have been served.
  if (messagesResult != 0) {
    LOG_WARNING("AnimEngine.Update", "Unable to process messages (result %d)", messagesResult);
    return messagesResult;
  }

  SysState::getInstance()->Update(loopTime_ns);

  if (_textToSpeech) {
    _textToSpeech->Update();
  }

  RobotDataLoader* const dataLoader = _context->GetDataLoader();

  if (dataLoader != nullptr) {
    dataLoader->Update();
    if (Vision::SpriteCache* spriteCache = dataLoader->GetSpriteCache()) {
      spriteCache->Update(loopTime_ns);
    }
  }

  // The two modifier passes must enclose the streamer's update: the first changes what this tick
  // is about to stream, the second acts on the state the update leaves behind. Both get the
  // streamer even if it is null.
  if (_modifier) {
    _modifier->ApplyAlterationsBeforeUpdate(_streamer.get());
  }
  if (_streamer) {
    _streamer->Update();
  }
  if (_modifier) {
    _modifier->ApplyAlterationsAfterUpdate(_streamer.get());
  }

  // The microphone client was built on the audio controller, so without a controller neither runs.
  // The level is passed on before the controller's own update, and is 0 when there is no
  // microphone system.
  if (_audioController != nullptr) {
    if (_micAudioClient) {
      const MicData::MicDataSystem* micDataSystem = _context->GetMicDataSystem();
      _micAudioClient->Update(micDataSystem != nullptr ? micDataSystem->GetCurrentMicLevel() : 0.0f);
    }
    _audioController->Update();
  }

  if (BackpackLightComponent* backpackLights = _context->GetBackpackLightComponent()) {
    backpackLights->Update();
  }
  return 0;
}

// The context passes the locale on to the microphones and Alexa, but speech belongs to the engine
// and is told separately. Only the logged text is escaped; the components get the locale as it was
// received.
void AnimEngine::HandleMessage(const ProcessLink::SetLocale& message) {
  const std::string locale(message.GetLocale());
  LOG_INFO("AnimEngine", "AnimEngine.SetLocale", "Set locale to %s", Util::EscapeControlCharacters(locale).c_str());
  if (_context) {
    _context->SetLocale(locale);
  }
  if (_textToSpeech) {
    _textToSpeech->SetLocale(locale);
  }
}

// Speech exists only once Init has made it; a request that comes earlier is dropped without a log
// or a reply from here. The same holds for play and cancel.
void AnimEngine::HandleMessage(const ProcessLink::TextToSpeechPrepare& message) {
  if (_textToSpeech) _textToSpeech->HandleMessage(message);
}
void AnimEngine::HandleMessage(const ProcessLink::TextToSpeechPlay& message) {
  if (_textToSpeech) _textToSpeech->HandleMessage(message);
}
void AnimEngine::HandleMessage(const ProcessLink::TextToSpeechCancel& message) {
  if (_textToSpeech) _textToSpeech->HandleMessage(message);
}
// The SDK audio component is the last thing Init makes, so until Init has succeeded once, this and
// the other external audio messages are dropped silently.
void AnimEngine::HandleMessage(const ProcessLink::ExternalAudioPrepare& message) {
  if (_sdkAudioComponent) _sdkAudioComponent->HandleMessage(message);
}
void AnimEngine::HandleMessage(const ProcessLink::ExternalAudioChunk& message) {
  if (_sdkAudioComponent) _sdkAudioComponent->HandleMessage(message);
}
void AnimEngine::HandleMessage(const ProcessLink::ExternalAudioComplete& message) {
  if (_sdkAudioComponent) _sdkAudioComponent->HandleMessage(message);
}
void AnimEngine::HandleMessage(const ProcessLink::ExternalAudioCancel& message) {
  if (_sdkAudioComponent) _sdkAudioComponent->HandleMessage(message);
}

// Asks the factory rather than a member, because the engine keeps no pointer to the display; the
// level is passed on unchecked.
void AnimEngine::HandleMessage(const ProcessLink::SetFaceBrightness& message) {
  if (FaceDisplay* faceDisplay = _factory->GetFaceDisplay()) faceDisplay->SetFaceBrightness(message.level);
}

// Does not depend on Init: the metric is made together with the context, so figures are passed on
// from construction onwards.
void AnimEngine::RegisterTickPerformance(float tickDuration_ms, float tickFrequency_ms, float sleepIntended_ms,
                                         float sleepActual_ms) {
  if (PerfMetricAnim* perfMetric = _context ? _context->GetPerfMetric() : nullptr) {
    perfMetric->Update(tickDuration_ms, tickFrequency_ms, sleepIntended_ms, sleepActual_ms);
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
