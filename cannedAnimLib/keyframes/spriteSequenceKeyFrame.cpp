/*
 * Shows a composite image on the face for a span of time and changes it while it is shown. The
 * image comes from a single sprite, from a sprite sequence or ready-made from the caller, and the
 * other methods rely on it being there. Changes are queued under a time with
 * QueueCompositeImageUpdate and put into the image by ProcessCompositeImageUpdates once that time
 * is reached; NewImageContentAvailable tells beforehand whether there may be something new to
 * draw. The two Extract functions read a file's frame into a sequence and its times, and do not
 * fill a keyframe themselves.
 */
#include "cannedAnimLib/keyframes/spriteSequenceKeyFrame.h"

#include <algorithm>
#include <limits>

#include <json/value.h>

#include "cannedAnimLib/generated/cannedAnimation_generated.h"
#include "cannedAnimLib/keyframes/keyframeJson.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using Vision::CompositeImage;
using Vision::CompositeImageLayer;

namespace {

// The image is drawn from the top-left corner of the face.
const Point2i kFaceOrigin(0, 0);

// Turns the name into an asset id and looks that id up in the container. Callers test the result
// for null, which is how a failed lookup reaches them.
const Vision::SpriteSequence* FindSequence(const std::string& assetName,
                                           const Vision::SpriteSequenceContainer* sequences) {
  if (sequences == nullptr) {
    LOG_ERROR("SpriteSequenceKeyFrame.FindSequence.NoSequences", "No sprite sequences to find '%s' in",
              assetName.c_str());
    return nullptr;
  }
  return sequences->GetSpriteSequence(Vision::SpritePathMap().GetAssetID(assetName));
}

}  // namespace

// A single image counts as a sequence of one animation time step. An empty sprite handle is
// accepted and skips the size check, since it has no contents to measure.
SpriteSequenceKeyFrame::SpriteSequenceKeyFrame(const Vision::SpriteHandle& sprite, uint32_t triggerTime_ms,
                                               bool renderInEyeColor)
    : _sequenceLength_ms(ANIM_TIME_STEP_MS) {
  SetTriggerTime_ms(triggerTime_ms);
  if (sprite) {
    const Vision::Image contents = sprite->GetSpriteContents();
    DREL_VERIFY(contents.GetNumRows() == kFaceRows && contents.GetNumCols() == kFaceCols,
                "SpriteSequenceKeyFrame.Constructor.ImproperDimensions",
                "Expected %d rows and %d cols, received %d rows and %d cols",
                "(FACE_DISPLAY_HEIGHT == numRows) && (FACE_DISPLAY_WIDTH == numCols)", kFaceRows, kFaceCols,
                contents.GetNumRows(), contents.GetNumCols());
  }
  _compositeImage = std::make_unique<CompositeImage>(ProceduralFace::GetHueSatWrapper(), sprite, !renderInEyeColor,
                                                     kFaceOrigin);
}

SpriteSequenceKeyFrame::SpriteSequenceKeyFrame(const Vision::SpriteSequence& sequence, uint32_t triggerTime_ms,
                                               uint32_t frameInterval_ms, bool renderInEyeColor) {
  SetTriggerTime_ms(triggerTime_ms);
  _compositeImage = std::make_unique<CompositeImage>(ProceduralFace::GetHueSatWrapper(), &sequence,
                                                     !renderInEyeColor, kFaceOrigin);
  // Has to come before the length is worked out, which uses the stored interval and not the
  // argument: an interval of 0 has been replaced by then. Five frames at 100 ms give a length of
  // 500 ms.
  SetUpdateInterval(frameInterval_ms);
  // A file's frame duration times the frame count may pass 32 bits.
  const uint64_t length_ms = uint64_t{_internalUpdateInterval_ms} * sequence.GetNumFrames();
  _sequenceLength_ms = static_cast<uint32_t>(std::min<uint64_t>(length_ms, std::numeric_limits<uint32_t>::max()));
}

