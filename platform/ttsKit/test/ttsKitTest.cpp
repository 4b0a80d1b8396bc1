#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "platform/ttsKit/ttsKit.h"

namespace Drel {
namespace TtsKit {
namespace {

constexpr size_t kReadBytes = 4096;

// An engine over a voice list with the given espeak-ng voice name, in blocks
// the test owns.
class Kit {
 public:
  explicit Kit(const std::string& voice = "en-us") {
    VoiceDataEntry entry;
    std::strcpy(entry.tag, "ESNG");
    entry.holding = kHoldRam;
    entry.data.assign(voice.begin(), voice.end());
    _list.push_back(entry);
    GetMemoryBlocks(_blocks);
    for (MemoryBlock& block : _blocks) {
      if (block.kind == kKindKitOwned) continue;
      _memory.emplace_back(new uint8_t[block.size]);
      block.address = _memory.back().get();
    }
    _record.size = sizeof(InitRecord);
    _record.wholeList = &_list;
    _record.memoryBlocks = _blocks;
    _record.memoryBlockCount = kMemoryBlockCount;
    result = Initialize(_record, &engine);
  }
  ~Kit() { Release(engine); }

  // Every sample of the text, read the way a caller does: the rest of the
  // text until nothing comes, then flushes until nothing comes.
  std::vector<int16_t> Speak(const std::string& text, std::vector<int32_t>* reads = nullptr) {
    ResetInput(engine);
    ResetSynthesis(engine);
    std::vector<int16_t> all;
    int16_t buffer[kReadBytes / 2];
    size_t consumed = 0;
    for (bool draining = false;;) {
      size_t made = 0;
      const char* rest = draining ? nullptr : text.data() + consumed;
      const int32_t read = ReadText(engine, rest, draining ? 0 : text.size() - consumed, buffer, sizeof(buffer), &made);
      EXPECT_GE(read, 0) << ErrorName(read);
      if (read < 0) break;
      EXPECT_LE(made, kReadBytes / 2);
      if (reads != nullptr && read > 0) reads->push_back(read);
      consumed += static_cast<size_t>(read);
      all.insert(all.end(), buffer, buffer + made);
      if (read == 0 && made == 0) {
        if (draining) break;
        draining = true;
      }
    }
    EXPECT_EQ(consumed, text.size());
    return all;
  }

  EngineHandle engine = nullptr;
  int32_t result = 0;

 private:
  VoiceDataList _list;
  MemoryBlock _blocks[kMemoryBlockCount];
  std::vector<std::unique_ptr<uint8_t[]>> _memory;
  InitRecord _record;
};

size_t NonZero(const std::vector<int16_t>& samples) {
  return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }));
}

TEST(TtsKit, ReportsItsRateSampleSizeAndVersion) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError) << ErrorName(kit.result);
  long value = 0;
  EXPECT_EQ(GetSetting(kit.engine, kSettingSampleRate, &value), kNoError);
  EXPECT_EQ(value, 22050);
  EXPECT_EQ(GetSetting(kit.engine, kSettingSampleSize, &value), kNoError);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(GetSetting(kit.engine, 6, &value), -kErrorBadSetting);
  std::string version, build;
  EXPECT_EQ(GetVersion(kit.engine, &version, &build), kNoError);
  EXPECT_FALSE(version.empty());
  EXPECT_NE(build.find("espeak-ng"), std::string::npos);
}

TEST(TtsKit, InitialisationRefusesWhatItCannotRunOn) {
  EXPECT_EQ(Kit("no-such-voice").result, -kErrorVoiceNotFound);
  EXPECT_EQ(Kit("en-us; rm").result, -kErrorNoVoiceData);
  EXPECT_EQ(Kit("").result, -kErrorNoVoiceData);

  InitRecord record;
  EngineHandle engine = nullptr;
  record.size = 64;
  EXPECT_EQ(Initialize(record, &engine), -kErrorBadRecordSize);
  record.size = sizeof(InitRecord);
  EXPECT_EQ(Initialize(record, &engine), -kErrorMemoryBlock);
  EXPECT_EQ(engine, nullptr);
  int16_t buffer[16];
  size_t made = 0;
  EXPECT_EQ(ReadText(nullptr, "a", 1, buffer, sizeof(buffer), &made), -kErrorNotInitialized);
}

