// The kits over the real speech library and its model, fed espeak-ng's
// voice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wakeWord/kitFiles.h"
#include "platform/wakeWord/pryonLiteKit.h"
#include "platform/wakeWord/testing/spokenPhrase.h"

namespace Drel {
namespace WakeWord {
namespace {

// Reads the bundled model. ASSERT can't be used in a function that returns a value, so a failed
// read is recorded by EXPECT and the caller goes on with whatever text there is.
std::string ModelText() {
  std::string text;
  EXPECT_TRUE(ReadSmallFile(std::string(DREL_WAKEWORD_ASSETS) + "/alexa/en_US/alexa.model", kMostKitFileBytes, &text));
  return text;
}

struct Detections {
  std::vector<PryonLiteResult> results;
  std::vector<std::string> keywords;
};

// A plain function has no access to the fixture, so the results travel through userData, which
// must point to a Detections or the cast is invalid.
void OnResult(PryonLiteDecoderHandle, const PryonLiteResult* result) {
  auto* detections = static_cast<Detections*>(result->userData);
  detections->results.push_back(*result);
  detections->keywords.emplace_back(result->keyword);
}

// Prepares a complete config but leaves Initialize to each test, so a test can alter the config
// first. The config points into the fixture's own members, which therefore have to outlive the
// decoder.
class PryonLiteKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = ModelText();
    PryonLiteModelAttributes attributes{};
    ASSERT_EQ(PryonLite_GetModelAttributes(model_.data(), model_.size(), &attributes), PRYON_LITE_ERROR_OK);
    // max_align_t elements give the decoder memory aligned for any ordinary type. The division
    // rounds down and the extra element makes up for it: with 16-byte elements, 100 bytes need 6 +
    // 1 = 7 elements, or 112 bytes.
    memory_.resize(attributes.requiredDecoderMem / sizeof(std::max_align_t) + 1);
    config_.resultCallback = OnResult;
    config_.userData = &detections_;
    config_.model = model_.data();
    config_.sizeofModel = model_.size();
    config_.decoderMem = memory_.data();
    config_.sizeofDecoderMem = memory_.size() * sizeof(std::max_align_t);
    config_.detectThreshold = 250;
  }
  void TearDown() override {
    // Tests that never got a decoder leave the handle null, and there is nothing to destroy.
    if (decoder_ != nullptr) EXPECT_EQ(PryonLiteDecoder_Destroy(&decoder_), PRYON_LITE_ERROR_OK);
  }

  void Push(const std::vector<int16_t>& samples) {
    // Sends whole frames of 160 samples, 10 ms at 16 kHz, and drops a shorter rest: 500 samples
    // make three pushes and leave 20 unsent.
    for (size_t n = 0; n + 160 <= samples.size(); n += 160) {
      ASSERT_EQ(PryonLiteDecoder_PushAudioSamples(decoder_, &samples[n], 160), PRYON_LITE_ERROR_OK);
    }
  }

