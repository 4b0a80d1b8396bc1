// The playback recognizer: its feed over real speexdsp, and the component in
// a real context whose audio engine plays into the speaker sink, beside the
// speech recognizer system's real playback trigger and model files.
#include "animProcess/alexa/alexaPlaybackRecognizerComponent.h"

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "animProcess/animComponentFactory.h"
#include "animProcess/animContext.h"
#include "animProcess/audio/moxetAudioController.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/testing/micDataDoubles.h"
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"
#include "animProcess/speechRecognizer/testing/triggerTestFactory.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/audioUtil/speechRecognizer.h"
#include "drel/testing/captureLogger.h"
#include "platform/soundstage/testing/soundFolder.h"
#include "platform/wakeWord/testing/spokenPhrase.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
// Declared in Drel::Zorvel::Anim itself, before the unnamed namespace opens. Inside the unnamed
// one it would name a different variable, private to this program unit, and the locale test would
// not switch the real flag.
CONSOLE_VAR_EXTERN(bool, kAlexaEnabledInUK);
}  // namespace Anim
namespace Anim {
namespace {

using MicData::SpeechRecognizerCallbackInfo;
using MicData::SpeechRecognizerIgnoreReason;
using MicData::SpeechRecognizerSystem;
using Feed = PlaybackRecognizerFeed;

// One speaker block is 32 ms at 32 kHz, so 1024 samples, which become 512 at the recognizer's 16
// kHz.
constexpr size_t kBlock = Feed::kSpeakerBlockSize;

// Waits up to about 30 seconds, 3000 naps of 10 ms, for work on another thread. The condition is
// asked once more after the loop, so it must be free of side effects and must stay true once it
// has become true.
bool PollFor(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// What the recognizer was handed, block by block.
class RecordingRecognizer : public AudioUtil::SpeechRecognizer {
 public:
  // Copies the samples, so that later comparisons do not depend on what becomes of the caller's
  // buffer after the call.
  void Update(const int16_t* samples, unsigned int count) override {
    sizes.push_back(count);
    heard.insert(heard.end(), samples, samples + count);
  }
  std::vector<unsigned int> sizes;
  std::vector<int16_t> heard;
};

// A sawtooth that runs on from one block to the next, so a block lost, repeated or out of order
// changes what is heard.
std::vector<int16_t> SpeakerBlock(size_t index) {
  std::vector<int16_t> block(kBlock);
  for (size_t n = 0; n < kBlock; ++n) {
    // Values climb by 37 and stay within -10000 and 10010. In block 0, n = 540 gives 19980 - 10000
    // = 9980, and n = 541 gives 20017 % 20011 = 6, so -9994. The subtraction is done unsigned, and
    // the cast to 16 bits brings the negative values back.
    block[n] = static_cast<int16_t>(((index * kBlock + n) * 37) % 20011 - 10000);
  }
  return block;
}

TEST(PlaybackRecognizerFeedTest, SpeexOutputReachesTheRecognizerInWholeTenMillisecondBlocks) {
  // Starts at a value that is not success, so the check for 0 below also shows that the maker
  // wrote the code.
  int error = -1;
  std::unique_ptr<PlaybackResampler> resampler = MakeSpeexPlaybackResampler(error);
  ASSERT_NE(resampler, nullptr);
  ASSERT_EQ(error, 0);
  RecordingRecognizer recognizer;
  Feed feed(*resampler, recognizer);
  // The same conversion done apart, as the reference.
  SpeexResamplerState* reference = speex_resampler_init(1, 32000, 16000, 4, &error);
  std::vector<int16_t> resampled;

  // 512 samples a block: 1536 after three blocks are 9 blocks with 96 over,
  // which the fourth block's samples complete.
  const size_t blocksAfter[] = {3, 6, 9, 12, 16};
  // The counts are the running total divided by 160, rounded down: 2048 samples after the fourth
  // block give 12 with 128 over, and 2560 after the fifth give exactly 16, with nothing left
  // waiting.
  for (size_t index = 0; index < std::size(blocksAfter); ++index) {
    SCOPED_TRACE(index + 1);
    const std::vector<int16_t> block = SpeakerBlock(index);
    std::vector<int16_t> out(512);
    // Speexdsp reads both as capacities and overwrites them with the samples used and made, so
    // they are set afresh for each block.
    spx_uint32_t in = kBlock, made = 512;
    speex_resampler_process_int(reference, 0, block.data(), &in, out.data(), &made);
    resampled.insert(resampled.end(), out.begin(), out.begin() + made);
    // Both converters keep filter state between calls, so each must get the same blocks in the
    // same order for their outputs to stay equal.
    feed.ProcessBlock(block.data());
    ASSERT_EQ(recognizer.sizes.size(), blocksAfter[index]);
    ASSERT_EQ(recognizer.heard.size(), blocksAfter[index] * 160);
    // Compares only as far as the recognizer has heard: 480 of 512 samples after the first block.
    // The size checks above keep the comparison from running past the end of the reference.
    EXPECT_TRUE(std::equal(recognizer.heard.begin(), recognizer.heard.end(), resampled.begin()));
  }
  for (unsigned int size : recognizer.sizes) EXPECT_EQ(size, 160u);
  // The reference is a plain C handle with no owner, unlike the resampler under test, which its
  // unique_ptr frees.
  speex_resampler_destroy(reference);
}

// Makes as many samples a block as its script says, numbered on from the
// last, or fails with speexdsp's error code, writing its places anyway.
class ScriptedResampler : public PlaybackResampler {
 public:
  // The count must not exceed the room the feed offers, since that many samples are copied back
  // out of the output buffer.
  struct Step {
    uint32_t made;
    int error;
  };
  explicit ScriptedResampler(std::vector<Step> script) : _script(std::move(script)) {}
  int Process(const int16_t*, uint32_t&, int16_t* output, uint32_t& outputLength) override {
    // The script repeats from its start when it runs out, so it must hold at least one step.
    const Step step = _script[_calls++ % _script.size()];
    // Fills the whole output, beyond what it will report. After a step of 333 from 1, the buffer
    // holds 1 to 512 but the next call starts again at 334, so a feed that took too much would
    // hear numbers twice. On an error the filler is -1, which no good sample equals.
    for (uint32_t n = 0; n < outputLength; ++n) output[n] = step.error != 0 ? -1 : static_cast<int16_t>(_next + n);
    // Leaves the output length at the full capacity, so a feed that counted it despite the error
    // would pass on the -1 samples.
    if (step.error != 0) return step.error;
    // The longest script makes 13520 samples in 40 blocks, so the numbering stays inside 16 bits
    // and no value comes twice.
    _next += static_cast<int16_t>(step.made);
    made.insert(made.end(), output, output + step.made);
    outputLength = step.made;
    return 0;
  }
  std::vector<int16_t> made;

 private:
  std::vector<Step> _script;
  size_t _calls = 0;
  int16_t _next = 1;
};

TEST(PlaybackRecognizerFeedTest, OnlyWhatTheResamplerMadeIsHeardInOrderAcrossTheRingsEnd) {
  struct Case {
    const char* what;
    std::vector<ScriptedResampler::Step> script;
    size_t resampleErrors;  // of the 40 blocks
  };
  // The error counts follow from the repeating scripts. With three steps, calls 1, 4, 7 and so on
  // up to 37 fail, which is 13 of 40. A call that succeeds but makes no samples is logged as well,
  // hence 20 for the script that alternates 0 and 512.
  const Case cases[] = {
      {"short blocks: recognizer blocks straddle the ring's end", {{500, 0}, {333, 0}, {512, 0}, {7, 0}}, 0},
      {"an error counts nothing, whatever it wrote", {{512, 0}, {512, RESAMPLER_ERR_INVALID_ARG}, {301, 0}}, 13},
      {"no samples made counts nothing", {{0, 0}, {512, 0}}, 20},
      {"a resampler that always fails feeds nothing", {{512, RESAMPLER_ERR_ALLOC_FAILED}}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new logger for each case, so the count at the end belongs to that case alone.
    Testing::CaptureLogger logs;
    ScriptedResampler resampler(c.script);
    RecordingRecognizer recognizer;
    Feed feed(resampler, recognizer);
    const std::vector<int16_t> block = SpeakerBlock(0);
    for (int n = 0; n < 40; ++n) feed.ProcessBlock(block.data());
    // Rounds down to whole recognizer blocks. The first script makes 13520 samples, so 84 blocks
    // or 13440 samples are heard and 80 stay waiting in the ring. For the script that always fails
    // this is 0, and the comparison of empty ranges holds.
    const size_t whole = resampler.made.size() / 160 * 160;
    ASSERT_EQ(recognizer.heard.size(), whole);
    EXPECT_TRUE(std::equal(recognizer.heard.begin(), recognizer.heard.end(), resampler.made.begin()));
    EXPECT_EQ(logs.Count("AlexaPlaybackRecognizerComponent.ProcessAudioLoop"), c.resampleErrors);
  }
}

// ---------------------------------------------------------------------------
// The component in a context.

const std::string kAssets = DREL_WAKEWORD_ASSETS;

// Two locales with their own directories, so a change of locale shows up as a different model path
// even though WriteSounds puts the same model in both.
constexpr const char* kTriggerConfig = R"({
  "alexa_pryon": [
    {"locale": "en-US", "defaultModelType": "size_1mb", "modelList": [
      {"modelType": "size_1mb", "dataDirectory": "alexa_us", "netFileName": "a.model", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "a.model"}]}]},
    {"locale": "en-GB", "defaultModelType": "size_1mb", "modelList": [
      {"modelType": "size_1mb", "dataDirectory": "alexa_gb", "netFileName": "a.model", "defaultSearchFileIndex": 0,
       "searchFileList": [{"searchFileIndex": 0, "searchFileName": "a.model"}]}]}
  ]
})";

