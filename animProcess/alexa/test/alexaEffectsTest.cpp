// What the facade's states do to the rest of the process: the microphones'
// view of the assistant, the earcons, the network-error prompts with their
// error state on the tick clock, the locale's sound state and the sign-in
// screens. The facade is the real one in a context whose audio controller,
// microphone hub and info screens record what they are told; what its
// implementation would report is handed to it the way the implementation
// hands it (on the main loop).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"
#include "voro/audioIds.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Drives a real facade through its private callbacks and compares what the recording doubles kept
// with tables of expected results. The factory puts the doubles into the context, and the fixture
// casts them back to their recording types to read them. Time comes from the BaseStationTimer
// singleton, which the tests set by hand before a tick, so fifteen seconds pass at once. Cases in
// a table share one facade, so each has to sign in or reset its records first and switch the
// assistant off afterwards where it turned it on.
extern bool kAllowAudioOnCharger;

// The implementation's reports, as its callbacks deliver them.
class AlexaFacadeTestAccess {
 public:
  // Only the state and the code vary. The address and the last flag are fixed, and the recording
  // screens ignore the address.
  static void AuthChanged(Alexa& alexa, AlexaAuthState state, const std::string& code) {
    alexa.OnAlexaAuthChanged(state, "http://127.0.0.1/code", code, false);
  }
  static void UXStateChanged(Alexa& alexa, AlexaUXState state) { alexa.OnAlexaUXStateChanged(state); }
  static void NetworkError(Alexa& alexa, AlexaNetworkErrorType type) { alexa.OnAlexaNetworkError(type); }
  // What a wake word or a button press leaves behind for the next state.
  static void Triggered(Alexa& alexa, bool fromUnmute) {
    // Writes the private trigger kind directly, so a test can open a triggered dialog without a
    // wake word or a button message.
    alexa._triggerKind = fromUnmute ? Alexa::TriggerKind::TapToTalkFromUnmute : Alexa::TriggerKind::TapToTalk;
  }
};

namespace {

using Access = AlexaFacadeTestAccess;
using MicData::Testing::RecordingMicDataSystem;
using UX = AlexaUXState;

// Posts by event name, state changes, and the completion callbacks asked for.
class RecordingAudioController : public Audio::MoxetAudioController {
 public:
  // The base gets no context; posts and state changes end in the two overrides below.
  RecordingAudioController() : MoxetAudioController(nullptr) {}
  AudioEngine::AudioPlayingId PostAudioEvent(AudioEngine::AudioEventId eventId, AudioEngine::AudioGameObject gameObject,
                                             std::unique_ptr<AudioEngine::AudioCallbackContext> context) override {
    const char* name = EnumToString(static_cast<AudioMetaData::GameEvent::GenericEvent>(eventId));
    // A post to a game object other than Alexa gets the suffix " elsewhere", so it fails the
    // comparison with the plain event name.
    posts.push_back(std::string(name) +
                    (gameObject == static_cast<uint64_t>(AudioMetaData::GameObjectType::Alexa) ? "" : " elsewhere"));
    // Keeping the context alive lets a test decide when the prompt ends. Posts without a context
    // add nothing here, so indexes count completions and not posts.
    if (context != nullptr) completions.push_back(std::move(context));
    return 0;
  }
  bool SetState(AudioEngine::AudioStateGroupId group, AudioEngine::AudioStateId state) override {
    // The text is the group's number and the state's name, such as the number followed by
    // "=En_Uk". The name is looked up as a Robot_Alexa_Locale whatever the group is, so the number
    // is what shows a wrong group.
    std::string text = std::to_string(group) + "=";
    text += EnumToString(static_cast<AudioMetaData::GameState::Robot_Alexa_Locale>(state));
    states.push_back(text);
    return true;
  }
  // The prompt finished playing.
  void Complete(size_t which) {
    AudioEngine::AudioCallbackInfo info;
    info.callbackType = AudioEngine::AudioCallbackType::Complete;
    // Runs the callback at once on the calling thread. The context stays in the vector, so the
    // same completion can be fired again, and at() throws if no such prompt was posted.
    completions.at(which)->callback(completions[which].get(), info);
  }

