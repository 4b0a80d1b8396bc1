// The streamer ticked in this process over the real links: a fake robot body
// and a fake engine on the process's sockets see what each tick sends. The
// links are process-wide and open once, so one streamer and its context
// serve every case; each case starts from an aborted, unlocked, idle streamer.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/layers/audioLayerManager.h"
#include "animProcess/animation/layers/faceLayerManager.h"
#include "animProcess/animation/layers/trackLayerComponent.h"
#include "animProcess/animationConsolePages.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "animProcess/test/datagramPeer.h"
#include "cannedAnimLib/animation/animation.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "voro/engineToRobot.h"
#include "voro/robotToEngine.h"
#include "webServerProcess/src/webService.h"

using namespace DrelTest;
using Drel::Zorvel::Animation;
using Drel::Zorvel::AnimTrackFlag;
using Drel::Zorvel::Anim::AnimationStreamer;
using Drel::Zorvel::Anim::AnimComponentFactory;
using Drel::Zorvel::Anim::AnimContext;
using Drel::Zorvel::Anim::AnimProcessMessages;
using Drel::Zorvel::Anim::FaceLayerManager;
using Drel::Zorvel::Anim::kKeepAliveEyeBlinkLayer;
using Drel::Zorvel::Anim::kKeepAliveEyeDartLayer;
using Drel::Zorvel::Anim::kKeepAliveEyeNoiseLayer;
using Drel::Zorvel::Anim::TrackLayerComponent;
using Drel::Zorvel::Anim::InMemoryDataLoader;
using Drel::Zorvel::Anim::RobotDataLoader;
using Drel::Zorvel::ProcessLink::EngineToRobot;
using Drel::Zorvel::ProcessLink::RobotToEngine;

namespace {

// One tick advances the clock by the same 33 ms by which the stream time grows, so the cases turn
// ticks into times: two ticks stand at 66 ms, and 150 idle ticks make 4950 ms.
constexpr uint64_t kTick_ns = 33'000'000;

// Robot body tags the streamer sends.
constexpr uint8_t kStopBody = 16, kBodyMotion = 17, kStopLift = 18, kStopHead = 19, kLift = 20, kHead = 21;
// The byte after the owner tag tells the direction: 1 takes the backpack lights for the animation,
// 0 gives them back.
constexpr uint8_t kBackpackOwner = 29, kBackpackLights = 30;
// Engine tags.
constexpr uint8_t kEvent = 213, kStarted = 214, kEnded = 215, kStatus = 243;
// Robot messages the pump passes on to the engine.
constexpr uint8_t kRobotStopped = 180, kBodyAlive = 206;

// A parse error is recorded as a test failure, but the call still returns whatever was read, so
// the caller goes on.
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &root, &errors)) << errors;
  return root;
}

// Head at 0 for 100 ms, lift at 33 for 100 ms, a drive at 66 for 99 ms, an
// event at 33 and a face at 0.
const char* kBodyAndFaceFrames = R"([
  {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 100, "angle_deg": 10,
   "angleVariability_deg": 0},
  {"Name": "LiftHeightKeyFrame", "triggerTime_ms": 33, "durationTime_ms": 100, "height_mm": 50,
   "heightVariability_mm": 0},
  {"Name": "BodyMotionKeyFrame", "triggerTime_ms": 66, "durationTime_ms": 99, "radius_mm": 150, "speed": 100},
  {"Name": "EventKeyFrame", "triggerTime_ms": 33, "event_id": "TTS_BEGIN"},
  {"Name": "ProceduralFaceKeyFrame", "triggerTime_ms": 0, "faceAngle": 0, "faceCenterX": 0, "faceCenterY": 0,
   "faceScaleX": 1, "faceScaleY": 1}
])";

// One head move: three ticks long.
const char* kShortFrames = R"([
  {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 66, "angle_deg": 5, "angleVariability_deg": 0}
])";

// The backpack lights set at 0 for two ticks.
const char* kBackpackFrames = R"([
  {"Name": "BackpackLightsKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 66, "Front": [1, 0, 0, 1],
   "Middle": [0, 1, 0, 1], "Back": [0, 0, 1, 1]},
  {"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": 66, "angle_deg": 5, "angleVariability_deg": 0}
])";

// The canned animations of the cases, made from JSON frame lists.
class FakeLoader : public InMemoryDataLoader {
 public:
  // ASSERT_EQ needs a void function and leaves just this one: a frame list that fails to parse
  // fails the run, and its animation never reaches the loader. The qualified call reaches the
  // base's Add, which this one hides.
  void Add(const std::string& name, const char* frames) {
    Animation anim(name);
    ASSERT_EQ(anim.DefineFromJson(name, ParseJson(frames), nullptr), Drel::Zorvel::RESULT_OK);
    InMemoryDataLoader::Add(anim);
  }
};

// Stands in for the web visualisation and keeps each message as one line of module, type and
// animation name, such as "animations:start:anim_short", so that a case can compare the whole
// sequence at once.
class FakeWebService : public Drel::Zorvel::WebService::WebService {
 public:
  bool IsWebVizClientSubscribed(const std::string& module) const override { return module == "animations"; }
  void SendToWebSockets(const std::string& module, const Json::Value& data) override {
    sent.push_back(module + ":" + data["type"].asString() + ":" + data["animation"].asString());
  }
  std::vector<std::string> sent;
};

// Supplies the context with its parts: canned animations held in memory, a recording web service
// and no audio controller. Sounds can therefore be seen as layers, not as output.
class TestFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    auto loader = std::make_unique<FakeLoader>();
    loader->Add("anim_body_and_face", kBodyAndFaceFrames);
    loader->Add("anim_short", kShortFrames);
    loader->Add("anim_backpack", kBackpackFrames);
    // These names share the frames of anim_body_and_face, so whatever differs between them in the
    // charger cases comes from the name alone.
    for (const char* name : {"anim_movement_forward_01", "anim_lookatphone_loop_01", "anim_other_01"}) {
      loader->Add(name, kBodyAndFaceFrames);
    }
    // Holds characters that are special in HTML and in links, for the escaping checked on the
    // ListAnimations page.
    loader->Add("anim_<b>&\"odd\" name", kShortFrames);
    return loader;
  }
  std::unique_ptr<Drel::Zorvel::WebService::WebService> CreateWebService() override {
    return std::make_unique<FakeWebService>();
  }
  std::unique_ptr<Drel::Zorvel::Audio::MoxetAudioController> CreateAudioController(AnimContext*) override {
    return nullptr;
  }
};

// What a tick sent, by peer.
struct Sent {
  // Each list keeps the order in which its peer received the messages. Nothing records the order
  // between the two peers.
  std::vector<Bytes> toRobot;
  std::vector<Bytes> toEngine;
};