// The assistant's stream index, and how often it was read: the playback
// trigger reads it once per detection.
class CountingAlexa : public MicData::Testing::RecordingAlexa {
 public:
  uint64_t GetMicrophoneSampleIndex() const override {
    ++indexReads;
    return RecordingAlexa::GetMicrophoneSampleIndex();
  }
  // Atomic because the component's thread raises it while the test reads it, and mutable because
  // the counted method is const.
  mutable std::atomic<int> indexReads{0};
};

// The factory is what makes the context's assistant a CountingAlexa, and the fixture's static_cast
// relies on that.
std::shared_ptr<AnimComponentFactory> Factory() {
  return std::make_shared<MicData::Testing::TriggerTestFactory<CountingAlexa>>(kTriggerConfig);
}

// Converts by taking every second sample and tells the test the first
// sample of each block it gets; it can hold the thread in its first call.
struct ResamplerProbe {
  // Guards the samples and the release flag, which both threads touch. The hold and the delay are
  // set before the component, and so its thread, is made. The probe is shared, so the test can
  // still read it whatever happens to the resampler.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int16_t> firstSamples;
  bool holdFirstCall = false;
  bool released = false;
  // How long each block takes the thread (a slow recognizer).
  std::chrono::milliseconds perBlock{0};

  size_t Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return firstSamples.size();
  }
  // The flag is kept, not just signalled, so a release that comes before the thread starts to wait
  // is not lost.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class ProbedResampler : public PlaybackResampler {
 public:
  explicit ProbedResampler(std::shared_ptr<ResamplerProbe> probe) : _probe(std::move(probe)) {}
  int Process(const int16_t* input, uint32_t& inputLength, int16_t* output, uint32_t& outputLength) override {
    std::unique_lock<std::mutex> lock(_probe->mutex);
    // Recorded and announced before any hold, so the test can see that the thread has taken the
    // block while it is still stuck in this call.
    _probe->firstSamples.push_back(input[0]);
    _probe->changed.notify_all();
    if (_probe->holdFirstCall && _probe->firstSamples.size() == 1) {
      // Waiting gives up the mutex, which lets the test call Seen and Release meanwhile.
      _probe->changed.wait(lock, [this] { return _probe->released; });
    }
    const auto perBlock = _probe->perBlock;
    // Unlocked before the sleep, so a slow block does not hold up the test when it looks at the
    // probe.
    lock.unlock();
    std::this_thread::sleep_for(perBlock);
    // Half the input, but never more than the caller has room for: 1024 samples in give 512 out.
    outputLength = std::min(outputLength, inputLength / 2);
    for (uint32_t n = 0; n < outputLength; ++n) output[n] = input[2 * n];
    return 0;
  }

 private:
  std::shared_ptr<ResamplerProbe> _probe;
};

