/*
 * Fills an animation's tracks from JSON frames or from a binary clip, then rewinds, advances and
 * measures them for playback. Both loaders set the name, clear everything and add keyframes one at
 * a time; the first failure ends the load and what was added before it stays. JSON frames are
 * dispatched one by one on their name, while a binary clip is read one keyframe kind after
 * another. The sprite boxes live in a compositor outside the track tuple, so the playback methods
 * handle the tracks first and then the compositor.
 */
#include "cannedAnimLib/animation/animation.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <json/value.h>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

// Read by Init on each call, so a change takes effect the next time an animation is initialized.
CONSOLE_VAR(bool, kShouldPreCacheSprites, "Animation", false);

namespace {
// Face images from binary files have no frame duration of their own.
constexpr uint32_t kDefaultFaceFrameDuration_ms = ANIM_TIME_STEP_MS;
}  // namespace

// The keyframe is filled on the stack and reaches its track only when reading succeeded, so a bad
// frame leaves the track as it was. FRAME_TYPE selects both the reader and the track.
template <typename FRAME_TYPE>
Result Animation::DefineAndAddFromJson(const Json::Value& frame) {
  FRAME_TYPE keyframe;
  const Result result = keyframe.DefineFromJson(frame, _name);
  return result == RESULT_OK ? GetTrack<FRAME_TYPE>().AddNewKeyFrameToBack(keyframe) : result;
}

// Face images need the sequence container to resolve their sprites, so they cannot use the generic
// reader. The duration is preset to the default, which stands unless the extraction writes another
// value.
Result Animation::DefineFaceAnimationFromJson(const Json::Value& frame,
                                              const Vision::SpriteSequenceContainer* sequences) {
  const Vision::SpriteSequence* sequence = nullptr;
  uint32_t triggerTime_ms = 0;
  uint32_t frameDuration_ms = kDefaultFaceFrameDuration_ms;
  if (!SpriteSequenceKeyFrame::ExtractDataFromJson(frame, sequences, sequence, triggerTime_ms, frameDuration_ms)) {
    return RESULT_FAIL;
  }
  if (frameDuration_ms == 0) {
    // Every frame would show for no time at all, and the frame arithmetic
    // divides by it.
    LOG_ERROR("Animation.DefineFromJson.ZeroFrameDuration", "'%s': face animation frame at %u ms has a frame duration of 0",
              _name.c_str(), triggerTime_ms);
    return RESULT_FAIL;
  }
  // Face images have no trigger-order rule.
  SpriteSequenceKeyFrame* previous = nullptr;
  // The sequence pointer is dereferenced on the strength of the successful extraction above, which
  // therefore has to leave it set whenever it returns true.
  return GetTrack<SpriteSequenceKeyFrame>().AddKeyFrameToBackHelper(
      SpriteSequenceKeyFrame(*sequence, triggerTime_ms, frameDuration_ms, true), previous);
}

// Sprite boxes and face images are taken out first because they don't fit the common reader
// signature: the former go to the compositor, the latter need the sequences. The other kinds are
// looked up in a table of member functions.
Result Animation::DefineJsonFrame(const std::string& frameName, const Json::Value& frame,
                                  const Vision::SpriteSequenceContainer* sequences) {
  if (frameName == "SpriteBoxKeyFrame") {
    return _spriteBoxCompositor.AddKeyFrame(frame);
  }
  if (frameName == "FaceAnimationKeyFrame") {
    return DefineFaceAnimationFromJson(frame, sequences);
  }
  using Reader = Result (Animation::*)(const Json::Value&);
  // Built once, on first use, and shared by all animations. A new keyframe kind needs an entry
  // here and its name in the set in DefineFromJson; with the name alone, its frames pass the name
  // check and then fail here.
  static const std::map<std::string, Reader> kReaders = {
      {"HeadAngleKeyFrame", &Animation::DefineAndAddFromJson<HeadAngleKeyFrame>},
      {"LiftHeightKeyFrame", &Animation::DefineAndAddFromJson<LiftHeightKeyFrame>},
      {"EventKeyFrame", &Animation::DefineAndAddFromJson<EventKeyFrame>},
      {"RobotAudioKeyFrame", &Animation::DefineAndAddFromJson<RobotAudioKeyFrame>},
      {"BackpackLightsKeyFrame", &Animation::DefineAndAddFromJson<BackpackLightsKeyFrame>},
      {"BodyMotionKeyFrame", &Animation::DefineAndAddFromJson<BodyMotionKeyFrame>},
      {"RecordHeadingKeyFrame", &Animation::DefineAndAddFromJson<RecordHeadingKeyFrame>},
      {"TurnToRecordedHeadingKeyFrame", &Animation::DefineAndAddFromJson<TurnToRecordedHeadingKeyFrame>},
      {"ProceduralFaceKeyFrame", &Animation::DefineAndAddFromJson<ProceduralFaceKeyFrame>},
  };
  const auto reader = kReaders.find(frameName);
  if (reader == kReaders.end()) {
    // "DeviceAudioKeyFrame" is a known kind that this system does not play.
    return RESULT_FAIL;
  }
  return (this->*(reader->second))(frame);
}