// The tags in order of arrival, without the traffic that would make exact comparisons depend on
// timing: the alive message sent on each tick and other robot messages the pump passes on, and,
// unless withStatus is set, the status that goes out on every second tick.
std::vector<uint8_t> Tags(const std::vector<Bytes>& messages, bool withStatus = false) {
  std::vector<uint8_t> tags;
  for (const Bytes& bytes : messages) {
    if (bytes.empty() || bytes[0] == kBodyAlive || bytes[0] == kRobotStateTag || bytes[0] == kRobotStopped) continue;
    if (withStatus || bytes[0] != kStatus) tags.push_back(bytes[0]);
  }
  return tags;
}

// Counts over the raw list, with none of the filtering done by Tags.
size_t CountTag(const std::vector<Bytes>& messages, uint8_t tag) {
  return static_cast<size_t>(
      std::count_if(messages.begin(), messages.end(), [tag](const Bytes& b) { return !b.empty() && b[0] == tag; }));
}

// Gives the first match, or null. The pointer leads into the given list, so it must not be used
// once that list is reassigned or grows.
const Bytes* FindTag(const std::vector<Bytes>& messages, uint8_t tag) {
  for (const Bytes& bytes : messages) {
    if (!bytes.empty() && bytes[0] == tag) return &bytes;
  }
  return nullptr;
}

// A datagram that doesn't decode is recorded as a failure without stopping the case.
RobotToEngine Decode(const Bytes& bytes) {
  RobotToEngine message;
  EXPECT_EQ(message.SetFromDatagram(bytes.data(), bytes.size()), Drel::Voro::DatagramStatus::Ok);
  return message;
}

Bytes DatagramOf(const EngineToRobot& message) {
  return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size());
}

// The engine's eye shift by name: 10 px to the side over duration_ms.
Bytes EyeShiftDatagram(const char* name, uint32_t duration_ms) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::AddOrUpdateEyeShift& eyeShift = message.Set_addOrUpdateEyeShift();
  eyeShift.xPix = 10.f;
  eyeShift.duration_ms = duration_ms;
  eyeShift.lookUpMaxScale = 1.1f;
  eyeShift.lookDownMinScale = 0.9f;
  eyeShift.AssignName(name);
  return DatagramOf(message);
}

// An empty name is a valid request too: it asks for the running animation to be aborted.
Bytes PlayAnimDatagram(const std::string& name, uint8_t tag, uint32_t numLoops) {
  EngineToRobot message;
  Drel::Zorvel::ProcessLink::PlayAnim& play = message.Set_playAnim();
  play.numLoops = numLoops;
  play.tag = tag;
  play.renderInEyeHue = true;
  play.AssignAnimName(name);
  return Bytes(message.GetBuffer(), message.GetBuffer() + message.Size());
}

// The process side: links, context and streamer, set up once.
class StreamerWorld {
 public:
  // Brings the links up in order: the process opens its sockets in AnimProcessMessages::Init, the
  // fakes exchange their greetings, and the pump is then run until the engine receives the single
  // byte 212. If an earlier step fails, the polling is skipped and linked stays false, which the
  // fixture checks before each case.
  StreamerWorld()
      : robot(root.Path("/dev/socket/_anim_robot_server_0")),
        engine(root.Path("/tmp/engine_client"), root.Path("/dev/socket/_engine_anim_server_0")),
        platform(root.Path("/data/persistent"), root.Path("/data/cache"), root.Path("/data/resources")),
        context(&platform, std::make_shared<TestFactory>()),
        streamer(&context) {
    streamer.Init(nullptr);
    // Counts the animations and loops set up, so that a case can notice a restart from one tick to
    // the next.
    streamer.AddNewAnimationCallback([this] { ++newAnimations; });
    AnimProcessMessages::Init(nullptr, &streamer, nullptr, nullptr, &context);
    // The microphones' queue fill goes to the engine every tick.
    engine.Socket().IgnoreTags({233});
    std::string clientPath;
    linked = robot.AwaitHello(clientPath) && engine.SayHello();
    Bytes bytes;
    linked = linked && PollUntil([&] {
               // The clock moves on with each poll, since the pump is given the time as an
               // argument and would otherwise see it standing still.
               AnimProcessMessages::Update(now_ns += kTick_ns);
               return engine.Socket().Receive(bytes, std::chrono::milliseconds(0)) && bytes == Bytes{212};
             });
  }

  // One engine tick: the pump reads what came in, then the streamer runs.
  Sent Tick() {
    // The order matters: the time is set first because both the pump and the streamer run on it,
    // and the pump goes before the streamer so that a message sent before Tick takes effect within
    // it. The result also holds what direct calls on the streamer have sent since the last drain,
    // such as the end message of an interrupted animation.
    now_ns += kTick_ns;
    Drel::BaseStationTimer::getInstance()->UpdateTime(now_ns);
    // The body says it is alive, as it does, so that its link stays up.
    robot.Socket().Send(Bytes{kBodyAlive});
    AnimProcessMessages::Update(now_ns);
    streamer.Update();
    return Drain();
  }

  // Appends the ticks' messages peer by peer, so the order within a peer also holds across ticks.
  Sent Ticks(int count) {
    Sent all;
    for (int i = 0; i < count; ++i) {
      Sent one = Tick();
      all.toRobot.insert(all.toRobot.end(), one.toRobot.begin(), one.toRobot.end());
      all.toEngine.insert(all.toEngine.end(), one.toEngine.begin(), one.toEngine.end());
    }
    return all;
  }

  // Waits for nothing and takes just what is already queued. That is enough because the pump and
  // the streamer run in the calling thread and have done their sending by then. Calling it and
  // dropping the result clears the queues before a check for silence.
  Sent Drain() {
    Sent sent;
    Bytes bytes;
    while (robot.Socket().Receive(bytes, std::chrono::milliseconds(0))) sent.toRobot.push_back(bytes);
    while (engine.Socket().Receive(bytes, std::chrono::milliseconds(0))) sent.toEngine.push_back(bytes);
    return sent;
  }

  // The cast holds because TestFactory makes exactly this type; the same goes for the web service
  // below.
  FakeLoader& Loader() { return *static_cast<FakeLoader*>(context.GetDataLoader()); }
  FakeWebService& Web() { return *static_cast<FakeWebService*>(context.GetWebService()); }

  // The order of these members is the order of construction: the sockets need the root's paths,
  // the context needs the platform, and the streamer needs the context. Destruction runs the other
  // way, so the streamer goes before the context it points to.
  Drel::Testing::ScopedSysRoot root;
  FakeRobotBody robot;
  FakeEngine engine;
  Drel::Util::Data::DataPlatform platform;
  AnimContext context;
  AnimationStreamer streamer;
  // Grows over the whole run, across cases, so only the difference between two readings means
  // anything.
  int newAnimations = 0;
  // Never set back: the timer, the pump and the streamer see one clock that keeps rising through
  // all the cases.
  uint64_t now_ns = 0;
  bool linked = false;
};

