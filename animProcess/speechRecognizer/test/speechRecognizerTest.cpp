// Both recognizers over the real kits and model, fed espeak-ng's voice as
// the microphone processor would: 160-sample blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animProcess/speechRecognizer/speechRecognizerPryonLite.h"
#include "animProcess/speechRecognizer/speechRecognizerTHF.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/testing/captureLogger.h"
#include "platform/wakeWord/testing/spokenPhrase.h"

namespace Drel {
namespace Zorvel {

// Speaks synthesized phrases into the two recognizers and compares the reported hits with the
// place where the voice ends in the audio. Feed cuts a phrase into blocks, the recognizer's
// callback copies its hits into a vector, and the test reads that vector once Feed has returned. A
// model has to be loaded and, for SpeechRecognizerTHF, an index selected before the audio goes in.
// Sample indices run on from one phrase to the next, so tests that feed several phrases keep a
// total of what went in before.
CONSOLE_VAR_EXTERN(int, kDefaultDetectThreshold);

namespace {

using AudioUtil::SpeechRecognizerCallbackInfo;
using WakeWord::Testing::SpeakAfterNoise;
using WakeWord::Testing::SpokenPhrase;

const std::string kAssets = DREL_WAKEWORD_ASSETS;
const std::string kZorvelNet = kAssets + "/heyZorvel/en_US/heyZorvel.net";
const std::string kZorvelSearch = kAssets + "/heyZorvel/en_US/heyZorvel.search";
const std::string kAlexaModel = kAssets + "/alexa/en_US/alexa.model";
// At 16 samples per millisecond, 300 ms are 4800 samples; this is the tolerance for where a hit
// may end.
constexpr uint64_t kSamplesPer300ms = 4800;

// A remainder shorter than a block is dropped: 1,000 samples in blocks of 160 make six calls, and
// the last 40 samples do not arrive. Expected indices must be rounded down in the same way.
void Feed(AudioUtil::SpeechRecognizer& recognizer, const std::vector<int16_t>& samples, unsigned int block = 160) {
  for (size_t n = 0; n + block <= samples.size(); n += block) recognizer.Update(&samples[n], block);
}

class ZorvelRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recognizer_.Init(""));
    ASSERT_TRUE(recognizer_.AddRecognitionDataFromFile(0, kZorvelNet, kZorvelSearch, true, false));
    // Must be the index under which the data was just added, or the recognizer has nothing to
    // feed.
    recognizer_.SetRecognizerIndex(0);
    recognizer_.SetCallback([this](const SpeechRecognizerCallbackInfo& info) { hits_.push_back(info); });
  }
  SpeechRecognizerTHF recognizer_;
  std::vector<SpeechRecognizerCallbackInfo> hits_;
};

TEST_F(ZorvelRecognizerTest, OnlyTheWakeWordIsHeardAndItEndsWhereTheVoiceEnds) {
  struct Case {
    const char* text;
    bool heard;
  };
  const Case cases[] = {
      {"Hey Zorvel", true},
      {"The weather is nice today and I would like a cup of tea", false},
      {"Alexa", false},
  };
  // One recognizer hears the cases in turn and its indices run on, so the expected end of a phrase
  // is this total plus the end within the phrase.
  uint64_t fed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hits_.clear();
    const SpokenPhrase phrase = SpeakAfterNoise(c.text);
    Feed(recognizer_, phrase.samples);
    if (!c.heard) {
      // The streamed message is evaluated only when the check fails, which is when front() exists.
      EXPECT_TRUE(hits_.empty()) << hits_.front().Description();
    } else {
      // Fatal, because the lines below index the first hit.
      ASSERT_EQ(hits_.size(), 1u);
      EXPECT_EQ(hits_[0].result, "hey zorvel");
      const double end = static_cast<double>(fed + phrase.speechEnd);
      EXPECT_NEAR(static_cast<double>(hits_[0].endSampleIndex), end, kSamplesPer300ms);
      EXPECT_LT(hits_[0].startSampleIndex, hits_[0].endSampleIndex);
      EXPECT_GE(hits_[0].score, 1.0f);
      EXPECT_LE(hits_[0].score, 1000.0f);
    }
    // The integer division rounds down to whole blocks, as Feed does.
    fed += phrase.samples.size() / 160 * 160;
  }
}

