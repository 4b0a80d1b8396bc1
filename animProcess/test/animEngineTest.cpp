// The engine's and the context's order of creation, initialisation, update
// and destruction, recorded by doubles of the components' interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/animEngine.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/layers/trackLayerComponent.h"
#include "animProcess/animation/streamingAnimationModifier.h"
#include "animProcess/audio/audioPlaybackSystem.h"
#include "animProcess/audio/engineRobotAudioInput.h"
#include "animProcess/audio/microphoneAudioClient.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/audio/sdkAudioComponent.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "animProcess/robotDataLoader.h"
#include "animProcess/testing/inMemoryDataLoader.h"
#include "animProcess/textToSpeech/textToSpeechComponent.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "drel/util/helpers/tickTimeProvider.h"
#include "animProcess/perfMetric/perfMetricAnim.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "lib/audio/audioMultiplexer.h"
#include "sysState/sysState.h"
#include "webServerProcess/src/webService.h"

using namespace Drel::Zorvel;
using namespace Drel::Zorvel::Anim;
using Drel::Util::Data::DataPlatform;
using Calls = std::vector<std::string>;

namespace {

// Each double appends "<Class>.<Operation>" to the shared call list, and
// "~<Class>" when destroyed.
struct Recorder {
  Recorder(Calls& calls, std::string name) : calls(calls), name(std::move(name)) {}
  void Record(const char* operation) const { calls.push_back(name + "." + operation); }
  // A member's destructor runs after the body of the double's own destructor and before that of
  // its base class. Where a double owns other recorded objects, the place of its Recorder among
  // the fields decides the order of the entries.
  ~Recorder() { calls.push_back("~" + name); }
  // Held by reference, so the list must outlive the doubles, whose destructors still write to it.
  Calls& calls;
  std::string name;
};

class FakeLoader : public RobotDataLoader {
 public:
  // The port is a marker: FakeWebService.Start looks for 8889 to tell whether it was given this
  // loader's configuration.
  explicit FakeLoader(Calls& calls) : _rec(calls, "RobotDataLoader") { _webConfig["port"] = 8889; }
  void LoadConfigData() override { _rec.Record("LoadConfigData"); }
  void LoadNonConfigData() override { _rec.Record("LoadNonConfigData"); }
  const Json::Value& GetWebServerAnimConfig() const override { return _webConfig; }
  Drel::Vision::SpriteCache* GetSpriteCache() const override { return &_spriteCache; }
  const Drel::Vision::SpriteSequenceContainer* GetSpriteSequenceContainer() const override { return nullptr; }
  // Copies the count to a static, since the loader itself is gone by the time a test can ask.
  ~FakeLoader() override { slowLoadsFinishedWhenDestroyed = slowLoadsFinished; }
  // A file named "slow..." takes a while, as a large one does, and touches
  // the loader when it is done.
  void LoadAnimationFile(const std::string& path) override {
    if (path.find("/slow") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Counted after the sleep, so a loader destroyed in the middle of a load would report 0.
      ++slowLoadsFinished;
      return;
    }
    _rec.Record("LoadAnimationFile");
  }
  Animation* GetCannedAnimation(const std::string&) const override { return nullptr; }
  std::vector<std::string> GetAnimationNames() const override { return {}; }

  // Written by the destructor of each FakeLoader, so it describes the one destroyed last. It is -1
  // until the first has gone; after that, 0 means no slow load had finished, and 1 means one had.
  static int slowLoadsFinishedWhenDestroyed;

 private:
  int slowLoadsFinished = 0;
  Recorder _rec;
  Json::Value _webConfig;
  // Must stay above the cache, whose initializer takes its address.
  Drel::Vision::SpritePathMap _spriteMap;
  // Mutable because the const getter hands out a non-const pointer to it.
  mutable Drel::Vision::SpriteCache _spriteCache{&_spriteMap};
};

int FakeLoader::slowLoadsFinishedWhenDestroyed = -1;

class FakeAlexa : public Alexa {
 public:
  explicit FakeAlexa(Calls& calls) : _rec(calls, "Alexa") {}
  void Init(const AnimContext*) override { _rec.Record("Init"); }
  void Update() override { _rec.Record("Update"); }
  void UpdateLocale(const Drel::Util::Locale& locale) override {
    // The temporary string lives until the call ends, and Record copies the text into the list, so
    // passing c_str() is enough.
    _rec.Record(("UpdateLocale " + locale.ToString()).c_str());
  }

 private:
  Recorder _rec;
};

class FakeMicDataSystem : public MicData::MicDataSystem {
 public:
  explicit FakeMicDataSystem(Calls& calls) : _rec(calls, "MicDataSystem") {}
  void Init(const RobotDataLoader* loader) override {
    // A missing loader is recorded under a different text, so the comparison of the whole call
    // list fails without a separate check. Several doubles report a wrong argument in this way.
    _rec.Record(loader != nullptr ? "Init" : "Init without loader");
  }
  void Update(uint64_t) override { _rec.Record("Update"); }
  void UpdateLocale(const Drel::Util::Locale& locale) override {
    _rec.Record(("UpdateLocale " + locale.ToString()).c_str());
  }
  // A marker value that FakeMicAudioClient expects to get back, which proves that the level
  // travels from here to the microphone client.
  float GetCurrentMicLevel() const override { return 0.25f; }

 private:
  Recorder _rec;
};

class FakeStreamStateManager : public ShowAudioStreamStateManager {
 public:
  explicit FakeStreamStateManager(Calls& calls) : _rec(calls, "ShowAudioStreamStateManager") {}
  void Update() override { _rec.Record("Update"); }

