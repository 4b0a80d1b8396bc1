// The keyframes of one kind in time order, with a play position: the current
// keyframe. The streamer asks for the current keyframe every tick, lets it
// build its message once due, and advances the track past what completed.
//
// Keyframes sit in a list, so the current position stays valid while others
// are added at the back or removed at the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "cannedAnimLib/keyframes/keyframe.h"
#include "coretech/common/math/boundedWhile.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Animations {

template <typename FRAME_TYPE>
class Track {
 public:
  using FrameList = std::list<FRAME_TYPE>;
  // Adding is refused while the track holds more than this many keyframes.
  static constexpr size_t kMaxFramesPerTrack = 1000;

  Track() = default;
  Track(const Track& other) : _frames(other._frames) { _frameIter = IterAtIndexOf(other); }
  Track& operator=(const Track& other) {
    if (this != &other) {
      _frames = other._frames;
      _frameIter = IterAtIndexOf(other);
    }
    return *this;
  }
  // The keyframes change owner without a copy; the play position moves with
  // them (a list's elements keep their place, only its end is its own).
  Track(Track&& other) noexcept : _frames(std::move(other._frames)), _frameIter(TakePosition(other)) {}
  Track& operator=(Track&& other) noexcept {
    if (this != &other) {
      _frames = std::move(other._frames);
      _frameIter = TakePosition(other);
    }
    return *this;
  }

  // Appends a copy; prevKeyframe becomes the keyframe that was last before
  // (null for an empty track). A keyframe added to an empty track is current.
  Result AddKeyFrameToBackHelper(const FRAME_TYPE& keyframe, FRAME_TYPE*& prevKeyframe);
  // The helper plus the rule of the kind (body motion, procedural face).
  Result AddKeyFrameToBack(const FRAME_TYPE& keyframe);
  // As AddKeyFrameToBack, but refuses a trigger time that is not after the
  // last keyframe's.
  Result AddNewKeyFrameToBack(const FRAME_TYPE& keyframe);

  bool HasFramesLeft() const { return _frameIter != _frames.end(); }
  // Null (reported) when no keyframe is left.
  FRAME_TYPE* GetCurrentKeyframe();
  // Moves past every keyframe that has completed by time_ms.
  void AdvanceTrack(uint32_t time_ms);
  // The first keyframe becomes current.
  void MoveToStart() { _frameIter = _frames.begin(); }
  void Clear();
  // Removes the keyframes before the current one.
  void ClearUpToCurrent() { _frames.erase(_frames.begin(), _frameIter); }

  bool IsEmpty() const { return _frames.empty(); }
  size_t TrackLength() const { return _frames.size(); }
  const FRAME_TYPE& GetFirstKeyFrame() const { return _frames.front(); }
  const FRAME_TYPE& GetLastKeyFrame() const { return _frames.back(); }
  FRAME_TYPE& GetLastKeyFrame() { return _frames.back(); }
  const FrameList& GetAllKeyframes() const { return _frames; }
  FrameList& GetAllKeyframes() { return _frames; }

 private:
  typename FrameList::iterator IterAtIndexOf(const Track& other) {
    auto iter = _frames.begin();
    std::advance(iter, std::distance(other._frames.begin(), typename FrameList::const_iterator(other._frameIter)));
    return iter;
  }
  // Called once other's keyframes are in _frames.
  typename FrameList::iterator TakePosition(Track& other) {
    const auto position = other._frameIter == other._frames.end() ? _frames.end() : other._frameIter;
    other._frames.clear();
    other._frameIter = other._frames.end();
    return position;
  }
  void ApplyKindRule(FRAME_TYPE* prevKeyframe);
  // Face keyframes must end where the next one starts, or interpolation breaks.
  void ValidateFaceTrack() const;

  FrameList _frames;
  typename FrameList::iterator _frameIter = _frames.end();
};

// ---- implementation ---------------------------------------------------------

template <typename FRAME_TYPE>
Result Track<FRAME_TYPE>::AddKeyFrameToBackHelper(const FRAME_TYPE& keyframe, FRAME_TYPE*& prevKeyframe) {
  if (_frames.size() > kMaxFramesPerTrack) {
    LOG_WARNING("Animation.Track.AddKeyFrameToBack.TooManyFrames",
                "There are already %zu frames in track of type %s. Refusing to add more.", _frames.size(),
                typeid(FRAME_TYPE).name());
    return RESULT_FAIL;
  }
  prevKeyframe = _frames.empty() ? nullptr : &_frames.back();
  const bool wasEmpty = _frames.empty();
  _frames.push_back(keyframe);
  if (wasEmpty) {
    _frameIter = _frames.begin();
  }
  return RESULT_OK;
}