// A block of one value can be told from the others by its first sample, which is all the probe
// keeps.
std::vector<int16_t> Constant(int16_t value) { return std::vector<int16_t>(kBlock, value); }

class AlexaPlaybackRecognizerComponentTest : public ::testing::Test {
 protected:
  // Members are set up in the order they are declared, and each needs those before it: the phrase
  // is written to the folder, the platform points at the folder, and the context loads from the
  // platform. Moving a declaration breaks this chain.
  AlexaPlaybackRecognizerComponentTest()
      : phrase_(WakeWord::Testing::SpeakAfterNoise("Alexa")),
        sounds_(WriteSounds(phrase_)),
        platform_(sounds_.Root() + "/persistent", sounds_.Root() + "/cache", sounds_.Root() + "/resources"),
        context_(&platform_, Factory()),
        system_(context_.GetMicDataSystem()->GetSpeechRecognizerSystem()),
        alexa_(static_cast<CountingAlexa*>(context_.GetAlexa())) {}

  static const AudioEngine::Testing::TemporarySoundFolder& WriteSounds(const WakeWord::Testing::SpokenPhrase& phrase) {
    // One folder for the program: the audio controller's write folder is
    // process-wide and fixed by its first construction.
    static AudioEngine::Testing::TemporarySoundFolder folder("resources/sound");
    // Only the first fixture writes the files. Later ones get the same folder, with the first
    // phrase's wave in it.
    static bool written = false;
    if (!written) {
      written = true;
      folder.WriteWave("alexa.wav", phrase.samples, 16000);
      folder.WriteBank("test.json", R"({ "bank": "Test", "events": [
        { "name": "Play__Test__Alexa", "file": "alexa.wav" } ] })");
      for (const char* model : {"alexa_us", "alexa_gb"}) {
        const std::string dir = folder.Root() + "/resources/assets/" + model;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(kAssets + "/alexa/en_US/alexa.model", dir + "/a.model");
      }
    }
    return folder;
  }

  // The playback model loads on the component's thread: waited for.
  void ActivateAlexa(const Util::Locale& locale = Util::Locale("en", "US")) {
    // The callback stores hit and reason under one lock, so equal positions in the two lists
    // belong to the same hit.
    system_->ActivateAlexa(locale, [this](const SpeechRecognizerCallbackInfo& info,
                                          const SpeechRecognizerIgnoreReason& reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      hits_.push_back(info);
      reasons_.push_back(reason);
    });
    // There is no component when its Init failed, as in the case with no audio controller, and
    // then there is no thread to wait for.
    if (AlexaPlaybackRecognizerComponent* component = system_->GetAlexaPlaybackRecognizerComponent()) {
      component->WaitUntilIdleForTesting();
    }
  }
  // The trigger thread's part.
  void FeedMicrophones(const std::vector<int16_t>& samples) {
    // Passes whole 10 ms blocks and drops a shorter rest: 400 samples make two calls and leave 80
    // out. Adding 160 on the left, rather than subtracting it from the size, keeps the unsigned
    // sum right for short input.
    for (size_t n = 0; n + 160 <= samples.size(); n += 160) system_->Update(&samples[n], 160, true);
  }
  // One block of silence, which gives the system an Update to act in after it has been activated
  // or disabled.
  void Tick() { FeedMicrophones(std::vector<int16_t>(160, 0)); }
  // The engine renders about one block a tick into the sink. Each tick
  // waits for the component's thread: its ring holds four blocks, and one
  // that it could not take in time would be lost with the name in it.
  void PlayPhraseThroughTheSpeaker() {
    Audio::MoxetAudioController* controller = context_.GetAudioController();
    AlexaPlaybackRecognizerComponent* component = system_->GetAlexaPlaybackRecognizerComponent();
    ASSERT_NE(component, nullptr);
    ASSERT_NE(controller->PostAudioEvent("Play__Test__Alexa", 1), 0u);
    // The wave is at 16 kHz and the sink at 32 kHz, so its samples count double. One second is
    // 32000 / 1024 = 31 blocks, and the 8 more cover the rounding and the tail.
    const size_t ticks = phrase_.samples.size() * 2 / kBlock + 8;
    for (size_t n = 0; n < ticks; ++n) {
      controller->Update();
      component->WaitUntilIdleForTesting();
    }
  }
  // Makes a second component beside the system's own, fed only by the test's direct calls to the
  // sink callback when no sound is played. Alexa must have been activated first, because Init
  // fails without a playback trigger.
  std::unique_ptr<AlexaPlaybackRecognizerComponent> ProbedComponent(const std::shared_ptr<ResamplerProbe>& probe) {
    auto component = std::make_unique<AlexaPlaybackRecognizerComponent>(&context_, system_, [probe](int& error) {
      error = 0;
      return std::make_unique<ProbedResampler>(probe);
    });
    // Not an ASSERT, which returns without a value and so cannot be used in a function that
    // returns one.
    EXPECT_TRUE(component->Init());
    return component;
  }

  // Declared first, so it is already capturing when the context is built and still is when the
  // context is torn down.
  Testing::CaptureLogger logs_;
  WakeWord::Testing::SpokenPhrase phrase_;
  const AudioEngine::Testing::TemporarySoundFolder& sounds_;
  Util::Data::DataPlatform platform_;
  AnimContext context_;
  SpeechRecognizerSystem* system_;
  CountingAlexa* alexa_;
  std::mutex mutex_;
  std::vector<SpeechRecognizerCallbackInfo> hits_;
  std::vector<SpeechRecognizerIgnoreReason> reasons_;
};