 private:
  Recorder _rec;
};

class FakeWebService : public WebService::WebService {
 public:
  explicit FakeWebService(Calls& calls) : _rec(calls, "WebService") {}
  void Start(DataPlatform*, const Json::Value& config) override {
    _rec.Record(config["port"].asInt() == 8889 ? "Start" : "Start without the loader's config");
  }
  void Update() override {
    _rec.Record("Update");
    // Reads the shared clock in the middle of the tick, so a test can tell whether the time was
    // set before this component ran.
    seenTickTimes_ns.push_back(Drel::BaseStationTimer::getInstance()->GetCurrentTimeInNanoSeconds());
  }
  void Stop() override { _rec.Record("Stop"); }
  std::vector<uint64_t> seenTickTimes_ns;

 private:
  Recorder _rec;
};

class FakePlayback : public Audio::AudioPlaybackSystem {
 public:
  // The base gets a null context; the double overrides Update, so the tick does not reach the base
  // version, which might need one.
  explicit FakePlayback(Calls& calls) : AudioPlaybackSystem(nullptr), _rec(calls, "AudioPlaybackSystem") {}
  void Update(uint64_t) override { _rec.Record("Update"); }

 private:
  Recorder _rec;
};

class FakeBackpackLights : public BackpackLightComponent {
 public:
  explicit FakeBackpackLights(Calls& calls) : BackpackLightComponent(nullptr), _rec(calls, "BackpackLightComponent") {}
  void Init() override { _rec.Record("Init"); }
  void Update() override { _rec.Record("Update"); }

 private:
  Recorder _rec;
};

class FakeController : public Audio::MoxetAudioController {
 public:
  explicit FakeController(Calls& calls) : Audio::MoxetAudioController(nullptr), _rec(calls, "MoxetAudioController") {}
  void Update() override { _rec.Record("Update"); }

 private:
  Recorder _rec;
};

// A controller of the audio engine that is not the process's own.
class ForeignController : public Drel::AudioEngine::AudioEngineController {
 public:
  void Update() override {}
};

// Owns the controller and the registered inputs, so they are destroyed with it. Unlike most
// doubles it keeps working state, because the engine registers an input and then asks for it back.
class FakeMultiplexer : public Audio::AudioMultiplexer {
 public:
  FakeMultiplexer(Calls& calls, std::unique_ptr<Drel::AudioEngine::AudioEngineController> controller)
      : Audio::AudioMultiplexer(nullptr), _rec(calls, "AudioMultiplexer"), _controller(std::move(controller)) {}
  uint8_t RegisterInput(std::unique_ptr<Audio::AudioMuxInput> input) override {
    _rec.Record("RegisterInput");
    // Sets the link back to the multiplexer, which the Init test checks on the input.
    input->SetAudioMultiplexer(this);
    _inputs.push_back(std::move(input));
    // Ids start at 1, being the size after the insertion: the first input gets 1 and lies at
    // position 0.
    return static_cast<uint8_t>(_inputs.size());
  }
  Audio::AudioMuxInput* GetInput(uint8_t id) const override {
    _rec.Record("GetInput");
    // Id 0 and ids beyond the last input give null; id 1 gives the first element.
    return id >= 1 && id <= _inputs.size() ? _inputs[id - 1].get() : nullptr;
  }
  Drel::AudioEngine::AudioEngineController* GetAudioController() const override { return _controller.get(); }

 private:
  // Declared first and so destroyed last: the inputs and then the controller record their ends
  // before "~AudioMultiplexer" appears. Moving this field would change the order that the
  // destruction test expects.
  Recorder _rec;
  std::unique_ptr<Drel::AudioEngine::AudioEngineController> _controller;
  std::vector<std::unique_ptr<Audio::AudioMuxInput>> _inputs;
};

class FakeStreamer : public AnimationStreamer {
 public:
  explicit FakeStreamer(Calls& calls) : AnimationStreamer(nullptr), _rec(calls, "AnimationStreamer") {}
  int Init(TextToSpeechComponent* textToSpeech) override {
    // The text-to-speech component has to exist by the time the streamer is initialised; a null
    // here shows up as a different entry.
    _rec.Record(textToSpeech != nullptr ? "Init" : "Init without text to speech");
    return 0;
  }
  // Record returns nothing, so the comma operator runs it first and then yields the 0 for success.
  int Update() override { return _rec.Record("Update"), 0; }

 private:
  Recorder _rec;
};

class FakeModifier : public StreamingAnimationModifier {
 public:
  FakeModifier(Calls& calls, Audio::AudioMuxInput* input)
      : StreamingAnimationModifier(nullptr, input, nullptr), engineAudioInput(input), _rec(calls, "Modifier") {}
  void ApplyAlterationsBeforeUpdate(AnimationStreamer*) override { _rec.Record("ApplyAlterationsBeforeUpdate"); }
  void ApplyAlterationsAfterUpdate(AnimationStreamer*) override { _rec.Record("ApplyAlterationsAfterUpdate"); }
  // The input as it was passed in, kept so that a test can compare it with the one the factory
  // made.
  Audio::AudioMuxInput* engineAudioInput;

 private:
  Recorder _rec;
};

class FakeTextToSpeech : public TextToSpeechComponent {
 public:
  explicit FakeTextToSpeech(Calls& calls) : _rec(calls, "TextToSpeechComponent") {}
  void Update() override { _rec.Record("Update"); }
  // Records the text as received, which lets the locale test see that it is the message's own text
  // and not the parsed locale.
  void SetLocale(const std::string& locale) override { _rec.Record(("SetLocale " + locale).c_str()); }
  void HandleMessage(const ProcessLink::TextToSpeechPrepare&) override { _rec.Record("Prepare"); }
  void HandleMessage(const ProcessLink::TextToSpeechPlay&) override { _rec.Record("Play"); }
  void HandleMessage(const ProcessLink::TextToSpeechCancel&) override { _rec.Record("Cancel"); }
  uint8_t GetActiveTTSID() const override { return 0; }
  void OnAudioPlaying(uint8_t) override { _rec.Record("OnAudioPlaying"); }
  void OnAudioComplete(uint8_t) override { _rec.Record("OnAudioComplete"); }
  void OnAudioError(uint8_t) override { _rec.Record("OnAudioError"); }

