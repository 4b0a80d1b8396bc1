// The engine's faces driven through a real streamer, tick by tick, with a
// small context: a loader holding the neutral face and one canned animation
// of sprite boxes, and the engine process on a real socket hearing the start
// and end messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "animProcess/animComms.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "animProcess/test/datagramPeer.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "drel/testing/captureLogger.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using DrelTest::Bytes;
using ProcessLink::EngineToRobot;
using ProcessLink::RobotToEngine;

constexpr const char* kBoxesAnimName = "anim_boxes_01";
constexpr uint64_t kTick_ns = 33'000'000;

// The loader's side: the neutral face, one canned animation whose sprite box
// shows from 0 to 495 ms, and a sprite cache without files.
class FakeLoader : public InMemoryDataLoader {
 public:
  FakeLoader() {
    Animation neutral(AnimationStreamer::kNeutralFaceAnimName);
    neutral.GetTrack<ProceduralFaceKeyFrame>().AddKeyFrameToBack(ProceduralFaceKeyFrame(ProceduralFace(), 0, 33));
    Add(neutral);

    Animation boxes(kBoxesAnimName);
    SpriteBoxKeyFrame box;
    box.spriteBoxName = SpriteBoxName::SpriteBox_1;
    box.assetID = Vision::SpritePathMap::kEmptySpriteBoxID;
    box.width = 10;
    box.height = 10;
    boxes.GetSpriteBoxCompositor().AddKeyFrameInternal(box);
    box.triggerTime_ms = 495;
    boxes.GetSpriteBoxCompositor().AddKeyFrameInternal(box);
    Add(boxes);
  }
};

class LoaderFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    return std::make_unique<FakeLoader>();
  }
};

// The engine process on the process's engine link. The link is process-wide:
// it is set up once for all the cases of the program.
class EngineLink {
 public:
  static void SetUp() {
    sRoot = new Testing::ScopedSysRoot();
    const std::string serverPath = sRoot->Path("/dev/socket/_engine_anim_server_0");
    ASSERT_EQ(AnimComms::InitEngineComms(), AnimComms::kCommsResultOk);
    sEngine = new DrelTest::FakeEngine(sRoot->Path("/tmp/engine_client"), serverPath);
    ASSERT_TRUE(sEngine->SayHello());
    uint8_t buffer[2048];
    ASSERT_TRUE(DrelTest::PollUntil([&] {
      AnimComms::GetNextPacketFromEngine(buffer, sizeof(buffer));
      return AnimComms::IsConnectedToEngine();
    }));
  }

  // Kept for the life of the program, as the link is.
  static Testing::ScopedSysRoot* sRoot;
  static DrelTest::FakeEngine* sEngine;
};
Testing::ScopedSysRoot* EngineLink::sRoot = nullptr;
DrelTest::FakeEngine* EngineLink::sEngine = nullptr;

// The temporary root goes when the program's cases are done.
class EngineLinkCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    delete EngineLink::sEngine;
    EngineLink::sEngine = nullptr;
    delete EngineLink::sRoot;
    EngineLink::sRoot = nullptr;
  }
};
const ::testing::Environment* const kEngineLinkCleanup = ::testing::AddGlobalTestEnvironment(new EngineLinkCleanup);

struct StartOrEnd {
  uint8_t tag;
  bool started;
  bool aborted;
  std::string name;
};

class EngineFaces : public ::testing::Test {
 protected:
  EngineFaces() : _context(nullptr, std::make_shared<LoaderFactory>()), _streamer(&_context) {}

  static void SetUpTestSuite() {
    if (EngineLink::sEngine == nullptr) EngineLink::SetUp();
  }

  void SetUp() override {
    ASSERT_NE(EngineLink::sEngine, nullptr);
    AnimationStreamer::SetKeepFaceAliveEnabled(true);
    Tick();
    ASSERT_EQ(_streamer.Init(nullptr), RESULT_OK);
    TakeStartsAndEnds();
  }
  void TearDown() override { BaseStationTimer::removeInstance(); }

