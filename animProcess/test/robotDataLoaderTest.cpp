// The robot data loader over the bundled resource tree and over small trees
// of its own: what loads, what is skipped, and how a file added at run time
// reaches the container and the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "animProcess/animComponentFactory.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/animContext.h"
#include "animProcess/robotDataLoader.h"
#include "cannedAnimLib/animation/animation.h"
#include "cannedAnimLib/animation/cannedAnimationContainer.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteSequence.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "lib/audio/audioMultiplexer.h"
#include "platform/soundstage/audioEngineController.h"
#include "voro/robotToEngine.h"
#include "webServerProcess/src/webService.h"
#include "voro/voroEnumToStringMapLoad.h"

namespace {

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;
using Drel::Util::FileUtils;
using Drel::Util::LogLevel;
using Drel::Util::Data::DataPlatform;
using Anim::AnimContext;
using Anim::RobotDataLoader;

// A context with none of the process's components, so that only the loader
// under test touches the resources.
class NoComponentsFactory : public Anim::AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override { return nullptr; }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return nullptr; }
  std::unique_ptr<Audio::MoxetAudioController> CreateAudioController(AnimContext*) override { return nullptr; }
  // The engine controller comes in by value, so it is destroyed with the parameter instead of
  // being kept by the context.
  std::unique_ptr<Audio::AudioMultiplexer> CreateAudioMultiplexer(
      std::unique_ptr<Drel::AudioEngine::AudioEngineController>) override {
    return nullptr;
  }
};

// One call of SendToEngine. For a tag other than animationAdded, length_ms stays 0 and name stays
// empty.
struct SentMessage {
  std::thread::id thread;
  ProcessLink::RobotToEngineTag tag;
  uint32_t length_ms;
  std::string name;
};

// Keeps what the loader would send to the engine, and on which thread.
class RecordingLoader : public RobotDataLoader {
 public:
  using RobotDataLoader::RobotDataLoader;
  // Returns a copy made under the lock, so a test can index the result while the loader is still
  // in use. A reference into it lasts no longer than the expression unless the copy is kept, as
  // the replacement test does.
  std::vector<SentMessage> Sent() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sent;
  }

 protected:
  // Runs on whichever thread the loader sends from, and that thread's id is what the tests
  // compare. The lock keeps the list sound even if a send came from a second thread. Returning
  // true tells the loader that the message went out.
  bool SendToEngine(const ProcessLink::RobotToEngine& message) override {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto tag = static_cast<ProcessLink::RobotToEngineTag>(message.GetTag());
    SentMessage sent{std::this_thread::get_id(), tag, 0, {}};
    // The length and the name belong to this kind of message alone, so the tag is checked before
    // they are read.
    if (tag == ProcessLink::RobotToEngineTag::animationAdded) {
      sent.length_ms = message.Get_animationAdded().animLength_ms;
      sent.name = std::string(message.Get_animationAdded().GetAnimName());
    }
    _sent.push_back(sent);
    return true;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<SentMessage> _sent;
};

// A track list with one head keyframe that starts at 0, so the animation's end time equals the
// duration: 330 here is expected back as an animLength_ms of 330.
std::string HeadFrames(uint32_t duration_ms) {
  return R"([{"Name": "HeadAngleKeyFrame", "triggerTime_ms": 0, "durationTime_ms": )" + std::to_string(duration_ms) +
         R"(, "angle_deg": 5, "angleVariability_deg": 0}])";
}

// The animation's name is the only top-level key and is independent of the file's name, which lets
// a test make the two differ. The name is not escaped, so it must hold no quotes or backslashes.
std::string AnimationJson(const std::string& name, uint32_t duration_ms = 100) {
  return "{\"" + name + "\": " + HeadFrames(duration_ms) + "}";
}

// Takes its own copy to sort, so the tests compare the set of names and do not depend on the order
// the container gives them in.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Counts the Error level alone, so warnings do not fail the bundled tree. The local vector gives
// begin and end the same sequence to walk.
size_t ErrorCount(const CaptureLogger& log) {
  const std::vector<Drel::Testing::CapturedLog> logs = log.Logs();
  return static_cast<size_t>(
      std::count_if(logs.begin(), logs.end(), [](const auto& line) { return line.level == LogLevel::Error; }));
}