SpriteSequenceKeyFrame::SpriteSequenceKeyFrame(Vision::SpriteCache*, std::unique_ptr<CompositeImage> image,
                                               uint32_t frameInterval_ms, bool)
    : _compositeImage(std::move(image)) {
  // The methods below dereference the image without a check, so a missing one is reported and
  // replaced by an empty image of the face's size.
  if (_compositeImage == nullptr) {
    LOG_ERROR("SpriteSequenceKeyFrame.Constructor.NoCompositeImage", "A composite image keyframe needs an image");
    _compositeImage = std::make_unique<CompositeImage>(nullptr, nullptr, Json::Value(), kFaceCols, kFaceRows);
  }
  SetUpdateInterval(frameInterval_ms);
}

// The image is held by a unique_ptr, so the copy gets a CompositeImage object of its own, along
// with the updates still waiting in the queue.
SpriteSequenceKeyFrame::SpriteSequenceKeyFrame(const SpriteSequenceKeyFrame& other)
    : IKeyFrame(other),
      _compositeImage(std::make_unique<CompositeImage>(*other._compositeImage)),
      _imageChanged(other._imageChanged),
      _compositeImageUpdateMap(other._compositeImageUpdateMap),
      _internalUpdateInterval_ms(other._internalUpdateInterval_ms),
      _sequenceLength_ms(other._sequenceLength_ms),
      _displayDuration_ms(other._displayDuration_ms) {}

// Must list the same members as the copy constructor; one left out here would silently keep its
// old value.
SpriteSequenceKeyFrame& SpriteSequenceKeyFrame::operator=(const SpriteSequenceKeyFrame& other) {
  if (this != &other) {
    IKeyFrame::operator=(other);
    _compositeImage = std::make_unique<CompositeImage>(*other._compositeImage);
    _imageChanged = other._imageChanged;
    _compositeImageUpdateMap = other._compositeImageUpdateMap;
    _internalUpdateInterval_ms = other._internalUpdateInterval_ms;
    _sequenceLength_ms = other._sequenceLength_ms;
    _displayDuration_ms = other._displayDuration_ms;
  }
  return *this;
}

SpriteSequenceKeyFrame::~SpriteSequenceKeyFrame() = default;

// The interval serves as a divisor in GetFrameIndex and NewImageContentAvailable, so 0 must not be
// stored and becomes one time step. Another value that is no multiple of the step is reported but
// kept.
void SpriteSequenceKeyFrame::SetUpdateInterval(uint32_t frameInterval_ms) {
  const bool valid = frameInterval_ms != 0 && frameInterval_ms % ANIM_TIME_STEP_MS == 0;
  DREL_VERIFY(valid, "SpriteSequenceKeyFrame.SetCompositeImage.InvalidTimeStep",
              "Update interval %d is not a multiple of anim time step %d",
              "(_internalUpdateInterval_ms != 0) && ((_internalUpdateInterval_ms % ANIM_TIME_STEP_MS) == 0)",
              static_cast<int>(frameInterval_ms), static_cast<int>(ANIM_TIME_STEP_MS));
  _internalUpdateInterval_ms = frameInterval_ms != 0 ? frameInterval_ms : ANIM_TIME_STEP_MS;
}

uint32_t SpriteSequenceKeyFrame::GetKeyframeDuration_ms() const {
  // For an unsigned 32-bit value the complement is the maximum minus that value, so trigger time
  // plus this duration lands exactly on the last representable time: 1000 gives 4294966295, and
  // the two add up to 4294967295.
  const uint32_t untilReplaced_ms = ~GetTriggerTime_ms();
  // A display duration that was set wins over the length of the content, and 0 stands for staying
  // until replaced.
  if (_displayDuration_ms.has_value()) {
    return *_displayDuration_ms != 0 ? *_displayDuration_ms : untilReplaced_ms;
  }
  if (_sequenceLength_ms == 0) {
    return untilReplaced_ms;
  }
  // Layers of the image may loop for longer than the sequence it was built from, so the longer of
  // the two counts: a loop of 10 frames at 100 ms gives 1000 ms and outlasts a sequence of 500 ms.
  const uint64_t loop_ms = uint64_t{_compositeImage->GetFullLoopLength()} * _internalUpdateInterval_ms;
  const uint64_t longest_ms = std::max<uint64_t>(_sequenceLength_ms, loop_ms);
  // A duration that would carry the completion time past the end of 32-bit
  // time shows to the end, instead of wrapping to before the trigger time.
  return static_cast<uint32_t>(std::min<uint64_t>(longest_ms, untilReplaced_ms));
}

