// The hub's view of the assistant: its state brings the assistant's wake
// word up and down in the real speech recognizer system (with the real
// model), a spoken "Alexa" reaches the assistant only when nothing says to
// ignore it, and during a dialog the robot's own wake word stays quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "animProcess/animContext.h"
#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "animProcess/speechRecognizer/testing/triggerTestFactory.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "platform/wakeWord/testing/spokenPhrase.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
extern bool kAlexaEnabledInUK;
}
namespace MicData {
extern bool kSuppressTriggerResponse;
namespace {

using Testing::RecordingAlexa;
using Testing::RecordingStreamStateManager;
using WakeWord::Testing::SpeakAfterNoise;
using WakeWord::Testing::SpokenPhrase;

const std::string kAssets = DREL_WAKEWORD_ASSETS;

// Both assistant locales name the same model file, so switching between en-US and en-GB changes
// the locale without changing what the recognizer listens with.
constexpr const char* kConfig = R"({
  "hey_zorvel_thf": [
    {"locale": "en-US", "defaultModelType": "size_500kb", "modelList": [
      {"modelType": "size_500kb", "dataDirectory": "zorvel", "netFileName": "z.net", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "z.search"}]}]}
  ],
  "alexa_pryon": [
    {"locale": "en-US", "defaultModelType": "size_1mb", "modelList": [
      {"modelType": "size_1mb", "dataDirectory": "alexa", "netFileName": "a.model", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "a.model"}]}]},
    {"locale": "en-GB", "defaultModelType": "size_1mb", "modelList": [
      {"modelType": "size_1mb", "dataDirectory": "alexa", "netFileName": "a.model", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "a.model"}]}]}
  ]
})";

// The real hub and recognizers; the assistant and the stream-state manager
// record what they are asked.
class Factory : public Testing::TriggerTestFactory<RecordingAlexa> {
 public:
  Factory() : TriggerTestFactory(kConfig) {}
  // The fixture casts the context's stream-state manager to the recording type, so this override
  // must keep returning that type. The same holds for the assistant, whose type is the template
  // argument of the base class.
  std::unique_ptr<Anim::ShowAudioStreamStateManager> CreateShowAudioStreamStateManager(Anim::AnimContext*) override {
    return std::make_unique<RecordingStreamStateManager>();
  }
};

// Builds a whole animation context over an asset tree of its own and keeps plain pointers into it.
// The tests drive the hub through hub_, push audio through recognizers_, and read the outcome from
// alexa_, stateManager_ and logs_.
class MicDataAlexaState : public ::testing::Test {
 protected:
  MicDataAlexaState()
      : root_(Testing::MakeTriggerAssetRoot(kAssets, "micDataAlexaStateTest", {"zorvel"}, {"alexa"})),
        platform_(root_ + "/persistent", root_ + "/cache", root_ + "/resources"),
        context_(&platform_, std::make_shared<Factory>()),
        hub_(context_.GetMicDataSystem()),
        recognizers_(hub_->GetSpeechRecognizerSystem()),
        alexa_(static_cast<RecordingAlexa*>(context_.GetAlexa())),
        stateManager_(static_cast<RecordingStreamStateManager*>(context_.GetShowAudioStreamStateManager())) {
    hub_->Init(context_.GetDataLoader());
  }
  ~MicDataAlexaState() override {
    // Both switches are globals that outlive the fixture, so they go back to false here; otherwise
    // a value set by one test would carry over into the next.
    Anim::kAlexaEnabledInUK = false;
    kSuppressTriggerResponse = false;
    std::filesystem::remove_all(root_);
  }