  void Tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      _now_ns += kTick_ns;
      BaseStationTimer::getInstance()->UpdateTime(_now_ns);
      _streamer.Update();
    }
  }

  // The start and end messages the engine has heard since the last call.
  std::vector<StartOrEnd> TakeStartsAndEnds() {
    std::vector<StartOrEnd> heard;
    Bytes bytes;
    while (EngineLink::sEngine->Socket().Receive(bytes, std::chrono::milliseconds(0))) {
      RobotToEngine message;
      if (message.SetFromDatagram(bytes.data(), bytes.size()) != Voro::DatagramStatus::Ok) continue;
      if (message.GetTag() == 214) {
        const auto& started = message.Get_animationStarted();
        heard.push_back({started.tag, true, false, std::string(started.GetAnimName())});
      } else if (message.GetTag() == 215) {
        const auto& ended = message.Get_animationEnded();
        heard.push_back({ended.tag, false, ended.wasAborted, std::string(ended.GetAnimName())});
      }
    }
    return heard;
  }

  Animations::Track<SpriteSequenceKeyFrame>& FaceImages() {
    return _streamer.GetProceduralAnimation()->GetTrack<SpriteSequenceKeyFrame>();
  }
  bool StreamingProcedural() { return _streamer.GetStreamingAnimation() == _streamer.GetProceduralAnimation(); }

  static Vision::SpriteHandle Sprite(uint8_t red) {
    Vision::ImageRGBA image(kFaceHeight, kFaceWidth);
    image.FillWith(Vision::PixelRGBA(red, 0, 0, 255));
    return std::make_shared<Vision::SpriteWrapper>(std::move(image));
  }

  // One datagram of the engine, decoded as the message pump decodes it.
  template <typename Fill>
  static EngineToRobot Message(uint8_t tag, size_t size, Fill fill) {
    Bytes bytes(size, 0);
    bytes[0] = tag;
    fill(bytes.data() + 1);
    EngineToRobot message;
    EXPECT_EQ(message.SetFromDatagram(bytes.data(), bytes.size()), Voro::DatagramStatus::Ok);
    return message;
  }

  static EngineToRobot BinaryChunk(uint8_t imageId, uint8_t chunkIndex, uint32_t duration_ms) {
    return Message(89, 1111, [&](uint8_t* payload) {
      std::memcpy(payload, &duration_ms, 4);
      std::memset(payload + 4, 0xF0, 1104);
      payload[1108] = imageId;
      payload[1109] = chunkIndex;
    });
  }

  static EngineToRobot RGBChunk(uint8_t imageId, uint8_t chunkIndex, uint16_t pixel) {
    return Message(90, 1209, [&](uint8_t* payload) {
      for (size_t i = 0; i < 600; ++i) std::memcpy(payload + 4 + 2 * i, &pixel, 2);
      const uint16_t count = 600;
      std::memcpy(payload + 1204, &count, 2);
      payload[1206] = imageId;
      payload[1207] = chunkIndex;
    });
  }

  AnimContext _context;
  AnimationStreamer _streamer;
  uint64_t _now_ns = 0;
};

TEST_F(EngineFaces, AOneBitImageArrivingAsChunk1Then0IsShownOnceBothArrived) {
  Testing::CaptureLogger logs;
  _streamer.Process_displayFaceImageChunk(BinaryChunk(3, 1, 0).Get_displayFaceImageChunk());
  EXPECT_TRUE(FaceImages().IsEmpty());
  EXPECT_TRUE(AnimationStreamer::IsKeepFaceAliveEnabled());

  _streamer.Process_displayFaceImageChunk(BinaryChunk(3, 200, 0).Get_displayFaceImageChunk());
  EXPECT_EQ(logs.Count("AnimationStreamer.Process_displayFaceImageChunk.InvalidChunkIndex"), 1u);
  EXPECT_TRUE(FaceImages().IsEmpty());

  _streamer.Process_displayFaceImageChunk(BinaryChunk(3, 0, 0).Get_displayFaceImageChunk());
  ASSERT_EQ(FaceImages().TrackLength(), 1u);
  EXPECT_TRUE(StreamingProcedural());
  EXPECT_TRUE(FaceImages().GetLastKeyFrame().IsShownUntilReplaced());
  // Keep-alive is off for the engine's image.
  EXPECT_FALSE(AnimationStreamer::IsKeepFaceAliveEnabled());
  // An internal face: the engine hears nothing.
  Tick(3);
  EXPECT_TRUE(TakeStartsAndEnds().empty());
  EXPECT_EQ(FaceImages().TrackLength(), 1u);

  // Chunk 0 again is a new image, not a second showing of this one.
  _streamer.Process_displayFaceImageChunk(BinaryChunk(3, 0, 0).Get_displayFaceImageChunk());
  EXPECT_EQ(FaceImages().TrackLength(), 1u);
  EXPECT_EQ(logs.Count("AnimationStreamer.Process_displayFaceImageChunk.UnfinishedFace"), 0u);
  _streamer.Process_displayFaceImageChunk(BinaryChunk(4, 1, 0).Get_displayFaceImageChunk());
  EXPECT_TRUE(logs.HasText("AnimationStreamer.Process_displayFaceImageChunk.UnfinishedFace",
                           "Overwriting ID 3 with ID 4"));
}