// A resources folder of the test's own.
class LoaderTree : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, and each one here uses those before
  // it: the root gives the resources path, the platform takes both, and the context points to the
  // platform. Reordering the declarations would hand out members that are not yet built.
  LoaderTree()
      : _resources(_root.Path("/resources")),
        _platform(_root.Path("/persistent"), _root.Path("/cache"), _resources),
        _context(&_platform, std::make_shared<NoComponentsFactory>()) {}

  // Takes a path relative to the resources folder, creates the folders above the file, and returns
  // the full path. The checks are EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  std::string Write(const std::string& relativePath, const std::string& text) {
    const std::string path = _resources + "/" + relativePath;
    EXPECT_TRUE(FileUtils::CreateDirectory(path, true));
    EXPECT_TRUE(FileUtils::WriteFile(path, text));
    return path;
  }

  Drel::Testing::ScopedSysRoot _root;
  std::string _resources;
  DataPlatform _platform;
  AnimContext _context;
};

// Checks the real resources against fixed names and counts, so adding or removing an animation or
// a light file there means changing the numbers here too. The persistent and cache folders do not
// exist, which shows that loading needs only the resources.
TEST(RobotDataLoaderResources, TheBundledTreeLoadsWholeAndCleanly) {
  DataPlatform platform("/nonexistent/persistent", "/nonexistent/cache", DREL_RESOURCE_TREE);
  AnimContext context(&platform, std::make_shared<NoComponentsFactory>());
  RobotDataLoader loader(&context);
  CaptureLogger log;
  loader.LoadConfigData();
  loader.LoadNonConfigData();
  // The lambda finds the first error's text. It runs only when the check fails, since gtest
  // evaluates the streamed message only then.
  EXPECT_EQ(0u, ErrorCount(log)) << "first error: " << [&] {
    for (const auto& line : log.Logs())
      if (line.level == LogLevel::Error) return line.eventName + " " + line.text;
    return std::string();
  }();

  // _PROCEDURAL_ comes from the loader and not from a file: the small tree further down has no
  // such animation and still lists it. It sorts first because an underscore precedes the lowercase
  // letters in ASCII.
  EXPECT_EQ((std::vector<std::string>{"_PROCEDURAL_", "anim_avs_notification_loop_01", "anim_greeting_01",
                                      "anim_look_around_01", "anim_micstate_micoff_01", "anim_micstate_micon_01",
                                      "anim_movement_backward_01", "anim_movement_forward_01", "anim_neutral_eyes_01",
                                      "anim_pairing_icon_awaitingapp", "anim_pairing_icon_update",
                                      "anim_pairing_icon_update_error", "anim_pairing_icon_wifi", "anim_spinner_tap_01"}),
            Sorted(loader.GetAnimationNames()));
  EXPECT_FLOAT_EQ(1.f, loader.GetLoadProgress());

  const Animation* neutral = loader.GetCannedAnimation("anim_neutral_eyes_01");
  ASSERT_NE(nullptr, neutral);
  EXPECT_EQ(2u, neutral->GetTrack<ProceduralFaceKeyFrame>().TrackLength());
  const Animation* greeting = loader.GetCannedAnimation("anim_greeting_01");
  ASSERT_NE(nullptr, greeting);
  EXPECT_FALSE(greeting->GetTrack<HeadAngleKeyFrame>().IsEmpty());
  EXPECT_FALSE(greeting->GetTrack<LiftHeightKeyFrame>().IsEmpty());
  EXPECT_FALSE(greeting->GetTrack<BodyMotionKeyFrame>().IsEmpty());
  EXPECT_EQ(2u, greeting->GetTrack<EventKeyFrame>().TrackLength());
  const Animation* forward = loader.GetCannedAnimation("anim_movement_forward_01");
  ASSERT_NE(nullptr, forward);
  EXPECT_EQ(693u, forward->GetLastKeyFrameEndTime_ms()) << "the last face keyframe holds for one tick";
  // The procedural animation exists after loading but has no keyframes yet, hence an end time of
  // 0.
  ASSERT_NE(nullptr, loader.GetCannedAnimation("_PROCEDURAL_"));
  EXPECT_EQ(0u, loader.GetCannedAnimation("_PROCEDURAL_")->GetLastKeyFrameEndTime_ms());

  const Drel::Vision::SpritePathMap* paths = loader.GetSpritePathMap();
  // Sprites are looked up by an id made from the name. The same id must be known to the path map
  // as a sequence and lead to loaded frames in the container.
  const Drel::Vision::AssetID blink = Drel::Vision::AssetIDOfName("anim_blink_eyes");
  EXPECT_TRUE(paths->IsSpriteSequence(blink));
  EXPECT_TRUE(paths->IsValidAssetID(Drel::Vision::AssetIDOfName("heart_small")));
  EXPECT_TRUE(paths->VerifyPlaceholderAsset());
  ASSERT_NE(nullptr, loader.GetSpriteSequenceContainer());
  const Drel::Vision::SpriteSequence* blinkFrames = loader.GetSpriteSequenceContainer()->GetSpriteSequence(blink);
  ASSERT_NE(nullptr, blinkFrames);
  EXPECT_EQ(7u, blinkFrames->GetNumFrames());

  EXPECT_EQ(8u, loader.GetBackpackLightAnimations().size());
  EXPECT_EQ("lights_charging", loader.GetBackpackTriggerMap().GetValue(BackpackAnimationTrigger::Charging));
  // A trigger with no entry in the map file must be reported as absent.
  EXPECT_FALSE(loader.GetBackpackTriggerMap().HasValue(BackpackAnimationTrigger::Idle_09));

  EXPECT_TRUE(loader.GetTextToSpeechConfig().isMember("qnros"));
  // JsonCpp's asString also converts numbers, so this holds whether the port is written as 8889 or
  // "8889".
  EXPECT_EQ("8889", loader.GetWebServerAnimConfig()["port"].asString());
  EXPECT_TRUE(loader.GetMicTriggerConfig().isObject());
  EXPECT_FALSE(loader.GetAlexaConfig().empty());
}

