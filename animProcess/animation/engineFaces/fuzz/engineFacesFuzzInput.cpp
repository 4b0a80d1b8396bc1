/*
 * Turns a byte string into a run of streamer calls, where one byte picks each step: a 33 ms tick,
 * or a message whose payload is cut from the bytes after it. A payload goes through
 * SetFromDatagram first, and only a message that decodes is handed to the streamer by Dispatch.
 * The animations come from an in-memory loader that the context gets through its factory. Time is
 * kept in the BaseStationTimer singleton, set before Init and moved on only by tick steps.
 */
#include "animProcess/animation/engineFaces/fuzz/engineFacesFuzzInput.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "voro/engineToRobot.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

using ProcessLink::EngineToRobot;

// FuzzLoader registers the animation under this name and Dispatch plays it by the same name.
constexpr const char* kCannedAnimName = "anim_fuzz_boxes";

// The neutral face and one canned animation with a sprite box, for the
// handlers that copy canned animations.
class FuzzLoader : public InMemoryDataLoader {
 public:
  FuzzLoader() {
    Animation neutral(AnimationStreamer::kNeutralFaceAnimName);
    neutral.GetTrack<ProceduralFaceKeyFrame>().AddKeyFrameToBack(ProceduralFaceKeyFrame(ProceduralFace(), 0, 33));
    Add(neutral);
    Animation boxes(kCannedAnimName);
    SpriteBoxKeyFrame box;
    box.spriteBoxName = SpriteBoxName::SpriteBox_1;
    box.width = 20;
    box.height = 20;
    boxes.GetSpriteBoxCompositor().AddKeyFrameInternal(box);
    // The second keyframe keeps the name and size set above and differs in time and x; 198 ms is
    // six ticks of 33 ms.
    box.triggerTime_ms = 198;
    box.xPos = 100;
    boxes.GetSpriteBoxCompositor().AddKeyFrameInternal(box);
    Add(boxes);
  }
};

class FuzzFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    return std::make_unique<FuzzLoader>();
  }
};

// What the first byte of each step picks: a face message, or a tick.
constexpr std::array<uint8_t, 10> kSteps = {89, 90, 98, 99, 100, 101, 102, 103, 104, 0};

// Needs a case for each nonzero tag in kSteps: a tag without one would be decoded and then
// ignored.
void Dispatch(AnimationStreamer& streamer, const EngineToRobot& message) {
  switch (message.GetTag()) {
    case 89: streamer.Process_displayFaceImageChunk(message.Get_displayFaceImageChunk()); break;
    case 90: streamer.Process_displayFaceImageRGBChunk(message.Get_displayFaceImageRGBChunk()); break;
    case 98: streamer.Process_displayFaceImageGrayscaleChunk(message.Get_displayFaceImageGrayscaleChunk()); break;
    case 99: streamer.Process_displayCompositeImageChunk(message.Get_displayCompositeImageChunk()); break;
    case 100: streamer.Process_updateCompositeImage(message.Get_updateCompositeImage()); break;
    case 101: {
      // The parity of the length picks the name: 0 or 4 plays the canned animation, 5 plays the
      // name in the message.
      const auto& play = message.Get_playAnimHeldForCompositeImage();
      // Both names the loader knows and names it does not.
      const std::string name = play.animName_length % 2 == 0 ? kCannedAnimName : std::string(play.GetAnimName());
      streamer.PlayAnimationHeldForCompositeImage(name, play.tag);
      break;
    }
    case 102: streamer.PlayAnimWithSpriteBoxRemaps(message.Get_playAnimWithSpriteBoxRemaps()); break;
    case 103: streamer.PlayAnimWithSpriteBoxKeyFrames(message.Get_playAnimWithSpriteBoxKeyFrames()); break;
    case 104: streamer.AddSpriteBoxKeyFrames(message.Get_addSpriteBoxKeyFrames()); break;
    default: break;
  }
}

}  // namespace

void FeedEngineFacesFuzzInput(const uint8_t* data, size_t size) {
  AnimContext context(nullptr, std::make_shared<FuzzFactory>());
  AnimationStreamer streamer(&context);
  uint64_t now_ns = 0;
  BaseStationTimer::getInstance()->UpdateTime(now_ns);
  streamer.Init(nullptr);

  // Each step: one byte choosing the message (or a tick), then its payload,
  // zero-filled when the input runs out. A member ending in a name takes as
  // many more bytes as its length byte says.
  size_t at = 0;
  while (at < size) {
    // The remainder indexes kSteps, so byte 13 gives tag 99 and byte 19 a tick. Reordering or
    // resizing kSteps changes what existing inputs do.
    const uint8_t tag = kSteps[data[at++] % kSteps.size()];
    if (tag == 0) {
      now_ns += 33'000'000;
      BaseStationTimer::getInstance()->UpdateTime(now_ns);
      streamer.Update();
      continue;
    }
    EngineToRobot probe;
    probe.tag = tag;
    std::vector<uint8_t> datagram(probe.Size(), 0);
    datagram[0] = tag;
    // at never passes size, so the subtraction cannot wrap. With 3 bytes left, 3 are copied and
    // the rest of the payload stays zero.
    const size_t fixed = std::min(datagram.size() - 1, size - at);
    std::memcpy(datagram.data() + 1, data + at, fixed);
    at += fixed;
    if (tag == 101 || tag == 102 || tag == 103) {
      const size_t nameLength = std::min<size_t>(datagram.back(), size - at);
      // The length is written back before the name is appended, while back() is still the length
      // byte: 200 with 12 bytes left becomes 12.
      datagram.back() = static_cast<uint8_t>(nameLength);
      datagram.insert(datagram.end(), data + at, data + at + nameLength);
      at += nameLength;
    }
    EngineToRobot message;
    if (message.SetFromDatagram(datagram.data(), datagram.size()) != Voro::DatagramStatus::Ok) {
      continue;
    }
    Dispatch(streamer, message);
  }
  // Gives messages after the last tick one update, at an unchanged time.
  streamer.Update();
  // The next input then starts on a new timer, not one already advanced.
  BaseStationTimer::removeInstance();
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