  // What the trigger thread does with a stretch of audio; voice activity on.
  void Feed(const std::vector<int16_t>& samples) {
    // Only whole blocks of 160 samples are fed. With 400 samples the blocks start at 0 and 160,
    // and the last 80 samples are left out.
    for (size_t n = 0; n + 160 <= samples.size(); n += 160) recognizers_->Update(&samples[n], 160, true);
  }
  // The raw thread's four microphones (the same signal on each) beside the
  // trigger thread's processed block, as the notch check needs.
  void FeedWithRaw(const std::vector<int16_t>& samples) {
    // Interleaved by sample: microphone 3 of sample 2 sits at 4 * 2 + 3 = 11.
    std::vector<int16_t> raw(4 * 160);
    for (size_t n = 0; n + 160 <= samples.size(); n += 160) {
      for (size_t i = 0; i < 160; ++i) {
        for (size_t mic = 0; mic < 4; ++mic) raw[4 * i + mic] = samples[n + i];
      }
      // The raw block goes in before the processed block of the same stretch, so that it is
      // already there if Update finds the wake word in it. The size passed counts all four
      // channels, 640 values against the 160 given to Update.
      recognizers_->UpdateNotch(raw.data(), raw.size());
      recognizers_->Update(&samples[n], 160, true);
    }
  }
  // Gives the recognizer system one pass of Update without any speech. The tests do this after
  // SetAlexaState and before asking IsAlexaActive.
  void Tick() {
    const std::vector<int16_t> silence(160, 0);
    recognizers_->Update(silence.data(), 160, true);
  }

  // Members are built in this order and destroyed in reverse. The log capture comes first so that
  // it covers the construction of the context; platform_ needs root_, context_ keeps the address
  // of platform_, and the four pointers are fetched from context_ and hub_.
  Drel::Testing::CaptureLogger logs_;
  std::string root_;
  Util::Data::DataPlatform platform_;
  Anim::AnimContext context_;
  MicDataSystem* hub_;
  SpeechRecognizerSystem* recognizers_;
  RecordingAlexa* alexa_;
  RecordingStreamStateManager* stateManager_;
};

TEST_F(MicDataAlexaState, LeavingDisabledBringsTheWakeWordUpAndReturningTearsItDown) {
  using S = AlexaSimpleState;
  // The states are applied in order with a Tick after each. The last one decides the outcome:
  // Idle, Disabled, Active ends with the recognizer running, although it was torn down on the way.
  struct Case {
    std::vector<S> states;
    bool listening;  // the assistant's recognizer runs afterwards
  };
  const std::vector<Case> cases = {
      {{S::Idle}, true},
      {{S::Idle, S::Active, S::Idle, S::Active}, true},
      {{S::Active}, true},
      {{S::Disabled}, false},
      {{S::Idle, S::Disabled}, false},
      {{S::Idle, S::Active, S::Disabled}, false},
      {{S::Idle, S::Disabled, S::Disabled}, false},
      {{S::Idle, S::Disabled, S::Active}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    for (S state : cases[i].states) {
      hub_->SetAlexaState(state);
      Tick();
    }
    EXPECT_EQ(hub_->GetAlexaState(), cases[i].states.back());
    EXPECT_EQ(recognizers_->IsAlexaActive(), cases[i].listening);
    // Moving between Idle and Active keeps the recognizer it has.
    EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.ActivateAlexa"), 0u);
    // The capture is not reset between cases, so a count of zero covers all the cases run so far.
    EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.InitAlexa"), 0u);
    // The cases share one hub, so each hands it on in the Disabled state.
    hub_->SetAlexaState(S::Disabled);
    Tick();
    ASSERT_FALSE(recognizers_->IsAlexaActive());
  }
}

TEST_F(MicDataAlexaState, ASpokenNameReachesTheAssistantOnlyWhenNothingSaysToIgnoreIt) {
  const SpokenPhrase phrase = SpeakAfterNoise("Alexa");
  // The first row is the one that lets the phrase through; each other row differs from it in a
  // single flag, so a blocked phrase can be put down to that flag.
  struct Case {
    const char* what;
    bool uxResponses;
    bool suppressed;
    bool streaming;
    bool reaches;
  };
  const std::vector<Case> cases = {
      {"the engine gave the responses", true, false, false, true},
      {"no responses from the engine", false, false, false, false},
      {"trigger responses suppressed", true, true, false, false},
      {"a stream is already open", true, false, true, false},
  };
  // The recognizer for the assistant's word has to be up before any phrase is fed, and Idle is
  // enough for that.
  hub_->SetAlexaState(AlexaSimpleState::Idle);
  Tick();
  ASSERT_TRUE(recognizers_->IsAlexaActive());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stateManager_->anyAlexaUXResponses = c.uxResponses;
    kSuppressTriggerResponse = c.suppressed;
    if (c.streaming) hub_->AddMicDataJob(std::make_shared<MicDataInfo>(), true);
    // Results and recorded wake words pile up over the rows, so each row compares with the counts
    // taken just before its own phrase.
    const size_t heard = hub_->GetRecentResults().size();
    const size_t reached = alexa_->WakeWords().size();
    Feed(phrase.samples);
    // Every hit is shown on the live page, ignored or not.
    ASSERT_EQ(hub_->GetRecentResults().size(), heard + 1);
    EXPECT_EQ(hub_->GetRecentResults().back()["result"].asString(), "ALEXA");
    const auto wakeWords = alexa_->WakeWords();
    // Stops the test on a wrong count, so that back() below is not called on an empty list.
    ASSERT_EQ(wakeWords.size(), reached + (c.reaches ? 1 : 0));
    if (c.reaches) {
      const Json::Value shown = hub_->GetRecentResults().back();
      // The assistant must be given the same sample range as the one shown for this hit, with its
      // start before its end.
      EXPECT_EQ(wakeWords.back().first, shown["startSampleIndex"].asUInt64());
      EXPECT_EQ(wakeWords.back().second, shown["endSampleIndex"].asUInt64());
      EXPECT_LT(wakeWords.back().first, wakeWords.back().second);
    }
    // Closes the stream this row opened, so that it does not stay open after the row.
    if (c.streaming) hub_->ClearCurrentStreamingJob();
  }
}