  std::vector<std::string> posts;
  std::vector<std::string> states;
  std::vector<std::unique_ptr<AudioEngine::AudioCallbackContext>> completions;
};

class RecordingScreens : public FaceInfoScreenManager {
 public:
  void EnableAlexaScreen(ScreenName screen, const std::string& code, const std::string&) override {
    // A screen without a code is recorded by name alone, which gives "AlexaPairing ABC123" but
    // plain "AlexaPairingExpired".
    screens.push_back(std::string(EnumToString(screen)) + (code.empty() ? "" : " " + code));
  }
  std::vector<std::string> screens;
};

// The fixture casts the audio controller and the microphone system to their recording types
// without a check, so these methods must go on returning exactly those types. The screens are a
// member handed out by raw pointer, so the factory has to outlive whoever uses them.
class Factory : public AnimComponentFactory {
 public:
  std::unique_ptr<MicData::MicDataSystem> CreateMicDataSystem(Util::Data::DataPlatform* platform,
                                                             AnimContext* context) override {
    return std::make_unique<RecordingMicDataSystem>(platform, context);
  }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return nullptr; }
  std::unique_ptr<BackpackLightComponent> CreateBackpackLightComponent(AnimContext*) override { return nullptr; }
  std::unique_ptr<Audio::MoxetAudioController> CreateAudioController(AnimContext*) override {
    return std::make_unique<RecordingAudioController>();
  }
  FaceInfoScreenManager* GetFaceInfoScreenManager() override { return &screens; }
  RecordingScreens screens;
};

const std::string kWakesound = "Play__Robot_Qnr_Alexa__Sfx_Sml_Ui_Wakesound";
const std::string kEndpointing = "Play__Robot_Qnr_Alexa__Sfx_Sml_Ui_Endpointing";
const std::string kTroublePrompt = "Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Offline_Not_Connected_To_Service_Else";
const std::string kLostPrompt = "Play__Robot_Qnr_Alexa__Avs_System_Prompt_Error_Offline_Lost_Connection";

class AlexaEffects : public ::testing::Test {
 protected:
  AlexaEffects()
      : root_(MakeRoot()),
        platform_(root_ + "/persistent", root_ + "/cache", root_ + "/resources"),
        factory_(std::make_shared<Factory>()),
        context_(&platform_, factory_),
        alexa_(*context_.GetAlexa()),
        audio_(static_cast<RecordingAudioController*>(context_.GetAudioController())),
        mic_(static_cast<RecordingMicDataSystem*>(context_.GetMicDataSystem())) {
    // The timer is a process-wide singleton: a new one keeps an earlier test's time out, and it is
    // set before Init so that the facade starts at 100 s.
    BaseStationTimer::removeInstance();
    SetTime(100.0);
    alexa_.Init(&context_);
  }
  ~AlexaEffects() override {
    // The defaults.
    kAlexaEnabledInUK = true;
    kAlexaEnabledInAU = true;
    kAllowAudioOnCharger = true;
    BaseStationTimer::removeInstance();
    std::filesystem::remove_all(root_);
  }

  // Static because it runs while the first member is being initialized. mkdtemp writes the unique
  // name into its argument, hence the local array instead of a string literal.
  static std::string MakeRoot() {
    char pattern[] = "/tmp/alexaEffectsTest.XXXXXX";
    const std::string root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/persistent");
    return root;
  }
  // The tick clock the facade reads, then one tick.
  void At(double seconds) {
    SetTime(seconds);
    alexa_.Update();
  }
  static void SetTime(double seconds) {
    // The timer takes nanoseconds: 115.0 s becomes 115,000,000,000.
    BaseStationTimer::getInstance()->UpdateTime(static_cast<uint64_t>(seconds * 1e9));
  }
  // A signed-in assistant in the given state, with nothing recorded yet.
  void SignedInAndIn(UX state) {
    alexa_.SetAlexaUsage(true);
    Access::AuthChanged(alexa_, AlexaAuthState::Authorized, "");
    Access::UXStateChanged(alexa_, state);
    // Sounds made on the way into the state are dropped here, but completions and sound states are
    // not; a test that counts those clears them itself.
    audio_->posts.clear();
  }
  std::string Folder() const { return root_ + "/persistent/alexa/"; }