TEST_F(AlexaPlaybackRecognizerComponentTest, ActivationMakesItAndInitSaysWhatIsMissing) {
  ActivateAlexa();
  EXPECT_NE(system_->GetAlexaPlaybackRecognizerComponent(), nullptr);
  EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.ActivateAlexa._alexaPlaybackRecognizerComponent.Init.Failed"), 0u);

  // Never activated, so it has no playback trigger to offer.
  SpeechRecognizerSystem noTriggers;
  struct Case {
    const char* what;
    const AnimContext* context;
    SpeechRecognizerSystem* system;
    int resamplerError;
    const char* event;
  };
  const Case cases[] = {
      {"no context", nullptr, system_, 0, "AlexaPlaybackRecognizerComponent._context.IsNull"},
      {"no playback trigger", &context_, &noTriggers, 0,
       "AlexaPlaybackRecognizerComponent._speechRecSys._alexaPlaybackTrigger.IsNull"},
      {"speexdsp refuses", &context_, system_, RESAMPLER_ERR_INVALID_ARG, "AlexaPlaybackRecognizerComponent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.Clear();
    // Hands back no resampler in any case. Only the last case also reports an error code, which
    // Init must put in its log.
    AlexaPlaybackRecognizerComponent component(c.context, c.system, [&c](int& error) {
      error = c.resamplerError;
      return std::unique_ptr<PlaybackResampler>();
    });
    EXPECT_FALSE(component.Init());
    EXPECT_EQ(logs_.Count(c.event), 1u);
  }
  // The log was cleared at the start of each case, so this text comes from the last one, where
  // speexdsp's invalid argument code is 3.
  EXPECT_EQ(logs_.TextOf("AlexaPlaybackRecognizerComponent"), "speex_resampler_init error 3");

  // With a controller whose engine found no sounds (so no plug-ins), or
  // with no controller, activation goes on without the component.
  system_->DisableAlexa();
  Tick();
  auto expectActiveWithoutComponent = [this](SpeechRecognizerSystem* system, const char* event) {
    EXPECT_EQ(logs_.Count(event), 1u);
    EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.ActivateAlexa._alexaPlaybackRecognizerComponent.Init.Failed"), 1u);
    EXPECT_EQ(system->GetAlexaPlaybackRecognizerComponent(), nullptr);
    EXPECT_NE(system->GetAlexaPlaybackTrigger(), nullptr) << "the trigger stays, unfed";
  };
  {
    // Cleared because the lambda expects exactly one failure from each activation.
    logs_.Clear();
    Util::Data::DataPlatform noSounds(sounds_.Root() + "/persistent", sounds_.Root() + "/cache",
                                      sounds_.Root() + "/nothing");
    AnimContext silent(&noSounds, Factory());
    SpeechRecognizerSystem* system = silent.GetMicDataSystem()->GetSpeechRecognizerSystem();
    system->ActivateAlexa(Util::Locale("en", "US"), {});
    expectActiveWithoutComponent(system, "AlexaPlaybackRecognizerComponent.pluginInterface.IsNull");
  }
  logs_.Clear();
  // Takes the controller from the shared context for good, so this case has to come last.
  context_.InitAudio(nullptr);
  ActivateAlexa();
  expectActiveWithoutComponent(system_, "AlexaPlaybackRecognizerComponent.audioCtr.IsNull");
}

TEST_F(AlexaPlaybackRecognizerComponentTest, OnlyBlocksWithSoundWhileActiveAreKept) {
  ActivateAlexa();
  auto probe = std::make_shared<ResamplerProbe>();
  auto component = ProbedComponent(probe);
  struct Case {
    bool active;
    bool hasSound;
  };
  // Each case's block goes in before a marker block that is kept: were it
  // kept, the thread would take it first.
  for (const Case& c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string("active ") + (c.active ? "1" : "0") + ", sound " + (c.hasSound ? "1" : "0"));
    const size_t seen = probe->Seen();
    component->SetIsActive(c.active);
    component->SinkPluginCallback(Constant(11).data(), c.hasSound);
    // The marker has to go in while active, or it would be dropped too and the wait would run out.
    component->SetIsActive(true);
    component->SinkPluginCallback(Constant(22).data(), true);
    ASSERT_TRUE(PollFor([&] { return probe->Seen() > seen; }));
    std::lock_guard<std::mutex> lock(probe->mutex);
    EXPECT_EQ(probe->firstSamples.back(), 22);
    // Exactly one new block proves the first was dropped. Blocks are taken in order, so a kept 11
    // would have come before 22, and either the last sample or the count would be wrong.
    EXPECT_EQ(probe->firstSamples.size(), seen + 1);
  }
}

