// One canned animation: a name, one track per keyframe kind and the sprite
// boxes of its composite faces. Read from a JSON animation file or a clip of
// a binary animation file, stored by the animation container, and played in
// place by the streamer: Init, then AdvanceTracks every tick until
// HasFramesLeft is false.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "cannedAnimLib/keyframes/spriteSequenceKeyFrame.h"
#include "cannedAnimLib/keyframes/track.h"
#include "cannedAnimLib/spriteBox/spriteBoxCompositor.h"

namespace Json {
class Value;
}

namespace Drel {
namespace Vision {
class SpriteCache;
class SpriteSequenceContainer;
}  // namespace Vision

namespace Zorvel {

// A face image keyframe naming a sprite sequence that is not loaded.
constexpr Result RESULT_FAIL_MISSING_SPRITE_SEQUENCE = 11;

class Animation {
 public:
  explicit Animation(const std::string& name = std::string()) : _name(name) {}

  // frames is the JSON array of frame objects (null or a string defines an
  // empty animation). Stops at the first frame that fails.
  Result DefineFromJson(const std::string& name, const Json::Value& frames,
                        const Vision::SpriteSequenceContainer* sequences);
  // clip is a clip of a verified binary animation file. A face image naming
  // a sequence that is not among the sequences gives
  // RESULT_FAIL_MISSING_SPRITE_SEQUENCE.
  Result DefineFromFlatBuf(const std::string& name, const AnimFile::AnimClip* clip,
                           const Vision::SpriteSequenceContainer* sequences);

  template <typename FRAME_TYPE>
  Animations::Track<FRAME_TYPE>& GetTrack() {
    return std::get<Animations::Track<FRAME_TYPE>>(_tracks);
  }
  template <typename FRAME_TYPE>
  const Animations::Track<FRAME_TYPE>& GetTrack() const {
    return std::get<Animations::Track<FRAME_TYPE>>(_tracks);
  }

  SpriteBoxCompositor& GetSpriteBoxCompositor() { return _spriteBoxCompositor; }
  const SpriteBoxCompositor& GetSpriteBoxCompositor() const { return _spriteBoxCompositor; }

  const std::string& GetName() const { return _name; }
  void SetName(const std::string& name) { _name = name; }
  bool IsInitialized() const { return _isInitialized; }

  // Rewinds every track and the sprite boxes. With "kShouldPreCacheSprites"
  // set, the face images' sprites are decoded into the cache (may be null)
  // for the length of the animation.
  Result Init(Vision::SpriteCache* cache = nullptr);
  // Empties every track and the sprite boxes.
  void Clear();
  void ClearUpToCurrent();

  // The latest completion time of the last keyframe of any track, or the
  // last sprite-box keyframe's time when that is later.
  uint32_t GetLastKeyFrameEndTime_ms() const;
  // While any track has a current keyframe; after that, while the sprite
  // boxes have a keyframe at or after the current time.
  bool HasFramesLeft() const;
  // time_ms is the time since the animation's start.
  void AdvanceTracks(uint32_t time_ms);

 private:
  template <typename FRAME_TYPE>
  Result DefineAndAddFromJson(const Json::Value& frame);
  template <typename FRAME_TYPE>
  Result DefineAndAddAllFromFlatBuf(
      const flatbuffers::Vector<flatbuffers::Offset<typename FRAME_TYPE::TableType>>* tables, const char* label);
  Result DefineJsonFrame(const std::string& frameName, const Json::Value& frame,
                         const Vision::SpriteSequenceContainer* sequences);
  Result DefineFaceAnimationFromJson(const Json::Value& frame, const Vision::SpriteSequenceContainer* sequences);
  Result DefineSpriteBoxesFromFlatBuf(const flatbuffers::Vector<flatbuffers::Offset<AnimFile::SpriteBox>>* tables);
  Result DefineFaceAnimationsFromFlatBuf(
      const flatbuffers::Vector<flatbuffers::Offset<AnimFile::FaceAnimation>>* tables,
      const Vision::SpriteSequenceContainer* sequences);

  template <typename Function>
  void ForEachTrack(Function function) {
    std::apply([&](auto&... track) { (function(track), ...); }, _tracks);
  }
  template <typename Function>
  void ForEachTrack(Function function) const {
    std::apply([&](const auto&... track) { (function(track), ...); }, _tracks);
  }

  std::string _name;
  bool _isInitialized = false;
  std::tuple<Animations::Track<HeadAngleKeyFrame>, Animations::Track<LiftHeightKeyFrame>,
             Animations::Track<SpriteSequenceKeyFrame>, Animations::Track<ProceduralFaceKeyFrame>,
             Animations::Track<EventKeyFrame>, Animations::Track<BackpackLightsKeyFrame>,
             Animations::Track<BodyMotionKeyFrame>, Animations::Track<RecordHeadingKeyFrame>,
             Animations::Track<TurnToRecordedHeadingKeyFrame>, Animations::Track<RobotAudioKeyFrame>>
      _tracks;
  SpriteBoxCompositor _spriteBoxCompositor;
};

}  // namespace Zorvel
}  // namespace Drel