// The name is set before any frame is read because the keyframe readers are given _name. If frame
// 2 fails, frames 0 and 1 stay in their tracks, so a caller must not take a failed animation for
// an empty one.
Result Animation::DefineFromJson(const std::string& name, const Json::Value& frames,
                                 const Vision::SpriteSequenceContainer* sequences) {
  _name = name;
  Clear();
  if (frames.isObject()) {
    LOG_ERROR("Animation.DefineFromJson.FramesNotAnArray", "The frames of '%s' animation are an object, not an array.",
              name.c_str());
    return RESULT_FAIL;
  }
  // An object was already refused above; any other value that is not an array leaves the animation
  // empty and counts as success.
  if (!frames.isArray()) {
    return RESULT_OK;
  }
  static const std::set<std::string> kKnownNames = {
      "HeadAngleKeyFrame",  "LiftHeightKeyFrame",    "SpriteBoxKeyFrame",      "FaceAnimationKeyFrame",
      "EventKeyFrame",      "DeviceAudioKeyFrame",   "RobotAudioKeyFrame",     "BackpackLightsKeyFrame",
      "BodyMotionKeyFrame", "RecordHeadingKeyFrame", "TurnToRecordedHeadingKeyFrame", "ProceduralFaceKeyFrame"};
  for (Json::ArrayIndex i = 0; i < frames.size(); ++i) {
    const Json::Value& frame = frames[i];
    const int index = static_cast<int>(i);
    // Must come before the lookup of the name, since JsonCpp's find accepts only an object or
    // null.
    if (!frame.isObject()) {
      LOG_ERROR("Animation.DefineFromJson.FrameMissing", "frame %d of '%s' animation is missing or incorrect type.",
                index, name.c_str());
      return RESULT_FAIL;
    }
    static constexpr char kNameKey[] = "Name";
    // The key is passed as a character range without its terminating null: sizeof is 5 for "Name",
    // so the range covers 4 characters. A missing key gives a null pointer.
    const Json::Value* frameName = frame.find(kNameKey, kNameKey + sizeof(kNameKey) - 1);
    if (frameName == nullptr || !frameName->isString()) {
      LOG_ERROR("Animation.DefineFromJson.FrameNameMissing", "Missing '%s' field for frame %d of '%s' animation.",
                "Name", index, name.c_str());
      return RESULT_FAIL;
    }
    const std::string kind = frameName->asString();
    // Tells a misspelled name from a known kind that could not be added, so the two get different
    // log entries. "DeviceAudioKeyFrame" passes here and is then refused by DefineJsonFrame, which
    // ends the load.
    if (kKnownNames.count(kind) == 0) {
      LOG_ERROR("Animation.DefineFromJson.UnrecognizedFrameName", "Frame %d in '%s' animation has unrecognized name '%s'.",
                index, name.c_str(), kind.c_str());
      return RESULT_FAIL;
    }
    const Result result = DefineJsonFrame(kind, frame, sequences);
    if (result != RESULT_OK) {
      LOG_ERROR("Animation.DefineFromJson.AddKeyFrameFailure", "Adding %s frame %d failed.", kind.c_str(), index);
      return result;
    }
  }
  return RESULT_OK;
}

// A null vector means the clip holds no keyframes of this kind, which is no error. The label is
// used only in the log.
template <typename FRAME_TYPE>
Result Animation::DefineAndAddAllFromFlatBuf(
    const flatbuffers::Vector<flatbuffers::Offset<typename FRAME_TYPE::TableType>>* tables, const char* label) {
  if (tables == nullptr) {
    return RESULT_OK;
  }
  for (flatbuffers::uoffset_t i = 0; i < tables->size(); ++i) {
    FRAME_TYPE keyframe;
    Result result = keyframe.DefineFromFlatBuf(tables->Get(i), _name);
    if (result == RESULT_OK) {
      result = GetTrack<FRAME_TYPE>().AddNewKeyFrameToBack(keyframe);
    }
    if (result != RESULT_OK) {
      LOG_ERROR("Animation.DefineFromFlatBuf.AddKeyFrameFailure", "Adding %s frame %d failed", label, static_cast<int>(i));
      return result;
    }
  }
  return RESULT_OK;
}

