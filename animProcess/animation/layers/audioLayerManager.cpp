/*
 * Turns blinks, eye darts and squints into sound layers and merges the due ones into the tick's
 * sound keyframe. The generators check the manager's own flag and the console switch of their
 * sound, then AddSoundLayer wraps the event in a track with a single keyframe. The switches act
 * when a sound is generated: turning one off later does not remove a layer already added.
 */
#include "animProcess/animation/layers/audioLayerManager.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

CONSOLE_VAR(bool, kEnableKeepAliveEyeBlinkAudioEvents, "Audio.KeepAlive", true);
CONSOLE_VAR(bool, kEnableKeepAliveEyeDartAudioEvents, "Audio.KeepAlive", true);
CONSOLE_VAR(bool, kEnableKeepAliveEyeSquintAudioEvents, "Audio.KeepAlive", true);

namespace {

constexpr uint8_t kBlinkEyesClosedEvent = 1;

}  // namespace

void AudioLayerManager::AddSoundLayer(const std::string& layerName, uint32_t triggerTime_ms, uint32_t audioEventId,
                                      bool withDartParameter) {
  RobotAudioKeyFrame keyframe;
  keyframe.SetTriggerTime_ms(triggerTime_ms);
  if (withDartParameter) {
    Audio::AudioParameterRef parameter;
    parameter.parameterID = kEyeDartAudioParameterId;
    parameter.value = 0.f;
    parameter.time_ms = 0;
    parameter.curveType = Audio::CurveType::Linear;
    parameter.gameObject = Audio::GameObjectType::Procedural;
    keyframe.AddParameterRef(parameter);
  }
  Audio::AudioEventGroupRef group(Audio::GameObjectType::Procedural);
  group.AddEvent(audioEventId, 1.f, 1.f);
  keyframe.AddEventGroupRef(group);

  TrackType track;
  track.AddKeyFrameToBack(keyframe);
  AddLayer(layerName, track);
}

void AudioLayerManager::GenerateBlink(const std::string& layerName, const BlinkFrameEvents& frames) {
  if (!_keepAliveSoundsEnabled || !kEnableKeepAliveEyeBlinkAudioEvents) {
    return;
  }
  // The first frame with the closing code sets the time, and the return keeps it to one sound per
  // blink. With codes 0, 1, 1 at 0, 33 and 66 ms the sound is triggered at 33 ms.
  for (const BlinkFrameEvent& frame : frames) {
    if (frame.eventCode == kBlinkEyesClosedEvent) {
      AddSoundLayer(layerName, frame.time_ms, kBlinkAudioEventId, false);
      return;
    }
  }
}

void AudioLayerManager::GenerateEyeDart(const std::string& layerName) {
  if (_keepAliveSoundsEnabled && kEnableKeepAliveEyeDartAudioEvents) {
    AddSoundLayer(layerName, 0, kEyeDartAudioEventId, true);
  }
}

void AudioLayerManager::GenerateSquint(const std::string& layerName, uint32_t time_ms) {
  if (_keepAliveSoundsEnabled && kEnableKeepAliveEyeSquintAudioEvents) {
    AddSoundLayer(layerName, time_ms, kSquintAudioEventId, false);
  }
}

bool AudioLayerManager::ApplyLayersToAudio(uint32_t time_ms, RobotAudioKeyFrame& keyframe) {
  return ApplyLayersToKeyFrame(time_ms, keyframe, [](TrackType& track, uint32_t time, RobotAudioKeyFrame& merged) {
    // The check for remaining frames comes first, so the current keyframe is not dereferenced on a
    // finished track.
    if (!track.HasFramesLeft() || !track.GetCurrentKeyframe()->IsTimeToPlay(time)) {
      return false;
    }
    // A copy: adding moves the references out of their list.
    RobotAudioKeyFrame::AudioRefList refs = track.GetCurrentKeyframe()->GetAudioReferencesList();
    merged.AddAudioRefs(refs);
    return true;
  });
}

// The empty reference list is what makes it neutral: merging it adds no sound.
RobotAudioKeyFrame AudioLayerManager::CreateNeutralKeyFrame(uint32_t triggerTime_ms) const {
  RobotAudioKeyFrame keyframe;
  keyframe.SetTriggerTime_ms(triggerTime_ms);
  return keyframe;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
