// The sound keyframe: the audio references that the streamer's audio client
// hands to the audio engine at the keyframe's time. It builds no robot
// message. Everything read from a file is addressed to the Animation game
// object.
#pragma once

#include <vector>

#include "cannedAnimLib/keyframes/audioKeyFrameTypes.h"
#include "cannedAnimLib/keyframes/keyframe.h"

namespace Drel {
namespace AnimFile {
struct RobotAudio;
}

namespace Zorvel {

class RobotAudioKeyFrame : public FlatBufKeyFrame<AnimFile::RobotAudio> {
 public:
  using AudioRefList = std::vector<Audio::AudioRef>;

  RobotAudioKeyFrame() = default;

  std::unique_ptr<RobotMessage> CreateRobotMessage(uint32_t) override { return nullptr; }
  uint32_t GetKeyframeDuration_ms() const override { return ANIM_TIME_STEP_MS; }

  Result AddEventGroupRef(const Audio::AudioEventGroupRef& group);
  Result AddStateRef(uint32_t stateGroupId, uint32_t stateId);
  Result AddSwitchRef(const Audio::AudioSwitchRef& switchRef);
  Result AddParameterRef(const Audio::AudioParameterRef& parameter);
  // Appends all of them in their order and leaves refs empty.
  void AddAudioRefs(AudioRefList& refs);
  const AudioRefList& GetAudioReferencesList() const { return _audioReferences; }

 protected:
  Result SetMembersFromJson(const Json::Value& frame, const std::string& animName) override;
  Result SetMembersFromFlatBuf(const AnimFile::RobotAudio* table, const std::string& animName) override;

 private:
  // The older form: "audioEventId" (one id or an array), "volume", "probability".
  Result SetMembersFromDeprecatedJson(const Json::Value& frame, const std::string& animName);
  Result ReadJsonStates(const Json::Value& frame, const std::string& animName);
  Result ReadJsonSwitches(const Json::Value& frame, const std::string& animName);
  Result ReadJsonParameters(const Json::Value& frame, const std::string& animName);
  Result ReadJsonEventGroups(const Json::Value& frame, const std::string& animName);

  AudioRefList _audioReferences;
};

}  // namespace Zorvel
}  // namespace Drel