Result Animation::DefineSpriteBoxesFromFlatBuf(
    const flatbuffers::Vector<flatbuffers::Offset<AnimFile::SpriteBox>>* tables) {
  if (tables == nullptr) {
    return RESULT_OK;
  }
  for (flatbuffers::uoffset_t i = 0; i < tables->size(); ++i) {
    // The compositor takes the table directly; there is no sprite-box track in the tuple.
    const Result result = _spriteBoxCompositor.AddKeyFrame(tables->Get(i));
    if (result != RESULT_OK) {
      LOG_ERROR("Animation.DefineFromFlatBuf.AddKeyFrameFailure", "Adding %s frame %d failed", "SpriteBox",
                static_cast<int>(i));
      return result;
    }
  }
  return RESULT_OK;
}

Result Animation::DefineFaceAnimationsFromFlatBuf(
    const flatbuffers::Vector<flatbuffers::Offset<AnimFile::FaceAnimation>>* tables,
    const Vision::SpriteSequenceContainer* sequences) {
  if (tables == nullptr) {
    return RESULT_OK;
  }
  for (flatbuffers::uoffset_t i = 0; i < tables->size(); ++i) {
    const Vision::SpriteSequence* sequence = nullptr;
    uint32_t triggerTime_ms = 0;
    if (!SpriteSequenceKeyFrame::ExtractDataFromFlatBuf(tables->Get(i), sequences, sequence, triggerTime_ms)) {
      LOG_ERROR("Animation.DefineFromFlatBuf.ExtractDataFromFlatBuf",
                "Unable to extract sprite sequence for animation %s keyframe %d", _name.c_str(), static_cast<int>(i));
      // Every extraction failure is reported with this code, which lets a caller tell it from the
      // plain RESULT_FAIL.
      return RESULT_FAIL_MISSING_SPRITE_SEQUENCE;
    }
    SpriteSequenceKeyFrame* previous = nullptr;
    const Result result = GetTrack<SpriteSequenceKeyFrame>().AddKeyFrameToBackHelper(
        SpriteSequenceKeyFrame(*sequence, triggerTime_ms, kDefaultFaceFrameDuration_ms, true), previous);
    if (result != RESULT_OK) {
      LOG_ERROR("Animation.DefineFromFlatBuf.AddKeyFrameFailure", "Adding %s frame %d failed", "FaceAnimation",
                static_cast<int>(i));
      return result;
    }
  }
  return RESULT_OK;
}

// Each kind is read only while result is still RESULT_OK, so the first failure skips all later
// kinds and its code is returned. A bad head angle frame, for example, leaves the lift and
// procedural face tracks filled and the rest empty.
Result Animation::DefineFromFlatBuf(const std::string& name, const AnimFile::AnimClip* clip,
                                    const Vision::SpriteSequenceContainer* sequences) {
  _name = name;
  Clear();
  // A null clip and a clip without a keyframes table end in the same error.
  const AnimFile::Keyframes* keyframes = clip != nullptr ? clip->keyframes() : nullptr;
  if (keyframes == nullptr) {
    LOG_ERROR("Animation.DefineFromFlatBuf.NoKeyframes", "Animation '%s' has no keyframes table", name.c_str());
    return RESULT_FAIL;
  }
  Result result = DefineAndAddAllFromFlatBuf<LiftHeightKeyFrame>(keyframes->lift_height_key_frame(), "LiftHeight");
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<ProceduralFaceKeyFrame>(keyframes->procedural_face_key_frame(),
                                                                "ProceduralFace");
  }
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<HeadAngleKeyFrame>(keyframes->head_angle_key_frame(), "HeadAngle");
  }
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<RobotAudioKeyFrame>(keyframes->robot_audio_key_frame(), "RobotAudio");
  }
  // Backpack lights are converted to JSON and go through the JSON reader, so both file formats
  // share one parser for them. The generic loop doesn't fit, hence the null check and the stop on
  // failure written out here.
  if (result == RESULT_OK && keyframes->backpack_lights_key_frame() != nullptr) {
    const auto* tables = keyframes->backpack_lights_key_frame();
    for (flatbuffers::uoffset_t i = 0; i < tables->size() && result == RESULT_OK; ++i) {
      result = DefineAndAddFromJson<BackpackLightsKeyFrame>(BackpackLightsKeyFrame::JsonFromFlatBuf(tables->Get(i)));
      if (result != RESULT_OK) {
        LOG_ERROR("Animation.DefineFromFlatBuf.AddKeyFrameFailure", "Adding %s frame %d failed", "BackpackLights",
                  static_cast<int>(i));
      }
    }
  }
  if (result == RESULT_OK) {
    result = DefineSpriteBoxesFromFlatBuf(keyframes->sprite_box_key_frame());
  }
  if (result == RESULT_OK) {
    result = DefineFaceAnimationsFromFlatBuf(keyframes->face_animation_key_frame(), sequences);
  }
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<EventKeyFrame>(keyframes->event_key_frame(), "Event");
  }
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<BodyMotionKeyFrame>(keyframes->body_motion_key_frame(), "BodyMotion");
  }
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<RecordHeadingKeyFrame>(keyframes->record_heading_key_frame(), "RecordHeading");
  }
  if (result == RESULT_OK) {
    result = DefineAndAddAllFromFlatBuf<TurnToRecordedHeadingKeyFrame>(keyframes->turn_to_recorded_heading_key_frame(),
                                                                       "TurnToRecordedHeading");
  }
  return result;
}