  Drel::Testing::CaptureLogger logs_;
  // The order of these members matters: the platform is built from the root, the context from the
  // platform and the factory, and the last three refer to objects reached through the context.
  // Destruction runs the other way, so the factory is still there when the context goes.
  std::string root_;
  Util::Data::DataPlatform platform_;
  std::shared_ptr<Factory> factory_;
  AnimContext context_;
  Alexa& alexa_;
  RecordingAudioController* audio_;
  RecordingMicDataSystem* mic_;
};

TEST_F(AlexaEffects, TheMicrophonesHearOfTheAssistantOnlyOnceSignedInAndFollowItsDialog) {
  EXPECT_EQ(mic_->GetAlexaState(), AlexaSimpleState::Disabled);
  alexa_.SetAlexaUsage(true);
  EXPECT_EQ(mic_->GetAlexaState(), AlexaSimpleState::Disabled) << "signing in is no dialog";
  Access::AuthChanged(alexa_, AlexaAuthState::WaitingForCode, "ABC123");
  Access::UXStateChanged(alexa_, UX::Listening);
  EXPECT_EQ(mic_->GetAlexaState(), AlexaSimpleState::Disabled) << "not yet signed in";
  // No new UX report follows this. The Listening reported before the sign-in was kept, and it
  // shows as Active as soon as the state is Authorized.
  Access::AuthChanged(alexa_, AlexaAuthState::Authorized, "");
  EXPECT_EQ(mic_->GetAlexaState(), AlexaSimpleState::Active) << "signed in during a dialog";
  // Idle comes first and last, so the change is seen in both directions; Thinking and Speaking
  // both count as Active.
  for (UX state : {UX::Idle, UX::Thinking, UX::Speaking, UX::Idle}) {
    Access::UXStateChanged(alexa_, state);
    EXPECT_EQ(mic_->GetAlexaState(), state == UX::Idle ? AlexaSimpleState::Idle : AlexaSimpleState::Active)
        << EnumToString(state);
  }
  alexa_.SetAlexaUsage(false);
  EXPECT_EQ(mic_->GetAlexaState(), AlexaSimpleState::Disabled);
}