TEST_F(AlexaPlaybackRecognizerComponentTest, AFifthBlockBeforeTheThreadWakesReplacesTheOldest) {
  ActivateAlexa();
  auto probe = std::make_shared<ResamplerProbe>();
  probe->holdFirstCall = true;
  auto component = ProbedComponent(probe);
  component->SetIsActive(true);
  component->SinkPluginCallback(Constant(0).data(), true);
  // Block 0 must have left the ring before the others go in, otherwise it would take one of the
  // four places and the overflow would come a block early.
  ASSERT_TRUE(PollFor([&] { return probe->Seen() == 1; })) << "the thread is busy with block 0";
  for (int16_t block = 1; block <= 4; ++block) component->SinkPluginCallback(Constant(block).data(), true);
  EXPECT_EQ(logs_.Count("AlexaPlaybackRecognizerComponent.SinkPluginCallback"), 0u) << "four fit";
  // The ring holds 1, 2, 3 and 4, so block 5 pushes out 1 and the thread goes on with 2 after its
  // release.
  component->SinkPluginCallback(Constant(5).data(), true);
  EXPECT_EQ(logs_.TextOf("AlexaPlaybackRecognizerComponent.SinkPluginCallback"), "_audioEngOutputBuffer is FULL!!");
  probe->Release();
  ASSERT_TRUE(PollFor([&] { return probe->Seen() == 5; }));
  // Gives a block that should not be there time to show up, since the poll ends as soon as five
  // are seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(probe->mutex);
  EXPECT_EQ(probe->firstSamples, (std::vector<int16_t>{0, 2, 3, 4, 5}));
}