template <typename FRAME_TYPE>
Result Track<FRAME_TYPE>::AddKeyFrameToBack(const FRAME_TYPE& keyframe) {
  FRAME_TYPE* prevKeyframe = nullptr;
  const Result result = AddKeyFrameToBackHelper(keyframe, prevKeyframe);
  if (result == RESULT_OK) {
    ApplyKindRule(prevKeyframe);
  }
  return result;
}

template <typename FRAME_TYPE>
void Track<FRAME_TYPE>::ApplyKindRule(FRAME_TYPE* prevKeyframe) {
  if (prevKeyframe == nullptr) {
    return;
  }
  const FRAME_TYPE& last = _frames.back();
  if constexpr (std::is_same_v<FRAME_TYPE, BodyMotionKeyFrame>) {
    // A motion followed within a tick by the next one ends without a stop.
    if (last.GetTriggerTime_ms() - ANIM_TIME_STEP_MS < prevKeyframe->GetTimestampActionComplete_ms()) {
      prevKeyframe->EnableStopMessage(false);
    }
  } else if constexpr (std::is_same_v<FRAME_TYPE, ProceduralFaceKeyFrame>) {
    prevKeyframe->SetKeyFrameDuration_ms(last.GetTriggerTime_ms() - prevKeyframe->GetTriggerTime_ms());
  }
}

template <typename FRAME_TYPE>
Result Track<FRAME_TYPE>::AddNewKeyFrameToBack(const FRAME_TYPE& keyframe) {
  // Checked before adding, so that a refused keyframe leaves the previous
  // one as it was (the kind rules change it).
  if (!_frames.empty() && _frames.size() <= kMaxFramesPerTrack &&
      keyframe.GetTriggerTime_ms() <= _frames.back().GetTriggerTime_ms()) {
    LOG_WARNING("Animation.Track.AddKeyFrameToBack.BadTriggerTime",
                "New keyframe (t=%d) must be after the last keyframe (t=%d)",
                static_cast<int>(keyframe.GetTriggerTime_ms()), static_cast<int>(_frames.back().GetTriggerTime_ms()));
    return RESULT_FAIL;
  }
  return AddKeyFrameToBack(keyframe);
}

template <typename FRAME_TYPE>
FRAME_TYPE* Track<FRAME_TYPE>::GetCurrentKeyframe() {
  if (!DREL_VERIFY(HasFramesLeft(), "Track.GetCurrentKeyframe.NoFramesLeft", "", "HasFramesLeft()")) {
    return nullptr;
  }
  return &*_frameIter;
}

template <typename FRAME_TYPE>
void Track<FRAME_TYPE>::AdvanceTrack(uint32_t time_ms) {
  if constexpr (std::is_same_v<FRAME_TYPE, ProceduralFaceKeyFrame>) {
    ValidateFaceTrack();
  }
  BOUNDED_WHILE(_frames.size() + 1, HasFramesLeft()) {
    const uint32_t complete_ms = _frameIter->GetTimestampActionComplete_ms();
    const auto next = std::next(_frameIter);
    if (next != _frames.end() && time_ms < complete_ms && next->IsTimeToPlay(time_ms)) {
      LOG_ERROR("Track.AdvanceTrack.KeyframeStillActiveButTimeToPlayNextFrame",
                "Keyframe lasts till %u, but next frame wants to start at %u", complete_ms, time_ms);
    }
    if (time_ms < complete_ms) {
      break;
    }
    ++_frameIter;
  }
}

template <typename FRAME_TYPE>
void Track<FRAME_TYPE>::ValidateFaceTrack() const {
  for (auto iter = _frames.begin(); iter != _frames.end() && std::next(iter) != _frames.end(); ++iter) {
    const uint32_t ends_ms = iter->GetTimestampActionComplete_ms();
    const uint32_t nextStarts_ms = std::next(iter)->GetTriggerTime_ms();
    DREL_VERIFY(ends_ms == nextStarts_ms, "ITrackLayerManager.ValidateTrack.ProceduralKeyframeTimeMismatch",
                "Previous keyframe ends at %u, but next frame does not trigger until %u, interpolation will break",
                "safetyCheckIter->GetTimestampActionComplete_ms() == nextIter->GetTriggerTime_ms()", ends_ms,
                nextStarts_ms);
  }
}

template <typename FRAME_TYPE>
void Track<FRAME_TYPE>::Clear() {
  _frames.clear();
  _frameIter = _frames.end();
}

}  // namespace Animations
}  // namespace Zorvel
}  // namespace Drel