// Set while the test environment is up, that is from before the first case until after the last.
StreamerWorld* sWorld = nullptr;

class StreamerEnvironment : public ::testing::Environment {
 public:
  // Built here rather than as a static object, so that the links open when the tests run and not
  // during static initialisation.
  void SetUp() override { sWorld = new StreamerWorld(); }
  void TearDown() override {
    delete sWorld;
    sWorld = nullptr;
  }
};

// GoogleTest takes ownership of the environment and deletes it. The variable exists so that the
// registration happens before main runs the tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StreamerEnvironment);

class AnimationStreamerTest : public ::testing::Test {
 protected:
  // Undoes what an earlier case may have left in the shared streamer. The tick at the end sends
  // out and drops the messages of this clean-up, and the web record is emptied after it, so a case
  // sees just its own traffic.
  void SetUp() override {
    // A fatal failure in SetUp keeps the case's body from running, so no case works on links that
    // never came up.
    ASSERT_TRUE(sWorld->linked);
    // Tag 0 is used here to end whatever is streaming; a tag that belongs to another animation
    // would change nothing, as the looping case shows with 8 against 9.
    streamer().Abort(0, true);
    streamer().SetLockedTracks(0);
    streamer().SetOnCharger(false);
    streamer().SetQuietOnCharger(false);
    streamer().EnableKeepFaceAlive(true, 0);
    streamer().SetKeepFaceAliveFocus(false);
    world().Tick();
    world().Web().sent.clear();
  }

  StreamerWorld& world() { return *sWorld; }
  AnimationStreamer& streamer() { return sWorld->streamer; }
  TrackLayerComponent& layers() { return *sWorld->streamer.GetTrackLayerComponent(); }
  FaceLayerManager& faceLayers() { return layers().GetFaceLayerManager(); }

  // Ticks until the face layer of that name is there; false after maxTicks.
  bool TickUntilFaceLayer(const char* name, int maxTicks, int* ticks = nullptr) {
    // Ticks before it looks, so the smallest count is 1, even for a layer that was there already.
    // What these ticks send is dropped.
    for (int i = 1; i <= maxTicks; ++i) {
      world().Tick();
      if (faceLayers().HasLayer(name)) {
        if (ticks != nullptr) *ticks = i;
        return true;
      }
    }
    return false;
  }

  // Plays the three-tick animation to its end.
  void PlayShortAnimationToItsEnd() {
    // The assertions leave just this helper, so a failure is recorded but the calling case goes
    // on. Ten ticks leave ample room for an animation of three.
    ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 2, 1), Drel::Zorvel::RESULT_OK);
    for (int i = 0; i < 10 && !streamer().GetStreamingAnimationName().empty(); ++i) world().Tick();
    ASSERT_EQ(streamer().GetStreamingAnimationName(), "");
  }

  // Runs a console function as the web page would and returns its text. The buffer starts out
  // zeroed, so a function that writes nothing yields an empty string, and an answer has to fit
  // into 4096 bytes with its end mark.
  std::string Console(const std::string& function, const std::string& arguments) {
    char out[4096] = {};
    NativeDrelUtilConsoleCallFunction(function.c_str(), arguments.c_str(), sizeof(out), out);
    return out;
  }
};

TEST_F(AnimationStreamerTest, Tag80PlaysAnAnimationWhoseMessagesReachBodyAndEngineInOrder) {
  ASSERT_TRUE(world().engine.Socket().Send(PlayAnimDatagram("anim_body_and_face", 7, 1)));
  // The last keyframe, the drive, ends at 66 + 99 = 165 ms, the fifth tick; fifteen ticks make 495
  // ms and leave room for the end.
  const Sent sent = world().Ticks(15);
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");

  // Head at 0, lift at 33, drive at 66 and its stop, then the end stops the
  // body only: head and lift keep their last command.
  const std::vector<uint8_t> robotTags = Tags(sent.toRobot);
  EXPECT_EQ(robotTags, (std::vector<uint8_t>{kHead, kLift, kBodyMotion, kBodyMotion, kStopBody}));

  const std::vector<uint8_t> engineTags = Tags(sent.toEngine);
  ASSERT_EQ(engineTags, (std::vector<uint8_t>{kStarted, kEvent, kEnded}));
  // The comparison just above is fatal and proves that each of these tags is present, so FindTag
  // can't return null here or below.
  const RobotToEngine started = Decode(*FindTag(sent.toEngine, kStarted));
  EXPECT_EQ(started.Get_animationStarted().tag, 7);
  EXPECT_EQ(started.Get_animationStarted().GetAnimName(), "anim_body_and_face");
  const RobotToEngine event = Decode(*FindTag(sent.toEngine, kEvent));
  EXPECT_EQ(event.Get_animationEvent().tag, 7);
  const RobotToEngine ended = Decode(*FindTag(sent.toEngine, kEnded));
  EXPECT_EQ(ended.Get_animationEnded().tag, 7);
  EXPECT_FALSE(ended.Get_animationEnded().wasAborted);
  EXPECT_EQ(ended.Get_animationEnded().GetAnimName(), "anim_body_and_face");

  // The web page is told of the start and the stop as well, once each.
  EXPECT_EQ(world().Web().sent, (std::vector<std::string>{"animations:start:anim_body_and_face",
                                                          "animations:stop:anim_body_and_face"}));
}

TEST_F(AnimationStreamerTest, ThreeLoopsSendOneStartOneEndAndRestartTwiceAtTimeZero) {
  std::vector<uint32_t> restartTimes;
  // Set before the counter is first read, so setting up the animation isn't taken for a restart:
  // three loops give two restarts, not three.
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 3, 3), Drel::Zorvel::RESULT_OK);

  Sent all;
  for (int i = 0; i < 20; ++i) {
    const int before = world().newAnimations;
    Sent one = world().Tick();
    // The callback has run inside this tick, so the time read here is the one the new loop starts
    // from.
    if (world().newAnimations != before) restartTimes.push_back(streamer().GetRelativeStreamTime_ms());
    all.toRobot.insert(all.toRobot.end(), one.toRobot.begin(), one.toRobot.end());
    all.toEngine.insert(all.toEngine.end(), one.toEngine.begin(), one.toEngine.end());
  }
  EXPECT_EQ(CountTag(all.toEngine, kStarted), 1u);
  EXPECT_EQ(CountTag(all.toEngine, kEnded), 1u);
  // The animation has a single head keyframe, so the number of head messages is the number of
  // loops played.
  EXPECT_EQ(CountTag(all.toRobot, kHead), 3u);
  EXPECT_EQ(restartTimes, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
}