// The sink plays in real time and never waits: a block every 32 ms, while
// the thread takes 100 ms for each. The ring overflows again and again; each
// time its oldest block goes, with a warning, and the newest is kept, so the
// thread hears the latest blocks in order and every block is either heard or
// reported as lost.
TEST_F(AlexaPlaybackRecognizerComponentTest, ASpeakerFasterThanTheThreadLosesItsOldestBlocksAndSaysSo) {
  ActivateAlexa();
  auto probe = std::make_shared<ResamplerProbe>();
  probe->perBlock = std::chrono::milliseconds(100);
  auto component = ProbedComponent(probe);
  component->SetIsActive(true);
  // Playing takes 60 times 32 ms, about 1.9 seconds, in which the thread gets through some 19
  // blocks. The ring's four places cannot hold the difference, so blocks must be lost.
  constexpr int16_t kBlocks = 60;
  auto next = std::chrono::steady_clock::now();
  for (int16_t block = 1; block <= kBlocks; ++block) {
    component->SinkPluginCallback(Constant(block).data(), true);
    // Steps along a fixed timetable instead of sleeping 32 ms each time, so late wake-ups do not
    // add up and slow the speaker.
    next += std::chrono::milliseconds(32);
    std::this_thread::sleep_until(next);
  }
  // Lets the thread empty the ring first. Blocks still waiting would be neither heard nor
  // reported, and the sum below would fall short.
  component->WaitUntilIdleForTesting();
  const size_t lost = logs_.Count("AlexaPlaybackRecognizerComponent.SinkPluginCallback");
  std::lock_guard<std::mutex> lock(probe->mutex);
  const std::vector<int16_t>& heard = probe->firstSamples;
  ASSERT_GT(lost, 0u) << "the thread kept up: nothing overflowed";
  EXPECT_EQ(heard.size() + lost, static_cast<size_t>(kBlocks)) << "a block went without a warning";
  // Sorted with no equal neighbours means strictly rising, so no block is heard twice or out of
  // turn, while gaps are allowed.
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()) &&
              std::adjacent_find(heard.begin(), heard.end()) == heard.end())
      << ::testing::PrintToString(heard);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), kBlocks) << "the newest block was dropped";
}