// Covers both ways of having no platform: no context at all, and a context whose platform is null.
// Loading, adding a file and ticking must all return without effect, leaving the containers null
// and the progress at 0.
TEST(RobotDataLoaderResources, WithoutADataPlatformNothingIsLoadedAndLookupsCope) {
  AnimContext context(nullptr, std::make_shared<NoComponentsFactory>());
  // The cast gives both list elements the type AnimContext*, without which the loop could not
  // deduce the list's type.
  for (AnimContext* given : {static_cast<AnimContext*>(nullptr), &context}) {
    RecordingLoader loader(given);
    loader.LoadConfigData();
    loader.LoadNonConfigData();
    loader.LoadAnimationFile("anim_any.json");
    loader.Update();
    EXPECT_EQ(nullptr, loader.GetCannedAnimationContainer());
    EXPECT_EQ(nullptr, loader.GetSpriteSequenceContainer());
    // With no container there is not even the procedural animation, which other tests find after
    // every load.
    EXPECT_EQ(nullptr, loader.GetCannedAnimation("_PROCEDURAL_"));
    EXPECT_TRUE(loader.GetAnimationNames().empty());
    EXPECT_TRUE(loader.GetBackpackLightAnimations().empty());
    EXPECT_TRUE(loader.GetWebServerAnimConfig().isNull());
    EXPECT_FLOAT_EQ(0.f, loader.GetLoadProgress());
    EXPECT_TRUE(loader.Sent().empty());
  }
}