 private:
  Recorder _rec;
};

class FakeMicAudioClient : public Audio::MicrophoneAudioClient {
 public:
  explicit FakeMicAudioClient(Calls& calls) : MicrophoneAudioClient(nullptr), _rec(calls, "MicrophoneAudioClient") {}
  // The exact comparison of floats holds because 0.25 has an exact binary form and should arrive
  // unchanged.
  void Update(float level) override { _rec.Record(level == 0.25f ? "Update" : "Update with a wrong level"); }

 private:
  Recorder _rec;
};

class FakeSdkAudio : public Audio::SdkAudioComponent {
 public:
  explicit FakeSdkAudio(Calls& calls) : SdkAudioComponent(nullptr), _rec(calls, "SdkAudioComponent") {}
  void HandleMessage(const ProcessLink::ExternalAudioPrepare&) override { _rec.Record("Prepare"); }
  void HandleMessage(const ProcessLink::ExternalAudioChunk&) override { _rec.Record("Chunk"); }
  void HandleMessage(const ProcessLink::ExternalAudioComplete&) override { _rec.Record("Complete"); }
  void HandleMessage(const ProcessLink::ExternalAudioCancel&) override { _rec.Record("Cancel"); }

 private:
  Recorder _rec;
};

class FakeEngineAudioInput : public Audio::EngineRobotAudioInput {
 public:
  explicit FakeEngineAudioInput(Calls& calls) : _rec(calls, "EngineRobotAudioInput") {}

 private:
  Recorder _rec;
};

class FakeInfoScreens : public FaceInfoScreenManager {
 public:
  // Takes the bare list instead of a Recorder. This double is a member of the factory, not
  // something the engine owns, so it adds no destruction entry.
  explicit FakeInfoScreens(Calls& calls) : _calls(calls) {}
  void Init(AnimContext*, AnimationStreamer* streamer) override {
    _calls.push_back(streamer != nullptr ? "FaceInfoScreenManager.Init" : "FaceInfoScreenManager.Init without streamer");
  }

 private:
  Calls& _calls;
};

// Builds a double for every component and records each creation as "new <Class>".
class RecordingFactory : public AnimComponentFactory {
 public:
  // The parameter hides the member of the same name, so infoScreens is given the caller's list
  // directly.
  explicit RecordingFactory(Calls& calls) : calls(calls), infoScreens(calls) {}

  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    return Make<FakeLoader>("RobotDataLoader");
  }
  std::unique_ptr<Alexa> CreateAlexa() override { return Make<FakeAlexa>("Alexa"); }
  std::unique_ptr<MicData::MicDataSystem> CreateMicDataSystem(DataPlatform*, AnimContext*) override {
    return Make<FakeMicDataSystem>("MicDataSystem");
  }
  std::unique_ptr<ShowAudioStreamStateManager> CreateShowAudioStreamStateManager(AnimContext*) override {
    return Make<FakeStreamStateManager>("ShowAudioStreamStateManager");
  }
  std::unique_ptr<WebService::WebService> CreateWebService() override { return Make<FakeWebService>("WebService"); }
  std::unique_ptr<Audio::AudioPlaybackSystem> CreateAudioPlaybackSystem(AnimContext*) override {
    return Make<FakePlayback>("AudioPlaybackSystem");
  }
  std::unique_ptr<BackpackLightComponent> CreateBackpackLightComponent(AnimContext*) override {
    return Make<FakeBackpackLights>("BackpackLightComponent");
  }
  std::unique_ptr<Audio::MoxetAudioController> CreateAudioController(AnimContext*) override {
    return Make<FakeController>("MoxetAudioController");
  }
  std::unique_ptr<Audio::AudioMultiplexer> CreateAudioMultiplexer(
      std::unique_ptr<Drel::AudioEngine::AudioEngineController> controller) override {
    // The text tells whether the context handed over a controller; without one the multiplexer is
    // still built.
    calls.push_back(controller ? "new AudioMultiplexer" : "new AudioMultiplexer without controller");
    // Make cannot be used here because the constructor needs the controller as well.
    return std::make_unique<FakeMultiplexer>(calls, std::move(controller));
  }
  std::unique_ptr<AnimationStreamer> CreateAnimationStreamer(AnimContext*) override {
    auto streamer = Make<FakeStreamer>("AnimationStreamer");
    // Noted before the ownership moves to the caller. Moving a unique_ptr leaves the object where
    // it is, so the address stays right.
    lastStreamer = streamer.get();
    return streamer;
  }
  std::unique_ptr<StreamingAnimationModifier> CreateStreamingAnimationModifier(AnimationStreamer*,
                                                                               Audio::AudioMuxInput* input,
                                                                               TextToSpeechComponent*) override {
    calls.push_back("new Modifier");
    auto modifier = std::make_unique<FakeModifier>(calls, input);
    lastModifier = modifier.get();
    return modifier;
  }
  std::unique_ptr<TextToSpeechComponent> CreateTextToSpeechComponent(AnimContext*) override {
    return Make<FakeTextToSpeech>("TextToSpeechComponent");
  }
  std::unique_ptr<Audio::MicrophoneAudioClient> CreateMicrophoneAudioClient(
      Audio::MoxetAudioController* controller) override {
    // Only the creation entry differs without a controller; the double's own entries keep the
    // usual class name.
    return Make<FakeMicAudioClient>(controller != nullptr ? "MicrophoneAudioClient"
                                                          : "MicrophoneAudioClient without controller");
  }
  std::unique_ptr<Audio::SdkAudioComponent> CreateSdkAudioComponent(AnimContext*) override {
    return Make<FakeSdkAudio>("SdkAudioComponent");
  }
  std::unique_ptr<Audio::EngineRobotAudioInput> CreateEngineRobotAudioInput() override {
    auto input = Make<FakeEngineAudioInput>("EngineRobotAudioInput");
    lastEngineAudioInput = input.get();
    return input;
  }
  // The address of a member: the caller must not delete it and may use it only while the factory
  // lives.
  FaceInfoScreenManager* GetFaceInfoScreenManager() override { return &infoScreens; }

