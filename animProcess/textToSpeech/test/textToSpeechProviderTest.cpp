/*
 * Runs the text-to-speech provider directly, with the real voice data and configurations written
 * inline. Most tests build a provider with the fixture's Make, pull a whole utterance through
 * Speak, and then look at the samples, the speed used or the captured log. Speak follows the
 * provider's call order: GetFirstAudioData starts an utterance and GetNextAudioData continues it
 * until done is set. Console variables are process-wide, so tests change them through a scoped
 * helper that resets them afterwards.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/textToSpeech/textToSpeechProvider.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/console/consoleSystem.h"
#include "drel/util/random/randomGenerator.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

// A configuration that does not parse fails the test with the parser's message, so a typo in a
// test's JSON is not mistaken for provider behaviour.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Sets a console variable for the test's length.
class ScopedConsoleVar {
 public:
  ScopedConsoleVar(const char* name, const char* value) : _variable(Util::ConsoleSystem::Instance().FindVariable(name)) {
    // An unknown name fails the test without ending it, so both the constructor and the destructor
    // check the pointer before using it.
    EXPECT_NE(_variable, nullptr) << name;
    if (_variable != nullptr) EXPECT_TRUE(_variable->ParseText(value));
  }
  ~ScopedConsoleVar() {
    // This goes back to the variable's default, not to the value it had before. Where two of these
    // objects hold the same variable, the inner one's end does not restore the outer one's value.
    if (_variable != nullptr) _variable->ResetToDefault();
  }

 private:
  Util::IConsoleVariable* _variable;
};

// Matches a part of the text, for messages whose full wording a test does not want to fix.
bool Logged(const Testing::CaptureLogger& logs, const std::string& eventName, const std::string& part) {
  for (const Testing::CapturedLog& log : logs.Logs()) {
    if (log.eventName == eventName && log.text.find(part) != std::string::npos) return true;
  }
  return false;
}

struct Utterance {
  int result = 0;
  std::vector<int16_t> samples;
  size_t chunks = 0;
};

// The whole utterance, chunk by chunk, as the component reads it.
Utterance Speak(TextToSpeechProvider& provider, const std::string& text, float durationScalar = 1.0f) {
  Utterance utterance;
  TextToSpeechProviderData data;
  bool done = false;
  utterance.result = provider.GetFirstAudioData(text, durationScalar, data, done);
  // The loop ends on done, on a result other than kTtsOk, or after about 100000 chunks, so a
  // provider that never reports done cannot hang the test. The last result is kept for the caller
  // to check.
  for (int guard = 0; utterance.result == kTtsOk; ++guard) {
    // An ok result may come without samples. Such a chunk is neither checked nor counted, so
    // chunks holds the number of chunks that carried sound.
    if (!data.samples.empty()) {
      EXPECT_EQ(data.sampleRate, 22050u);
      EXPECT_EQ(data.numChannels, 1u);
      EXPECT_LE(data.samples.size(), 2048u);
      utterance.samples.insert(utterance.samples.end(), data.samples.begin(), data.samples.end());
      ++utterance.chunks;
    }
    if (done || guard > 100000) break;
    utterance.result = provider.GetNextAudioData(data, done);
  }
  return utterance;
}

class TextToSpeechProviderTest : public ::testing::Test {
 protected:
  std::unique_ptr<TextToSpeechProvider> Make(const std::string& config = R"({ "qnros": { "en": {} } })",
                                             const std::string& locale = "en-US") {
    return std::make_unique<TextToSpeechProvider>(&platform, &locale, &random, ParseJson(config));
  }

  Testing::ScopedSysRoot root;
  // The voice data comes from the real resources, while the persistent and cache folders lie under
  // the temporary root.
  Util::Data::DataPlatform platform{root.Root() + "/persistent", root.Root() + "/cache", DREL_RESOURCES_DIR};
  // The fixed seed makes the speeds drawn from traits the same on each run.
  Util::RandomGenerator random{7};
};

TEST_F(TextToSpeechProviderTest, SpeaksTextInChunksAtTheKitsRate) {
  auto provider = Make();
  const Utterance utterance = Speak(*provider, "Hello there. How are you?");
  ASSERT_EQ(utterance.result, kTtsOk);
  EXPECT_GT(utterance.chunks, 4u);
  // Leading silence and pauses are zeros, so counting nonzero samples measures speech and not mere
  // length.
  const size_t spoken = static_cast<size_t>(
      std::count_if(utterance.samples.begin(), utterance.samples.end(), [](int16_t s) { return s != 0; }));
  EXPECT_GT(spoken, 22050u / 2) << "over half a second of speech";
}

TEST_F(TextToSpeechProviderTest, TheDurationScalarSetsTheSpeed) {
  auto provider = Make();
  struct Case {
    float scalar;
    int speed;
  };
  // The speed is 100 divided by the scalar, held within 30 to 300: 0.5 gives 200, 2 gives 50, and
  // 100 would give 1 but is raised to 30. Zero, negative and NaN scalars end at the fast limit of
  // 300, infinity at the slow limit of 30.
  const Case cases[] = {{1.0f, 100}, {0.0f, 300}, {2.0f, 50}, {0.5f, 200}, {-3.0f, 300}, {100.0f, 30},
                        {std::numeric_limits<float>::quiet_NaN(), 300}, {std::numeric_limits<float>::infinity(), 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scalar);
    EXPECT_EQ(Speak(*provider, "Hi.", c.scalar).result, kTtsOk);
    EXPECT_EQ(provider->GetUtteranceSpeed(), c.speed);
  }
  // The scalar divides the configured speed and not a fixed 100: 150 / 2 = 75.
  ScopedConsoleVar speed("kVoiceSpeed", "150");
  Speak(*provider, "Hi.", 2.0f);
  EXPECT_EQ(provider->GetUtteranceSpeed(), 75);
}

TEST_F(TextToSpeechProviderTest, ASpeedTraitDrawsWithinItsRange) {
  // The second trait has its range the wrong way round and must still draw from 180 to 220. The
  // third overlaps it in lengths 4 to 10, so the earlier trait has to win there.
  auto provider = Make(R"({ "qnros": { "en": { "speedTraits": [
      { "textLengthMin": 0, "textLengthMax": 3, "rangeMin": 110, "rangeMax": 130 },
      { "textLengthMin": 4, "textLengthMax": 10, "rangeMin": 220, "rangeMax": 180 },
      { "textLengthMin": 4, "textLengthMax": 100, "rangeMin": 40, "rangeMax": 40 } ] } } })");
  struct Case {
    const char* text;
    int low, high;
  };
  // The lengths are 3, 6 and 14 characters: "Hi." sits on the first trait's upper bound, "Hello."
  // fits the second and third, and "A longer text." fits the third alone.
  const Case cases[] = {{"Hi.", 110, 130}, {"Hello.", 180, 220}, {"A longer text.", 40, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> speeds;
    for (int draw = 0; draw < 20; ++draw) {
      ASSERT_EQ(Speak(*provider, c.text).result, kTtsOk);
      speeds.push_back(provider->GetUtteranceSpeed());
    }
    EXPECT_GE(*std::min_element(speeds.begin(), speeds.end()), c.low);
    EXPECT_LE(*std::max_element(speeds.begin(), speeds.end()), c.high);
    if (c.low != c.high) {
      EXPECT_NE(std::count(speeds.begin(), speeds.end(), speeds[0]), 20) << "drawn, not fixed";
    }
  }
}

TEST_F(TextToSpeechProviderTest, InitialisesOncePerLocale) {
  Testing::CaptureLogger logs;
  auto provider = Make(R"({ "qnros": { "en": {}, "de": { "voice": "en-US/voice.ini", "speed": 120 } } })");
  EXPECT_EQ(logs.Count("TextToSpeechProviderImpl.Initialize"), 1u);
  EXPECT_EQ(provider->SetLocale("en-US"), kTtsOk);
  EXPECT_EQ(logs.Count("TextToSpeechProviderImpl.Initialize"), 1u) << "the same locale again";

  EXPECT_EQ(provider->SetLocale("de-DE"), kTtsOk);
  EXPECT_TRUE(logs.HasText("TextToSpeechProviderImpl.Initialize", "Initialized locale de-DE language de"));
  Speak(*provider, "Hi.");
  EXPECT_EQ(provider->GetUtteranceSpeed(), 120);

  // None of these yields a language: it is empty, missing before the dash, holds a digit or is too
  // long. The provider warns and falls back to "en", and SetLocale still succeeds.
  for (const char* noLanguage : {"", "-US", "1x-US", "english-US"}) {
    SCOPED_TRACE(noLanguage);
    logs.Clear();
    EXPECT_EQ(provider->SetLocale(noLanguage), kTtsOk);
    EXPECT_TRUE(logs.HasText("TextToSpeechProvider.Initialize",
                             std::string("Unable to get language from locale ") + noLanguage));
    EXPECT_TRUE(Logged(logs, "TextToSpeechProviderImpl.Initialize", "language en"));
  }
}

TEST_F(TextToSpeechProviderTest, AVoiceThatDoesNotLoadLeavesTheKitUninitialised) {
  Testing::CaptureLogger logs;
  auto provider = Make(R"({ "qnros": { "en": { "voice": "missing/voice.ini" } } })");
  EXPECT_TRUE(logs.HasText("TextToSpeechProviderImpl.InitFailed", "Unable to initialize with locale en-US (error 10)"));
  // A new locale makes the provider try again, and that attempt reports its own failure. Speaking
  // afterwards gives kTtsNotInitialized instead of samples.
  EXPECT_EQ(provider->SetLocale("en-GB"), kTtsLoadFailed);
  EXPECT_EQ(Speak(*provider, "Hi.").result, kTtsNotInitialized);

  TextToSpeechProvider noPlatform(nullptr, nullptr, nullptr, Json::Value());
  EXPECT_EQ(logs.Count("TextToSpeechProviderImpl.InvalidDataPlatform"), 1u);
  EXPECT_EQ(Speak(noPlatform, "Hi.").result, kTtsNotInitialized);
}

TEST_F(TextToSpeechProviderTest, APauseTagIsSilenceOfItsLength) {
  // Both silences are set to zero because they would otherwise add to the sample count compared
  // below.
  ScopedConsoleVar leading("kLeadingSilence_ms", "0");
  ScopedConsoleVar trailing("kTrailingSilence_ms", "0");
  auto provider = Make();
  const Utterance pause = Speak(*provider, "\\pau=10\\.");
  ASSERT_EQ(pause.result, kTtsOk);
  // 10 ms at 22050 Hz is 220.5 samples, rounded down to 220.
  EXPECT_EQ(pause.samples.size(), 220u) << "10 ms at 22050 Hz";
  EXPECT_TRUE(std::all_of(pause.samples.begin(), pause.samples.end(), [](int16_t s) { return s == 0; }));

  // This sets the same variable that the "0" above did, and the later value counts: 100 ms adds
  // 2205 samples in front of the tag's 220.
  ScopedConsoleVar longLeading("kLeadingSilence_ms", "100");
  const Utterance led = Speak(*provider, "\\pau=10\\.");
  EXPECT_EQ(led.samples.size(), 2205u + 220u);
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
