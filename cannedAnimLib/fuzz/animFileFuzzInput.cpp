/*
 * Runs arbitrary bytes through the animation readers and then uses whatever they accept. Each of
 * the two entry points parses its input, defines whole animations from it and plays those that
 * succeed. It then hands the same keyframes one by one to the single keyframe readers, so a
 * keyframe is still tried when its animation was rejected. Results are dropped: apart from the
 * trap on an oversized message, an input shows a problem only by crashing. The sprite cache and
 * the fixture sequences are shared by all inputs in a process.
 */
#include "cannedAnimLib/fuzz/animFileFuzzInput.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "cannedAnimLib/animFile/animFileBuffer.h"
#include "cannedAnimLib/animation/animation.h"
#include "cannedAnimLib/keyframes/keyframe.h"
#include "cannedAnimLib/keyframes/robotAudioKeyFrame.h"
#include "cannedAnimLib/keyframes/spriteSequenceKeyFrame.h"
#include "cannedAnimLib/testing/fixtureSpriteSequences.h"

namespace Drel {
namespace Zorvel {

namespace {

const std::string kAnimName = "fuzz";

// The kept inputs name the test files' sequences.
const Vision::SpriteSequenceContainer* Sequences() { return Testing::FixtureSpriteSequences(); }

// Built on first use and kept for the life of the process. The path map is declared first because
// the cache points to it; statics are destroyed in reverse order, so the map also outlives the
// cache.
Vision::SpriteCache& Cache() {
  static Vision::SpritePathMap pathMap;
  static Vision::SpriteCache cache(&pathMap);
  return cache;
}

// Builds the messages around the trigger time, so that every payload a
// reader stored is read back.
void Exercise(IKeyFrame& keyframe) {
  const uint32_t trigger = keyframe.GetTriggerTime_ms();
  // A trigger of 1000 is asked at 1000, 1032, 1033 and 1600. Near the top of the range the
  // unsigned sum wraps round, which is well defined and simply gives an early time.
  for (uint32_t t : {trigger, trigger + 32, trigger + 33, trigger + 600}) {
    std::unique_ptr<RobotMessage> message = keyframe.CreateRobotMessage(t);
    // No message at a given time is fine. One larger than the buffer traps at once, so the fuzzer
    // keeps the input as a crash.
    if (message != nullptr && message->Size() > RobotMessage::kBufferSize) {
      __builtin_trap();
    }
  }
  (void)keyframe.GetTimestampActionComplete_ms();
}

template <typename KeyFrame>
void DefineFromJson(const Json::Value& frame) {
  KeyFrame keyframe;
  if (keyframe.DefineFromJson(frame, kAnimName) == RESULT_OK) {
    Exercise(keyframe);
  }
}

// Asks a face image everything the streamer asks while it shows.
void ExerciseFaceImage(SpriteSequenceKeyFrame& keyframe) {
  const uint32_t trigger = keyframe.GetTriggerTime_ms();
  for (uint32_t t : {trigger, trigger + 33, trigger + 66, trigger + 1000}) {
    (void)keyframe.NewImageContentAvailable(t);
    (void)keyframe.ProcessCompositeImageUpdates(t);
    (void)keyframe.GetFrameIndex(t);
  }
  (void)keyframe.HasProceduralEyesLayer();
  (void)keyframe.GetTimestampActionComplete_ms();
}

// The sequence is set by the extraction, so it is dereferenced only when that succeeds. The
// trigger and the frame duration start with defaults, in case the frame does not give them.
void FeedFaceImageFrame(const Json::Value& frame) {
  const Vision::SpriteSequence* sequence = nullptr;
  uint32_t trigger_ms = 0;
  uint32_t frameDuration_ms = ANIM_TIME_STEP_MS;
  if (SpriteSequenceKeyFrame::ExtractDataFromJson(frame, Sequences(), sequence, trigger_ms, frameDuration_ms)) {
    SpriteSequenceKeyFrame keyframe(*sequence, trigger_ms, frameDuration_ms, true);
    ExerciseFaceImage(keyframe);
  }
}

// Gives the frame to each reader without looking at its name, so one input reaches the parsing
// code of many keyframe types. Those that reject it just report failure.
void FeedFrame(const Json::Value& frame) {
  DefineFromJson<HeadAngleKeyFrame>(frame);
  DefineFromJson<LiftHeightKeyFrame>(frame);
  DefineFromJson<BodyMotionKeyFrame>(frame);
  DefineFromJson<RecordHeadingKeyFrame>(frame);
  DefineFromJson<TurnToRecordedHeadingKeyFrame>(frame);
  DefineFromJson<BackpackLightsKeyFrame>(frame);
  DefineFromJson<EventKeyFrame>(frame);
  DefineFromJson<ProceduralFaceKeyFrame>(frame);
  DefineFromJson<RobotAudioKeyFrame>(frame);
  FeedFaceImageFrame(frame);
  // A new compositor for each frame, so sprite box frames from JSON are tried here without the
  // ones before them.
  SpriteBoxCompositor().AddKeyFrame(frame);
}

template <typename KeyFrame>
void DefineAllFromFlatBuf(const flatbuffers::Vector<flatbuffers::Offset<typename KeyFrame::TableType>>* tables) {
  // An absent vector reads as null in a flatbuffer, and a range loop over it would dereference
  // that null.
  if (tables == nullptr) {
    return;
  }
  for (const typename KeyFrame::TableType* table : *tables) {
    KeyFrame keyframe;
    if (keyframe.DefineFromFlatBuf(table, kAnimName) == RESULT_OK) {
      Exercise(keyframe);
    }
  }
}

void FeedKeyframes(const AnimFile::Keyframes* keyframes) {
  if (keyframes == nullptr) {
    return;
  }
  DefineAllFromFlatBuf<LiftHeightKeyFrame>(keyframes->lift_height_key_frame());
  DefineAllFromFlatBuf<ProceduralFaceKeyFrame>(keyframes->procedural_face_key_frame());
  DefineAllFromFlatBuf<HeadAngleKeyFrame>(keyframes->head_angle_key_frame());
  DefineAllFromFlatBuf<RobotAudioKeyFrame>(keyframes->robot_audio_key_frame());
  DefineAllFromFlatBuf<EventKeyFrame>(keyframes->event_key_frame());
  DefineAllFromFlatBuf<BodyMotionKeyFrame>(keyframes->body_motion_key_frame());
  DefineAllFromFlatBuf<RecordHeadingKeyFrame>(keyframes->record_heading_key_frame());
  DefineAllFromFlatBuf<TurnToRecordedHeadingKeyFrame>(keyframes->turn_to_recorded_heading_key_frame());
  if (keyframes->backpack_lights_key_frame() != nullptr) {
    for (const AnimFile::BackpackLights* table : *keyframes->backpack_lights_key_frame()) {
      // Backpack lights take a detour: the table is turned into JSON first and then goes through
      // the JSON reader.
      DefineFromJson<BackpackLightsKeyFrame>(BackpackLightsKeyFrame::JsonFromFlatBuf(table));
    }
  }
  if (keyframes->face_animation_key_frame() != nullptr) {
    for (const AnimFile::FaceAnimation* table : *keyframes->face_animation_key_frame()) {
      const Vision::SpriteSequence* sequence = nullptr;
      uint32_t trigger_ms = 0;
      if (SpriteSequenceKeyFrame::ExtractDataFromFlatBuf(table, Sequences(), sequence, trigger_ms)) {
        // The binary form yields no frame duration, so the fixed time step is used.
        SpriteSequenceKeyFrame keyframe(*sequence, trigger_ms, ANIM_TIME_STEP_MS, true);
        ExerciseFaceImage(keyframe);
      }
    }
  }
  if (keyframes->sprite_box_key_frame() != nullptr) {
    // One compositor for the whole clip, unlike the JSON path, so later sprite boxes are added on
    // top of earlier ones.
    SpriteBoxCompositor compositor;
    for (const AnimFile::SpriteBox* table : *keyframes->sprite_box_key_frame()) {
      compositor.AddKeyFrame(table);
    }
  }
}

// Plays the animation at a few times, its end included, drawing its sprite
// boxes and asking its face image what the streamer asks.
void Play(Animation& animation) {
  animation.Init(&Cache());
  const uint32_t end_ms = animation.GetLastKeyFrameEndTime_ms();
  // The times need not rise: an animation that ends at 0 is asked for 0, one time step, 0 and 0
  // again. The tracks must therefore cope with a time earlier than the last.
  for (uint32_t t : {0u, ANIM_TIME_STEP_MS, end_ms / 2, end_ms}) {
    animation.AdvanceTracks(t);
    (void)animation.HasFramesLeft();
    // A new image for each time, so nothing drawn earlier is carried over.
    Vision::CompositeImage image(&Cache(), nullptr, Json::Value(), kFaceWidth, kFaceHeight);
    animation.GetSpriteBoxCompositor().PopulateCompositeImage(&Cache(), Sequences(), t, image);
    auto& faces = animation.GetTrack<SpriteSequenceKeyFrame>();
    // The current keyframe is asked for only while the track has frames left, since the face track
    // may be empty or already played out.
    if (faces.HasFramesLeft()) {
      SpriteSequenceKeyFrame* face = faces.GetCurrentKeyframe();
      (void)face->NewImageContentAvailable(t);
      (void)face->GetFrameIndex(t);
      image.MergeInImage(face->GetCompositeImage());
    }
    (void)image.GetFullLoopLength();
  }
  // Copies the animation with its tracks partly played, then clears the original while the copy is
  // still alive.
  const Animation copy(animation);
  animation.ClearUpToCurrent();
}

}  // namespace

void FeedAnimJsonFuzzInput(const uint8_t* data, size_t size) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  const char* begin = reinterpret_cast<const char*>(data);
  // The length is passed explicitly because the input has no terminating zero. Anything but an
  // object at the top is dropped, since member names can be listed only for an object.
  if (!reader->parse(begin, begin + size, &root, &errors) || !root.isObject()) {
    return;
  }
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& frames = root[name];
    Animation animation;
    if (animation.DefineFromJson(name, frames, Sequences()) == RESULT_OK) {
      Play(animation);
    }
    // Reached even when the definition above failed, which a single bad keyframe can cause.
    if (frames.isArray()) {
      for (const Json::Value& frame : frames) {
        FeedFrame(frame);
      }
    }
  }
}

void FeedAnimFlatBufFuzzInput(const uint8_t* data, size_t size) {
  // A file's bytes start on an allocation boundary, as they do when read.
  const std::vector<uint8_t> bytes(data, data + size);
  // Nothing in the buffer is read before it has been verified. The clips point into the copied
  // bytes, so the copy must stay alive until the loop is done.
  const AnimFile::AnimClips* clips = GetVerifiedAnimClips(bytes.data(), bytes.size(), "fuzz");
  if (clips == nullptr || clips->clips() == nullptr) {
    return;
  }
  for (const AnimFile::AnimClip* clip : *clips->clips()) {
    Animation animation;
    // The name is optional in the buffer, so it is checked before it is read.
    const std::string name = clip->name() != nullptr ? clip->name()->str() : std::string();
    if (animation.DefineFromFlatBuf(name, clip, Sequences()) == RESULT_OK) {
      Play(animation);
    }
    FeedKeyframes(clip->keyframes());
  }
}

}  // namespace Zorvel
}  // namespace Drel
