// The recognizer system of a real microphone hub, with real recognizers and
// model files in a temporary resource folder, fed espeak-ng's voice.
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/micData/micDataProcessor.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/speechRecognizer/speechRecognizerPryonLite.h"
#include "animProcess/speechRecognizer/testing/triggerTestFactory.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/jsonText.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "platform/micArrayKit/testing/arraySignal.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

CONSOLE_VAR_EXTERN(int, kZorvelRecognizerModel);
CONSOLE_VAR_EXTERN(bool, kSaveRawMicInput);
CONSOLE_VAR_EXTERN(uint32_t, kPlaybackRecognizerSampleCountThreshold);

namespace {

using Testing::RecordingAlexa;
using WakeWord::Testing::SpeakAfterNoise;
using WakeWord::Testing::SpokenPhrase;

const std::string kAssets = DREL_WAKEWORD_ASSETS;

// Zorvel: en-US and fr-FR in folders of their own, de-DE in a folder that is
// not there (yet). Alexa: en-US and fr-FR.
constexpr const char* kConfig = R"({
  "hey_zorvel_thf": [
    {"locale": "en-US", "defaultModelType": "size_500kb", "modelList": [
      {"modelType": "size_500kb", "dataDirectory": "zorvel_us", "netFileName": "z.net", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "z.search"}]}]},
    {"locale": "fr-FR", "defaultModelType": "size_500kb", "modelList": [
      {"modelType": "size_500kb", "dataDirectory": "zorvel_fr", "netFileName": "z.net", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "z.search"}]}]},
    {"locale": "de-DE", "defaultModelType": "size_500kb", "modelList": [
      {"modelType": "size_500kb", "dataDirectory": "zorvel_de", "netFileName": "z.net", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "z.search"}]}]}
  ],
  "alexa_pryon": [
    {"locale": "en-US", "defaultModelType": "size_1mb", "modelList": [
      {"modelType": "size_1mb", "dataDirectory": "alexa_us", "netFileName": "a.model", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "a.model"}]}]},
    {"locale": "fr-FR", "defaultModelType": "size_1mb", "modelList": [
      {"modelType": "size_1mb", "dataDirectory": "alexa_fr", "netFileName": "a.model", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "a.model"}]}]}
  ]
})";