TEST(TtsKit, TakesParametersWithinTheirRangesOnly) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError);
  struct Case {
    int32_t parameter, value, result;
  };
  const Case cases[] = {
      {kParamSpeed, 300, kNoError},           {kParamSpeed, 301, -kErrorValueOutOfRange},
      {kParamSpeed, 29, -kErrorValueOutOfRange}, {kParamPitch, 160, kNoError},
      {kParamVoiceShape, 70, kNoError},       {kParamLeadingSilence, 5000, kNoError},
      {kParamTrailingSilence, -1, -kErrorValueOutOfRange}, {kParamPause3, 250, kNoError},
      {4, 1, -kErrorBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parameter << "=" << c.value);
    EXPECT_EQ(SetParameter(kit.engine, c.parameter, c.value), c.result);
    if (c.result == kNoError) {
      int32_t value = 0;
      EXPECT_EQ(GetParameter(kit.engine, c.parameter, &value), kNoError);
      EXPECT_EQ(value, c.value);
    }
  }
}

// The reader hands out one clause at a time, so speech of the first comes
// before the second is even read.
TEST(TtsKit, ReadsAClauseAtATime) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError);
  std::vector<int32_t> reads;
  const std::string text = "Hello there. How are you, robot? Fine";
  const std::vector<int16_t> samples = kit.Speak(text, &reads);
  EXPECT_EQ(reads, (std::vector<int32_t>{12, 13, 7, 5})) << "clauses end after their mark";
  EXPECT_GT(NonZero(samples), 22050u / 2);
  // Read apart, the sentences still keep the pause between them.
  const std::vector<int16_t> first = kit.Speak("Hello there.");
  size_t longestQuiet = 0;
  for (size_t i = first.size() / 2, run = 0; i < samples.size(); ++i) {
    run = std::abs(samples[i]) <= 2 ? run + 1 : 0;
    longestQuiet = std::max(longestQuiet, run);
  }
  EXPECT_GE(longestQuiet, 22050u / 10) << "100 ms or more";
}

TEST(TtsKit, SilencesAndPauseTagsAreZeroSamplesOfTheirLength) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError);
  ASSERT_EQ(SetParameter(kit.engine, kParamLeadingSilence, 100), kNoError);
  ASSERT_EQ(SetParameter(kit.engine, kParamTrailingSilence, 50), kNoError);
  const std::vector<int16_t> pauseOnly = kit.Speak("\\pau=10\\.");
  EXPECT_EQ(pauseOnly.size(), (2205u + 1102u + 220u)) << "100 ms, 50 ms and the 10 ms pause";
  EXPECT_EQ(NonZero(pauseOnly), 0u) << "no speech";

  const std::vector<int16_t> spoken = kit.Speak("Hi \\pau=200\\ there");
  ASSERT_GT(spoken.size(), 2205u + 1102u);
  EXPECT_TRUE(std::all_of(spoken.begin(), spoken.begin() + 2205, [](int16_t s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(spoken.end() - 1102, spoken.end(), [](int16_t s) { return s == 0; }));
  // Somewhere between the words: a run of 200 ms of zeros.
  size_t longestRun = 0;
  for (size_t i = 2205, run = 0; i < spoken.size() - 1102; ++i) {
    run = spoken[i] == 0 ? run + 1 : 0;
    longestRun = std::max(longestRun, run);
  }
  EXPECT_GE(longestRun, 4410u);
}

// Text is plain text: markup characters are spoken, bytes that are not
// UTF-8 are read past, and so are characters the voice does not speak:
// espeak-ng 1.51 reads freed memory on some of other scripts (a Tamil or a
// Bengali digit, the sanitizer build sees it), so it never gets them.
TEST(TtsKit, SpeaksAnyBytesAsPlainText) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError);
  struct Case {
    const char* name;
    std::string text;
    bool speech;
  };
  const Case cases[] = {
      {"markup", "<b> & </b>", true},
      {"stray bytes", std::string("\xff\xfe\x80 abc \xc3", 10), true},
      {"marks only", " . , ? ", false},
      {"malformed pause tags are text", "\\pau=x\\ \\pau=", true},
      {"a long run without blanks", std::string(1500, 'a'), true},
      {"a Tamil digit one", "\u0BE7", false},
      {"two Tamil digits", "\u0BE9\u0BE7", false},
      {"a Bengali digit", "\u09E7", false},
      {"the multiplication sign", "\u00D7", false},
      {"the division sign", "\u00F7", false},
      {"a Cyrillic letter", "\u0434", false},
      {"the first letter past Latin Extended-A", "\u0180", false},
      {"a character past the first plane", "\U0001F600", false},
      {"the first Latin-1 letter", "\u00C0", true},
      {"a Latin-1 letter", "\u00E9", true},
      {"the last letter of Latin Extended-A", "\u017F", true},
      {"a long run of two-byte characters", [] {
         std::string s;
         for (int i = 0; i < 700; ++i) s += "\xc3\xa9";
         return s;
       }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NonZero(kit.Speak(c.text)) > 0, c.speech);
  }
  // The words around such a character are spoken, and what is read is
  // counted in the caller's bytes.
  std::vector<int32_t> reads;
  EXPECT_GT(NonZero(kit.Speak("one \u0BE9 two\u2019s.", &reads)), 22050u / 4);
  EXPECT_EQ(reads, (std::vector<int32_t>{16}));
}