  Calls& calls;
  FakeInfoScreens infoScreens;
  // These three pointers observe objects owned elsewhere. They name the latest creation and dangle
  // once the engine replaces or destroys it, so read them while the engine lives.
  FakeStreamer* lastStreamer = nullptr;
  FakeModifier* lastModifier = nullptr;
  Audio::AudioMuxInput* lastEngineAudioInput = nullptr;

 private:
  // Records the creation before the constructor runs, so "new" entries of objects built inside it
  // would follow. It suits doubles whose constructor takes just the list.
  template <typename T>
  std::unique_ptr<T> Make(const std::string& name) {
    calls.push_back("new " + name);
    return std::make_unique<T>(calls);
  }
};

class AnimEngineOrder : public ::testing::Test {
 protected:
  // Must stay the first field: it is built before the factory that refers to it, and destroyed
  // after it.
  Calls calls;
  // Shared, so a test can still read the factory's noted pointers after handing it to the engine.
  std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>(calls);
  // The loop performance metric creates its folder in the cache and writes
  // its files there when the engine goes: keep them in a temporary root.
  Drel::Testing::ScopedSysRoot root;
  // Takes its paths from root, so root has to be declared above it.
  DataPlatform dataPlatform{root.Path("/persistent", false), root.Path("/cache", false),
                            root.Path("/resources", false)};
  Drel::Testing::CaptureLogger logs;
};

TEST_F(AnimEngineOrder, ConstructionBuildsTheContextThenTheStreamerThenTheMicrophoneClient) {
  AnimEngine engine(&dataPlatform, factory);
  // The text-to-speech component, the modifier, the engine's audio input and the SDK audio
  // component are absent here because Init creates them.
  EXPECT_EQ(calls, (Calls{"new RobotDataLoader", "new Alexa", "new MicDataSystem", "new ShowAudioStreamStateManager",
                          "new WebService", "new AudioPlaybackSystem", "new BackpackLightComponent",
                          "new MoxetAudioController", "new AudioMultiplexer", "new AnimationStreamer",
                          "new MicrophoneAudioClient"}));
}

TEST_F(AnimEngineOrder, InitRunsItsStepsInOrder) {
  AnimEngine engine(&dataPlatform, factory);
  // Drops the entries of the construction, so the list below starts with Init's first step.
  calls.clear();
  ASSERT_EQ(engine.Init(), 0);
  // Several steps depend on earlier ones. The configuration is loaded before the web service
  // starts with it, the text-to-speech component exists before the streamer's Init receives it,
  // and the audio input is registered and fetched back before the modifier is built around it.
  EXPECT_EQ(calls, (Calls{"RobotDataLoader.LoadConfigData", "RobotDataLoader.LoadNonConfigData",
                          "new TextToSpeechComponent", "MicDataSystem.Init", "AnimationStreamer.Init",
                          "BackpackLightComponent.Init", "new EngineRobotAudioInput", "AudioMultiplexer.RegisterInput",
                          "AudioMultiplexer.GetInput", "new Modifier", "WebService.Start",
                          "FaceInfoScreenManager.Init", "Alexa.Init", "new SdkAudioComponent"}));
  EXPECT_EQ(logs.Count("AnimEngine.Init.Success"), 1u);
  EXPECT_EQ(logs.Count("AnimEngine.Init.ReInit"), 0u);
  // The modifier gets the input the multiplexer now owns, which points back to it.
  ASSERT_NE(factory->lastModifier, nullptr);
  // Compares addresses: registering the input moves its ownership but not the object.
  EXPECT_EQ(factory->lastModifier->engineAudioInput, factory->lastEngineAudioInput);
  EXPECT_EQ(factory->lastEngineAudioInput->GetAudioMultiplexer(), engine.GetContext()->GetAudioMultiplexer());
  // Init also ties the streamer to the audio-stream state manager, a link that leaves no entry in
  // the call list.
  EXPECT_EQ(engine.GetContext()->GetShowAudioStreamStateManager()->GetAnimationStreamer(), factory->lastStreamer);
}

TEST_F(AnimEngineOrder, UpdateRunsItsStepsInOrder) {
  AnimEngine engine(&dataPlatform, factory);
  ASSERT_EQ(engine.Init(), 0);
  calls.clear();
  // Two ticks 33 ms apart, at 0 and 33,000,000 ns. Expecting the same twelve entries twice shows
  // that no step belongs to the first tick alone.
  for (uint64_t tick = 0; tick < 2; ++tick) {
    EXPECT_EQ(engine.Update(tick * 33'000'000), 0);
  }
  // The message pump ticks the microphones, playback, the audio-stream
  // state manager and Alexa before it reads any message.
  const Calls oneTick{"WebService.Update",
                      "MicDataSystem.Update",
                      "AudioPlaybackSystem.Update",
                      "ShowAudioStreamStateManager.Update",
                      "Alexa.Update",
                      "TextToSpeechComponent.Update",
                      "Modifier.ApplyAlterationsBeforeUpdate",
                      "AnimationStreamer.Update",
                      "Modifier.ApplyAlterationsAfterUpdate",
                      "MicrophoneAudioClient.Update",
                      "MoxetAudioController.Update",
                      "BackpackLightComponent.Update"};
  Calls twoTicks = oneTick;
  twoTicks.insert(twoTicks.end(), oneTick.begin(), oneTick.end());
  EXPECT_EQ(calls, twoTicks);
}