TEST_F(AnimationStreamerTest, LoopingForeverEndsOnlyWhenAbortedAndThenWithAborted) {
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 9, AnimationStreamer::kLoopForever),
            Drel::Zorvel::RESULT_OK);
  Sent sent = world().Ticks(30);
  EXPECT_EQ(CountTag(sent.toEngine, kStarted), 1u);
  EXPECT_EQ(CountTag(sent.toEngine, kEnded), 0u);
  // Thirty ticks would hold ten rounds of three ticks; five is a loose lower bound that leaves
  // room for the ticks a restart costs.
  EXPECT_GE(CountTag(sent.toRobot, kHead), 5u);

  // Someone else's tag changes nothing.
  const uint32_t time_ms = streamer().GetRelativeStreamTime_ms();
  // The animation runs under tag 9, so an abort for tag 8 must leave the name, the stream time and
  // the engine's queue untouched.
  streamer().Abort(8, true);
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "anim_short");
  EXPECT_EQ(streamer().GetRelativeStreamTime_ms(), time_ms);
  EXPECT_TRUE(Tags(world().Drain().toEngine).empty());

  streamer().Abort(9, true);
  sent = world().Drain();
  ASSERT_EQ(Tags(sent.toEngine), (std::vector<uint8_t>{kEnded}));
  // The last message can be taken because the queue was drained before the abort and no tick has
  // run since, so no status can have followed the end message.
  const RobotToEngine ended = Decode(sent.toEngine.back());
  EXPECT_TRUE(ended.Get_animationEnded().wasAborted);
  EXPECT_EQ(ended.Get_animationEnded().tag, 9);
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
}

TEST_F(AnimationStreamerTest, AnEmptyNameAbortsAndAnUnknownNameStopsWithoutMessages) {
  ASSERT_TRUE(world().engine.Socket().Send(PlayAnimDatagram("anim_body_and_face", 4, 1)));
  // After two ticks the head and the lift have been commanded, which is why the abort below has to
  // stop both. An animation that ends by itself leaves them at their last command.
  world().Ticks(2);
  ASSERT_EQ(streamer().GetStreamingAnimationName(), "anim_body_and_face");
  ASSERT_TRUE(world().engine.Socket().Send(PlayAnimDatagram("", 0, 1)));
  Sent sent = world().Tick();
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
  ASSERT_EQ(Tags(sent.toEngine), (std::vector<uint8_t>{kEnded}));
  // Index 0 relies on the abort's message reaching the engine ahead of the tick's other messages.
  EXPECT_TRUE(Decode(sent.toEngine[0]).Get_animationEnded().wasAborted);
  // The abort stops what had moved; head and lift included.
  EXPECT_EQ(CountTag(sent.toRobot, kStopHead), 1u);
  EXPECT_EQ(CountTag(sent.toRobot, kStopLift), 1u);

  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 5, 0), Drel::Zorvel::RESULT_OK);
  world().Tick();
  // An unknown name is reported as OK and still ends the running animation. The one message that
  // follows is the end of tag 5; for the unknown animation itself there is neither a start nor an
  // end.
  EXPECT_EQ(streamer().SetStreamingAnimationByName("no_such_anim", 6, 1), Drel::Zorvel::RESULT_OK);
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
  sent = world().Drain();
  ASSERT_EQ(Tags(sent.toEngine), (std::vector<uint8_t>{kEnded}));
  EXPECT_EQ(Decode(sent.toEngine[0]).Get_animationEnded().tag, 5);
}

TEST_F(AnimationStreamerTest, ARunningAnimationRefusesAnUninterruptingRequest) {
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 1, 0), Drel::Zorvel::RESULT_OK);
  world().Tick();
  Drel::Testing::CaptureLogger logs;
  // The final false asks not to interrupt: the request fails with a log entry, and the running
  // animation goes on without a message to the engine.
  EXPECT_EQ(streamer().SetStreamingAnimationByName("anim_body_and_face", 2, 1, 0, false),
            Drel::Zorvel::RESULT_FAIL);
  EXPECT_EQ(logs.Count("AnimationStreamer.SetStreamingAnimation.NotInterrupting"), 1u);
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "anim_short");
  EXPECT_TRUE(Tags(world().Drain().toEngine).empty());

  // Interrupting, the running one ends aborted before the new one starts.
  EXPECT_EQ(streamer().SetStreamingAnimationByName("anim_body_and_face", 2, 1), Drel::Zorvel::RESULT_OK);
  // No drain stands between the request and this tick, so the list covers both: first the aborted
  // end of tag 1, then the start of tag 2.
  const Sent sent = world().Tick();
  ASSERT_EQ(Tags(sent.toEngine), (std::vector<uint8_t>{kEnded, kStarted}));
  EXPECT_EQ(Decode(sent.toEngine[0]).Get_animationEnded().tag, 1);
  EXPECT_TRUE(Decode(sent.toEngine[0]).Get_animationEnded().wasAborted);
  EXPECT_EQ(Decode(*FindTag(sent.toEngine, kStarted)).Get_animationStarted().tag, 2);
}

// One row of the charger table: the animation and the streamer's state, then what must come of
// them. bodyExpected stands for two drive messages, the drive and its stop.
struct ChargerCase {
  const char* name;
  bool onCharger;
  bool quiet;
  bool bodyLocked;
  bool headExpected;
  bool bodyExpected;
  bool warningExpected;
};

class ChargerRules : public AnimationStreamerTest, public ::testing::WithParamInterface<ChargerCase> {};

TEST_P(ChargerRules, KeepTheRobotStillOnItsCharger) {
  const ChargerCase& c = GetParam();
  streamer().SetOnCharger(c.onCharger);
  streamer().SetQuietOnCharger(c.quiet);
  streamer().SetLockedTracks(c.bodyLocked ? static_cast<uint8_t>(AnimTrackFlag::BODY_TRACK) : 0);
  Drel::Testing::CaptureLogger logs;
  ASSERT_EQ(streamer().SetStreamingAnimationByName(c.name, 3, 1), Drel::Zorvel::RESULT_OK);
  const Sent sent = world().Ticks(15);
  EXPECT_EQ(CountTag(sent.toRobot, kHead) == 1, c.headExpected);
  EXPECT_EQ(CountTag(sent.toRobot, kBodyMotion) == 2, c.bodyExpected);
  // The comparison with 2 would also be false for a single drive message, so a suppressed drive is
  // required to send none at all. With no drive there is no body stop at the end either.
  if (!c.bodyExpected) {
    EXPECT_EQ(CountTag(sent.toRobot, kBodyMotion), 0u);
    EXPECT_EQ(CountTag(sent.toRobot, kStopBody), 0u);
  }
  const size_t warnings = logs.Count("AnimationStreamer.InvalidateBannedTracks.UnknownIssue");
  if (c.warningExpected) {
    // The animation lasts until 165 ms, which is five steps of 33 ms, hence at least five
    // warnings.
    EXPECT_GE(warnings, 5u) << "once on every tick of the animation";
  } else {
    EXPECT_EQ(warnings, 0u);
  }
  EXPECT_EQ(CountTag(sent.toEngine, kEnded), 1u) << "events and start/end are never dropped";
}