// A text of pause tags alone must not hold minutes of silence: the tags of
// one utterance add up to 30 s at most, and what follows them is spoken.
TEST(TtsKit, PauseTagsOfOneUtteranceAddUpToThirtySecondsAtMost) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError);
  Testing::CaptureLogger logs;
  std::string tags;
  for (int i = 0; i < 5; ++i) tags += "\\pau=9000\\";  // 45 s asked for
  const size_t sentence = kit.Speak("Hello there.").size();
  const std::vector<int16_t> samples = kit.Speak(tags + "Hello there.");
  constexpr size_t kPauses = 30 * 22050;
  ASSERT_GT(samples.size(), kPauses);
  EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(kPauses + sentence), 22050.0 / 100);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + kPauses, [](int16_t s) { return s == 0; }));
  EXPECT_GT(NonZero(samples), 22050u / 4) << "the sentence after the tags";
  EXPECT_EQ(logs.Count("TtsKit.ReadText.PausesCut", Util::LogLevel::Warning), 1u) << "one warning";

  // The next utterance has its own 30 s.
  EXPECT_EQ(kit.Speak("\\pau=9000\\\\pau=9000\\").size(), 2 * 198450u);
  EXPECT_EQ(logs.Count("TtsKit.ReadText.PausesCut"), 1u);
}

TEST(TtsKit, SpeedShortensTheSpeech) {
  Kit kit;
  ASSERT_EQ(kit.result, kNoError);
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  ASSERT_EQ(SetParameter(kit.engine, kParamSpeed, 50), kNoError);
  const size_t slow = kit.Speak(text).size();
  ASSERT_EQ(SetParameter(kit.engine, kParamSpeed, 200), kNoError);
  const size_t fast = kit.Speak(text).size();
  EXPECT_GT(slow, fast * 2);
}

// Engines take turns on the one synthesiser; each keeps its own prosody.
TEST(TtsKit, EnginesTakingTurnsKeepTheirOwnSettings) {
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  Kit first;
  ASSERT_EQ(first.result, kNoError);
  const double alone = static_cast<double>(first.Speak(text).size());
  Kit other;
  ASSERT_EQ(other.result, kNoError);
  ASSERT_EQ(SetParameter(other.engine, kParamSpeed, 300), kNoError);
  const double fast = static_cast<double>(other.Speak(text).size());
  EXPECT_NEAR(static_cast<double>(first.Speak(text).size()), alone, alone * 0.01);
  EXPECT_NEAR(static_cast<double>(other.Speak(text).size()), fast, fast * 0.01);
  EXPECT_LT(fast, alone * 0.6);
}

TEST(TtsKit, NamesItsErrors) {
  EXPECT_STREQ(ErrorName(0), "NO ERROR");
  for (int code = 35; code <= 40; ++code) EXPECT_STREQ(ErrorName(-code), "UNKNOWN ERROR");
  EXPECT_STREQ(ErrorName(-kErrorSynthesis), "SYNTHESIS FAILED");
  EXPECT_STRNE(ErrorName(-(kGeneralErrorCount - 1)), "UNDEFINED");
  EXPECT_STREQ(ErrorName(-kGeneralErrorCount), "UNDEFINED");
  ModuleErrors modules;
  modules.synth = -1;
  EXPECT_EQ(FormatErrorReport(-kErrorSynthesis, modules),
            "\nERROR -11 SYNTHESIS FAILED -> (SYNTH -1 INTERNAL ERROR, NLP 0 OK)\n");
  modules.duringInit = true;
  modules.sel = 2;
  modules.col = 9;
  EXPECT_EQ(FormatErrorReport(-kErrorVoiceNotFound, modules),
            "\nERROR -5 VOICE NOT FOUND -> (INIT; MBR 0 OK, SEL 2 NOT FOUND, COL 9 UNDEFINED, NLP 0 OK)\n");
}

}  // namespace
}  // namespace TtsKit
}  // namespace Drel