TEST_F(LoaderTree, BadFilesAreLoggedAndSkippedAndTheRestLoads) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "anim_five_" + std::to_string(i);
    Write("assets/animations/" + name + ".json", AnimationJson(name));
  }
  // JsonCpp keeps object members in key order, so anim_alpha comes before anim_zeta although it is
  // written second. Only anim_alpha is expected among the names, and the surplus is reported once
  // as TooManyAnims.
  Write("assets/animations/two.json", R"({"anim_zeta": [], "anim_alpha": )" + HeadFrames(50) + "}");
  Write("assets/animations/broken.json", R"({"anim_broken": [)");
  // Valid JSON with a string where a time is expected: the parser accepts it, so it is the
  // keyframe reading that has to reject it.
  Write("assets/animations/wrong_kind.json", R"({"anim_wrong": [{"Name": "HeadAngleKeyFrame", "triggerTime_ms": "soon"}]})");
  Write("assets/animations/garbage.bin", "not a flatbuffer at all, just text");
  Write("assets/animations/empty.bin", "");
  // A second folder that is searched for animations, beside assets/animations.
  Write("config/engine/animations/anim_config.json", AnimationJson("anim_config"));
  Write("config/engine/lights/backpackLights/good.json", R"({"onColors": [[1, 0, 0, 1]]})");
  Write("config/engine/lights/backpackLights/broken.json", "{");
  // Light files are also found in subfolders, and an empty colour list still makes an entry. With
  // good.json that gives the 2 lights expected below, as broken.json adds none.
  Write("config/engine/lights/backpackLights/nested/deeper.json", R"({"offColors": []})");

  RobotDataLoader loader(&_context);
  CaptureLogger log;
  loader.LoadConfigData();
  loader.LoadNonConfigData();

  EXPECT_EQ((std::vector<std::string>{"_PROCEDURAL_", "anim_alpha", "anim_config", "anim_five_0", "anim_five_1",
                                      "anim_five_2", "anim_five_3", "anim_five_4"}),
            Sorted(loader.GetAnimationNames()));
  EXPECT_FLOAT_EQ(1.f, loader.GetLoadProgress());
  EXPECT_EQ(1u, log.Count("CannedAnimationLoader.DefineFromJson.TooManyAnims"));
  EXPECT_GE(log.Count("AnimFileBuffer.Verify.Malformed"), 1u);
  // An empty binary file has an event of its own, apart from the Malformed one that the garbage
  // file causes.
  EXPECT_EQ(1u, log.Count("CannedAnimationLoader.LoadAnimationFile.BinaryDataEmpty"));
  EXPECT_GE(log.Count("DataPlatform.readAsJson"), 2u) << "the broken animation and the broken light file";

  const RobotDataLoader::BackpackLightAnimations& lights = loader.GetBackpackLightAnimations();
  EXPECT_EQ(2u, lights.size());
  // Light animations are keyed by the full path of their file, not by its bare name.
  EXPECT_EQ(1u, lights.count(_resources + "/config/engine/lights/backpackLights/nested/deeper.json"));

  // None of the configuration files is there: each is reported and stays empty.
  for (const char* event : {"RobotDataLoader.TextToSpeechConfigNotFound", "RobotDataLoader.WebServerAnimConfigNotFound",
                            "RobotDataLoader.MicTriggerConfigNotFound", "RobotDataLoader.AlexaConfigNotFound"}) {
    EXPECT_EQ(1u, log.Count(event, LogLevel::Error)) << event;
  }
  EXPECT_TRUE(loader.GetTextToSpeechConfig().isNull());
  EXPECT_TRUE(loader.GetAlexaConfig().empty());
  EXPECT_EQ(1u, log.Count("VoroEnumToStringMap.Load.FileDoesNotExistAtExpectedPath"));
}