TEST_F(EngineFaces, AnRGBImageShowsItsOwnColours) {
  for (uint8_t index = 0; index < 30; ++index) {
    _streamer.Process_displayFaceImageRGBChunk(RGBChunk(9, index, 0xF800).Get_displayFaceImageRGBChunk());
  }
  ASSERT_EQ(FaceImages().TrackLength(), 1u);
  Vision::ImageRGBA canvas(kFaceHeight, kFaceWidth);
  canvas.FillWith(Vision::PixelRGBA(0, 0, 0, 255));
  FaceImages().GetLastKeyFrame().GetCompositeImage().OverlayImageWithFrame(canvas, 0);
  const Vision::PixelRGBA corner = canvas(kFaceHeight - 1, kFaceWidth - 1);
  EXPECT_EQ(corner.r, 248);
  EXPECT_EQ(corner.g, 0);
  EXPECT_EQ(corner.b, 0);
}

TEST_F(EngineFaces, AFaceImageUntilReplacedGivesWayAtOnceOneWithADurationIsFollowed) {
  ASSERT_EQ(_streamer.SetFaceImage(Sprite(10), false, 0), RESULT_OK);
  Tick(2);
  ASSERT_EQ(_streamer.SetFaceImage(Sprite(20), false, 0), RESULT_OK);
  ASSERT_EQ(FaceImages().TrackLength(), 1u);
  EXPECT_EQ(FaceImages().GetLastKeyFrame().GetTriggerTime_ms(), 0u);
  EXPECT_TRUE(StreamingProcedural());

  ASSERT_EQ(_streamer.SetFaceImage(Sprite(30), false, 330), RESULT_OK);  // replaces the one above at once
  Tick(2);                                                                // stream time 66
  ASSERT_EQ(_streamer.SetFaceImage(Sprite(40), false, 99), RESULT_OK);
  ASSERT_EQ(FaceImages().TrackLength(), 2u);
  EXPECT_EQ(FaceImages().GetLastKeyFrame().GetTriggerTime_ms(), 330u);
  // Another image until replaced waits behind the timed one; a third one
  // takes the waiting one's place instead of queueing behind it for ever.
  ASSERT_EQ(_streamer.SetFaceImage(Sprite(50), false, 0), RESULT_OK);
  ASSERT_EQ(_streamer.SetFaceImage(Sprite(60), false, 0), RESULT_OK);
  ASSERT_EQ(FaceImages().TrackLength(), 3u);
  EXPECT_EQ(FaceImages().GetLastKeyFrame().GetTriggerTime_ms(), 429u);
  EXPECT_TRUE(TakeStartsAndEnds().empty());
}

