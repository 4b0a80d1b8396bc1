/*
 * Checks how kit text becomes SpotterSettings, and that text which can't be used is refused with
 * an exact message. ParseNetText reads the acoustic side and resolves its paths, ParseSearchText
 * reads the phrase and its limits, and ParseModelText takes both in one text and adds threshold
 * bounds. Each returns false and fills the error string on failure. Several tests parse again into
 * the same settings object, so they also show what a new parse leaves of the old values. A last
 * test replays kept fuzz inputs through the fuzz entry point.
 */
#include "platform/wakeWord/kitFiles.h"

#include <gtest/gtest.h>

#include "drel/testing/keptInputs.h"
#include "platform/wakeWord/fuzz/kitFilesFuzzInput.h"

namespace Drel {
namespace WakeWord {
namespace {

// Prefix for acousticModel: "en-us/en-us" comes out as "/models/en-us/en-us".
constexpr const char* kRoot = "/models";
// Prefix for dictionary, which is looked up beside the net file and not under the root:
// "words/z.dict" comes out as "/nets/zorvel/words/z.dict".
constexpr const char* kNetFolder = "/nets/zorvel";

TEST(KitFilesTest, ANetFileNamesItsModelUnderTheRootItsDictionaryBesideItAndItsOwnWords) {
  SpotterSettings settings;
  std::string error;
  // The text mixes a comment line, a trailing comment, indentation and runs of spaces; none of
  // these may end up in a value.
  ASSERT_TRUE(ParseNetText("# comment\nacousticModel en-us/en-us\n  dictionary   words/z.dict  # trailing\n"
                           "word zorvel Z AO R V AH L\nword qux K W AH K S\nroomFloorBelow_dB 23\n"
                           "cepstralMean 59.2,-8.5 -0.9 5.7 -3.3 -4.4 -5.4 -8.3 -4.3 -1 -0.7 -0.8 -2\n"
                           "cepstralMeanHeld yes\n",
                           kRoot, kNetFolder, &settings, &error))
      << error;
  EXPECT_EQ(settings.acousticModel, "/models/en-us/en-us");
  EXPECT_EQ(settings.dictionary, "/nets/zorvel/words/z.dict");
  // ASSERT and not EXPECT, because indexing a shorter vector below would be undefined behaviour.
  ASSERT_EQ(settings.extraWords.size(), 2u);
  EXPECT_EQ(settings.extraWords[0].first, "zorvel");
  // Only the first word after the key is split off; the phones stay together as one string.
  EXPECT_EQ(settings.extraWords[0].second, "Z AO R V AH L");
  EXPECT_EQ(settings.roomFloorBelow_dB, 23.0);
  // Commas and spaces both separate the values: "59.2,-8.5 -0.9" gives three of the thirteen.
  ASSERT_EQ(settings.cepstralMean.size(), 13u);
  EXPECT_EQ(settings.cepstralMean[0], 59.2);
  EXPECT_EQ(settings.cepstralMean[1], -8.5);
  EXPECT_EQ(settings.cepstralMean[12], -2.0);
  EXPECT_TRUE(settings.cepstralMeanHeld);
  // Means the spotter follows unless told to hold them.
  ASSERT_TRUE(ParseNetText("acousticModel m\ndictionary d\ncepstralMean 1 2 3 4 5 6 7 8 9 10 11 12 13\n", kRoot,
                           kNetFolder, &settings, &error))
      << error;
  // The settings still held true from the first parse, so false here shows that a missing key goes
  // back to its default and doesn't keep the old value.
  EXPECT_FALSE(settings.cepstralMeanHeld);
  // Without a dictionary the words are the phrase's own.
  ASSERT_TRUE(ParseNetText("acousticModel m\nword hey HH EY\n", kRoot, kNetFolder, &settings, &error)) << error;
  EXPECT_TRUE(settings.dictionary.empty());
  // One and not three: the two words of the first parse are gone, not added to.
  EXPECT_EQ(settings.extraWords.size(), 1u);
}

// Each table pairs a text with the exact message it must give, so rewording a parser error means
// changing the table too.
TEST(KitFilesTest, FilesThatCannotBeTakenSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Paths may be neither absolute nor climb out with "..", even when they start inside, as
  // "a/../../d" does. A mean needs exactly 13 finite numbers: 12, 14, nan and 1e999, which
  // overflows a double, are all refused. cepstralMeanHeld takes "yes" but not "1", and only beside
  // a mean.
  const Case netCases[] = {
      {"dictionary d\n", "no acousticModel"},
      {"acousticModel ../../etc/m\ndictionary d\n", "bad acousticModel"},
      {"acousticModel m\ndictionary /etc/passwd\n", "bad dictionary"},
      {"acousticModel m\ndictionary d\nword lonely\n", "word without phones"},
      {"acousticModel m\ndictionary d\nroomFloorBelow_dB -6\n", "bad roomFloorBelow_dB"},
      {"acousticModel m\ndictionary a/../../d\n", "bad dictionary"},
      {"acousticModel m\ndictionary d\ncepstralMean 1 2 3 4 5 6 7 8 9 10 11 12\n", "bad cepstralMean"},
      {"acousticModel m\ndictionary d\ncepstralMean 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n", "bad cepstralMean"},
      {"acousticModel m\ndictionary d\ncepstralMean 1 2 3 4 5 6 7 8 9 10 11 12 nan\n", "bad cepstralMean"},
      {"acousticModel m\ndictionary d\ncepstralMean 1 2 3 4 5 6 7 8 9 10 11 12 1e999\n", "bad cepstralMean"},
      {"acousticModel m\ndictionary d\ncepstralMean 1,,2 3 4 5 6 7 8 9 10 11 12 13x\n", "bad cepstralMean"},
      {"acousticModel m\ndictionary d\ncepstralMean 1 2 3 4 5 6 7 8 9 10 11 12 13\ncepstralMeanHeld 1\n",
       "bad cepstralMeanHeld"},
      {"acousticModel m\ndictionary d\ncepstralMeanHeld yes\n", "cepstralMeanHeld without cepstralMean"},
  };
  for (const Case& c : netCases) {
    SpotterSettings settings;
    std::string error;
    EXPECT_FALSE(ParseNetText(c.text, kRoot, kNetFolder, &settings, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // All but the first two texts name a valid acousticModel before they fail, so an empty one
    // shows that a refused text doesn't leave that value behind in the caller's settings.
    EXPECT_TRUE(settings.acousticModel.empty()) << c.text;
  }
  // The first three texts each drop one required key; the others carry all three and break one
  // value. Limits work on both sides: phraseEndPause_ms refuses 5 and 1e9, while 120 passes
  // further down. A phraseStartPause_ms of 0 can't be written out, although 0 is what a text
  // without the key yields.
  const Case searchCases[] = {
      {"kwsThreshold 1e-20\nbeam 1e-48\n", "no keyphrase"},
      {"keyphrase alexa\nbeam 1e-48\n", "no kwsThreshold"},
      {"keyphrase alexa\nkwsThreshold 1e-20\n", "no beam"},
      {"keyphrase alexa\nkwsThreshold -1\nbeam 1e-48\n", "bad kwsThreshold"},
      {"keyphrase alexa\nkwsThreshold 1e-20x\nbeam 1e-48\n", "bad kwsThreshold"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e999\n", "bad beam"},
      {"keyphrase alexa\nkwsThreshold nan\nbeam 1e-48\n", "bad kwsThreshold"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nshortestPhrase_ms -300\n", "bad shortestPhrase_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nshortestPhrase_ms 3e9\n", "bad shortestPhrase_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheck\n", "bad phraseCheck"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheck 1 nan 2\n", "bad phraseCheck"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheckAbove 1 2\n", "bad phraseCheckAbove"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheckAbove inf\n", "bad phraseCheckAbove"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseEndPause_ms 5\n", "bad phraseEndPause_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseEndPause_ms 1e9\n", "bad phraseEndPause_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseStartPause_ms 0\n", "bad phraseStartPause_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseStartPause_ms 600\n", "bad phraseStartPause_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nlongestPhrase_ms 50\n", "bad longestPhrase_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nlongestPhrase_ms 1e5\n", "bad longestPhrase_ms"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheckVersion 3\n", "bad phraseCheckVersion"},
      {"keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheckVersion 1.5\n", "bad phraseCheckVersion"},
  };
  for (const Case& c : searchCases) {
    SpotterSettings settings;
    std::string error;
    EXPECT_FALSE(ParseSearchText(c.text, &settings, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // A whole model in one text: the net lines and the search lines together, valid except for the
  // threshold bounds, which the cases append.
  const std::string modelBase = "acousticModel m\nword alexa AH L EH K S AH\nkeyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\n";
  // Both bounds are required and the loose one must be the smaller number: 1e-30 against a strict
  // 1e-40 is refused, 1e-40 against 1e-32 passes.
  const Case modelCases[] = {
      {"", "no threshold bounds"},
      {"thresholdLoose 1e-30\n", "no threshold bounds"},
      {"thresholdLoose 1e-30\nthresholdStrict 1e-40\n", "thresholdLoose not below thresholdStrict"},
      {"thresholdLoose 1e-40\nthresholdStrict 1e-32\ndictionary d\n", "a model given whole names its words, not a dictionary"},
  };
  for (const Case& c : modelCases) {
    SpotterSettings settings;
    std::string error;
    EXPECT_FALSE(ParseModelText(modelBase + c.text, kRoot, &settings, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  SpotterSettings settings;
  std::string error;
  // The base's kwsThreshold of 1e-20 lies above the strict bound of 1e-32 and the model is still
  // taken, so the threshold need not fall between the bounds.
  EXPECT_TRUE(ParseModelText(modelBase + "thresholdLoose 1e-40\nthresholdStrict 1e-32\n", kRoot, &settings, &error))
      << error;
  EXPECT_EQ(settings.keyphrase, "alexa");
  EXPECT_DOUBLE_EQ(settings.thresholdStrict, 1e-32);
  // From here to phraseCheckVersion are the defaults for keys the text leaves out; a changed
  // default in the parser shows up here.
  EXPECT_EQ(settings.shortestPhrase_ms, 0.0);
  EXPECT_EQ(settings.phraseEndPause_ms, 50.0);
  EXPECT_EQ(settings.phraseStartPause_ms, 0.0);
  EXPECT_EQ(settings.longestPhrase_ms, 0.0);
  EXPECT_EQ(settings.phraseCheckVersion, 1);
  EXPECT_TRUE(ParseModelText(modelBase + "thresholdLoose 1e-40\nthresholdStrict 1e-32\nshortestPhrase_ms 310\n"
                                         "phraseEndPause_ms 120\nphraseStartPause_ms 90\nlongestPhrase_ms 1350\n"
                                         "phraseCheckVersion 2\n",
                             kRoot, &settings, &error))
      << error;
  EXPECT_EQ(settings.shortestPhrase_ms, 310.0);
  EXPECT_EQ(settings.phraseEndPause_ms, 120.0);
  EXPECT_EQ(settings.phraseStartPause_ms, 90.0);
  EXPECT_EQ(settings.longestPhrase_ms, 1350.0);
  EXPECT_EQ(settings.phraseCheckVersion, 2);
  EXPECT_TRUE(settings.alsoSaid.empty());
  // A keyphrase may hold several words, and alsoSaid may be repeated, each line adding one entry
  // in order. Runs of spaces shrink to one, and "/1e-25/" stays in the entry as plain text.
  ASSERT_TRUE(ParseSearchText("keyphrase hey zorvel\nkwsThreshold 1e-45\nbeam 1e-200\nalsoSaid hey zorvel(2)\n"
                              "alsoSaid  hey(2)   zorvel(2) /1e-25/\n",
                              &settings, &error))
      << error;
  EXPECT_EQ(settings.alsoSaid, (std::vector<std::string>{"hey zorvel(2)", "hey(2) zorvel(2) /1e-25/"}));
  ASSERT_TRUE(ParseSearchText("keyphrase alexa\nkwsThreshold 1e-20\nbeam 1e-48\nphraseCheck 0.5,-1 2e-3\n"
                              "phraseCheckAbove -3.5\n",
                              &settings, &error))
      << error;
  EXPECT_EQ(settings.phraseCheck, (std::vector<double>{0.5, -1.0, 2e-3}));
  // Unlike kwsThreshold, this limit may be negative; it only has to be one finite number.
  EXPECT_EQ(settings.phraseCheckAbove, -3.5);
}

TEST(KitFilesFuzzRegressions, KeptInputsRunCleanly) {
  const auto inputs = Drel::Testing::ReadKeptInputs(WAKEWORD_FUZZ_REGRESSIONS);
  // Without this, an empty or misplaced folder would let the loop pass without running a single
  // input.
  ASSERT_FALSE(inputs.empty()) << WAKEWORD_FUZZ_REGRESSIONS;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    // Nothing is checked on return: an input passes if the call comes back without crashing or
    // recording a failure.
    FeedKitFilesFuzzInput(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace WakeWord
}  // namespace Drel