// Load goes on past a bad entry, so a false result does not mean an empty map: the good entries
// around it are kept. Only a file that is not an array, or does not parse, yields nothing.
TEST_F(LoaderTree, TheTriggerMapTakesEveryGoodEntryAndFailsOnAnyBadOne) {
  struct Case {
    const char* text;
    bool result;
    // The complete expected content: a trigger that is mapped but not listed here fails the count
    // at the end of the loop.
    std::vector<std::pair<BackpackAnimationTrigger, std::string>> mapped;
    const char* event;  // reported, or null
  };
  // Of two entries for one trigger the first wins, and the result is still true, as with Off and
  // "second". An entry with a member too many is rejected even if the needed two are right.
  // "Count" is an enumerator but not accepted as a trigger.
  const std::vector<Case> cases = {
      {"[]", true, {}, nullptr},
      {R"([{"VoroEvent": "Off", "AnimName": "lights_off"}, {"VoroEvent": "Off", "AnimName": "second"}])",
       true, {{BackpackAnimationTrigger::Off, "lights_off"}}, nullptr},
      {R"([{"VoroEvent": "Charging", "AnimName": "a", "Extra": 1}, {"VoroEvent": "Off", "AnimName": "b"}])", false,
       {{BackpackAnimationTrigger::Off, "b"}}, "VoroEnumToStringMap.Load.ImproperEntryMembers"},
      {R"([{"VoroEvent": "NoSuchTrigger", "AnimName": "a"}, {"VoroEvent": "Count", "AnimName": "c"},
           {"VoroEvent": "Muted", "AnimName": "m"}])",
       false, {{BackpackAnimationTrigger::Muted, "m"}}, "VoroEnumToStringMap.Load.EnumFromStringFailure"},
      {R"([7, "text", [1, 2], {"VoroEvent": 3, "AnimName": "x"}, {"VoroEvent": "Muted", "AnimName": 4}])", false, {},
       "VoroEnumToStringMap.Load.ImproperEntryMembers"},
      {R"({"VoroEvent": "Off", "AnimName": "x"})", false, {}, "VoroEnumToStringMap.Load.NotAnArray"},
      {"[", false, {}, "DataPlatform.readAsJson"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file and gets a new logger and a new map, so nothing carries
    // over from the case before.
    Write("maps/map.json", c.text);
    CaptureLogger log;
    VoroEnumToStringMap<BackpackAnimationTrigger> map;
    EXPECT_EQ(c.result, map.Load(&_platform, "maps/map.json", "AnimName")) << c.text;
    // At least one, because a case can hold several bad entries of the same kind, such as
    // NoSuchTrigger and Count.
    if (c.event != nullptr) EXPECT_GE(log.Count(c.event), 1u) << c.text;
    for (const auto& [trigger, name] : c.mapped) EXPECT_EQ(name, map.GetValue(trigger)) << c.text;
    // Walks every trigger below Count to find mappings that should not be there. In the case with
    // the extra member the total must be 1, for Off, so Charging was not mapped on the way to
    // being rejected.
    size_t count = 0;
    for (uint8_t t = 0; t < static_cast<uint8_t>(BackpackAnimationTrigger::Count); ++t) {
      count += map.HasValue(static_cast<BackpackAnimationTrigger>(t)) ? 1 : 0;
    }
    EXPECT_EQ(c.mapped.size(), count) << c.text;
  }
  VoroEnumToStringMap<BackpackAnimationTrigger> map;
  EXPECT_FALSE(map.Load(nullptr, "maps/map.json", "AnimName"));
}

// The loader puts the animation in its container on the calling thread, but a send from another
// thread waits for Update. The test's own thread plays the main thread, as it builds the loader
// and does the first load.
TEST_F(LoaderTree, AnAddedFileIsAnnouncedFromTheMainThreadOnly) {
  RecordingLoader loader(&_context);
  loader.LoadNonConfigData();
  const std::thread::id mainThread = std::this_thread::get_id();

  // Written after the first load, so only LoadAnimationFile can bring it in. A bare file name is
  // taken as relative to assets/animations.
  Write("assets/animations/anim_added_main.json", AnimationJson("anim_added_main", 330));
  loader.LoadAnimationFile("anim_added_main.json");
  ASSERT_EQ(1u, loader.Sent().size()) << "on the main thread it goes out at once";
  EXPECT_EQ(ProcessLink::RobotToEngineTag::animationAdded, loader.Sent()[0].tag);
  EXPECT_EQ(330u, loader.Sent()[0].length_ms);
  EXPECT_EQ("anim_added_main", loader.Sent()[0].name);

  // The web console's queue: the file loads there, the engine hears of it on the next tick.
  const std::string other = Write("assets/animations/sub/anim_added_web.json", AnimationJson("anim_added_web", 99));
  // A full path is accepted too, here with a doubled slash and a subfolder, so the path is not
  // required to be spelled just as the loader would spell it.
  std::thread web([&] { loader.LoadAnimationFile(_resources + "//assets/animations/sub/anim_added_web.json"); });
  // Joined before the checks, so the load is over and the missing message can only be one that
  // waits for Update.
  web.join();
  EXPECT_NE(nullptr, loader.GetCannedAnimation("anim_added_web")) << "in the container already";
  EXPECT_EQ(1u, loader.Sent().size()) << "nothing sent from the queue's thread";
  loader.Update();
  ASSERT_EQ(2u, loader.Sent().size());
  EXPECT_EQ(mainThread, loader.Sent()[1].thread);
  EXPECT_EQ("anim_added_web", loader.Sent()[1].name);
  EXPECT_EQ(99u, loader.Sent()[1].length_ms);
  loader.Update();
  EXPECT_EQ(2u, loader.Sent().size()) << "announced once";

  {
    SCOPED_TRACE("an animation named otherwise than its file is added, but not announced");
    Write("assets/animations/anim_file_name.json", AnimationJson("anim_inner_name"));
    CaptureLogger log;
    loader.LoadAnimationFile("anim_file_name.json");
    // After loading, the loader looks for an animation with the file's name, here anim_file_name,
    // and reports its absence. The container nevertheless has anim_inner_name, and the count of
    // sent messages stays at 2.
    EXPECT_EQ("Failed to load anim_file_name from " + _resources + "/assets/animations/anim_file_name.json",
              log.TextOf("RobotDataLoader.LoadAnimationFile"));
    EXPECT_NE(nullptr, loader.GetCannedAnimation("anim_inner_name"));
    EXPECT_EQ(2u, loader.Sent().size());
  }
  {
    SCOPED_TRACE("paths outside the animation folders are refused");
    // The file really exists and holds a good animation, so a refusal cannot be mistaken for a
    // file that was not found.
    const std::string outside = Write("elsewhere/anim_outside.json", AnimationJson("anim_outside"));
    // Covers climbing out by a relative path, a full path elsewhere, a path that begins with the
    // animation folder but leaves it through "..", a system file and an empty path. The third
    // would pass a plain comparison of prefixes.
    for (const std::string& path : {std::string("../elsewhere/anim_outside.json"), outside,
                                    _resources + "/assets/animations/../../elsewhere/anim_outside.json",
                                    std::string("/etc/hostname"), std::string()}) {
      CaptureLogger log;
      loader.LoadAnimationFile(path);
      EXPECT_EQ(1u, log.Count("RobotDataLoader.LoadAnimationFile.PathRefused")) << path;
    }
    EXPECT_EQ(nullptr, loader.GetSharedCannedAnimation("anim_outside"));
    EXPECT_EQ(2u, loader.Sent().size());
  }
}