bool PollFor(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class SpeechRecognizerSystemTest : public ::testing::Test {
 protected:
  SpeechRecognizerSystemTest()
      : root_(Testing::MakeTriggerAssetRoot(kAssets, "speechRecognizerSystemTest", {"zorvel_us", "zorvel_fr"},
                                            {"alexa_us", "alexa_fr"})),
        platform_(root_ + "/persistent", root_ + "/cache", root_ + "/resources"),
        context_(&platform_, std::make_shared<Testing::TriggerTestFactory<RecordingAlexa>>(kConfig)),
        system_(context_.GetMicDataSystem()->GetSpeechRecognizerSystem()),
        alexa_(static_cast<RecordingAlexa*>(context_.GetAlexa())) {}
  ~SpeechRecognizerSystemTest() override { std::filesystem::remove_all(root_); }

  void InitZorvel(const Util::Locale& locale = Util::Locale("en", "US")) {
    system_->InitZorvel(context_.GetDataLoader(), locale, [this](const SpeechRecognizerCallbackInfo& info) {
      std::lock_guard<std::mutex> lock(mutex_);
      zorvelHits_.push_back(info);
    });
  }
  void ActivateAlexa(const Util::Locale& locale = Util::Locale("en", "US")) {
    system_->ActivateAlexa(locale, [this](const SpeechRecognizerCallbackInfo& info,
                                          const SpeechRecognizerIgnoreReason& reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      alexaHits_.push_back(info);
      alexaReasons_.push_back(reason);
    });
  }
  // What the trigger thread does with a stretch of audio; voice activity on.
  void Feed(const std::vector<int16_t>& samples) {
    for (size_t n = 0; n + 160 <= samples.size(); n += 160) system_->Update(&samples[n], 160, true);
  }
  void Tick() {
    const std::vector<int16_t> silence(160, 0);
    system_->Update(silence.data(), 160, true);
  }
  std::string Switched(const std::string& trigger, const std::string& folder, const std::string& file) const {
    return "Switched speechRecognizer '" + trigger + "' to netFile: " + root_ + "/resources/assets/" + folder + "/" +
           file;
  }
  size_t CountText(const std::string& event, const std::string& text) const {
    size_t count = 0;
    for (const auto& log : logs_.Logs()) {
      if (log.eventName == event && log.text.find(text) != std::string::npos) ++count;
    }
    return count;
  }
  static std::string Console(const char* name) {
    char out[512] = {};
    NativeDrelUtilConsoleCallFunction(name, "", sizeof(out), out);
    return out;
  }

  Drel::Testing::CaptureLogger logs_;
  std::string root_;
  Util::Data::DataPlatform platform_;
  Anim::AnimContext context_;
  SpeechRecognizerSystem* system_;
  RecordingAlexa* alexa_;
  std::mutex mutex_;
  std::vector<SpeechRecognizerCallbackInfo> zorvelHits_;
  std::vector<SpeechRecognizerCallbackInfo> alexaHits_;
  std::vector<SpeechRecognizerIgnoreReason> alexaReasons_;
};

constexpr const char* kSwitch = "SpeechRecognizerSystem.UpdateTriggerForLocale.SwitchTriggerSearch";

TEST_F(SpeechRecognizerSystemTest, LocaleRequestsStageFilesThatTheNextBlockSwapsIn) {
  InitZorvel();
  ActivateAlexa();
  EXPECT_EQ(CountText(kSwitch, "'Zorvel'") + CountText(kSwitch, "'Alexa'"), 0u) << "a request only stages";
  // The playback model is the playback component's thread's to load (this
  // context has no component): the activating tick loads no model.
  EXPECT_EQ(CountText(kSwitch, "'AlexaPlayback'"), 0u) << "the activation loaded the playback model";
  EXPECT_FALSE(system_->IsAlexaActive());
  Tick();
  EXPECT_EQ(CountText(kSwitch, Switched("Zorvel", "zorvel_us", "z.net")), 1u);
  EXPECT_EQ(CountText(kSwitch, Switched("Alexa", "alexa_us", "a.model")), 1u);
  EXPECT_TRUE(system_->IsAlexaActive());

  struct Step {
    const char* what;
    std::vector<Util::Locale> requests;  // before one block
    const char* zorvelFolder;            // switched to, or null
    const char* alexaFolder;
  };
  const Step steps[] = {
      {"fr-FR: the assistant does not listen there", {Util::Locale("fr", "FR")}, "zorvel_fr", nullptr},
      {"the same locale again stages nothing", {Util::Locale("fr", "FR")}, nullptr, nullptr},
      {"of two requests the later applies", {Util::Locale("de", "XX"), Util::Locale("en", "US")}, "zorvel_us",
       nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    logs_.Clear();
    for (const auto& locale : step.requests) system_->UpdateTriggerForLocale(locale, SpeechRecognizerSystem::kAllTriggerBits);
    Tick();
    EXPECT_EQ(CountText(kSwitch, "'Zorvel'"), step.zorvelFolder != nullptr ? 1u : 0u);
    if (step.zorvelFolder != nullptr) {
      EXPECT_EQ(CountText(kSwitch, Switched("Zorvel", step.zorvelFolder, "z.net")), 1u);
    }
    EXPECT_EQ(CountText(kSwitch, "'Alexa'"), step.alexaFolder != nullptr ? 1u : 0u);
  }
  // Alexa stayed on its US files throughout and still hears its name.
  Feed(SpeakAfterNoise("Alexa").samples);
  EXPECT_EQ(alexaHits_.size(), 1u);
}

TEST_F(SpeechRecognizerSystemTest, TheConsoleFailsForTheFilesInUseAndSwitchesForOthers) {
  const int before = kZorvelRecognizerModel;
  InitZorvel();
  Tick();
  EXPECT_EQ(Console("Update Zorvel Recognizer"), "Update Zorvel Recognizer ") << "row 1 is already applied";
  kZorvelRecognizerModel = 0;  // enUS_1mb: the configuration has no such model
  EXPECT_EQ(Console("Update Zorvel Recognizer"),
            "Update Zorvel Recognizer Recognizer modle or search file was not found, therefore, recognizer was "
            "cleared");
  kZorvelRecognizerModel = 1;
  EXPECT_EQ(Console("Update Zorvel Recognizer"), "Update Zorvel Recognizer fail :(")
      << "nothing was applied in between: the US files are still the ones in use";
  kZorvelRecognizerModel = before;
  EXPECT_EQ(Console("Update Alexa Recognizer"), "'Alexa' Trigger is not active");
}

TEST_F(SpeechRecognizerSystemTest, AMissingFileClearsTheTriggerAndALaterRequestLoadsIt) {
  InitZorvel(Util::Locale("de", "DE"));
  Tick();
  EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.UpdateTriggerForLocale.FailedSwitchTriggerSearch"), 1u);
  EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.UpdateTriggerForLocale.ClearTriggerSearch"), 1u);
  Feed(SpeakAfterNoise("Hey Zorvel").samples);
  EXPECT_TRUE(zorvelHits_.empty());

  const std::string folder = root_ + "/resources/assets/zorvel_de";
  std::filesystem::copy(root_ + "/resources/assets/zorvel_us", folder);
  logs_.Clear();
  system_->UpdateTriggerForLocale(Util::Locale("de", "DE"), SpeechRecognizerSystem::kZorvelBit);
  Tick();
  EXPECT_EQ(CountText(kSwitch, Switched("Zorvel", "zorvel_de", "z.net")), 1u);
  Feed(SpeakAfterNoise("Hey Zorvel").samples);
  EXPECT_EQ(zorvelHits_.size(), 1u);
}

// A model load may take seconds on a loaded machine. The main loop's locale
// requests take the locale lock meanwhile and must not wait for the load;
// what they stage is swapped in with the block after it.
TEST_F(SpeechRecognizerSystemTest, ARequestWhileAModelLoadsNeitherWaitsForItNorIsLost) {
  InitZorvel();
  Tick();
  // The French net file is a fifo: its load holds until the test writes the model into it.
  const std::string net = root_ + "/resources/assets/zorvel_fr/z.net";
  const std::string model = Util::FileUtils::ReadFile(net);
  ASSERT_FALSE(model.empty());
  ASSERT_EQ(std::filesystem::remove(net), true);
  ASSERT_EQ(mkfifo(net.c_str(), 0600), 0);
  system_->UpdateTriggerForLocale(Util::Locale("fr", "FR"), SpeechRecognizerSystem::kZorvelBit);
  auto triggerThread = std::async(std::launch::async, [this] { Tick(); });
  // The trigger thread's tick within a generous time, or the test fails:
  // a writer that comes and goes first lets a load that waits on the fifo
  // go. A thread stuck past that cannot be joined, and the run ends here.
  const auto endTick = [&] {
    if (triggerThread.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
    close(open(net.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (triggerThread.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
    std::fprintf(stderr, "the trigger thread's tick never ended\n");
    std::abort();
  };
  // A writer can open the fifo once the load has it open for reading.
  int writer = -1;
  const bool loading = PollFor([&] {
    if (writer < 0) writer = open(net.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  });
  if (!loading) endTick();
  ASSERT_TRUE(loading) << "the load never opened the net file";

  auto request = std::async(std::launch::async, [this] {
    system_->UpdateTriggerForLocale(Util::Locale("en", "US"), SpeechRecognizerSystem::kZorvelBit);
  });
  // Waiting for the load would never end here, as the test holds it; the
  // bound only turns that into a failure.
  EXPECT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the request waited for the load";
  EXPECT_EQ(write(writer, model.data(), model.size()), static_cast<ssize_t>(model.size()));
  close(writer);
  endTick();
  request.wait();
  EXPECT_EQ(CountText(kSwitch, Switched("Zorvel", "zorvel_fr", "z.net")), 1u);

  Tick();
  EXPECT_EQ(CountText(kSwitch, Switched("Zorvel", "zorvel_us", "z.net")), 2u) << "the request made during the load";
  Feed(SpeakAfterNoise("Hey Zorvel").samples);
  EXPECT_EQ(zorvelHits_.size(), 1u);
}

TEST_F(SpeechRecognizerSystemTest, AnAssistantHitJustAfterAPlaybackHitIsFlagged) {
  alexa_->indexShift = 1000000;
  InitZorvel();
  ActivateAlexa();
  Tick();
  ASSERT_TRUE(system_->IsAlexaActive());
  SpeechRecognizerSystem::AlexaTrigger* playback = system_->GetAlexaPlaybackTrigger();
  ASSERT_NE(playback, nullptr) << "the playback trigger stays, unfed, without its component";
  // The test stands in for the playback component's thread: it loads the
  // model and feeds the trigger.
  ASSERT_TRUE(system_->ApplyPlaybackTriggerLocaleUpdate());
  ASSERT_EQ(CountText(kSwitch, Switched("AlexaPlayback", "alexa_us", "a.model")), 1u);
  const SpokenPhrase phrase = SpeakAfterNoise("Alexa");

  // Before any playback hit the reference is 0: far away.
  Feed(phrase.samples);
  ASSERT_EQ(alexaHits_.size(), 1u);
  EXPECT_FALSE(alexaReasons_[0].playback);
  EXPECT_FALSE(alexaReasons_[0].notch);
  const uint64_t firstEnd = alexaHits_[0].endSampleIndex;
  EXPECT_GT(firstEnd, 1000000u) << "indices are those of the assistant's stream";

  // The same phrase again ends one phrase length later; the speaker's
  // recognizer heard its name 1000 samples before that, or 6000.
  const uint64_t secondEnd = firstEnd + phrase.samples.size() / 160 * 160;
  struct Case {
    uint64_t before;
    bool flagged;
  };
  for (const Case& c : {Case{1000, true}, Case{2 * kPlaybackRecognizerSampleCountThreshold, false}}) {
    SCOPED_TRACE(c.before);
    const uint64_t shift = alexa_->indexShift;
    alexa_->indexShift = secondEnd + (alexaHits_.size() - 1) * phrase.samples.size() / 160 * 160 - c.before -
                         alexa_->samplesAdded;
    for (size_t n = 0; n + 160 <= phrase.samples.size(); n += 160) playback->recognizer->Update(&phrase.samples[n], 160);
    alexa_->indexShift = shift;
    const size_t hits = alexaHits_.size();
    Feed(phrase.samples);
    ASSERT_EQ(alexaHits_.size(), hits + 1);
    EXPECT_EQ(alexaReasons_.back().playback, c.flagged)
        << alexaHits_.back().endSampleIndex << " after the playback hit's reference";
  }
}

TEST_F(SpeechRecognizerSystemTest, DisablingWhileFeedingStopsTheFeedAndTheTriggerThreadTearsItDown) {
  InitZorvel();
  ActivateAlexa();
  std::thread triggerThread([this] {
    Tick();
    Tick();
  });
  triggerThread.join();
  ASSERT_TRUE(system_->IsAlexaActive());
  const uint64_t fed = alexa_->samplesAdded;
  EXPECT_EQ(fed, 320u) << "the assistant's stream holds every block its recognizer heard";

  system_->DisableAlexa();
  EXPECT_EQ(system_->GetAlexaPlaybackTrigger(), nullptr);
  EXPECT_TRUE(system_->IsAlexaActive()) << "the trigger lives until the thread that feeds it lets it go";
  triggerThread = std::thread([this] {
    Tick();
    Feed(SpeakAfterNoise("Alexa").samples);
  });
  triggerThread.join();
  EXPECT_FALSE(system_->IsAlexaActive());
  EXPECT_EQ(alexa_->samplesAdded, fed);
  EXPECT_TRUE(alexaHits_.empty());
  EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.Update"), 1u);
  EXPECT_EQ(Console("Update Alexa Recognizer"), "'Alexa' Trigger is not active");
}

TEST_F(SpeechRecognizerSystemTest, TheRawDumpHoldsMicrophoneZeroForThisUserOnlyAndStartsAfreshEachTime) {
  const std::string path = root_ + "/cache/speechRecognizerRaw.pcm";
  std::filesystem::create_directories(root_ + "/cache");
  auto chunk = [](int16_t value) {
    std::vector<int16_t> samples(640, static_cast<int16_t>(-1));
    std::fill_n(samples.begin(), 160, value);
    return samples;
  };
  for (int16_t round : {1, 2}) {
    SCOPED_TRACE(round);
    kSaveRawMicInput = true;
    for (int16_t n = 0; n < 3; ++n) system_->UpdateNotch(chunk(static_cast<int16_t>(round * 10 + n)).data(), 640);
    kSaveRawMicInput = false;
    // The block that sees the switch off is still written; then the file closes.
    system_->UpdateNotch(chunk(99).data(), 640);
    system_->UpdateNotch(chunk(100).data(), 640);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(path, std::ios::binary);
    std::vector<int16_t> written(4 * 160 + 1);
    file.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(written.size() * 2));
    ASSERT_EQ(file.gcount(), 4 * 160 * 2);
    for (size_t n = 0; n < 4 * 160; ++n) {
      const int16_t expected = n < 480 ? static_cast<int16_t>(round * 10 + n / 160) : 99;
      ASSERT_EQ(written[n], expected) << n;
    }
  }
}

TEST_F(SpeechRecognizerSystemTest, TheHubHearsTheWakeWordOfATalkerInTheRoom) {
  MicDataSystem* hub = context_.GetMicDataSystem();
  hub->Init(context_.GetDataLoader());
  const SpokenPhrase phrase = SpeakAfterNoise("Hey Zorvel");
  const auto frames =
      MicArrayKit::Testing::FramesFromDirection(std::vector<float>(phrase.samples.begin(), phrase.samples.end()), 4);
  for (size_t f = 0; f + 640 <= frames.size(); f += 640) {
    // As fast as the hub takes them: the raw queue drops its oldest chunk
    // when full, which it is while the recognizer loads its model with the
    // first block, for seconds on a loaded machine.
    while (hub->GetMicDataProcessor()->GetIncomingMicDataPercentUsed() > 0.9f) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ProcessLink::MicData chunk{};
    std::memcpy(chunk.data, &frames[f], sizeof(chunk.data));
    chunk.timestamp = static_cast<uint32_t>(f / 640);
    hub->ProcessMicDataPayload(chunk);
  }
  ASSERT_TRUE(PollFor([&] { return !hub->GetRecentResults().empty(); })) << "nothing heard";
  const auto results = hub->GetRecentResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["result"].asString(), "hey zorvel");
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
