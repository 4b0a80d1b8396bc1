// Changes scheduled into the streaming animation, sent by a fake engine as
// message 162 over the real engine link: the pump queues them in the
// modifier, which applies them around the real streamer's update. The
// animation moves the head on every frame, so the head messages that reach
// the fake robot body tell which frames a track lock withheld. The pump is
// process-wide: one world serves every case.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/streamingAnimationModifier.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "animProcess/testing/recordingTextToSpeech.h"
#include "animProcess/test/datagramPeer.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "lib/audio/audioMuxInput.h"
#include "voro/engineToRobot.h"

using namespace DrelTest;
using Drel::Zorvel::Animation;
using Drel::Zorvel::Anim::AnimationStreamer;
using Drel::Zorvel::Anim::AnimComponentFactory;
using Drel::Zorvel::Anim::AnimContext;
using Drel::Zorvel::Anim::AnimProcessMessages;
using Drel::Zorvel::Anim::InMemoryDataLoader;
using Drel::Zorvel::Anim::RecordingTextToSpeech;
using Drel::Zorvel::Anim::RobotDataLoader;
using Drel::Zorvel::Anim::StreamingAnimationModifier;
using Drel::Zorvel::ProcessLink::EngineToRobot;

namespace {

constexpr uint64_t kTick_ns = 33'000'000;
constexpr uint8_t kHeadTag = 21, kBodyAlive = 206;
constexpr uint8_t kLockTag = 81, kPostAudioEventTag = 112, kSpeechPlayTag = 148;
constexpr uint8_t kHeadTrack = 1;
constexpr uint64_t kAnimationGameObject = 4;

// The head at i degrees from frame i on, for twelve frames.
std::string HeadOnEveryFrame() {
  std::ostringstream frames;
  frames << "[";
  for (int i = 0; i < 12; ++i) {
    frames << (i ? "," : "") << R"({"Name": "HeadAngleKeyFrame", "triggerTime_ms": )" << 33 * i
           << R"(, "durationTime_ms": 33, "angle_deg": )" << i << R"(, "angleVariability_deg": 0})";
  }
  return frames.str() + "]";
}

class TestFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    auto loader = std::make_unique<InMemoryDataLoader>();
    for (const char* name : {"anim_heads", "anim_other_heads"}) {
      Json::Value frames;
      std::istringstream(HeadOnEveryFrame()) >> frames;
      Animation anim(name);
      EXPECT_EQ(anim.DefineFromJson(name, frames, nullptr), Drel::Zorvel::RESULT_OK);
      loader->Add(anim);
    }
    return loader;
  }
  std::unique_ptr<Drel::Zorvel::Audio::MoxetAudioController> CreateAudioController(AnimContext*) override {
    return nullptr;
  }
};

// The sounds the modifier hands on, as the engine's audio input gets them.
class RecordingAudioInput : public Drel::Zorvel::Audio::AudioMuxInput {
 public:
  void HandleMessage(const Drel::Zorvel::ProcessLink::PostAudioEvent& message) override {
    posts.push_back({message.audioEvent, message.gameObject, message.callbackId});
  }
  struct Post {
    uint32_t event;
    uint64_t gameObject;
    uint16_t callbackId;
    bool operator==(const Post& other) const {
      return event == other.event && gameObject == other.gameObject && callbackId == other.callbackId;
    }
  };
  std::vector<Post> posts;
};

Bytes DatagramOf(const EngineToRobot& message) { return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size()); }

Bytes PlayAnim(const std::string& name) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::PlayAnim& play = message.Set_playAnim();
  play.numLoops = 1;
  play.tag = 5;
  play.AssignAnimName(name);
  return DatagramOf(message);
}

struct Alteration {
  uint32_t time_ms;
  uint8_t applyBeforeTick;
  uint8_t messageTag;
  uint8_t lockedTracks = 0;
  uint32_t audioEvent = 0;
  uint64_t gameObject = kAnimationGameObject;
  uint16_t callbackId = 0;
  uint8_t speech = 0;
};