// Exactly one duration brings the sum to the maximum, the one GetKeyframeDuration_ms returns as
// untilReplaced_ms, so a duration that was capped there counts as well.
bool SpriteSequenceKeyFrame::IsShownUntilReplaced() const {
  return GetTriggerTime_ms() + GetKeyframeDuration_ms() == std::numeric_limits<uint32_t>::max();
}

// Raises the flag at once, even for an update that is due later, so NewImageContentAvailable
// reports true from now on.
void SpriteSequenceKeyFrame::QueueCompositeImageUpdate(const CompositeImageUpdate& update, uint32_t time_ms) {
  _compositeImageUpdateMap.emplace(time_ms, update);
  _imageChanged = true;
}

bool SpriteSequenceKeyFrame::NewImageContentAvailable(uint32_t time_ms) const {
  if (_imageChanged) {
    return true;
  }
  const uint32_t trigger_ms = GetTriggerTime_ms();
  // Up to the trigger time and through the first time step after it there is content to draw in
  // any case. The first comparison also keeps the unsigned subtraction from wrapping.
  if (time_ms <= trigger_ms || time_ms - trigger_ms < ANIM_TIME_STEP_MS) {
    return true;
  }
  // A loop of fewer than two frames shows the same picture at each interval, so the passing of
  // time alone brings nothing new.
  if (time_ms % _internalUpdateInterval_ms == 0 && _compositeImage->GetFullLoopLength() >= 2) {
    return true;
  }
  // The map is sorted by time, so looking at its first key is enough to know whether any update is
  // due.
  return !_compositeImageUpdateMap.empty() && _compositeImageUpdateMap.begin()->first <= time_ms;
}

bool SpriteSequenceKeyFrame::ProcessCompositeImageUpdates(uint32_t time_ms) {
  // Applies all updates that are due, earliest first, so a later change to the same sprite box
  // lands on top of an earlier one. Each is erased after it is applied, because ApplyUpdate works
  // on a reference into the map.
  while (!_compositeImageUpdateMap.empty() && _compositeImageUpdateMap.begin()->first <= time_ms) {
    ApplyUpdate(_compositeImageUpdateMap.begin()->second, time_ms);
    _compositeImageUpdateMap.erase(_compositeImageUpdateMap.begin());
    // ApplyUpdate clears this flag on entry, so it has to be set after the call.
    _imageChanged = true;
  }
  return _imageChanged;
}

// Counts whole intervals since the trigger time: triggered at 1000 with an interval of 100, a time
// of 1250 gives frame 2. Times up to the trigger give 0, which avoids an unsigned wrap.
uint32_t SpriteSequenceKeyFrame::GetFrameIndex(uint32_t time_ms) const {
  const uint32_t trigger_ms = GetTriggerTime_ms();
  return time_ms > trigger_ms ? (time_ms - trigger_ms) / _internalUpdateInterval_ms : 0;
}

void SpriteSequenceKeyFrame::ApplyUpdate(const CompositeImageUpdate& update, uint32_t time_ms) {
  _imageChanged = false;
  CompositeImageLayer* layer = _compositeImage->GetLayerByName(update.layerName);
  // Count names no real sprite box and marks a request to clear the whole layer. It is tested
  // first, so the asset id plays no part in that case.
  if (update.spriteBox.name == Vision::SpriteBoxName::Count) {
    _compositeImage->ClearLayerByName(update.layerName);
    return;
  }
  if (update.assetID == Vision::SpritePathMap::kClearSpriteBoxID) {
    // Clearing a box on a layer that is not there is reported and changes nothing; no layer is
    // created for it.
    if (DREL_VERIFY(layer != nullptr, "AnimationStreamer.UpdateCompositeImage.LayerNotFound",
                    "Attempted to clear SB: %s on Layer: %s, but layer isn't present in image", "nullptr != layerPtr",
                    Vision::NameOf(update.spriteBox.name), Vision::NameOf(update.layerName))) {
      layer->ClearSpriteBoxByName(update.spriteBox.name);
    }
    return;
  }
  // The frame index comes from the time of processing, not from the time the update was queued
  // for, so an update applied late still gets the index that is current.
  const CompositeImageLayer::SpriteEntry entry(update.spriteCache, update.sequences, update.assetID,
                                               GetFrameIndex(time_ms));
  if (layer != nullptr) {
    layer->AddToLayer(update.spriteBox, entry);
    return;
  }
  // The first sprite for an unknown layer creates that layer, which is filled before it is handed
  // to the image.
  CompositeImageLayer newLayer(update.layerName);
  newLayer.AddToLayer(update.spriteBox, entry);
  _compositeImage->AddLayer(newLayer);
}