TEST_F(LoaderTree, AnAnimationReplacedWhileInUseStaysAliveForItsHolder) {
  Write("assets/animations/anim_replaced.json", AnimationJson("anim_replaced", 100));
  RecordingLoader loader(&_context);
  loader.LoadNonConfigData();
  // The shared pointer is what keeps this animation alive once the container's entry is replaced.
  const std::shared_ptr<Animation> playing = loader.GetSharedCannedAnimation("anim_replaced");
  ASSERT_NE(nullptr, playing);
  ASSERT_EQ(0, playing->Init());

  // The web console replaces the file's animation again and again while the
  // main loop plays the one it holds and looks the name up.
  std::atomic<bool> done{false};
  std::thread web([&] {
    // The lengths run 133, 166 and so on up to 760, none of them 100, so a change in the held
    // animation would show.
    for (uint32_t i = 1; i <= 20; ++i) {
      Write("assets/animations/anim_replaced.json", AnimationJson("anim_replaced", 100 + i * 33));
      loader.LoadAnimationFile("anim_replaced.json");
    }
    // Set after the last load, so the main loop keeps playing and looking up for as long as
    // replacements go on.
    done = true;
  });
  uint32_t time_ms = 0;
  while (!done) {
    playing->AdvanceTracks(time_ms += 33);
    EXPECT_EQ(100u, playing->GetLastKeyFrameEndTime_ms());
    // This lookup gives a raw pointer with no share in ownership. It is used only within this
    // pass, before Update, and looked up again in the next.
    const Animation* current = loader.GetCannedAnimation("anim_replaced");
    ASSERT_NE(nullptr, current);
    EXPECT_EQ("anim_replaced", current->GetName());
    loader.Update();
  }
  web.join();
  // The loop may end before the last announcements have gone out. With the thread joined nothing
  // more can be queued, so this Update sends what is left.
  loader.Update();
  EXPECT_EQ(100u, playing->GetLastKeyFrameEndTime_ms()) << "the held animation is the one it was";
  EXPECT_EQ(100u + 20 * 33, loader.GetCannedAnimation("anim_replaced")->GetLastKeyFrameEndTime_ms());
  const std::vector<SentMessage> sent = loader.Sent();
  // One message for each reload, with none merged although the name is the same. The first load of
  // the file announces nothing, or there would be 21.
  ASSERT_EQ(20u, sent.size());
  EXPECT_EQ(100u + 20 * 33, sent.back().length_ms);
}

}  // namespace