Drel::Zorvel::ProcessLink::AlterStreamingAnimation AlterMessage(const Alteration& a) {
  Drel::Zorvel::ProcessLink::AlterStreamingAnimation alter{};
  alter.relativeStreamTime_ms = a.time_ms;
  alter.applyBeforeTick = a.applyBeforeTick;
  alter.messageTag = a.messageTag;
  alter.lockedTracks = a.lockedTracks;
  alter.audioGameObject = a.gameObject;
  alter.audioEvent = a.audioEvent;
  alter.audioCallbackId = a.callbackId;
  alter.speechPlay = a.speech;
  return alter;
}

Bytes Alter(const Alteration& a) { return DatagramOf(EngineToRobot(AlterMessage(a))); }

class ModifierWorld {
 public:
  ModifierWorld()
      : robot(root.Path("/dev/socket/_anim_robot_server_0")),
        engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0")),
        platform(root.Path("/data/persistent"), root.Path("/data/cache"), root.Path("/data/resources")),
        context(&platform, std::make_shared<TestFactory>()),
        streamer(&context),
        modifier(&streamer, &audioInput, &textToSpeech) {
    streamer.Init(&textToSpeech);
    AnimProcessMessages::Init(nullptr, &streamer, &modifier, nullptr, &context);
    std::string clientPath;
    linked = robot.AwaitHello(clientPath) && engine.SayHello();
    Bytes bytes;
    linked = linked && PollUntil([&] {
               AnimProcessMessages::Update(now_ns += kTick_ns);
               return engine.Socket().Receive(bytes, std::chrono::milliseconds(0)) && bytes == Bytes{212};
             });
  }

  // One engine tick as the engine runs it: the pump, the modifier's pre-step,
  // the streamer, the post-step. The head angles, in whole degrees, that
  // reached the body.
  std::vector<int> Tick() {
    now_ns += kTick_ns;
    Drel::BaseStationTimer::getInstance()->UpdateTime(now_ns);
    robot.Socket().Send(Bytes{kBodyAlive});
    AnimProcessMessages::Update(now_ns);
    modifier.ApplyAlterationsBeforeUpdate(&streamer);
    streamer.Update();
    modifier.ApplyAlterationsAfterUpdate(&streamer);
    std::vector<int> heads;
    Bytes bytes;
    while (robot.Socket().Receive(bytes, std::chrono::milliseconds(0))) {
      if (bytes.size() == 18 && bytes[0] == kHeadTag) {
        float angle_rad = 0;
        std::memcpy(&angle_rad, &bytes[1], 4);
        heads.push_back(static_cast<int>(std::lround(angle_rad * 180.0 / M_PI)));
      }
    }
    while (engine.Socket().Receive(bytes, std::chrono::milliseconds(0))) {
    }
    return heads;
  }

  // The frames whose head messages went out in ticks ticks.
  std::vector<int> Ticks(int ticks) {
    std::vector<int> heads;
    for (int i = 0; i < ticks; ++i) {
      const std::vector<int> one = Tick();
      heads.insert(heads.end(), one.begin(), one.end());
    }
    return heads;
  }

  // Datagrams wait in the socket for the next tick's pump.
  void Send(const std::vector<Bytes>& batch) {
    for (const Bytes& bytes : batch) ASSERT_TRUE(engine.Socket().Send(bytes));
  }

  Drel::Testing::ScopedSysRoot root;
  FakeRobotBody robot;
  FakeEngine engine;
  Drel::Util::Data::DataPlatform platform;
  AnimContext context;
  AnimationStreamer streamer;
  RecordingAudioInput audioInput;
  RecordingTextToSpeech textToSpeech;
  StreamingAnimationModifier modifier;
  uint64_t now_ns = 0;
  bool linked = false;
};

ModifierWorld* sWorld = nullptr;

class ModifierEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { sWorld = new ModifierWorld(); }
  void TearDown() override {
    delete sWorld;
    sWorld = nullptr;
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModifierEnvironment);

class StreamingAnimationModifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sWorld->linked);
    if (world().streamer.IsManualControl()) world().streamer.ToggleManualControl();
    world().streamer.Abort(0, true);
    world().streamer.SetLockedTracks(0);
    world().Tick();
    world().audioInput.posts.clear();
    world().textToSpeech.plays.clear();
  }
  ModifierWorld& world() { return *sWorld; }
};