// By row: off the charger everything moves. On it, the forward movement keeps its drive but warns,
// another name loses its drive with a warning, and the phone loop loses it without one. A body
// track that is already locked gives no warning. Quiet on the charger drops the head as well, even
// for the forward movement, and without a warning; quiet off the charger changes nothing.
INSTANTIATE_TEST_SUITE_P(
    AnimationStreamer, ChargerRules,
    ::testing::Values(ChargerCase{"anim_other_01", false, false, false, true, true, false},
                      ChargerCase{"anim_movement_forward_01", true, false, false, true, true, true},
                      ChargerCase{"anim_other_01", true, false, false, true, false, true},
                      ChargerCase{"anim_lookatphone_loop_01", true, false, false, true, false, false},
                      ChargerCase{"anim_other_01", true, false, true, true, false, false},
                      ChargerCase{"anim_movement_forward_01", true, true, false, false, false, false},
                      ChargerCase{"anim_other_01", false, true, false, true, true, false}));

TEST_F(AnimationStreamerTest, ALockedHeadSendsNoHeadMessagesAndIsNeverInUse) {
  ASSERT_TRUE(world().engine.Socket().Send(
      Bytes{81, static_cast<uint8_t>(AnimTrackFlag::HEAD_TRACK)}));  // LockAnimTracks through the pump
  world().Tick();
  ASSERT_EQ(streamer().GetLockedTracks(), static_cast<uint8_t>(AnimTrackFlag::HEAD_TRACK));
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_body_and_face", 3, 1), Drel::Zorvel::RESULT_OK);
  Sent sent;
  for (int i = 0; i < 15; ++i) {
    const Sent one = world().Tick();
    // Checked on each tick, because a track counts as in use just while its keyframe runs and a
    // look at the end would miss it.
    EXPECT_EQ(streamer().GetTracksInUse() & static_cast<uint8_t>(AnimTrackFlag::HEAD_TRACK), 0);
    sent.toRobot.insert(sent.toRobot.end(), one.toRobot.begin(), one.toRobot.end());
  }
  // The same list as for the unlocked animation, less the head: locking one track leaves the
  // others and their order alone.
  EXPECT_EQ(Tags(sent.toRobot), (std::vector<uint8_t>{kLift, kBodyMotion, kBodyMotion, kStopBody}));
}

TEST_F(AnimationStreamerTest, TheStatusGoesOutOnEverySecondTickWithTheLockedTracks) {
  streamer().SetLockedTracks(static_cast<uint8_t>(AnimTrackFlag::LIFT_TRACK));
  size_t statuses = 0;
  for (int i = 0; i < 10; ++i) {
    const Sent sent = world().Tick();
    for (const Bytes& bytes : sent.toEngine) {
      if (bytes[0] != kStatus) continue;
      ++statuses;
      EXPECT_EQ(Decode(bytes).Get_animationState().lockedTracks, static_cast<uint8_t>(AnimTrackFlag::LIFT_TRACK));
    }
  }
  // One status on every second tick gives five in ten ticks, whichever tick the case happens to
  // start on.
  EXPECT_EQ(statuses, 5u);
}

TEST_F(AnimationStreamerTest, LockingTheBackpackTrackIsAnErrorYetStored) {
  Drel::Testing::CaptureLogger logs;
  streamer().SetLockedTracks(static_cast<uint8_t>(AnimTrackFlag::BACKPACK_LIGHTS_TRACK));
  EXPECT_EQ(logs.Count("AnimationStreamer.SetLockedTracks.BackpackLightTrack"), 1u);
  EXPECT_EQ(streamer().GetLockedTracks(), static_cast<uint8_t>(AnimTrackFlag::BACKPACK_LIGHTS_TRACK));
}

TEST_F(AnimationStreamerTest, PlayAnimationCapsTheShownLoopsAndStartsOnTheNextTick) {
  // The loop count is limited in two ways in the answer: 123456 is capped to 9999, while -12345
  // shows its first four characters, -123.
  EXPECT_EQ(Console("PlayAnimation", "anim_short 123456"), "Playing anim_short 9999 times<br>");
  EXPECT_EQ(Console("PlayAnimation", "anim_short -12345"), "Playing anim_short -123 times<br>");
  EXPECT_EQ(Console("PlayAnimation", "\"\""), "PlayAnimation name not specified.");
  // The console call just leaves a request behind; a tick has to pick it up, so the name is
  // awaited while ticking.
  ASSERT_TRUE(PollUntil([&] {
    world().Tick();
    return streamer().GetStreamingAnimationName() == "anim_short";
  }));
  EXPECT_EQ(Console("ShowCurrentAnimation", ""), "<html>\nanim_short</html>\n");
  // The answer names the animation that was aborted, so it reads the same as the page before it,
  // and the streamer is idle at once, without a tick.
  EXPECT_EQ(Console("AbortCurrentAnimation", ""), "<html>\nanim_short</html>\n");
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
}

TEST_F(AnimationStreamerTest, PendingAnimationsMayBeSetFromAnotherThread) {
  std::thread other([&] { streamer().SetPendingStreamingAnimation("anim_short", 2); });
  // Joined before the first tick, so the request is certainly waiting when the streamer looks for
  // it.
  other.join();
  const Sent sent = world().Ticks(12);
  // One head message per loop: both requested loops fit into twelve ticks.
  EXPECT_EQ(CountTag(sent.toRobot, kHead), 2u);
  const Bytes* started = FindTag(sent.toEngine, kStarted);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(Decode(*started).Get_animationStarted().tag, 1);
}