TEST_F(AlexaEffects, EarconsMarkTheStartAndEndOfListeningUnlessQuietOnTheCharger) {
  struct Case {
    const char* what;
    UX from;
    bool triggered;
    UX to;
    bool quiet, onCharger, allowOnCharger;
    std::vector<std::string> posts;
  };
  // Silence on the charger needs all three: quiet asked for, on the charger, and audio there not
  // allowed. The row with true, true, false posts nothing, while each of the three rows after it
  // changes one of these and hears its earcon.
  const std::vector<Case> cases = {
      {"a trigger opens the dialog", UX::Idle, true, UX::Listening, false, false, true, {kWakesound}},
      {"listening without a trigger", UX::Idle, false, UX::Listening, false, false, true, {}},
      {"a follow-up question", UX::Speaking, false, UX::Listening, false, false, true, {kWakesound}},
      {"the user stopped talking", UX::Listening, false, UX::Thinking, false, false, true, {kEndpointing}},
      {"thinking straight from idle", UX::Idle, true, UX::Thinking, false, false, true, {}},
      {"quiet on the charger", UX::Idle, true, UX::Listening, true, true, false, {}},
      {"quiet, off the charger", UX::Idle, true, UX::Listening, true, false, false, {kWakesound}},
      {"on the charger, not asked for quiet", UX::Listening, false, UX::Thinking, false, true, false, {kEndpointing}},
      {"quiet on the charger, allowed", UX::Listening, false, UX::Thinking, true, true, true, {kEndpointing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedInAndIn(c.from);
    alexa_.SetQuietOnCharger(c.quiet);
    alexa_.SetOnCharger(c.onCharger);
    kAllowAudioOnCharger = c.allowOnCharger;
    // Set after the starting state is reached, so that the report under test is the one that meets
    // the trigger.
    if (c.triggered) Access::Triggered(alexa_, false);
    Access::UXStateChanged(alexa_, c.to);
    EXPECT_EQ(audio_->posts, c.posts);
    // A trigger is used once: the next listening without one is silent.
    if (c.to == UX::Listening) {
      audio_->posts.clear();
      Access::UXStateChanged(alexa_, UX::Idle);
      Access::UXStateChanged(alexa_, UX::Listening);
      EXPECT_TRUE(audio_->posts.empty());
    }
    alexa_.SetAlexaUsage(false);
  }
}

TEST_F(AlexaEffects, ANetworkErrorHoldsTheErrorStateFifteenSecondsAfterTheLastOne) {
  // Steps at tick-clock times; a report while the error plays only changes
  // where the state returns to.
  enum Action { Error, Lost, Report, Completes, Tick };
  struct Step {
    double at;
    Action action;
    // Ignored for the other actions, whose rows fill it with Idle.
    UX report;  // for Report
    UX expected;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> prompts;
  };
  // The limit is inclusive: an error at 100 still holds at 114.9 and is over at 115.0. With a
  // second error at 110 the end moves to 125.0, so the tick at 115.0 must still show Error.
  const std::vector<Case> cases = {
      {"back to speaking",
       {{100, Error, UX::Idle, UX::Error}, {114.9, Tick, UX::Idle, UX::Error}, {115.0, Tick, UX::Idle, UX::Speaking}},
       {kTroublePrompt}},
      {"back to what came meanwhile",
       {{100, Error, UX::Idle, UX::Error}, {105, Report, UX::Idle, UX::Error}, {115.0, Tick, UX::Idle, UX::Idle}},
       {kTroublePrompt}},
      {"a second error restarts the 15 s without a second prompt",
       {{100, Error, UX::Idle, UX::Error},
        {110, Lost, UX::Idle, UX::Error},
        {115.0, Tick, UX::Idle, UX::Error},
        {124.9, Tick, UX::Idle, UX::Error},
        {125.0, Tick, UX::Idle, UX::Speaking}},
       {kTroublePrompt}},
      {"the prompt's end ends the error at once",
       {{100, Error, UX::Idle, UX::Error}, {103, Completes, UX::Idle, UX::Speaking}, {115.0, Tick, UX::Idle, UX::Speaking}},
       {kTroublePrompt}},
      {"an error after the last one ended plays again",
       {{100, Error, UX::Idle, UX::Error}, {115.0, Tick, UX::Idle, UX::Speaking}, {120, Lost, UX::Idle, UX::Error},
        {135.0, Tick, UX::Idle, UX::Speaking}},
       {kTroublePrompt, kLostPrompt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left the clock as late as 135 s, so it is set back to just before
    // the first step at 100.
    At(99);
    SignedInAndIn(UX::Speaking);
    // Complete(0) has to mean this case's first prompt, and signing in does not clear the
    // completions.
    audio_->completions.clear();
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at);
      SetTime(step.at);
      switch (step.action) {
        case Error:
          Access::NetworkError(alexa_, AlexaNetworkErrorType::HavingTroubleThinking);
          break;
        case Lost:
          Access::NetworkError(alexa_, AlexaNetworkErrorType::LostConnection);
          break;
        case Report:
          Access::UXStateChanged(alexa_, step.report);
          break;
        case Completes:
          audio_->Complete(0);
          break;
        case Tick:
          break;
      }
      // Each step gets one tick after its action at the same clock time, and the state is checked
      // only then. A Tick step consists of nothing else.
      alexa_.Update();
      EXPECT_EQ(alexa_.GetUXState(), step.expected);
    }
    EXPECT_EQ(audio_->posts, c.prompts);
    EXPECT_EQ(audio_->completions.size(), c.prompts.size()) << "each prompt asks for its end";
    // The end of a prompt that no longer holds the error changes nothing.
    const UX settled = alexa_.GetUXState();
    // Where the prompt's end was already a step, this fires that same completion a second time.
    for (size_t i = 0; i < audio_->completions.size(); ++i) audio_->Complete(i);
    EXPECT_EQ(alexa_.GetUXState(), settled);
    alexa_.SetAlexaUsage(false);
  }
  // One log entry for each reported error, with or without a prompt: 1 + 1 + 2 + 1 + 2 over the
  // five cases.
  EXPECT_EQ(logs_.Count("Alexa.OnAlexaNetworkError.Type"), 7u);
}

TEST_F(AlexaEffects, OnlyAnAcceptedLocaleSetsTheSoundState) {
  const std::string group =
      std::to_string(static_cast<uint32_t>(AudioMetaData::GameState::StateGroupType::Robot_Alexa_Locale)) + "=";
  struct Case {
    const char* country;
    bool uk, au;
    std::vector<std::string> states;
  };
  // CA is refused even with both switches on, and US is accepted with both off. GB depends only on
  // the UK switch and AU only on the AU one, which is why each is tried with the other switch in
  // the opposite position.
  const std::vector<Case> cases = {
      {"US", false, false, {group + "En_Us"}},
      {"CA", true, true, {}},
      {"GB", false, true, {}},
      {"GB", true, false, {group + "En_Uk"}},
      {"AU", true, false, {}},
      {"AU", false, true, {group + "En_Au"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.country) + (c.uk ? " UK on" : "") + (c.au ? " AU on" : ""));
    // The facade keeps running from case to case, so without this a refused locale would seem to
    // have set the state of an accepted one.
    audio_->states.clear();
    kAlexaEnabledInUK = c.uk;
    kAlexaEnabledInAU = c.au;
    alexa_.UpdateLocale(Util::Locale("en", c.country));
    EXPECT_EQ(audio_->states, c.states);
  }
}

TEST_F(AlexaEffects, ASecondSignInCodeShowsTheExpiredScreenAndDeactivates) {
  struct Case {
    const char* what;
    std::vector<std::string> codes;
    bool userSignIn;
    std::vector<std::string> screens;
    AlexaAuthState state;
  };
  // First, while the facade is as it starts: a sign-in from the marker.
  const std::vector<Case> cases = {
      {"a code without the user asking", {"ABC123"}, false, {}, AlexaAuthState::Uninitialized},
      {"one code", {"ABC123"}, true, {"AlexaPairing ABC123"}, AlexaAuthState::WaitingForCode},
      {"the same code again", {"ABC123", "ABC123"}, true, {"AlexaPairing ABC123"}, AlexaAuthState::WaitingForCode},
      {"a second code", {"ABC123", "XYZ789"}, true, {"AlexaPairing ABC123", "AlexaPairingExpired"},
       AlexaAuthState::Uninitialized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    factory_->screens.screens.clear();
    // Laid out again for every case, because a deactivation deletes tokens.db. The one-letter file
    // stands for the user's data, and opening the marker for writing is enough to create it empty.
    std::filesystem::create_directories(Folder() + "storage");
    std::ofstream(Folder() + "storage/tokens.db") << "t";
    std::ofstream(Folder() + "wasOptedIn");
    if (c.userSignIn) {
      alexa_.SetAlexaUsage(true);
    } else {
      // With this marker in place a second Init brings up the implementation without
      // SetAlexaUsage, which is the sign-in the user did not ask for. The marker must exist before
      // Init is called.
      std::ofstream(Folder() + "optedIn");
      alexa_.Init(&context_);
    }
    ASSERT_TRUE(alexa_.HasImplementation());
    // Codes arrive in order with nothing in between: ABC123 twice shows one pairing screen, while
    // XYZ789 after ABC123 shows the expired screen and ends the sign-in.
    for (const std::string& code : c.codes) Access::AuthChanged(alexa_, AlexaAuthState::WaitingForCode, code);
    EXPECT_EQ(factory_->screens.screens, c.screens);
    EXPECT_EQ(alexa_.GetAuthState(), c.state);
    // An Uninitialized state has to go together with no implementation and no token file; the
    // wasOptedIn marker stays in either outcome.
    const bool deactivated = c.state == AlexaAuthState::Uninitialized;
    EXPECT_EQ(alexa_.HasImplementation(), !deactivated);
    EXPECT_EQ(std::filesystem::exists(Folder() + "storage/tokens.db"), !deactivated) << "the user's data";
    EXPECT_TRUE(std::filesystem::exists(Folder() + "wasOptedIn"));
    // A case that ends still waiting for its code is switched off, so that the next one begins
    // with a new sign-in.
    if (!deactivated) alexa_.SetAlexaUsage(false);
    alexa_.Update();
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