TEST_F(StreamingAnimationModifierTest, AHeadLockReachesTheFrameItNames) {
  struct Case {
    const char* name;
    Alteration lock;
    std::vector<int> framesSent;
    size_t roundingWarnings;
  };
  const Case cases[] = {
      {"50 is rounded down to 33, before its frame", {50, 1, kLockTag, kHeadTrack}, {0}, 1},
      {"66 before the tick withholds frame 66", {66, 1, kLockTag, kHeadTrack}, {0, 1}, 0},
      {"66 after the tick lets frame 66 out and withholds 99", {66, 0, kLockTag, kHeadTrack}, {0, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Drel::Testing::CaptureLogger log;
    world().Send({PlayAnim("anim_heads"), Alter(c.lock)});
    EXPECT_EQ(world().Ticks(8), c.framesSent);
    EXPECT_EQ(log.Count("StreamingAnimationModifier.DelayPending.InvalidDelay"), c.roundingWarnings);
    if (c.roundingWarnings != 0) {
      EXPECT_NE(log.TextOf("StreamingAnimationModifier.DelayPending.InvalidDelay").find("it will be updated to 33"),
                std::string::npos);
    }
  }
}

TEST_F(StreamingAnimationModifierTest, AlterationsForOneTimeApplyInTheOrderTheyCame) {
  world().Send({PlayAnim("anim_heads"), Alter({99, 1, kPostAudioEventTag, 0, 2}),
                Alter({99, 1, kPostAudioEventTag, 0, 1}), Alter({66, 0, kSpeechPlayTag, 0, 0, 4, 0, 9}),
                Alter({99, 1, kPostAudioEventTag, 0, 3})});
  // Frames 0 and 33 pass; the speech is due after frame 66's tick.
  world().Ticks(2);
  EXPECT_TRUE(world().audioInput.posts.empty());
  EXPECT_TRUE(world().textToSpeech.plays.empty());
  world().Ticks(1);
  EXPECT_EQ(world().textToSpeech.plays, (std::vector<uint8_t>{9}));
  EXPECT_TRUE(world().audioInput.posts.empty());
  world().Ticks(1);
  using Post = RecordingAudioInput::Post;
  EXPECT_EQ(world().audioInput.posts,
            (std::vector<Post>{{2, kAnimationGameObject, 0}, {1, kAnimationGameObject, 0}, {3, kAnimationGameObject, 0}}));
}

// A flood of changes fills the queue to its bound; the rest are refused and
// told of in two warnings, not one per message: when the first is refused,
// and with their number once the queue has emptied (applied or discarded).
// Those that got in keep their arrival order.
TEST_F(StreamingAnimationModifierTest, AFullQueueRefusesTheRestAndTellsOfItTwice) {
  // The thousand changes the queue was asked to hold, not the constant that
  // holds them: a changed constant fails here.
  constexpr uint32_t kBound = 1000;
  constexpr uint32_t kFlood = kBound + 5;
  struct Case {
    const char* name;
    uint32_t time_ms;           // of every alteration of the flood
    const char* emptiedBy;      // what empties the queue after the flood
    size_t posts;               // sounds that reach the audio input
    size_t roundings;           // warnings of a time rounded down
  };
  // The refused are not rounded either: they leave no line of their own.
  const Case cases[] = {
      {"applied when due", 99, nullptr, kBound, 0},
      {"discarded by a new animation", 100001, "anim_other_heads", 0, kBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Drel::Testing::CaptureLogger log;
    world().Send({PlayAnim("anim_heads")});
    world().Ticks(1);
    for (uint32_t event = 1; event <= kFlood; ++event) {
      world().modifier.HandleMessage(AlterMessage({c.time_ms, 1, kPostAudioEventTag, 0, event}));
    }
    EXPECT_EQ(log.Count("StreamingAnimationModifier.HandleMessage.QueueFull"), 1u);
    EXPECT_EQ(log.Count("StreamingAnimationModifier.QueueEmptied.Refused"), 0u);
    EXPECT_EQ(log.Count("StreamingAnimationModifier.DelayPending.InvalidDelay"), c.roundings);

    if (c.emptiedBy != nullptr) world().Send({PlayAnim(c.emptiedBy)});
    world().Ticks(3);
    ASSERT_EQ(world().audioInput.posts.size(), c.posts);
    for (uint32_t i = 0; i < c.posts; ++i) EXPECT_EQ(world().audioInput.posts[i].event, i + 1) << i;
    EXPECT_EQ(log.Count("StreamingAnimationModifier.HandleMessage.QueueFull"), 1u);
    ASSERT_EQ(log.Count("StreamingAnimationModifier.QueueEmptied.Refused"), 1u);
    EXPECT_EQ(log.TextOf("StreamingAnimationModifier.QueueEmptied.Refused").rfind("5 alterations were refused", 0), 0u)
        << log.TextOf("StreamingAnimationModifier.QueueEmptied.Refused");

    // Emptied, the queue takes changes again.
    world().audioInput.posts.clear();
    world().Send({PlayAnim("anim_heads")});
    world().Ticks(1);
    world().modifier.HandleMessage(AlterMessage({33, 1, kPostAudioEventTag, 0, 77}));
    world().Ticks(1);
    ASSERT_EQ(world().audioInput.posts.size(), 1u);
    EXPECT_EQ(world().audioInput.posts[0].event, 77u);
  }
}

TEST_F(StreamingAnimationModifierTest, ANewAnimationDiscardsWhatWaits) {
  world().Send({PlayAnim("anim_heads"), Alter({99, 1, kPostAudioEventTag, 0, 1}), Alter({99, 1, kLockTag, kHeadTrack})});
  world().Ticks(1);
  world().Send({PlayAnim("anim_other_heads")});
  // The new animation runs its frames from 0 with the head unlocked.
  EXPECT_EQ(world().Ticks(6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(world().audioInput.posts.empty());
}

TEST_F(StreamingAnimationModifierTest, ASoundWithACallbackOrAnotherGameObjectIsLoggedAndStillPlays) {
  Drel::Testing::CaptureLogger log;
  world().Send({PlayAnim("anim_heads"), Alter({33, 1, kPostAudioEventTag, 0, 7, 5, 0}),
                Alter({33, 1, kPostAudioEventTag, 0, 8, kAnimationGameObject, 3})});
  world().Ticks(2);
  using Post = RecordingAudioInput::Post;
  EXPECT_EQ(world().audioInput.posts, (std::vector<Post>{{7, 5, 0}, {8, kAnimationGameObject, 3}}));
  EXPECT_EQ(log.Count("StreamingAnimationModifier.HandleMessage.PostAudioEvent.ImproperGameObject"), 1u);
  EXPECT_EQ(log.Count("StreamingAnimationModifier.HandleMessage.InvalidCallbackID"), 1u);
}

TEST_F(StreamingAnimationModifierTest, AnUnsupportedMessageTagIsRefusedAndNothingWaits) {
  Drel::Testing::CaptureLogger log;
  world().Send({PlayAnim("anim_heads"), Alter({33, 1, 83, kHeadTrack}), Alter({33, 1, 0, kHeadTrack})});
  EXPECT_EQ(world().Ticks(4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(log.Count("AnimationComponent.AlterStreamingAnimationAtTime.UnsupportedMessageType"), 2u);
  EXPECT_EQ(log.Count("StreamingAnimationModifier.ApplyMessageToStreamer.NoImplementation"), 0u);
}

// In manual playback the stream time stays at the frame the console set:
// at frame 0 nothing is below it, so a change for later keeps waiting.
TEST_F(StreamingAnimationModifierTest, AtStreamTimeZeroTheStepAfterTheUpdateAppliesNothing) {
  world().streamer.ToggleManualControl();
  world().Send({PlayAnim("anim_heads"), Alter({990, 0, kPostAudioEventTag, 0, 1}),
                Alter({0, 1, kPostAudioEventTag, 0, 2})});
  world().Ticks(3);
  using Post = RecordingAudioInput::Post;
  EXPECT_EQ(world().audioInput.posts, (std::vector<Post>{{2, kAnimationGameObject, 0}}));
  EXPECT_EQ(world().streamer.GetRelativeStreamTime_ms(), 0u);
}

}  // namespace