TEST_F(MicDataAlexaState, TheNotchCheckRunsOnlyInADialogInAnEnabledBritishLocale) {
  const SpokenPhrase phrase = SpeakAfterNoise("Alexa");
  struct Case {
    const char* country;
    bool ukEnabled;
    AlexaSimpleState state;
    bool checked;
  };
  // The second row changes only the state and the third only the country, so each shows that its
  // condition is needed by itself.
  const std::vector<Case> cases = {
      {"GB", true, AlexaSimpleState::Active, true},
      {"GB", true, AlexaSimpleState::Idle, false},
      {"US", true, AlexaSimpleState::Active, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.country) + (c.ukEnabled ? " enabled " : " disabled ") + EnumToString(c.state));
    // The switch is in place before the locale and the state are set, so both calls run with this
    // row's value.
    Anim::kAlexaEnabledInUK = c.ukEnabled;
    hub_->UpdateLocale(Util::Locale("en", c.country));
    hub_->SetAlexaState(c.state);
    Tick();
    ASSERT_TRUE(recognizers_->IsAlexaActive());
    // The detector's log line stands as evidence that the check ran. It may appear several times
    // for one phrase, so the test asks only whether the count grew past this starting value.
    const size_t checks = logs_.Count("NotchDetector.HasNotch.Debug");
    FeedWithRaw(phrase.samples);
    ASSERT_FALSE(hub_->GetRecentResults().empty());
    EXPECT_EQ(logs_.Count("NotchDetector.HasNotch.Debug") > checks, c.checked);
    // Taking the assistant down between rows makes the next row bring it up again under its own
    // locale.
    hub_->SetAlexaState(AlexaSimpleState::Disabled);
    Tick();
  }
}

TEST_F(MicDataAlexaState, InADialogTheRobotsOwnWakeWordAndTheButtonTriggerNothing) {
  const SpokenPhrase phrase = SpeakAfterNoise("Hey Zorvel");
  for (AlexaSimpleState state : {AlexaSimpleState::Active, AlexaSimpleState::Idle, AlexaSimpleState::Disabled}) {
    SCOPED_TRACE(EnumToString(state));
    hub_->SetAlexaState(state);
    // Clears the calls recorded for the previous state, so the count below belongs to this state
    // alone.
    stateManager_->calls.clear();
    const size_t heard = hub_->GetRecentResults().size();
    Feed(phrase.samples);
    // Proves that the phrase was recognised, so that zero responses in the Active state means the
    // trigger was held back rather than missed.
    ASSERT_EQ(hub_->GetRecentResults().size(), heard + 1) << "the robot's name is heard in every state";
    hub_->FakeTriggerWordDetection();
    // Idle and Disabled each expect 1 + 1 = 2 calls, from the spoken phrase and from the simulated
    // button; Active expects neither.
    const size_t responses = state == AlexaSimpleState::Active ? 0 : 2;
    EXPECT_EQ(stateManager_->calls.size(), responses) << "one for the voice, one for the button";
  }
}

}  // namespace
}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
