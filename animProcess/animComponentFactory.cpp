/*
 * Builds the real components of the animation process and hands each one to its caller as a
 * unique_ptr, passing the constructor arguments straight through. The factory keeps no state, so
 * any order comes from the callers: the context makes its services in its own constructor, and the
 * engine makes the rest once the context exists. Raw pointers passed in are borrowed, while the
 * two face getters return process-wide singletons that the caller does not own.
 */
#include "animProcess/animComponentFactory.h"

#include "animProcess/alexa/alexa.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/streamingAnimationModifier.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/audio/engineRobotAudioInput.h"
#include "animProcess/audio/microphoneAudioClient.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/audio/sdkAudioComponent.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "lib/audio/audioMultiplexer.h"
#include "platform/soundstage/audioEngineController.h"
#include "webServerProcess/src/webService.h"

// A subsystem that is not part of the process yet returns null until its
// implementation lands and is built here.

namespace Drel {
namespace Zorvel {
namespace Anim {

// Called first in the AnimContext constructor, so the context passed in is only partly built: its
// getters for the other services still return null. The loader's constructor may keep the pointer
// but must not expect those services.
std::unique_ptr<RobotDataLoader> AnimComponentFactory::CreateRobotDataLoader(AnimContext* context) {
  return std::make_unique<RobotDataLoader>(context);
}

std::unique_ptr<Alexa> AnimComponentFactory::CreateAlexa() { return std::make_unique<Alexa>(); }

// At this point the context already has its data loader and Alexa, but not yet its web service or
// audio multiplexer.
std::unique_ptr<MicData::MicDataSystem> AnimComponentFactory::CreateMicDataSystem(
    Util::Data::DataPlatform* dataPlatform, AnimContext* context) {
  return std::make_unique<MicData::MicDataSystem>(dataPlatform, context);
}

std::unique_ptr<ShowAudioStreamStateManager> AnimComponentFactory::CreateShowAudioStreamStateManager(
    AnimContext* context) {
  return std::make_unique<ShowAudioStreamStateManager>(context);
}

std::unique_ptr<WebService::WebService> AnimComponentFactory::CreateWebService() {
  return std::make_unique<WebService::WebService>();
}

std::unique_ptr<Audio::AudioPlaybackSystem> AnimComponentFactory::CreateAudioPlaybackSystem(AnimContext* context) {
  return std::make_unique<Audio::AudioPlaybackSystem>(context);
}

std::unique_ptr<BackpackLightComponent> AnimComponentFactory::CreateBackpackLightComponent(AnimContext* context) {
  return std::make_unique<BackpackLightComponent>(context);
}

// InitAudio calls this only when there is a data platform, and after the previous multiplexer has
// been destroyed.
std::unique_ptr<Audio::MoxetAudioController> AnimComponentFactory::CreateAudioController(AnimContext* context) {
  return std::make_unique<Audio::MoxetAudioController>(context);
}

// Takes over the controller, so from here on it is reached through the multiplexer and goes away
// with it.
std::unique_ptr<Audio::AudioMultiplexer> AnimComponentFactory::CreateAudioMultiplexer(
    std::unique_ptr<AudioEngine::AudioEngineController> controller) {
  return std::make_unique<Audio::AudioMultiplexer>(std::move(controller));
}

std::unique_ptr<AnimationStreamer> AnimComponentFactory::CreateAnimationStreamer(AnimContext* context) {
  return std::make_unique<AnimationStreamer>(context);
}

// The engine may pass null for any of these when that component does not exist.
std::unique_ptr<StreamingAnimationModifier> AnimComponentFactory::CreateStreamingAnimationModifier(
    AnimationStreamer* streamer, Audio::AudioMuxInput* engineAudioInput, TextToSpeechComponent* textToSpeech) {
  return std::make_unique<StreamingAnimationModifier>(streamer, engineAudioInput, textToSpeech);
}

std::unique_ptr<TextToSpeechComponent> AnimComponentFactory::CreateTextToSpeechComponent(AnimContext* context) {
  return std::make_unique<TextToSpeechComponent>(context);
}

// The controller is null when the context was made without a data platform.
std::unique_ptr<Audio::MicrophoneAudioClient> AnimComponentFactory::CreateMicrophoneAudioClient(
    Audio::MoxetAudioController* audioController) {
  return std::make_unique<Audio::MicrophoneAudioClient>(audioController);
}

std::unique_ptr<Audio::SdkAudioComponent> AnimComponentFactory::CreateSdkAudioComponent(AnimContext* context) {
  return std::make_unique<Audio::SdkAudioComponent>(context);
}

// AnimEngine::Init moves the result into the multiplexer, which then owns it; the engine keeps
// only a raw pointer looked up by id.
std::unique_ptr<Audio::EngineRobotAudioInput> AnimComponentFactory::CreateEngineRobotAudioInput() {
  return std::make_unique<Audio::EngineRobotAudioInput>();
}

FaceInfoScreenManager* AnimComponentFactory::GetFaceInfoScreenManager() { return FaceInfoScreenManager::getInstance(); }

// Merely asking for the display can create it, so this is no way to test whether one exists.
FaceDisplay* AnimComponentFactory::GetFaceDisplay() { return FaceDisplay::getInstance(); }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