TEST_F(AnimEngineOrder, WithoutADataPlatformThereIsNoControllerAndTheAudioStepIsSkipped) {
  AnimEngine engine(nullptr, factory);
  // Without a data platform the context has no audio controller, although the factory could make
  // one.
  EXPECT_EQ(engine.GetContext()->GetAudioController(), nullptr);
  ASSERT_EQ(engine.Init(), 0);
  calls.clear();
  EXPECT_EQ(engine.Update(0), 0);
  // Compared with a full tick, the microphone client and the audio controller are missing. The
  // other ten steps keep their order.
  EXPECT_EQ(calls, (Calls{"WebService.Update", "MicDataSystem.Update", "AudioPlaybackSystem.Update",
                          "ShowAudioStreamStateManager.Update", "Alexa.Update", "TextToSpeechComponent.Update", "Modifier.ApplyAlterationsBeforeUpdate",
                          "AnimationStreamer.Update", "Modifier.ApplyAlterationsAfterUpdate",
                          "BackpackLightComponent.Update"}));
}

TEST_F(AnimEngineOrder, DestructionStopsTheWebServiceFirstAndDestroysTheContextLast) {
  {
    AnimEngine engine(&dataPlatform, factory);
    ASSERT_EQ(engine.Init(), 0);
    // Cleared inside the scope, so what remains is what the engine's destructor does at the
    // closing brace.
    calls.clear();
  }
  // Stop comes well before "~WebService": the service is halted while the components still exist,
  // but the object stays until the context lets it go, as later destructors may still use it.
  EXPECT_EQ(calls, (Calls{"WebService.Stop", "~SdkAudioComponent", "~MicrophoneAudioClient", "~TextToSpeechComponent",
                          "~Modifier", "~AnimationStreamer",
                          // the voice client first (its players stop through the audio
                          // controller, which publishes to the web service), then the
                          // context's members in the reverse order of its fields
                          "~Alexa", "~BackpackLightComponent", "~AudioPlaybackSystem", "~WebService",
                          "~ShowAudioStreamStateManager", "~MicDataSystem", "~RobotDataLoader",
                          // the multiplexer's inputs and controller go with it
                          "~EngineRobotAudioInput", "~MoxetAudioController", "~AudioMultiplexer"}));
}

// The web console's "AddAnimation" loads on a queue of its own; a file still
// loading when the engine goes is finished while the loader is there.
TEST_F(AnimEngineOrder, DestructionWaitsForAFileTheConsoleIsStillAdding) {
  {
    AnimEngine engine(&dataPlatform, factory);
    ASSERT_EQ(engine.Init(), 0);
    char answer[512] = {};
    // The call returns while the file may still be loading on the console's queue. FakeLoader
    // treats it as slow because the path it receives has a slash before the name.
    NativeDrelUtilConsoleCallFunction("AddAnimation", "slow.json", sizeof(answer), answer);
    // Searching backwards from position 0 can match only there, so this is a test for the prefix.
    ASSERT_EQ(std::string(answer).rfind("Adding animation ", 0), 0u) << answer;
  }
  // The engine's destructor has run by now. A 1 means the load ended before the loader was
  // destroyed; 0 would mean that the loader went first, with the load still touching it.
  EXPECT_EQ(FakeLoader::slowLoadsFinishedWhenDestroyed, 1);
}

TEST_F(AnimEngineOrder, ASecondInitRepeatsEveryStepAndReplacesWhatItCreates) {
  AnimEngine engine(&dataPlatform, factory);
  ASSERT_EQ(engine.Init(), 0);
  // Leaves just the second Init's entries, so a "new" found below is a replacement and not the
  // first creation.
  calls.clear();
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(logs.Count("AnimEngine.Init.ReInit"), 1u);
  // Gives the index of the first matching entry, or the length of the list if there is none. A
  // missing call on the left of EXPECT_LT therefore fails the check, as nothing lies beyond the
  // length.
  const auto position = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  // The old text-to-speech component goes when the new one takes its place.
  EXPECT_LT(position("new TextToSpeechComponent"), position("~TextToSpeechComponent"));
  // The old component is gone before the next step starts, so later steps meet only the new one.
  EXPECT_LT(position("~TextToSpeechComponent"), position("MicDataSystem.Init"));
  EXPECT_LT(position("new SdkAudioComponent"), position("~SdkAudioComponent"));
}