TEST_F(AnimationStreamerTest, AddAnimationTakesOnlyFilesInsideTheAnimationsFolder) {
  struct Case {
    const char* path;
    bool accepted;
  };
  // Refused are paths that climb out of the folder, at the start or further in, an absolute path
  // and a .txt file; .json and .bin files are taken, also from a subfolder.
  const Case cases[] = {{"../x.json", false},       {"/etc/x.json", false}, {"a/../../x.json", false},
                        {"x.txt", false},           {"new_anim.json", true},
                        {"folder/new_anim.bin", true}};
  // The loader is shared by all cases, so the record has to start empty for the count below to
  // match.
  world().Loader().loadedPaths.clear();
  size_t accepted = 0;
  for (const Case& c : cases) {
    const std::string answer = Console("AddAnimation", std::string("\"") + c.path + "\"");
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // answer begins with the text.
    EXPECT_EQ(answer.rfind("Adding animation ", 0) == 0, c.accepted) << c.path << ": " << answer;
    if (c.accepted) ++accepted;
  }
  EXPECT_EQ(Console("AddAnimation", "\"\""), "AddAnimation file not specified.");
  // The files are loaded apart from the console call, so the case waits until as many have arrived
  // as were accepted.
  ASSERT_TRUE(PollUntil([&] { return world().Loader().loadedPaths.size() == accepted; }));
  for (const std::string& path : world().Loader().loadedPaths) {
    EXPECT_EQ(path.find(".."), std::string::npos);
    EXPECT_NE(path.find("/assets/animations/"), std::string::npos);
  }
}

TEST_F(AnimationStreamerTest, ListAnimationsLinksEveryLoadedNameEscaped) {
  const std::string page = Console("ListAnimations", "");
  EXPECT_EQ(page.rfind("<html>\n<h1>Animations</h1>\n", 0), 0u);
  EXPECT_NE(page.find("<a href=\"consolefunccall?func=PlayAnimation&args=anim_short+1\">anim_short</a>&nbsp\n"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"consolefunccall?func=PlayAnimation&args=anim_body_and_face+1\">"
                      "anim_body_and_face</a>&nbsp\n"),
            std::string::npos);
  // The name is escaped in two ways: percent codes in the link, where < becomes %3C and a space
  // %20, and entities in the visible text, where < becomes &lt;. The plus sign in the link
  // separates the name from the loop count 1.
  EXPECT_NE(page.find("args=anim_%3Cb%3E%26%22odd%22%20name+1\">anim_&lt;b&gt;&amp;&quot;odd&quot; name</a>"),
            std::string::npos)
      << page;
  // The <b> in the odd name must not appear as a tag anywhere on the page.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // The closing tag and its line break are eight characters.
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  EXPECT_EQ(Drel::Zorvel::Anim::ConsolePages::AnimationListPage({}), "<html>\n<h1>Animations</h1>\n</html>\n");
}

TEST_F(AnimationStreamerTest, Tag145RunsTheConsoleFunctions) {
  EngineToRobot message;
  auto& run = message.Set_runDebugConsoleFuncMessage();
  // strncpy fills the rest of the fixed field with zeros, so no stray bytes go out. Both texts are
  // far shorter than their fields need to be for a closing zero to remain.
  std::strncpy(run.funcName, "PlayAnimation", sizeof(run.funcName));
  std::strncpy(run.funcArgs, "anim_short 1", sizeof(run.funcArgs));
  ASSERT_TRUE(world().engine.Socket().Send(Bytes(message.GetBuffer(), message.GetBuffer() + message.Size())));
  ASSERT_TRUE(PollUntil([&] {
    world().Tick();
    return streamer().GetStreamingAnimationName() == "anim_short";
  }));
}

TEST_F(AnimationStreamerTest, TheRobotStoppingAbortsAndTheChargerBitReachesTheStreamer) {
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 2, 0), Drel::Zorvel::RESULT_OK);
  world().Tick();
  ASSERT_TRUE(world().robot.Socket().Send(Datagram({kRobotStopped}, 4)));
  Sent sent = world().Tick();
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
  EXPECT_EQ(CountTag(sent.toEngine, kEnded), 1u);

  // On the charger (status bit 12), an unknown animation loses its drive.
  Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  // Byte 0 is the tag and the status word starts 180 bytes into the payload. With the low byte
  // first, bit 12 is bit 4 of the word's second byte: 1 << 4 = 0x10, at index 182.
  state[1 + 180 + 1] = 0x10;
  ASSERT_TRUE(world().robot.Socket().Send(state));
  world().Tick();
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_other_01", 3, 1), Drel::Zorvel::RESULT_OK);
  sent = world().Ticks(15);
  // The same outcome as in the charger table for this name, but reached through the robot's state
  // message instead of a direct call.
  EXPECT_EQ(CountTag(sent.toRobot, kBodyMotion), 0u);
  EXPECT_EQ(CountTag(sent.toRobot, kHead), 1u);
}

TEST_F(AnimationStreamerTest, AbortingWithNothingStreamingOnlySetsTheStreamTimeBack) {
  // The stream time also runs while nothing is streaming, so after three idle ticks there is
  // something for the abort to set back.
  world().Ticks(3);
  ASSERT_GT(streamer().GetRelativeStreamTime_ms(), 0u);
  // Empties both queues, so that anything found after the abort would be the abort's own.
  world().Drain();
  streamer().Abort(0, true);
  EXPECT_EQ(streamer().GetRelativeStreamTime_ms(), 0u);
  const Sent sent = world().Drain();
  EXPECT_TRUE(Tags(sent.toEngine).empty());
  EXPECT_TRUE(Tags(sent.toRobot).empty());
}

TEST_F(AnimationStreamerTest, KeepAliveTakesOverHalfASecondAfterTheLastStreamedTick) {
  PlayShortAnimationToItsEnd();
  // The animation's start faded the keep-alive layers out; the first
  // keep-alive tick lays a blink, a dart or the noise layer.
  int ticks = 0;
  // Stops at the first face layer or after 40 ticks. Both failures show in the bounds below: a
  // layer left over from before would give 0, and keep-alive that never starts would give 40.
  for (; ticks < 40 && faceLayers().GetNumLayers() == 0; ++ticks) world().Tick();
  // The animation's last tick, then 0.5 s: the 16th tick of 33 ms is the first past it.
  EXPECT_GE(ticks, 14);
  EXPECT_LE(ticks, 17);
  EXPECT_EQ(streamer().GetStreamingAnimationName(), "");
  // Blinks and darts go on by themselves.
  EXPECT_TRUE(TickUntilFaceLayer(kKeepAliveEyeDartLayer, 120));
  EXPECT_TRUE(TickUntilFaceLayer(kKeepAliveEyeBlinkLayer, 400));
}