void SpriteSequenceKeyFrame::SetRenderInEyeColor(bool renderInEyeColor) {
  _compositeImage->OverrideRenderMethod(renderInEyeColor ? Vision::SpriteRenderMethod::EyeColor
                                                         : Vision::SpriteRenderMethod::RGBA);
}

bool SpriteSequenceKeyFrame::HasProceduralEyesLayer() const {
  return _compositeImage->GetLayerByName(Vision::LayerName::Procedural_Eyes) != nullptr;
}

void SpriteSequenceKeyFrame::CacheInternalSprites(Vision::SpriteCache* cache, uint32_t holdTime_ms) const {
  _compositeImage->CacheInternalSprites(cache, holdTime_ms);
}

// The sequence has to be looked up in a container that this signature does not carry, so this way
// of reading fails for every frame.
Result SpriteSequenceKeyFrame::SetMembersFromJson(const Json::Value&, const std::string& animName) {
  LOG_ERROR("SpriteSequenceKeyFrame.SetMembersFromJson.NotSupported",
            "%s: face image frames are read with ExtractDataFromJson", animName.c_str());
  return RESULT_FAIL;
}

bool SpriteSequenceKeyFrame::ExtractDataFromJson(const Json::Value& frame,
                                                 const Vision::SpriteSequenceContainer* sequences,
                                                 const Vision::SpriteSequence*& sequence, uint32_t& triggerTime_ms,
                                                 uint32_t& frameDuration_ms) {
  // Set first, so that an early return leaves the caller with null and not with an old pointer.
  // The two times, in contrast, keep the caller's values when the frame does not give them.
  sequence = nullptr;
  std::string animName;
  if (!KeyFrameJson::GetOptionalMember(frame, "animName", animName, "FaceAnimationKeyFrame")) {
    return false;
  }
  // Sequences are looked up by their bare name, so everything up to the last slash is cut:
  // "a/b/blink" becomes "blink".
  const size_t slash = animName.rfind('/');
  if (slash != std::string::npos) {
    LOG_WARNING("SpriteSequenceKeyFrame.Process", "Removing path from animation name: %s", animName.c_str());
    animName = animName.substr(slash + 1);
  }
  sequence = FindSequence(animName, sequences);
  // Read even when no sequence was found, so errors in these members are reported too. A false
  // result can come with a sequence that is set, so callers must go by the return value.
  const bool membersRead =
      KeyFrameJson::GetOptionalMember(frame, "frameDuration_ms", frameDuration_ms, animName) &&
      KeyFrameJson::GetOptionalMember(frame, "triggerTime_ms", triggerTime_ms, animName);
  return membersRead && sequence != nullptr;
}

bool SpriteSequenceKeyFrame::ExtractDataFromFlatBuf(const AnimFile::FaceAnimation* table,
                                                    const Vision::SpriteSequenceContainer* sequences,
                                                    const Vision::SpriteSequence*& sequence,
                                                    uint32_t& triggerTime_ms) {
  sequence = nullptr;
  if (table == nullptr) {
    return false;
  }
  // FlatBuffers gives null for a string that the file leaves out, so it is tested before it is
  // copied.
  const std::string animName = table->anim_name() != nullptr ? table->anim_name()->str() : std::string();
  sequence = FindSequence(animName, sequences);
  triggerTime_ms = table->trigger_time_ms();
  return sequence != nullptr;
}

}  // namespace Zorvel
}  // namespace Drel