TEST_F(AnimEngineOrder, TheTickClockIsInstalledSetFirstInEveryTickAndRemovedWithTheEngine) {
  // The provider is a global pointer. One left over from an earlier test would stay in place and
  // make the checks below meaningless.
  ASSERT_EQ(Drel::Util::gTickTimeProvider, nullptr);
  {
    AnimEngine engine(&dataPlatform, factory);
    EXPECT_EQ(Drel::Util::gTickTimeProvider, Drel::BaseStationTimer::getInstance());
    ASSERT_EQ(engine.Init(), 0);
    EXPECT_EQ(engine.Update(0), 0);
    // 1,500,000,000 ns is the 1.5 s read back from the timer below; the second call also brings
    // the tick count to 2.
    EXPECT_EQ(engine.Update(1'500'000'000), 0);
    EXPECT_EQ(Drel::BaseStationTimer::getInstance()->GetTickCount(), 2u);
    EXPECT_FLOAT_EQ(Drel::BaseStationTimer::getInstance()->GetCurrentTimeInSeconds(), 1.5f);
    // Components updated later in the tick already see this tick's time.
    const auto* webService = static_cast<const FakeWebService*>(engine.GetContext()->GetWebService());
    // The web service is the first component updated in a tick, so if it sees the new time, the
    // clock was set before the components ran.
    EXPECT_EQ(webService->seenTickTimes_ns, (std::vector<uint64_t>{0, 1'500'000'000}));
  }
  EXPECT_EQ(Drel::Util::gTickTimeProvider, nullptr);
  // The count of two is gone as well, so a later engine starts from zero.
  EXPECT_EQ(Drel::BaseStationTimer::getInstance()->GetTickCount(), 0u);
  // Leaves no timer behind for the tests that follow.
  Drel::BaseStationTimer::removeInstance();
}

// The engine must neither replace a foreign provider when it is built nor clear it when it is
// destroyed, so the check comes after both.
TEST(AnimEngine, AProviderInstalledBeforeTheEngineIsLeftInPlace) {
  class OtherClock : public Drel::Util::ITickTimeProvider {
   public:
    size_t GetTickCount() const override { return 7; }
    uint64_t GetTickTimeInNanoseconds() const override { return 0; }
    double GetTickTimeInSeconds() const override { return 0; }
  } other;
  Drel::Util::gTickTimeProvider = &other;
  { AnimEngine engine(nullptr); }
  EXPECT_EQ(Drel::Util::gTickTimeProvider, &other);
  // The global still points at a local object, so it must be cleared before that object goes out
  // of scope.
  Drel::Util::gTickTimeProvider = nullptr;
}

TEST(AnimEngine, SystemFactsAreCachedForASecondOfLoopTime) {
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::CaptureLogger logs;
  // Written below the temporary root, so the test sets the temperature without touching the real
  // device file.
  const char* temperatureFile = "/sys/devices/virtual/thermal/thermal_zone3/temp";
  root.WriteFile(temperatureFile, "40\n");
  AnimEngine engine(nullptr);
  ASSERT_EQ(engine.Init(), 0);
  // Far past any loop time an earlier test gave the system state.
  const uint64_t base_ns = 1'000'000'000'000'000ull;
  ASSERT_EQ(engine.Update(base_ns), 0);
  const uint32_t first = Drel::Zorvel::SysState::getInstance()->GetTemperature_C();
  root.WriteFile(temperatureFile, "55\n");
  // 0.99 s after the first reading: the file already says 55, but the cached value must still be
  // returned.
  ASSERT_EQ(engine.Update(base_ns + 990'000'000), 0);
  EXPECT_EQ(Drel::Zorvel::SysState::getInstance()->GetTemperature_C(), first) << "read again within the period";
  // 1.001 s after the first reading, just past the period, so the file is read again.
  ASSERT_EQ(engine.Update(base_ns + 1'001'000'000), 0);
  EXPECT_EQ(Drel::Zorvel::SysState::getInstance()->GetTemperature_C(), 55u);
  // The period outlives this engine in the shared instance; setting it to 0 keeps the caching out
  // of later tests.
  Drel::Zorvel::SysState::getInstance()->SetUpdatePeriod(0);
}

TEST_F(AnimEngineOrder, TheLocaleMessageSetsTheTextOnTheContextAndTheTextToSpeech) {
  AnimEngine engine(&dataPlatform, factory);
  ASSERT_EQ(engine.Init(), 0);
  struct Case {
    const char* text;
    const char* installed;  // what the context makes of it
  };
  // The two columns differ where the text is not a locale in itself: the context passes on what it
  // parsed, while the speech component gets the message's text.
  const Case cases[] = {{"de-DE", "de-DE"}, {"", "en-US"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    calls.clear();
    logs.Clear();
    ProcessLink::SetLocale message{};
    ASSERT_TRUE(message.AssignLocale(c.text));
    engine.HandleMessage(message);
    EXPECT_TRUE(logs.HasText("AnimEngine.SetLocale", std::string("Set locale to ") + c.text));
    // The context's two listeners hear of the change before the text-to-speech component does.
    EXPECT_EQ(calls, (Calls{std::string("MicDataSystem.UpdateLocale ") + c.installed,
                            std::string("Alexa.UpdateLocale ") + c.installed,
                            std::string("TextToSpeechComponent.SetLocale ") + c.text}));
  }
}

TEST_F(AnimEngineOrder, SpeechAndExternalAudioMessagesGoToTheirComponents) {
  AnimEngine engine(&dataPlatform, factory);
  ASSERT_EQ(engine.Init(), 0);
  calls.clear();
  // The messages are empty because only the routing matters: the type picks the overload, and the
  // double records which one was reached.
  engine.HandleMessage(ProcessLink::TextToSpeechPrepare{});
  engine.HandleMessage(ProcessLink::TextToSpeechPlay{});
  engine.HandleMessage(ProcessLink::TextToSpeechCancel{});
  engine.HandleMessage(ProcessLink::ExternalAudioPrepare{});
  engine.HandleMessage(ProcessLink::ExternalAudioChunk{});
  engine.HandleMessage(ProcessLink::ExternalAudioComplete{});
  engine.HandleMessage(ProcessLink::ExternalAudioCancel{});
  EXPECT_EQ(calls, (Calls{"TextToSpeechComponent.Prepare", "TextToSpeechComponent.Play",
                          "TextToSpeechComponent.Cancel", "SdkAudioComponent.Prepare", "SdkAudioComponent.Chunk",
                          "SdkAudioComponent.Complete", "SdkAudioComponent.Cancel"}));
}

TEST(AnimEngine, MessagesForComponentsNotInTheProcessAreIgnored) {
  Drel::Testing::CaptureLogger logs;
  // With neither a data platform nor a factory of doubles, the components these messages are meant
  // for do not exist, and the handlers must cope with that.
  AnimEngine engine(nullptr);
  ASSERT_EQ(engine.Init(), 0);
  ProcessLink::SetLocale locale{};
  ASSERT_TRUE(locale.AssignLocale("fr-FR"));
  engine.HandleMessage(locale);
  engine.HandleMessage(ProcessLink::TextToSpeechPlay{});
  engine.HandleMessage(ProcessLink::ExternalAudioChunk{});
  // The locale is kept on the context even though no component was there to receive it.
  EXPECT_EQ(engine.GetContext()->GetLocale().ToString(), "fr-FR");
}

TEST(AnimEngine, UpdateBeforeInitFails) {
  Drel::Testing::CaptureLogger logs;
  AnimEngine engine(nullptr);
  // A non-zero result reports the failure; the error must be logged once.
  EXPECT_EQ(engine.Update(0), 1);
  EXPECT_TRUE(logs.HasText("AnimEngine.Update", "Cannot update AnimEngine before it is initialized."));
  EXPECT_EQ(logs.Count("AnimEngine.Update", Drel::Util::LogLevel::Error), 1u);
}

TEST(AnimEngine, WithNoComponentsInTheProcessYetItInitialisesAndTicks) {
  Drel::Testing::CaptureLogger logs;
  Drel::Testing::ScopedSysRoot root;
  DataPlatform dataPlatform(root.Path("/p", false), root.Path("/c", false), root.Path("/r", false));
  AnimEngine engine(&dataPlatform);
  ASSERT_EQ(engine.Init(), 0);
  for (uint64_t tick = 0; tick < 3; ++tick) EXPECT_EQ(engine.Update(tick * 33'000'000), 0);
  // The figures must be accepted even though no streamer is there to supply an animation time or a
  // layer count.
  engine.RegisterTickPerformance(1.0f, 33.0f, 32.0f, 32.0f);
  EXPECT_EQ(logs.Count("AnimEngine.Init.Success"), 1u);
  // No sound folder: the controller is there, the engine behind it is not, and the process ticks on.
  ASSERT_NE(engine.GetContext()->GetAudioController(), nullptr);
  // The controller object exists but reports that it is not initialised, so callers have to check
  // this state as well as the pointer.
  EXPECT_FALSE(engine.GetContext()->GetAudioController()->IsInitialized());
  EXPECT_EQ(logs.Count("MoxetAudioController.MoxetAudioController", Drel::Util::LogLevel::Error), 1u);
}

TEST(AnimEngine, TickPerformanceGoesToTheMetricThatInitStarted) {
  Drel::Testing::CaptureLogger logs;
  Drel::Testing::ScopedSysRoot root;
  DataPlatform dataPlatform(root.Path("/p", false), root.Path("/c", false), root.Path("/r", false));
  AnimEngine engine(&dataPlatform);
  ASSERT_EQ(engine.Init(), 0);
  Drel::Zorvel::PerfMetricAnim* metric = engine.GetContext()->GetPerfMetric();
  ASSERT_NE(metric, nullptr);
  EXPECT_TRUE(metric->IsRecording());
  EXPECT_EQ(metric->GetDumpFolder(), root.Path("/c/perfMetricLogs", false));
  engine.RegisterTickPerformance(1.0f, 33.0f, 32.0f, 31.0f);
  // Differs from the first call in the third figure, 31 instead of 32, so the derived column
  // differs between the two rows.
  engine.RegisterTickPerformance(2.0f, 33.0f, 31.0f, 31.0f);
  std::string response;
  // ASSERT_TRUE guards the comparison below, since the response has content only if the request
  // was handled.
  ASSERT_TRUE(metric->HandleWebRequest("dumpresponsesince0", response));
  // The message counts are those of the process's last tick, here an earlier
  // test's (the microphones report their queue's fill every tick).
  const AnimProcessMessages::MessageCounts counts = AnimProcessMessages::GetMessageCounts();
  // Read after the rows were registered, which is valid because no tick runs in between to change
  // the counts. The closing zeros are the animation time and the layer count, both 0 without a
  // streamer.
  const std::string figures = std::to_string(counts.robotToAnim) + "," + std::to_string(counts.animToRobot) + "," +
                              std::to_string(counts.engineToAnim) + "," + std::to_string(counts.animToEngine) +
                              ",0,0\n";
  // The fifth figure of a row is the fourth minus the third: 31 - 32 gives -1.000 in the first
  // row, 31 - 31 gives 0.000 in the second.
  EXPECT_EQ(response, "2,2\n,,1.000,33.000,32.000,31.000,-1.000," + figures + ",,2.000,33.000,31.000,31.000,0.000," +
                          figures);
}

// The real streamer over one canned animation, kept where the test can reach it.
class StreamingFactory : public AnimComponentFactory {
 public:
  std::unique_ptr<RobotDataLoader> CreateRobotDataLoader(AnimContext*) override {
    Json::Value frames(Json::arrayValue);
    // Ten head keyframes start at 0, 33 and so on up to 297 ms, and the last ends at 330 ms. The
    // test runs four ticks, or 132 ms, so the animation is still streaming when it is examined.
    for (int i = 0; i < 10; ++i) {
      Json::Value head;
      head["Name"] = "HeadAngleKeyFrame";
      head["triggerTime_ms"] = 33 * i;
      head["durationTime_ms"] = 33;
      head["angle_deg"] = i;
      // No variability, so the keyframes play the same in each run.
      head["angleVariability_deg"] = 0;
      frames.append(head);
    }
    Animation anim("anim_nod");
    // EXPECT_EQ and not ASSERT_EQ, because the function returns a value and a fatal assertion
    // needs a void one.
    EXPECT_EQ(anim.DefineFromJson("anim_nod", frames, nullptr), RESULT_OK);
    auto loader = std::make_unique<InMemoryDataLoader>();
    loader->Add(anim);
    return loader;
  }
  std::unique_ptr<AnimationStreamer> CreateAnimationStreamer(AnimContext* context) override {
    auto streamer = std::make_unique<AnimationStreamer>(context);
    // Noted before ownership passes to the engine; valid for as long as the engine keeps this
    // streamer.
    created = streamer.get();
    return streamer;
  }
  AnimationStreamer* created = nullptr;
};

// Keeps empty cells between commas, so a row that begins with two commas has two empty cells
// before its first figure, and column numbers stay fixed. A newline at the end of the text adds no
// row.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

TEST(AnimEngine, TheMetricRecordsTheStreamedAnimationsTimeAndItsLayers) {
  Drel::Testing::CaptureLogger logs;
  Drel::Testing::ScopedSysRoot root;
  DataPlatform dataPlatform(root.Path("/p", false), root.Path("/c", false), root.Path("/r", false));
  auto factory = std::make_shared<StreamingFactory>();
  AnimEngine engine(&dataPlatform, factory);
  ASSERT_EQ(engine.Init(), 0);
  AnimationStreamer* streamer = factory->created;
  ASSERT_NE(streamer, nullptr);
  // Comes after Init, which prepares the streamer, and before the first tick, so the first row
  // already shows progress.
  ASSERT_EQ(streamer->SetStreamingAnimationByName("anim_nod", 7), RESULT_OK);
  TrackLayerComponent* layers = streamer->GetTrackLayerComponent();
  // Taken before the two shifts are added, as the base for the lower limit checked at the end.
  const size_t layersBefore = layers->GetNumLayers();
  // Two of the engine's eye shifts: persistent face layers that stay while the animation streams.
  layers->AddOrUpdateEyeShift("ShiftA", 3.0f, 0.0f, 33, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  layers->AddOrUpdateEyeShift("ShiftB", 0.0f, 2.0f, 33, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

  PerfMetricAnim* metric = engine.GetContext()->GetPerfMetric();
  ASSERT_NE(metric, nullptr);
  std::vector<size_t> layersLaid;
  for (uint64_t tick = 0; tick < 4; ++tick) {
    ASSERT_EQ(engine.Update(tick * 33'000'000), 0);
    // Noted between the update and the registration, so it is the same count that the metric can
    // see when it records the row.
    layersLaid.push_back(layers->GetNumLayers());
    engine.RegisterTickPerformance(1.0f, 33.0f, 32.0f, 32.0f);
  }
  // Proves that the animation did not end during the four ticks, which would have broken the row
  // of times below.
  ASSERT_EQ(streamer->GetStreamingAnimationName(), "anim_nod");
  std::string response;
  ASSERT_TRUE(metric->HandleWebRequest("dumpresponsesince0", response));
  const auto rows = CsvRows(response);
  // One heading row and four ticks; the loop below therefore skips row 0.
  ASSERT_EQ(rows.size(), 5u) << response;
  for (size_t tick = 0; tick < 4; ++tick) {
    SCOPED_TRACE(tick);
    // Two empty cells, five timing figures, four message counts, the animation time and the layer
    // count make 13, which puts the last two at positions 11 and 12.
    ASSERT_EQ(rows[tick + 1].size(), 13u) << response;
    // The time is taken after the tick has advanced it: the first row says 33 and the fourth 132.
    EXPECT_EQ(rows[tick + 1][11], std::to_string(33 * (tick + 1))) << "animation time after the tick";
    EXPECT_EQ(rows[tick + 1][12], std::to_string(layersLaid[tick])) << "layer count";
    // A lower limit and not an equality, since the streamer may lay further layers of its own.
    EXPECT_GE(layersLaid[tick], layersBefore + 2);
  }
}

TEST(AnimContext, SetLocalePassesTheParsedLocaleToMicrophonesAndAlexa) {
  struct Case {
    const char* text;
    const char* installed;
  };
  // A text that names no locale installs the utility library's default.
  const Case cases[] = {{"de_DE", "de-DE"}, {"fr-CA", "fr-CA"}, {"", "en-US"}, {"klingon", "en-US"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Calls calls;
    Drel::Testing::CaptureLogger logs;
    // Built after the list and so destroyed before it; the doubles still record their ends while
    // the list exists.
    AnimContext context(nullptr, std::make_shared<RecordingFactory>(calls));
    calls.clear();
    context.SetLocale(c.text);
    // The underscore form "de_DE" comes back with a hyphen, so what is installed is the parsed
    // locale and not the text.
    EXPECT_EQ(context.GetLocale().ToString(), c.installed);
    EXPECT_EQ(calls, (Calls{std::string("MicDataSystem.UpdateLocale ") + c.installed,
                            std::string("Alexa.UpdateLocale ") + c.installed}));
    // The log carries the text as requested: for "klingon" it names that word, while the locale
    // installed is en-US.
    EXPECT_TRUE(logs.HasText("AnimContext.SetLocale", std::string("Set locale to ") + c.text));
  }
}

TEST(AnimContext, OnlyTheProcessOwnControllerCountsAsTheAudioController) {
  class ForeignControllerFactory : public AnimComponentFactory {
   public:
    std::unique_ptr<Audio::AudioMultiplexer> CreateAudioMultiplexer(
        std::unique_ptr<Drel::AudioEngine::AudioEngineController>) override {
      // Ignores the controller handed in, which is destroyed with the parameter, and puts one of
      // another type in its place.
      return std::make_unique<FakeMultiplexer>(calls, std::make_unique<ForeignController>());
    }
    Calls calls;
  };
  Drel::Testing::ScopedSysRoot root;
  DataPlatform dataPlatform(root.Path("/p", false), root.Path("/c", false), root.Path("/r", false));
  AnimContext context(&dataPlatform, std::make_shared<ForeignControllerFactory>());
  ASSERT_NE(context.GetAudioMultiplexer(), nullptr);
  // Asserts first that a controller is present, so the null below must come from its type and not
  // from its absence.
  ASSERT_NE(context.GetAudioMultiplexer()->GetAudioController(), nullptr);
  EXPECT_EQ(context.GetAudioController(), nullptr);
}

}  // namespace