TEST_F(AnimationStreamerTest, Tag93SwitchesKeepAliveOffAndOnAgain) {
  PlayShortAnimationToItsEnd();
  ASSERT_TRUE(TickUntilFaceLayer(kKeepAliveEyeDartLayer, 120));

  EngineToRobot off;
  // The enable field is left as it is, which makes this the request to switch off. With a timeout
  // of 0 ms there is no fade, so the dart layer has to be gone after a single tick.
  off.Set_enableKeepFaceAlive().disableTimeout_ms = 0;
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(off)));
  world().Tick();
  EXPECT_FALSE(AnimationStreamer::IsKeepFaceAliveEnabled());
  EXPECT_FALSE(faceLayers().HasLayer(kKeepAliveEyeDartLayer));
  // Off: no blink or dart for a few seconds, yet the idle face is redrawn.
  for (int i = 0; i < 100; ++i) {
    // A hundred ticks are 3.3 s. The fatal checks end the case at the first bad tick, instead of
    // repeating the same failure up to a hundred times.
    world().Tick();
    ASSERT_FALSE(faceLayers().HasLayer(kKeepAliveEyeDartLayer)) << "tick " << i;
    ASSERT_FALSE(faceLayers().HasLayer(kKeepAliveEyeBlinkLayer)) << "tick " << i;
    ASSERT_TRUE(faceLayers().HasLayer(kKeepAliveEyeNoiseLayer)) << "tick " << i;
  }

  EngineToRobot on;
  on.Set_enableKeepFaceAlive().enable = 1;
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(on)));
  world().Tick();
  EXPECT_TRUE(AnimationStreamer::IsKeepFaceAliveEnabled());
  EXPECT_TRUE(TickUntilFaceLayer(kKeepAliveEyeDartLayer, 120));
}

TEST_F(AnimationStreamerTest, EngineEyeShiftsAndSquintsComeAndGoByNameThroughThePump) {
  EngineToRobot focus;
  focus.Set_setKeepFaceAliveFocus().enable = 1;
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(focus)));
  ASSERT_TRUE(world().engine.Socket().Send(EyeShiftDatagram("lookLeft", 99)));
  EngineToRobot squint;
  squint.Set_addSquint().AssignName("squinty");
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(squint)));
  // The focus, the eye shift and the squint were all sent before this one tick, so the pump has to
  // read every waiting message in a single pass.
  world().Tick();
  EXPECT_TRUE(layers().IsFocused());
  ASSERT_TRUE(faceLayers().HasLayer("lookLeft"));
  ASSERT_TRUE(faceLayers().HasLayer("squinty"));
  EXPECT_TRUE(layers().GetAudioLayerManager().HasLayer("squinty")) << "the squint's sound";
  // Twelve ticks are 396 ms, well past the shift's 99 ms: both layers have reached their last
  // keyframe and now stay until they are removed.
  world().Ticks(12);
  EXPECT_TRUE(faceLayers().GetLayer("lookLeft")->isHeld);
  EXPECT_TRUE(faceLayers().GetLayer("squinty")->isHeld);

  EngineToRobot removeShift;
  removeShift.Set_removeEyeShift().AssignName("lookLeft");
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(removeShift)));
  EngineToRobot removeSquint;
  Drel::Zorvel::ProcessLink::RemoveSquint& fade = removeSquint.Set_removeSquint();
  fade.disableTimeout_ms = 200;
  fade.AssignName("squinty");
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(removeSquint)));
  world().Tick();
  // Removal takes the layer away under its own name at once. What remains is a fading layer whose
  // name has "Remove" in front, and that one ends by itself.
  EXPECT_FALSE(faceLayers().HasLayer("lookLeft"));
  EXPECT_FALSE(faceLayers().HasLayer("squinty"));
  EXPECT_TRUE(faceLayers().HasLayer("Removesquinty")) << "the squint fades over 200 ms";
  // Eight more ticks are 264 ms, longer than the 200 ms fade.
  world().Ticks(8);
  EXPECT_FALSE(faceLayers().HasLayer("RemovelookLeft"));
  EXPECT_FALSE(faceLayers().HasLayer("Removesquinty"));
}

// The layers run on the stream time, which starts again for every animation
// and after every abort: what they are showing goes on where it was, rather
// than waiting until the new time has caught up with the old.
TEST_F(AnimationStreamerTest, LayersUnderWayGoOnWhenTheStreamTimeStartsAgain) {
  // 150 * 33 ms = 4950 ms, so the stream time is far above anything the short animation will reach
  // after the restart.
  world().Ticks(150);  // five idle seconds
  ASSERT_GT(streamer().GetRelativeStreamTime_ms(), 4000u);
  ASSERT_TRUE(world().engine.Socket().Send(EyeShiftDatagram("glance", 200)));
  world().Tick();
  ASSERT_TRUE(faceLayers().HasLayer("glance"));
  // The shift must still be moving here, or the restart would have nothing to carry on.
  ASSERT_FALSE(faceLayers().GetLayer("glance")->isHeld);

  // A new animation starts the time again at 0; the eyes still arrive.
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_short", 4, AnimationStreamer::kLoopForever),
            Drel::Zorvel::RESULT_OK);
  world().Ticks(15);  // 200 ms and the target frame, with a tick without time per loop
  ASSERT_TRUE(faceLayers().HasLayer("glance"));
  // The shift was laid near 5000 ms, to arrive some 200 ms later. The looping animation starts its
  // time again every few ticks and never comes near that, so the shift can arrive just because the
  // layers' own time runs on.
  EXPECT_TRUE(faceLayers().GetLayer("glance")->isHeld);
  streamer().Abort(0, true);
  // Removed over 0 ms, so that no shift is left in the second half of the case.
  streamer().GetTrackLayerComponent()->RemoveEyeShift("glance", streamer().GetRelativeStreamTime_ms(), 0);

  // A blink under way when the robot stops (an abort while idle) ends on time
  // and the next ones follow.
  world().Ticks(150);
  ASSERT_TRUE(TickUntilFaceLayer(kKeepAliveEyeBlinkLayer, 400));
  ASSERT_GT(streamer().GetRelativeStreamTime_ms(), 4000u);
  ASSERT_TRUE(world().robot.Socket().Send(Datagram({kRobotStopped}, 4)));
  int ticksToEnd = 0;
  // The limit of 60 keeps the loop finite should the blink never end.
  while (faceLayers().HasLayer(kKeepAliveEyeBlinkLayer) && ticksToEnd < 60) {
    world().Tick();
    ++ticksToEnd;
  }
  // Twenty ticks are 660 ms. If the blink had to wait until the restarted time caught up with more
  // than 4000 ms, it would stay for over 120 ticks.
  EXPECT_LT(ticksToEnd, 20) << "a blink lasts a few hundred ms";
  EXPECT_TRUE(TickUntilFaceLayer(kKeepAliveEyeDartLayer, 120));
}