TEST_F(EngineFaces, AProceduralFaceOf100msGivesKeyFramesAt0And67AndARestartKeepsThem) {
  const auto& faces = _streamer.GetProceduralAnimation()->GetTrack<ProceduralFaceKeyFrame>();
  struct Case {
    uint32_t duration_ms;
    std::vector<std::pair<uint32_t, uint32_t>> keyFrames;  // trigger, duration
  };
  const Case cases[] = {{100, {{0, 67}, {67, 33}}}, {33, {{0, 33}}}, {34, {{0, 1}, {1, 33}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration_ms);
    // Already streaming (the initial face, or the last case's): the new
    // face's keyframes must survive the restart.
    ASSERT_TRUE(StreamingProcedural());
    ASSERT_EQ(_streamer.SetProceduralFace(ProceduralFace(), c.duration_ms), RESULT_OK);
    EXPECT_TRUE(StreamingProcedural());
    ASSERT_EQ(faces.TrackLength(), c.keyFrames.size());
    size_t i = 0;
    for (const ProceduralFaceKeyFrame& keyFrame : faces.GetAllKeyframes()) {
      EXPECT_EQ(keyFrame.GetTriggerTime_ms(), c.keyFrames[i].first);
      EXPECT_EQ(keyFrame.GetKeyframeDuration_ms(), c.keyFrames[i].second);
      ++i;
    }
  }
  // Played to its end, the face gives way; a new one starts afresh at 0 and
  // no duration wraps.
  Tick(10);
  ASSERT_FALSE(StreamingProcedural());
  ASSERT_EQ(_streamer.SetProceduralFace(ProceduralFace(), 100), RESULT_OK);
  ASSERT_EQ(faces.TrackLength(), 2u);
  EXPECT_EQ(faces.GetFirstKeyFrame().GetTriggerTime_ms(), 0u);
  EXPECT_EQ(faces.GetFirstKeyFrame().GetKeyframeDuration_ms(), 67u);
}

TEST_F(EngineFaces, ACompositeImageStreamsWithTheTagOfTheAnimationItReplaces) {
  _streamer.PlayAnimationHeldForCompositeImage(kBoxesAnimName, 7);
  ASSERT_TRUE(StreamingProcedural());
  EXPECT_EQ(_streamer.GetStreamingAnimationName(), AnimationStreamer::kProceduralAnimName);
  Tick(3);
  // Held: nothing is extracted, so not even the start goes out.
  EXPECT_TRUE(TakeStartsAndEnds().empty());

  // A one-box composite image, in one chunk.
  const EngineToRobot chunk = Message(99, 1046, [](uint8_t* payload) {
    const uint32_t imageId = 12, frameInterval_ms = 33, duration_ms = 99;
    std::memcpy(payload, &imageId, 4);
    std::memcpy(payload + 4, &frameInterval_ms, 4);
    std::memcpy(payload + 8, &duration_ms, 4);
    uint8_t* image = payload + 12;
    const int32_t width = 184, height = 96;
    std::memcpy(image, &width, 4);
    std::memcpy(image + 4, &height, 4);
    const uint16_t asset = Vision::SpritePathMap::kEmptySpriteBoxID;
    std::memcpy(image + 8, &asset, 2);
    image[11] = 1;  // layers
    image[13] = 1;  // boxes of this layer
  });
  _streamer.Process_displayCompositeImageChunk(chunk.Get_displayCompositeImageChunk());
  ASSERT_TRUE(StreamingProcedural());
  ASSERT_EQ(FaceImages().TrackLength(), 1u);

  Tick(1);
  std::vector<StartOrEnd> heard = TakeStartsAndEnds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].started);
  EXPECT_EQ(heard[0].tag, 7);
  EXPECT_EQ(heard[0].name, AnimationStreamer::kProceduralAnimName);

  // The copied sprite boxes end at 495 ms; then the engine hears the end.
  Tick(20);
  heard = TakeStartsAndEnds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard[0].started);
  EXPECT_EQ(heard[0].tag, 7);
  EXPECT_FALSE(heard[0].aborted);
}