TEST_F(ZorvelRecognizerTest, AfterStopAndStartTheIndicesStillCountEverySample) {
  const SpokenPhrase quiet = SpeakAfterNoise("", 0.5, 0.5);
  Feed(recognizer_, quiet.samples);
  recognizer_.Stop();
  // Counted, not heard.
  const SpokenPhrase ignored = SpeakAfterNoise("Hey Zorvel");
  Feed(recognizer_, ignored.samples);
  EXPECT_TRUE(hits_.empty());
  recognizer_.Start();
  const SpokenPhrase phrase = SpeakAfterNoise("Hey Zorvel");
  Feed(recognizer_, phrase.samples);
  ASSERT_EQ(hits_.size(), 1u);
  // Feed drops a remainder per call, so the two sizes are rounded separately. Two vectors of 1,100
  // samples count as 1,920; rounding their sum would give 2,080.
  const uint64_t before = quiet.samples.size() / 160 * 160 + ignored.samples.size() / 160 * 160;
  EXPECT_NEAR(static_cast<double>(hits_[0].endSampleIndex), static_cast<double>(before + phrase.speechEnd),
              kSamplesPer300ms);
}

TEST(SpeechRecognizerTHFTest, DataCannotGoToTheInvalidIndexOrAUsedOne) {
  Testing::CaptureLogger logs;
  SpeechRecognizerTHF recognizer;
  ASSERT_TRUE(recognizer.Init(""));
  EXPECT_FALSE(recognizer.AddRecognitionDataFromFile(-1, kZorvelNet, kZorvelSearch, true, false));
  EXPECT_TRUE(logs.HasText("SpeechRecognizerTHF.AddRecognitionDataFromFile.Fail",
                           "Specified index matches InvalidIndex and cannot be used: -1 "));
  ASSERT_TRUE(recognizer.AddRecognitionDataFromFile(3, kZorvelNet, kZorvelSearch, true, false));
  logs.Clear();
  // Neither path exists, yet the expected message is about the index, so the index is what gets
  // reported first.
  EXPECT_FALSE(recognizer.AddRecognitionDataFromFile(3, "/nonexistent", "/nonexistent", true, false));
  EXPECT_TRUE(logs.HasText("SpeechRecognizerTHF.AddRecognitionDataFromFile.Fail", "Recognizer already added at index 3 "));
  // A file that is not there fails in the kit, with its reason.
  logs.Clear();
  EXPECT_FALSE(recognizer.AddRecognitionDataFromFile(4, "/nonexistent.net", kZorvelSearch, true, false));
  EXPECT_NE(logs.TextOf("SpeechRecognizerTHF.AddRecognitionDataFromFile.Fail").find("cannot read /nonexistent.net"),
            std::string::npos);
  // Without selected data nothing is fed.
  recognizer.SetRecognizerIndex(9);
  // Ten blocks for an index without data: the calls must return, and the selected index must stay
  // as set.
  const std::vector<int16_t> silence(1600, 0);
  Feed(recognizer, silence);
  EXPECT_EQ(recognizer.GetRecognizerIndex(), 9);
}

class AlexaRecognizerTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE leaves the function without a value. The callback keeps the
  // pointer, so the vector must exist whenever the recognizer is fed.
  void Load(SpeechRecognizerPryonLite& recognizer, std::vector<SpeechRecognizerCallbackInfo>* hits) {
    ASSERT_TRUE(recognizer.Init(kAlexaModel, false));
    recognizer.SetCallback([hits](const SpeechRecognizerCallbackInfo& info) { hits->push_back(info); });
  }
};