TEST_F(AlexaPlaybackRecognizerComponentTest, AnIdleLocaleUpdateIsAppliedAtOnce) {
  ActivateAlexa();
  ASSERT_NE(system_->GetAlexaPlaybackRecognizerComponent(), nullptr);
  const std::string switched = "Switched speechRecognizer 'AlexaPlayback' to netFile: " + sounds_.Root() +
                               "/resources/assets/alexa_gb/a.model";
  const bool enabledInUK = kAlexaEnabledInUK;
  // The flag is shared by the whole program, so it is put back right after the update call to
  // leave other tests as they were.
  kAlexaEnabledInUK = true;
  // Drops the messages from activation, so only the switch asked for here can match.
  logs_.Clear();
  system_->UpdateTriggerForLocale(Util::Locale("en", "GB"), SpeechRecognizerSystem::kAlexaPlaybackBit);
  kAlexaEnabledInUK = enabledInUK;
  EXPECT_TRUE(PollFor([&] {
    for (const auto& log : logs_.Logs()) {
      if (log.eventName == "SpeechRecognizerSystem.UpdateTriggerForLocale.SwitchTriggerSearch" &&
          log.text.find(switched) == 0) {
        return true;
      }
    }
    return false;
  })) << "no audio flows, and the playback thread applied it all the same";
  EXPECT_EQ(logs_.Count("SpeechRecognizerSystem.UpdateTriggerForLocale._alexaPlaybackRecognizerComponent.isNull"), 0u);
}

