/*
 * Drives the audio controller that an AnimContext builds, by direct calls and by console
 * functions, and judges it by what it leaves behind: JSON records at the web service, capture
 * files in its write folder and captured log lines. The fixture's tests share one sound folder and
 * platform for the whole suite, but get a new context apiece, which sets up and clears the
 * process-wide controller instance. The tests outside the fixture build their own context over an
 * empty or the shipped resources, except the last, which checks a date string alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "lib/audio/audioMultiplexer.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "voro/audioIds.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Audio {
namespace {

using AudioEngine::Testing::TemporarySoundFolder;
using AudioEngine::Testing::Tone;
using Util::Data::DataPlatform;

// A web service with one client subscribed to every module.
class RecordingWebService : public WebService::WebService {
 public:
  void Start(DataPlatform*, const Json::Value&) override {}
  void Update() override {}
  void Stop() override {}
  // The name must match the one SendToWebSockets keeps, or a sender that asks for a subscription
  // first would leave records empty.
  bool IsWebVizClientSubscribed(const std::string& module) const override { return module == "audioevents"; }
  void SendToWebSockets(const std::string& module, const Json::Value& data) override {
    if (module == "audioevents") records.push_back(data);
  }
  std::vector<Json::Value> records;
};

// Lets a test reach the service after the context has taken it: ownership leaves through the
// returned unique_ptr, and a plain pointer stays behind.
class WebServiceFactory : public Anim::AnimComponentFactory {
 public:
  std::unique_ptr<WebService::WebService> CreateWebService() override {
    auto service = std::make_unique<RecordingWebService>();
    webService = service.get();
    return service;
  }
  // Not owned. It is null until CreateWebService has run, and Records() follows it without a
  // check.
  RecordingWebService* webService = nullptr;
};

bool CallConsole(const char* name, const char* arguments) {
  char output[512] = {};
  return NativeDrelUtilConsoleCallFunction(name, arguments, sizeof(output), output) != 0;
}

std::vector<std::string> Captures(const std::string& extension) {
  return Util::FileUtils::FilesInDirectory(MoxetAudioController::GetWriteDirectory(), true, {extension});
}

// One sound folder for the whole program: the controller's write folder is
// process-wide and fixed by the first construction.
class MoxetAudioControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sFolder = new TemporarySoundFolder("resources/sound");
    // The peaks, 21000 and 16000, can add up to 37000, beyond the 16-bit limit of 32767, so the
    // mix has something to clamp. Both waves are shorter than the 4096 samples that the first test
    // captures.
    sPink = Tone(3000, 21000, 64);
    sBump = Tone(2000, 16000, 40);
    sFolder->WriteWave("pink.wav", sPink);
    sFolder->WriteWave("bump.wav", sBump);
    // The event names must be spelled as in GenericEvent, since tests post by name as well as by
    // enum value.
    sFolder->WriteBank("dev.json", R"({ "bank": "Dev", "events": [
      { "name": "Play__Dev_Robot__Pink_1Sec", "file": "pink.wav" },
      { "name": "Play__Robot_Sfx__Fist_Bump", "file": "bump.wav" } ] })");
    sPlatform = new DataPlatform(sFolder->Root() + "/persistent", sFolder->Root() + "/cache",
                                 sFolder->Root() + "/resources");
  }
  static void TearDownTestSuite() {
    delete sPlatform;
    delete sFolder;
  }
  // GoogleTest makes a new fixture object per test, so a test starts with its own controller and
  // with just the records that set-up published.
  void SetUp() override {
    _factory = std::make_shared<WebServiceFactory>();
    _context = std::make_unique<Anim::AnimContext>(sPlatform, _factory);
  }

  MoxetAudioController* Controller() const { return _context->GetAudioController(); }
  std::vector<Json::Value>& Records() const { return _factory->webService->records; }

  static TemporarySoundFolder* sFolder;
  static DataPlatform* sPlatform;
  static std::vector<int16_t> sPink, sBump;
  std::shared_ptr<WebServiceFactory> _factory;
  std::unique_ptr<Anim::AnimContext> _context;
};
TemporarySoundFolder* MoxetAudioControllerTest::sFolder = nullptr;
DataPlatform* MoxetAudioControllerTest::sPlatform = nullptr;
std::vector<int16_t> MoxetAudioControllerTest::sPink, MoxetAudioControllerTest::sBump;

constexpr uint64_t kDefault = static_cast<uint64_t>(AudioMetaData::GameObjectType::Default);
constexpr uint64_t kAnimation = static_cast<uint64_t>(AudioMetaData::GameObjectType::Animation);

TEST_F(MoxetAudioControllerTest, TheContextsControllerPlaysTheBankIntoTheOutputCapture) {
  ASSERT_NE(Controller(), nullptr);
  ASSERT_TRUE(Controller()->IsInitialized());
  EXPECT_EQ(MoxetAudioController::GetInstance(), Controller());
  EXPECT_EQ(MoxetAudioController::GetWriteDirectory(), sFolder->Root() + "/cache/sound");
  // The engine's set-up ends by routing speech and animation input to the streaming wave portal.
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[0]["type"], "SetSwitchState");
  EXPECT_EQ(Records()[0]["switchGroupId"], "Robot_Qnr_External_Input_Source");
  EXPECT_EQ(Records()[0]["gameObjectId"], "TextToSpeech");
  EXPECT_EQ(Records()[1]["gameObjectId"], "Animation");
  // Drops the two set-up records, so that 0 and 1 below index the two posts.
  Records().clear();

  // Switched on before the posts, so that both sounds begin at sample 0 of the file.
  ASSERT_TRUE(CallConsole("SetWriteAudioOutputCapture", "1"));
  ASSERT_NE(Controller()->PostAudioEvent("Play__Dev_Robot__Pink_1Sec", kDefault), 0u);
  const auto bump = static_cast<uint32_t>(AudioMetaData::GameEvent::GenericEvent::Play__Robot_Sfx__Fist_Bump);
  ASSERT_NE(Controller()->PostAudioEvent(bump, kAnimation, std::make_unique<AudioEngine::AudioCallbackContext>()), 0u);
  // An update renders 1024 samples, so four give 4096: pink ends at 3000 and the rest is silence.
  for (int i = 0; i < 4; ++i) Controller()->Update();
  ASSERT_TRUE(CallConsole("SetWriteAudioOutputCapture", "0"));

  const std::vector<std::string> files = Captures("wav");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Util::FileUtils::GetFileName(files[0]).rfind("QuenorOutputSession_", 0), 0u);
  const std::vector<int16_t> captured = AudioEngine::Testing::ReadCapture(files[0]);
  ASSERT_EQ(captured.size(), 4u * 1024u);
  for (size_t i = 0; i < captured.size(); ++i) {
    // The sum is taken in int and then clamped: 21000 + 16000 gives 37000 and is expected as
    // 32767. At i = 2500 bump has ended and pink stands alone; at i = 3500 both count as 0.
    const int sum = (i < sPink.size() ? sPink[i] : 0) + (i < sBump.size() ? sBump[i] : 0);
    ASSERT_EQ(captured[i], std::min(32767, std::max(-32768, sum))) << "sample " << i;
  }
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[0]["eventName"], "Play__Dev_Robot__Pink_1Sec");
  EXPECT_EQ(Records()[0]["gameObjectId"], "Default");
  EXPECT_EQ(Records()[0]["hasCallback"], false);
  EXPECT_EQ(Records()[1]["eventName"], "Play__Robot_Sfx__Fist_Bump");
  EXPECT_EQ(Records()[1]["hasCallback"], true);
}

TEST_F(MoxetAudioControllerTest, ConsoleFunctionsReadTheirGameObjectsAndRefuseOnesThatAreNoNumber) {
  Records().clear();
  ASSERT_TRUE(CallConsole("PostAudioEvent", "Play__Dev_Robot__Pink_1Sec"));
  ASSERT_TRUE(CallConsole("PostAudioEvent", "Play__Dev_Robot__Pink_1Sec 4"));
  // With no game object given, the record carries 2^64 - 1, the same value that
  // kInvalidAudioGameObject yields in the next test.
  ASSERT_TRUE(CallConsole("StopAllAudioEvents", ""));
  ASSERT_TRUE(CallConsole("SetAudioSwitchState", "Robot_Qnr_External_Processing Unprocessed 6"));
  CallConsole("PostAudioEvent", "Play__Dev_Robot__Pink_1Sec -1");  // refused, by the console or by the function
  CallConsole("StopAllAudioEvents", "lots");
  // Six calls, four records: the -1 and the "lots" must leave none. The ASSERT ends the test
  // before an index could run past the end.
  ASSERT_EQ(Records().size(), 4u);
  EXPECT_EQ(Records()[0]["gameObjectId"], "Default");
  EXPECT_EQ(Records()[1]["gameObjectId"], "Animation");
  EXPECT_EQ(Records()[2]["gameObjectId"], "18446744073709551615");
  EXPECT_EQ(Records()[3]["switchGroupId"], "Robot_Qnr_External_Processing");
  EXPECT_EQ(Records()[3]["switchStateId"].asUInt(),
            static_cast<uint32_t>(AudioMetaData::SwitchState::Robot_Qnr_External_Processing::Unprocessed));
  EXPECT_EQ(Records()[3]["gameObjectId"], "TextToSpeech");
}

TEST_F(MoxetAudioControllerTest, EveryPostIsPublishedEvenWhenTheEngineRefusesIt) {
  Records().clear();
  // Neither 12345 nor 99 has a generated name, so the record shows the plain digits. The result 0
  // says that nothing was started.
  EXPECT_EQ(Controller()->PostAudioEvent(12345u, 99), 0u);
  Controller()->StopAllAudioEvents(AudioEngine::kInvalidAudioGameObject);
  Controller()->SetState(static_cast<uint32_t>(AudioMetaData::GameState::StateGroupType::Mood), 7);
  ASSERT_EQ(Records().size(), 3u);
  EXPECT_EQ(Records()[0]["eventName"], "12345");
  EXPECT_EQ(Records()[0]["gameObjectId"], "99");
  EXPECT_EQ(Records()[1]["type"], "StopAllAudioEvents");
  EXPECT_EQ(Records()[1]["gameObjectId"], "18446744073709551615");
  EXPECT_EQ(Records()[2]["stateGroupId"], "Mood");
  EXPECT_EQ(Records()[2]["stateId"].asUInt(), 7u);
  EXPECT_TRUE(Records()[2].isMember("time"));
}

TEST_F(MoxetAudioControllerTest, ASecondControllerIsRefusedAndTheConsoleKeepsActingOnTheFirst) {
  auto otherFactory = std::make_shared<WebServiceFactory>();
  // Made after the fixture's context and outside the inner block, so it hears the second
  // controller's construction and its destruction, but not the first's set-up.
  Testing::CaptureLogger logs;
  {
    Anim::AnimContext other(sPlatform, otherFactory);  // builds a second controller
    EXPECT_EQ(logs.Count("MoxetAudioController", Util::LogLevel::Error), 1u);
    EXPECT_TRUE(logs.HasText("MoxetAudioController", "sThis.NotNull"));
    EXPECT_EQ(MoxetAudioController::GetInstance(), Controller());
    Records().clear();
    // Clears what the second set-up may have published, so that the emptiness checked below speaks
    // of the console call alone.
    otherFactory->webService->records.clear();
    ASSERT_TRUE(CallConsole("TestAudio_PinkNoise", ""));
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0]["eventName"], "Play__Dev_Robot__Pink_1Sec");
    EXPECT_TRUE(otherFactory->webService->records.empty());
  }
  EXPECT_TRUE(logs.HasText("~MoxetAudioController", "sThis.NotEqualToInstance"));
  EXPECT_EQ(MoxetAudioController::GetInstance(), Controller());
  // Controller() would go through a null _context from here on, so the checks below use
  // GetInstance and the console.
  _context.reset();
  EXPECT_EQ(MoxetAudioController::GetInstance(), nullptr);
  EXPECT_TRUE(CallConsole("StopAllAudioEvents", ""));  // nothing to act on, nothing happens
}

TEST_F(MoxetAudioControllerTest, SwitchingACaptureOnPrunesToTheMaximumCount) {
  const std::string folder = MoxetAudioController::GetWriteDirectory();
  Util::FileUtils::CreateDirectory(folder, false, true);
  // The files are written within moments of each other, so their ages are made by setting access
  // and modification times back. A failed ASSERT leaves this lambda, not the test.
  auto writeAged = [&](const std::string& name, time_t age_s) {
    std::ofstream(folder + "/" + name) << "old";
    const timespec times[2] = {{time(nullptr) - age_s, 0}, {time(nullptr) - age_s, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
  };
  struct Case {
    const char* maxCount;
    std::vector<std::string> kept;
  };
  // The maximum includes the capture about to start: 1 leaves no room for old files, 3 leaves room
  // for two, and the newest are b at 100 s and c at 200 s. Names and ages run in different orders,
  // so pruning by name would not pass.
  const Case cases[] = {{"1", {}}, {"3", {"b.prof", "c.prof"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCount);
    // Removes the previous case's capture too, which would otherwise count towards the maximum.
    CallConsole("DeleteAudioProfilerCaptures", "");
    writeAged("a.prof", 400);
    writeAged("b.prof", 100);
    writeAged("c.prof", 200);
    writeAged("d.prof", 300);
    // The oldest file of all, but with another extension, so pruning has to pass it by.
    writeAged("keep.wav", 500);
    // Set before the switch below, because switching on is what prunes.
    ASSERT_TRUE(Util::ConsoleSystem::Instance().FindVariable("kWriteAudioProfilerMaxLogCount")->ParseText(c.maxCount));
    ASSERT_TRUE(CallConsole("SetWriteAudioProfilerCapture", "1"));
    std::vector<std::string> left;
    for (const std::string& path : Captures("prof")) {
      const std::string name = Util::FileUtils::GetFileName(path);
      if (name.rfind("QuenorProfilerSession_", 0) != 0) left.push_back(name);
    }
    EXPECT_EQ(left, c.kept);
    EXPECT_EQ(Captures("prof").size(), c.kept.size() + 1);  // and the new capture
    ASSERT_TRUE(CallConsole("SetWriteAudioProfilerCapture", "0"));
    EXPECT_TRUE(Util::FileUtils::FileExists(folder + "/keep.wav"));
  }
  // Console variables are process-wide, so later tests would inherit the values set here.
  Util::ConsoleSystem::Instance().FindVariable("kWriteAudioProfilerMaxLogCount")->ResetToDefault();
  Util::ConsoleSystem::Instance().FindVariable("kWriteAudioProfilerCapture")->ResetToDefault();
}

TEST(MoxetAudioController, WithoutASoundFolderTheProcessRunsOnSilently) {
  TemporarySoundFolder empty("resources");  // no "sound" inside
  DataPlatform platform(empty.Root() + "/persistent", empty.Root() + "/cache", empty.Root() + "/resources");
  Testing::CaptureLogger logs;
  Anim::AnimContext context(&platform);
  MoxetAudioController* controller = context.GetAudioController();
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(controller->IsInitialized());
  EXPECT_EQ(logs.TextOf("MoxetAudioController.MoxetAudioController").find("AssetPath"), 0u);
  EXPECT_TRUE(logs.HasText("MoxetAudioController.MoxetAudioController", "Audio Assets do NOT exist - Ignore if Unit Test"));
  // A controller that failed to initialise is not registered as the instance, though the context
  // still hands it out.
  EXPECT_EQ(MoxetAudioController::GetInstance(), nullptr);
  EXPECT_EQ(controller->PostAudioEvent("Play__Dev_Robot__Pink_1Sec", kDefault), 0u);
  controller->Update();
  EXPECT_TRUE(CallConsole("TestAudio_PinkNoise", ""));
}

// The process's context over the shipped resources, with its logs captured
// from the start.
struct ShippedSoundBank {
  // Members are built in the order declared, and that order matters: platform takes its paths from
  // scratch, logs must listen before context starts up, and controller is read from context.
  TemporarySoundFolder scratch{""};
  DataPlatform platform{scratch.Root() + "/persistent", scratch.Root() + "/cache", DREL_RESOURCES_DIR};
  Testing::CaptureLogger logs;
  Anim::AnimContext context{&platform};
  MoxetAudioController* controller = context.GetAudioController();
};

TEST(MoxetAudioController, TheShippedSoundBankLoadsWhole) {
  ShippedSoundBank bank;
  Testing::CaptureLogger& logs = bank.logs;
  MoxetAudioController* controller = bank.controller;
  ASSERT_TRUE(controller != nullptr && controller->IsInitialized());
  EXPECT_EQ(logs.Count("MoxetAudioController.AudioEngineError"), 0u) << logs.TextOf("MoxetAudioController.AudioEngineError");
  using Event = AudioMetaData::GameEvent::GenericEvent;
  for (const Event event : {Event::Play__Dev_Robot__Pink_1Sec, Event::Play__Dev_Robot_Factory__Tone_1K_1Sec,
                            Event::Play__Robot_Qnr_Scene__Anim_Abort, Event::Play__Robot_Qnr_Sfx__Scrn_Procedural_Blink,
                            Event::Play__Robot_Qnr__External_Voice_Text, Event::Play__Robot_Qnr__External_Voice_Message,
                            Event::Play__Robot_Qnr__External_Sdk_Playback_01,
                            Event::Stop__Robot_Qnr__External_Sdk_Playback_01}) {
    EXPECT_NE(controller->PostAudioEvent(static_cast<uint32_t>(event), kAnimation), 0u) << EnumToString(event);
  }
  // Runs the posted events on for 40 updates, so that errors raised while playing are caught as
  // well as those from loading.
  for (int i = 0; i < 40; ++i) controller->Update();
  EXPECT_EQ(logs.Count("MoxetAudioController.AudioEngineError"), 0u);
}

// An event that no bank holds is warned of once, then counted: a post every
// tick must not write a line every tick. Another such event has its own
// first warning.
TEST(MoxetAudioController, AnEventNoBankHoldsIsWarnedOfOnceThenCounted) {
  ShippedSoundBank bank;
  Testing::CaptureLogger& logs = bank.logs;
  MoxetAudioController* controller = bank.controller;
  ASSERT_TRUE(controller != nullptr && controller->IsInitialized());
  constexpr uint32_t kNowhere = 0x0BADF00Du;
  // The first post gives the warning, and posts 1001 and 2001 each complete a thousand repeats: 1
  // + 2 = 3 lines.
  for (int i = 0; i < 2001; ++i) {
    EXPECT_EQ(controller->PostAudioEvent(kNowhere, kAnimation), 0u);
    controller->Update();
  }
  const std::string warnings = logs.TextOf("MoxetAudioController.AudioEngineError");
  EXPECT_EQ(logs.Count("MoxetAudioController.AudioEngineError"), 3u) << warnings;
  EXPECT_NE(warnings.find("PlayingId: 0 GameObjId: "), std::string::npos) << warnings;
  size_t counted = 0;
  for (const Testing::CapturedLog& log : logs.Logs()) {
    counted += log.text.find("' repeated 1000 more times") != std::string::npos;
  }
  EXPECT_EQ(counted, 2u);
  EXPECT_EQ(controller->PostAudioEvent(kNowhere + 1, kAnimation), 0u);
  controller->Update();
  EXPECT_EQ(logs.Count("MoxetAudioController.AudioEngineError"), 4u);
}

TEST(MoxetAudioController, CaptureNamesCarryTheUtcDateAndTime) {
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and prints as 03.
  struct tm parts {};
  parts.tm_year = 2021 - 1900;
  parts.tm_mon = 2;
  parts.tm_mday = 4;
  parts.tm_hour = 5;
  parts.tm_min = 6;
  parts.tm_sec = 7;
  // timegm reads the fields as UTC whatever the local zone is. The month is padded to two digits;
  // day, hour, minute and second are not.
  EXPECT_EQ(CreateFormattedUtcDateTimeString(timegm(&parts)), "03-4-21_5-6-7_GMT");
}

}  // namespace
}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