Result Animation::Init(Vision::SpriteCache* cache) {
  ForEachTrack([](auto& track) { track.MoveToStart(); });
  _spriteBoxCompositor.Reset();
  if (kShouldPreCacheSprites) {
    _spriteBoxCompositor.CacheInternalSprites();
    // Taken once, over all tracks and the sprite boxes, because a face image may have to show
    // until the whole animation ends, not just its own track.
    const uint32_t end_ms = GetLastKeyFrameEndTime_ms();
    for (const SpriteSequenceKeyFrame& keyframe : GetTrack<SpriteSequenceKeyFrame>().GetAllKeyframes()) {
      keyframe.CacheInternalSprites(cache, end_ms);
    }
  }
  _isInitialized = true;
  return RESULT_OK;
}

void Animation::Clear() {
  ForEachTrack([](auto& track) { track.Clear(); });
  _spriteBoxCompositor.Clear();
  // Both loaders call Clear, so a reloaded animation counts as uninitialized until Init has run
  // again.
  _isInitialized = false;
}

// Unlike Clear, this leaves the initialized flag alone, so it can be used during playback.
void Animation::ClearUpToCurrent() {
  ForEachTrack([](auto& track) { track.ClearUpToCurrent(); });
  _spriteBoxCompositor.ClearUpToCurrent();
}

uint32_t Animation::GetLastKeyFrameEndTime_ms() const {
  uint32_t end_ms = 0;
  ForEachTrack([&](const auto& track) {
    if (!track.IsEmpty()) {
      end_ms = std::max(end_ms, track.GetLastKeyFrame().GetTimestampActionComplete_ms());
    }
  });
  // The tracks' maximum goes in as the lower bound. With tracks ending at 330 and 660 ms and a
  // last sprite box at 990 ms, end_ms grows from 0 to 330 to 660 and the result is 990.
  return _spriteBoxCompositor.GetLastKeyFrameTime_ms(end_ms);
}

bool Animation::HasFramesLeft() const {
  bool framesLeft = false;
  // ForEachTrack cannot stop early, so the flag carries the answer along: once it is true, later
  // tracks are no longer asked.
  ForEachTrack([&](const auto& track) { framesLeft = framesLeft || track.HasFramesLeft(); });
  return framesLeft || _spriteBoxCompositor.HasFramesLeft();
}

// The tracks are listed by hand, not visited through ForEachTrack. A track type added to the tuple
// must be added here too, or its current keyframe would never move on and HasFramesLeft could stay
// true.
void Animation::AdvanceTracks(uint32_t time_ms) {
  GetTrack<HeadAngleKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<LiftHeightKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<SpriteSequenceKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<ProceduralFaceKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<EventKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<RobotAudioKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<BackpackLightsKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<BodyMotionKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<RecordHeadingKeyFrame>().AdvanceTrack(time_ms);
  GetTrack<TurnToRecordedHeadingKeyFrame>().AdvanceTrack(time_ms);
  _spriteBoxCompositor.AdvanceTrack(time_ms);
}

}  // namespace Zorvel
}  // namespace Drel