TEST_F(AlexaPlaybackRecognizerComponentTest, TheAssistantsNameFromTheSpeakerFlagsTheMicrophoneHitAfterIt) {
  ActivateAlexa();
  Tick();
  ASSERT_TRUE(system_->IsAlexaActive());
  // Where the microphones' hit ends, counted from the start of the phrase,
  // once the spotter has heard the phrase before, as in every case below:
  // its loose search ends a fresh decoder's first hit later.
  FeedMicrophones(phrase_.samples);
  uint64_t start = alexa_->samplesAdded;
  FeedMicrophones(phrase_.samples);
  ASSERT_EQ(hits_.size(), 2u) << "the microphones hear the phrase";
  // The second hit is the one measured, as the distance from the first sample of its own phrase,
  // so it can be applied to later phrases wherever they start.
  const uint64_t hitEnd = hits_[1].endSampleIndex - start;

  struct Case {
    bool speaking;
    bool flagged;
  };
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.speaking ? "speaking" : "not speaking");
    system_->SetAlexaSpeakingState(c.speaking);
    // The speaker's phrase is heard, for the system's reckoning, just before
    // the microphones' one ends.
    start = alexa_->samplesAdded;
    // Puts the playback detection 1000 samples, or 62.5 ms at 16 kHz, before the point where the
    // coming microphone hit should end.
    alexa_->indexShift = hitEnd - 1000;
    const int reads = alexa_->indexReads;
    // An ASSERT inside the helper only leaves the helper, so the failure has to be passed on here.
    ASSERT_NO_FATAL_FAILURE(PlayPhraseThroughTheSpeaker());
    EXPECT_EQ(logs_.Count("AlexaPlaybackRecognizerComponent.SinkPluginCallback"), 0u) << "a block was lost";
    // Only a detection that should come is worth polling for. When not speaking, the helper has
    // already waited for the thread after each tick, so the count can be checked at once.
    if (c.speaking) {
      ASSERT_TRUE(PollFor([&] { return alexa_->indexReads > reads; })) << "no playback detection";
    }
    EXPECT_EQ(alexa_->indexReads > reads, c.speaking);
    // Back to the true index before the microphones hear the phrase.
    alexa_->indexShift = 0;
    const size_t hits = hits_.size();
    FeedMicrophones(phrase_.samples);
    // One more hit in both cases: a playback match marks the hit in its reason but does not keep
    // it from being reported.
    ASSERT_EQ(hits_.size(), hits + 1);
    EXPECT_EQ(reasons_.back().playback, c.flagged) << hits_.back().endSampleIndex - start;
  }
}

TEST_F(AlexaPlaybackRecognizerComponentTest, DisablingWhileTheSpeakerPlaysJoinsTheThread) {
  Audio::MoxetAudioController* controller = context_.GetAudioController();
  // Read by the engine thread while this thread sets it.
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    while (!stop) {
      controller->PostAudioEvent("Play__Test__Alexa", 1);
      // Posts the sound again after every 20 updates, so the sink keeps being called while the
      // component is made and destroyed.
      for (int n = 0; n < 20 && !stop; ++n) controller->Update();
      std::this_thread::yield();
    }
  });
  struct Case {
    const char* what;
    bool speaking;
    bool localeUpdate;
  };
  const Case cases[] = {
      {"idle", false, false},
      {"blocks flowing", true, false},
      {"a locale update pending", true, true},
  };
  // The moment at which disabling meets a sink callback varies from run to run, so each case is
  // tried three times.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ActivateAlexa();
      ASSERT_NE(system_->GetAlexaPlaybackRecognizerComponent(), nullptr);
      system_->SetAlexaSpeakingState(c.speaking);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Asked for right before disabling, so the component's thread may still have the update to
      // apply when it is told to end.
      if (c.localeUpdate) system_->UpdateTriggerForLocale(Util::Locale("en", "US"), SpeechRecognizerSystem::kAllTriggerBits);
      system_->DisableAlexa();
      // The component is gone as soon as the call returns, without waiting for the next Update. A
      // thread that did not end would leave the test hanging in the line above.
      EXPECT_EQ(system_->GetAlexaPlaybackRecognizerComponent(), nullptr);
      Tick();
    }
  }
  // The engine loop ends only on this flag, so it must be set before the join.
  stop = true;
  engine.join();
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