TEST_F(EngineFaces, ASpriteBoxAnimationEndsThePreviousOneUnderTheNeutralFacesName) {
  ASSERT_EQ(_streamer.SetStreamingAnimationByName(kBoxesAnimName, 4), RESULT_OK);
  Tick(1);
  ASSERT_EQ(TakeStartsAndEnds().size(), 1u);

  const EngineToRobot play = Message(103, 964, [](uint8_t* payload) {
    ProcessLink::SpriteBoxKeyFrameRecord record{};
    record.spriteBoxName = SpriteBoxName::SpriteBox_2;
    record.assetID = Vision::SpritePathMap::kEmptySpriteBoxID;
    for (uint32_t i = 0; i < 3; ++i) {
      record.triggerTime_ms = i * 100;
      std::memcpy(payload + i * sizeof(record), &record, sizeof(record));
    }
    payload[960] = 5;    // tag
    payload[961] = 250;  // keyframes: only 40 are in the message, and only 3 set
    payload[962] = 0;    // no name: the boxes alone
  });
  Testing::CaptureLogger logs;
  _streamer.PlayAnimWithSpriteBoxKeyFrames(play.Get_playAnimWithSpriteBoxKeyFrames());
  std::vector<StartOrEnd> heard = TakeStartsAndEnds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].tag, 4);
  EXPECT_TRUE(heard[0].aborted);
  EXPECT_EQ(heard[0].name, AnimationStreamer::kNeutralFaceAnimName);
  ASSERT_TRUE(StreamingProcedural());
  // The 37 records left zero all put the first box at time 0: one is taken,
  // the 36 after it are refused with the error.
  EXPECT_EQ(logs.Count("SpriteBoxCompositor.AddKeyFrame.DuplicateKeyFrame"), 36u);

  Tick(1);
  heard = TakeStartsAndEnds();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].tag, 5);
  EXPECT_EQ(heard[0].name, AnimationStreamer::kProceduralAnimName);
}

TEST_F(EngineFaces, SpriteBoxKeyFramesForACannedAnimationAreRefused) {
  ASSERT_EQ(_streamer.SetStreamingAnimationByName(kBoxesAnimName, 2), RESULT_OK);
  Tick(1);
  const Animation* canned = _streamer.GetStreamingAnimation();
  const uint32_t lastTime_ms = canned->GetLastKeyFrameEndTime_ms();

  const EngineToRobot add = Message(104, 1202, [](uint8_t* payload) {
    ProcessLink::SpriteBoxKeyFrameRecord record{};
    record.triggerTime_ms = 9000;
    record.spriteBoxName = SpriteBoxName::SpriteBox_3;
    std::memcpy(payload, &record, sizeof(record));
    payload[1200] = 1;
  });
  Testing::CaptureLogger logs;
  _streamer.AddSpriteBoxKeyFrames(add.Get_addSpriteBoxKeyFrames());
  EXPECT_TRUE(logs.HasText("AnimationStreamer.AddSpriteBoxKeyFrames.NoAnimation",
                           "Attempted to add keyframes to running anim, but no _proceduralAnim was running"));
  EXPECT_EQ(_streamer.GetStreamingAnimation(), canned);
  EXPECT_EQ(canned->GetLastKeyFrameEndTime_ms(), lastTime_ms);
  EXPECT_EQ(_streamer.GetProceduralAnimation()->GetLastKeyFrameEndTime_ms(), 0u);
}

TEST_F(EngineFaces, BoxChangesNeedTheProceduralAnimationAndAnImageToChange) {
  const Vision::CompositeImageLayer::SpriteBox box(SpriteBoxName::SpriteBox_1,
                                                   Vision::MakeSpriteRenderConfig(SpriteRenderMethod::RGBA),
                                                   Point2i(0, 0), 10, 10);
  ASSERT_EQ(_streamer.SetStreamingAnimationByName(kBoxesAnimName, 2), RESULT_OK);
  EXPECT_EQ(_streamer.UpdateCompositeImage(LayerName::Layer_1, box, 0, 0), RESULT_FAIL);

  Testing::CaptureLogger logs;
  _streamer.PlayAnimWithSpriteBoxRemaps(
      Message(102, 605, [](uint8_t* payload) { payload[0] = 6; }).Get_playAnimWithSpriteBoxRemaps());
  ASSERT_TRUE(StreamingProcedural());
  EXPECT_EQ(_streamer.UpdateCompositeImage(LayerName::Layer_1, box, 0, 0), RESULT_OK);
  EXPECT_EQ(logs.Count("AnimationStreamer.UpdateCompositeImage.NoCompositeImage"), 1u);

  ASSERT_EQ(_streamer.SetFaceImage(Sprite(1), false, 0), RESULT_OK);
  EXPECT_EQ(_streamer.UpdateCompositeImage(LayerName::Layer_1, box, 0, 66), RESULT_OK);
  EXPECT_TRUE(FaceImages().GetLastKeyFrame().IsImageChanged());
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