TEST_F(AlexaRecognizerTest, TheSampleOffsetShiftsTheIndicesExactly) {
  const SpokenPhrase phrase = SpeakAfterNoise("Alexa");
  std::vector<SpeechRecognizerCallbackInfo> plain;
  std::vector<SpeechRecognizerCallbackInfo> shifted;
  SpeechRecognizerPryonLite first;
  SpeechRecognizerPryonLite second;
  Load(first, &plain);
  Load(second, &shifted);
  // Both recognizers get the same model and audio, so the offset is the one difference, and the
  // indices can be compared exactly instead of within a tolerance.
  second.SetSampleOffset(1000000);
  Feed(first, phrase.samples);
  Feed(second, phrase.samples);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(plain[0].result, "ALEXA");
  EXPECT_EQ(shifted[0].startSampleIndex, plain[0].startSampleIndex + 1000000);
  EXPECT_EQ(shifted[0].endSampleIndex, plain[0].endSampleIndex + 1000000);
  // The time follows the shifted index: sample 1,016,000 lies at 63,500 ms.
  EXPECT_EQ(shifted[0].endTime_ms, static_cast<int>(shifted[0].endSampleIndex / 16));
  EXPECT_NEAR(static_cast<double>(plain[0].endSampleIndex), static_cast<double>(phrase.speechEnd), kSamplesPer300ms);
}

TEST_F(AlexaRecognizerTest, AStoppedRecognizerAndOddBlocksHearNothing) {
  const SpokenPhrase phrase = SpeakAfterNoise("Alexa");
  {
    std::vector<SpeechRecognizerCallbackInfo> hits;
    SpeechRecognizerPryonLite recognizer;
    Load(recognizer, &hits);
    recognizer.Stop();
    Feed(recognizer, phrase.samples);
    EXPECT_TRUE(hits.empty());
    // Started again, it hears the next phrase.
    recognizer.Start();
    // The same samples that gave no hit while stopped now give one, so the stop was the cause of
    // the silence.
    Feed(recognizer, phrase.samples);
    EXPECT_EQ(hits.size(), 1u);
  }
  {
    Testing::CaptureLogger logs;
    std::vector<SpeechRecognizerCallbackInfo> hits;
    SpeechRecognizerPryonLite recognizer;
    Load(recognizer, &hits);
    // Blocks of twice the usual size are refused with a log entry, not split, so even a real wake
    // word goes unheard.
    Feed(recognizer, phrase.samples, 320);
    EXPECT_TRUE(hits.empty());
    EXPECT_GT(logs.Count("SpeechRecognizerPryonLite.Update.SampleCount"), 0u);
  }
}

TEST_F(AlexaRecognizerTest, ThresholdsAreClampedAndTheDefaultIsTakenAtConstruction) {
  SpeechRecognizerPryonLite recognizer;
  EXPECT_EQ(recognizer.GetDetectionThreshold(), 250);
  struct Case {
    int asked;
    int stored;
  };
  // Values are clamped to 1 through 1000, and the setter returns true even when it had to clamp.
  // The last case leaves 1 stored, which a check further down relies on.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{999, 999}, Case{5000, 1000}, Case{-7, 1}}) {
    EXPECT_TRUE(recognizer.SetDetectionThreshold(c.asked)) << c.asked;
    EXPECT_EQ(recognizer.GetDetectionThreshold(), c.stored) << c.asked;
  }
  const int before = kDefaultDetectThreshold;
  kDefaultDetectThreshold = 600;
  SpeechRecognizerPryonLite later;
  // Restored right after the construction, so other tests see the old default and the check below
  // proves that the new recognizer took its own copy.
  kDefaultDetectThreshold = before;
  EXPECT_EQ(later.GetDetectionThreshold(), 600);
  EXPECT_EQ(recognizer.GetDetectionThreshold(), 1);
  // Applied to a running decoder too.
  std::vector<SpeechRecognizerCallbackInfo> hits;
  Load(recognizer, &hits);
  EXPECT_TRUE(recognizer.SetDetectionThreshold(1000));
}

TEST_F(AlexaRecognizerTest, AModelThatCannotBeReadLeavesItUninitialised) {
  // A missing file, a file in another format and a folder: three different ways for a model to be
  // unreadable.
  for (const std::string& path : {std::string("/nonexistent.model"), kZorvelNet, kAssets}) {
    SpeechRecognizerPryonLite recognizer;
    EXPECT_FALSE(recognizer.Init(path, true)) << path;
    EXPECT_FALSE(recognizer.IsInitialized()) << path;
    const std::vector<int16_t> silence(160, 0);
    // Update must tolerate being called after a failed Init.
    recognizer.Update(silence.data(), 160);
  }
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