  std::string model_;
  std::vector<std::max_align_t> memory_;
  PryonLiteDecoderConfig config_;
  PryonLiteDecoderHandle decoder_ = nullptr;
  Detections detections_;
};

TEST_F(PryonLiteKitTest, TheNameIsHeardOnceWhereItWasSpoken) {
  ASSERT_EQ(PryonLiteDecoder_Initialize(&config_, &decoder_), PRYON_LITE_ERROR_OK);
  const Testing::SpokenPhrase phrase = Testing::SpeakAfterNoise("Alexa");
  Push(phrase.samples);
  // Comparing the whole list demands exactly one hit, and stopping here on failure protects the
  // results[0] below.
  ASSERT_EQ(detections_.keywords, std::vector<std::string>{"ALEXA"});
  const PryonLiteResult& hit = detections_.results[0];
  // The end may lie 0.2 s, or 3200 samples, to either side of the true end of speech.
  EXPECT_NEAR(static_cast<double>(hit.endSampleIndex), static_cast<double>(phrase.speechEnd), 0.2 * 16000);
  EXPECT_LT(hit.beginSampleIndex, hit.endSampleIndex);
  EXPECT_GE(hit.confidence, 1);
  EXPECT_LE(hit.confidence, 1000);
}

// The name spans about half a second: a model that takes nothing shorter
// than that hears it, one that takes nothing shorter than two seconds never.
TEST_F(PryonLiteKitTest, AHitShorterThanThePhraseCanBeIsNotReported) {
  const Testing::SpokenPhrase phrase = Testing::SpeakAfterNoise("Alexa");
  struct Case {
    const char* shortest;
    size_t hits;
  };
  // Each pass appends to this untouched copy; otherwise the second model would carry two
  // shortestPhrase_ms lines.
  const std::string bundled = model_;
  for (const Case& c : {Case{"200", 1}, Case{"2000", 0}}) {
    SCOPED_TRACE(c.shortest);
    model_ = bundled + "\nshortestPhrase_ms " + c.shortest + "\n";
    // Assigning model_ may move its buffer and changes its length, so pointer and size are both
    // set again.
    config_.model = model_.data();
    config_.sizeofModel = model_.size();
    // Cleared in place, since config_.userData keeps pointing here; the first pass's hit would
    // otherwise count in the second.
    detections_ = {};
    ASSERT_EQ(PryonLiteDecoder_Initialize(&config_, &decoder_), PRYON_LITE_ERROR_OK);
    Push(phrase.samples);
    EXPECT_EQ(detections_.keywords.size(), c.hits);
    // Both passes use the same decoder memory, so the first decoder has to go before the next
    // Initialize.
    ASSERT_EQ(PryonLiteDecoder_Destroy(&decoder_), PRYON_LITE_ERROR_OK);
  }
}

TEST_F(PryonLiteKitTest, BadCallsAreRefusedWithTheirCodes) {
  // Every refusal starts from a fresh copy of the good config with one thing broken, so the code
  // returned belongs to that fault.
  PryonLiteDecoderConfig config = config_;
  config.apiVersion = "1.9";
  EXPECT_EQ(PryonLiteDecoder_Initialize(&config, &decoder_), PRYON_LITE_ERROR_API_VERSION);
  config = config_;
  config.sizeofDecoderMem = 8;
  EXPECT_EQ(PryonLiteDecoder_Initialize(&config, &decoder_), PRYON_LITE_ERROR_MEMORY_TOO_SMALL);
  config = config_;
  config.detectThreshold = 0;
  EXPECT_EQ(PryonLiteDecoder_Initialize(&config, &decoder_), PRYON_LITE_ERROR_THRESHOLD);
  const std::string broken = "keyphrase alexa\n";
  config = config_;
  config.model = broken.data();
  config.sizeofModel = broken.size();
  EXPECT_EQ(PryonLiteDecoder_Initialize(&config, &decoder_), PRYON_LITE_ERROR_MODEL_INVALID);
  EXPECT_EQ(decoder_, nullptr);

  ASSERT_EQ(PryonLiteDecoder_Initialize(&config_, &decoder_), PRYON_LITE_ERROR_OK);
  const std::vector<int16_t> samples(320, 0);
  // Two whole frames at once are refused just like 159 samples: a push takes exactly 160.
  EXPECT_EQ(PryonLiteDecoder_PushAudioSamples(decoder_, samples.data(), 320), PRYON_LITE_ERROR_SAMPLE_COUNT);
  EXPECT_EQ(PryonLiteDecoder_PushAudioSamples(decoder_, samples.data(), 159), PRYON_LITE_ERROR_SAMPLE_COUNT);
  EXPECT_EQ(PryonLiteDecoder_SetDetectionThreshold(decoder_, "ALEXA", 1001), PRYON_LITE_ERROR_THRESHOLD);
  EXPECT_EQ(PryonLiteDecoder_SetDetectionThreshold(decoder_, "HELLO", 500), PRYON_LITE_ERROR_KEYWORD);
  // 1000 is the highest threshold taken, as 1001 fails above, and the keyword matches in lower
  // case although hits report "ALEXA".
  EXPECT_EQ(PryonLiteDecoder_SetDetectionThreshold(decoder_, "alexa", 1000), PRYON_LITE_ERROR_OK);
}

}  // namespace
}  // namespace WakeWord
}  // namespace Drel