TEST_F(AnimationStreamerTest, QuietOnTheChargerSilencesTheKeepAliveSounds) {
  EngineToRobot quiet;
  quiet.Set_setQuietOnCharger().enabled = true;
  ASSERT_TRUE(world().engine.Socket().Send(DatagramOf(quiet)));
  world().Tick();
  // Being quiet and being on the charger are both needed before the sounds go silent; here just
  // the first holds.
  EXPECT_TRUE(layers().GetAudioLayerManager().AreKeepAliveSoundsEnabled()) << "not on the charger yet";
  Bytes state = Datagram({kRobotStateTag}, kRobotStateSize);
  state[1 + 180 + 1] = 0x10;  // on the charger
  ASSERT_TRUE(world().robot.Socket().Send(state));
  world().Tick();
  EXPECT_FALSE(layers().GetAudioLayerManager().AreKeepAliveSoundsEnabled());
  streamer().SetOnCharger(false);
  // Taking the robot off the charger brings the sounds back within the call itself, with no tick
  // in between.
  EXPECT_TRUE(layers().GetAudioLayerManager().AreKeepAliveSoundsEnabled());
}

TEST_F(AnimationStreamerTest, BackpackLightsGoOutOnlyWhileTheirTrackIsEnabled) {
  Drel::Util::IConsoleVariable* enabled =
      Drel::Util::ConsoleSystem::Instance().FindVariable("kEnableBackpackLightsTrack");
  // The variable is found by its name and belongs to the whole process, so the case switches it
  // back to false at its end.
  ASSERT_NE(enabled, nullptr);

  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_backpack", 2, 1), Drel::Zorvel::RESULT_OK);
  Sent sent = world().Ticks(6);
  // The head message shows that the animation did run, so the missing backpack messages are due to
  // the disabled track.
  EXPECT_EQ(CountTag(sent.toRobot, kHead), 1u);
  EXPECT_EQ(CountTag(sent.toRobot, kBackpackLights), 0u);
  EXPECT_EQ(CountTag(sent.toRobot, kBackpackOwner), 0u);

  ASSERT_TRUE(enabled->ParseText("true"));
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_backpack", 2, 1), Drel::Zorvel::RESULT_OK);
  sent = world().Tick();
  // The first backpack message is followed in the same tick by the ownership.
  const std::vector<uint8_t> firstTick = Tags(sent.toRobot);
  const auto lights = std::find(firstTick.begin(), firstTick.end(), kBackpackLights);
  ASSERT_NE(lights, firstTick.end());
  // Checked before the iterator is read: the lights must not be the last message of the tick.
  ASSERT_NE(std::next(lights), firstTick.end());
  EXPECT_EQ(*std::next(lights), kBackpackOwner);
  // Index 1 is the byte after the tag: 1 when the lights are taken, and 0 below when the
  // animation's end gives them back.
  EXPECT_EQ((*FindTag(sent.toRobot, kBackpackOwner))[1], 1);
  sent = world().Ticks(6);
  ASSERT_NE(FindTag(sent.toRobot, kBackpackOwner), nullptr) << "the end gives the lights back";
  EXPECT_EQ((*FindTag(sent.toRobot, kBackpackOwner))[1], 0);
  ASSERT_TRUE(enabled->ParseText("false"));
}

TEST_F(AnimationStreamerTest, ManualPlaybackStepsTheFramesFromTheConsoleAndMovesNothing) {
  ASSERT_EQ(streamer().SetStreamingAnimationByName("anim_body_and_face", 3, AnimationStreamer::kLoopForever),
            Drel::Zorvel::RESULT_OK);
  world().Ticks(2);  // at 66 ms
  Console("ToggleManualControlOfAnimStreamer", "");
  ASSERT_TRUE(streamer().IsManualControl());
  Sent sent = world().Ticks(3);
  EXPECT_EQ(streamer().GetRelativeStreamTime_ms(), 66u) << "the frame counter, not the ticks, sets the time";

  Drel::Util::IConsoleVariable* step = Drel::Util::ConsoleSystem::Instance().FindVariable("kNumberOfFramesToIncrement");
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(step->ParseText("3"));
  // From 66 ms, which is frame 2, a step of 3 leads to frame 5, so the next tick stands at 5 * 33
  // = 165 ms.
  Console("IncrementPlaybackFrame", "");
  const Sent stepped = world().Tick();
  EXPECT_EQ(streamer().GetRelativeStreamTime_ms(), 5u * 33u);
  // The step width is shared by the whole process, so it goes back to 1 for the cases that follow.
  ASSERT_TRUE(step->ParseText("1"));
  // Joins the stepped tick to the three idle ones, so that the silence is checked over the whole
  // time under manual control.
  sent.toRobot.insert(sent.toRobot.end(), stepped.toRobot.begin(), stepped.toRobot.end());
  sent.toEngine.insert(sent.toEngine.end(), stepped.toEngine.begin(), stepped.toEngine.end());
  EXPECT_TRUE(Tags(sent.toRobot).empty()) << "only the face is stepped";
  EXPECT_TRUE(Tags(sent.toEngine).empty());

  Console("ToggleManualControlOfAnimStreamer", "");
  EXPECT_FALSE(streamer().IsManualControl());
  world().Tick();
  // One ordinary tick takes it from frame 5 to frame 6, 198 ms: leaving manual control neither
  // jumps back to 66 ms nor skips ahead.
  EXPECT_EQ(streamer().GetRelativeStreamTime_ms(), 6u * 33u) << "normal playback goes on from there";
}

TEST_F(AnimationStreamerTest, AFaceCaptureEndsInItsFrameCountWhenNoNewFrameIsDrawn) {
  const std::string cache = world().root.Path("/data/cache", false);
  // The capture writes its file into the cache folder, which has to exist first.
  ASSERT_TRUE(Drel::Util::FileUtils::CreateDirectory(cache));
  streamer().EnableKeepFaceAlive(false, 0);
  PlayShortAnimationToItsEnd();
  // These three ticks and the four below make 231 ms, less than the half second after which the
  // idle face is drawn again, so the whole capture falls into a time without new frames.
  world().Ticks(3);
  ASSERT_NE(Console("CaptureFace", "still.gif 3").find("Capturing frames"), std::string::npos);
  world().Ticks(2);
  // Two of the three frames have been taken, so a second capture is still refused.
  EXPECT_NE(Console("CaptureFace", "later.gif 2").find("Capture already in progress"), std::string::npos);
  world().Tick();
  // Accepted, which shows that the first capture ended with its third tick although no new frame
  // was drawn. Asking for one frame lets the next tick finish this one too, so no capture is left
  // for later cases.
  const std::string answer = Console("CaptureFace", "later.gif 1");
  EXPECT_NE(answer.find("Capturing frames"), std::string::npos) << answer;
  world().Tick();
  const std::vector<uint8_t> gif = Drel::Util::FileUtils::ReadFileAsBinary(cache + "/still.gif");
  ASSERT_GT(gif.size(), 6u);
  // A GIF file starts with these six characters and closes with a semicolon as its trailer byte,
  // so the two checks together show a file that was finished.
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(gif.back(), ';') << "the GIF was ended";
  streamer().EnableKeepFaceAlive(true, 0);
}

}  // namespace
