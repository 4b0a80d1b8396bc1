// The spotter under both kits: the settings of its net file it honours or
// refuses, and its room floor, over the real speech library and its model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/wakeWord/keywordSpotter.h"
#include "platform/wakeWord/kitFiles.h"
#include "platform/wakeWord/phraseCheck.h"
#include "platform/wakeWord/testing/roomScene.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "platform/wakeWord/thfKit.h"

namespace Drel {
namespace WakeWord {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kAssets = DREL_WAKEWORD_ASSETS;
const std::string kRobotNet = kAssets + "/heyZorvel/en_US/heyZorvel.net";
const std::string kRobotSearch = kAssets + "/heyZorvel/en_US/heyZorvel.search";

std::string ReadText(const std::string& path) {
  std::string text;
  EXPECT_TRUE(ReadSmallFile(path, Drel::WakeWord::kMostKitFileBytes, &text)) << path;
  return text;
}

// A folder of this test's own, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    _path = fs::temp_directory_path() / ("wakeWordTest-" + std::to_string(random()));
    fs::create_directories(_path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path path = _path / name;
    std::ofstream(path) << text;
    return path.string();
  }
  const fs::path& Path() const { return _path; }

 private:
  fs::path _path;
};

// The samples at an active speech level, dBFS.
std::vector<int16_t> AtLevel(const std::vector<int16_t>& voice, double level_dBFS) {
  const double gain = 32768.0 * std::pow(10.0, level_dBFS / 20.0) / Testing::ActiveLevelRms(voice);
  std::vector<int16_t> out(voice.size());
  for (size_t n = 0; n < voice.size(); ++n) {
    out[n] = static_cast<int16_t>(std::clamp(std::lround(voice[n] * gain), -32768L, 32767L));
  }
  return out;
}

// The robot's recognizer as its wrapper drives the phrase-spotting kit.
class RobotRecognizer {
 public:
  explicit RobotRecognizer(const std::string& net) {
    _recog = thfRecogCreateFromFile(_session, net.c_str(), 4000, -1, 0);
    _search = _recog != nullptr ? thfSearchCreateFromFile(_session, _recog, kRobotSearch.c_str(), 1) : nullptr;
    _loaded = _search != nullptr && thfRecogInit(_session, _recog, _search, kThfPipeSpotting) == 1;
  }
  ~RobotRecognizer() {
    thfSearchDestroy(_search);
    thfRecogDestroy(_recog);
    thfSessionDestroy(_session);
  }
  bool Loaded() const { return _loaded; }
  const char* Error() const { return thfGetLastError(_session); }

  // 10 ms blocks, the clock advanced by each; the hits they gave.
  int Hear(const std::vector<int16_t>& samples, ManualSpotterClock& clock) {
    int hits = 0;
    for (size_t n = 0; n + kSamplesPerFrame <= samples.size(); n += kSamplesPerFrame) {
      clock.Advance(milliseconds(10));
      uint16_t status = 0;
      EXPECT_EQ(thfRecogPipe(_session, _recog, kSamplesPerFrame, &samples[n], kThfPipeSpotting, &status), 1);
      if (status == kThfRecogDone) {
        ++hits;
        EXPECT_EQ(thfRecogReset(_session, _recog), 1);
      }
    }
    return hits;
  }

 private:
  thf_t* _session = thfSessionCreate();
  recog_t* _recog = nullptr;
  searchs_t* _search = nullptr;
  bool _loaded = false;
};

// Quiet room noise of a lived-in room, -60 dBFS.
std::vector<int16_t> RoomNoise(double seconds, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 32.8);
  std::vector<int16_t> out(static_cast<size_t>(seconds * kSampleRate_hz));
  for (int16_t& sample : out) sample = static_cast<int16_t>(std::lround(noise(random)));
  return out;
}

std::vector<int16_t> Joined(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Stretches of white noise at talk's level (-26 dBFS) or a room's under
// it, one after the other: the sound and the quiet the phrase's ends are
// found in.
class Stretches {
 public:
  static constexpr double kTalk = 32768.0 * 0.050118723;  // -26 dBFS
  explicit Stretches(uint32_t seed) : _random(seed) {}
  static size_t Samples(double seconds) { return static_cast<size_t>(std::lround(seconds * kSampleRate_hz)); }
  // Appends seconds of noise below_dB under the talk (0: the talk); the
  // samples so far.
  size_t Add(double seconds, double below_dB = 0.0) {
    const double rms = kTalk * std::pow(10.0, -below_dB / 20.0);
    for (size_t n = Samples(seconds); n > 0; --n) {
      _samples.push_back(static_cast<int16_t>(std::clamp(std::lround(_unit(_random) * rms), -32768L, 32767L)));
    }
    return _samples.size();
  }
  // The same, with every fifth 10 ms burstBelow_dB under the talk, as the
  // microphones' processing leaves a noisy room's background (0: none).
  size_t AddInBursts(double seconds, double below_dB, double burstBelow_dB) {
    if (burstBelow_dB <= 0.0 || below_dB <= 0.0) return Add(seconds, below_dB);
    for (size_t frame = 0; frame < Samples(seconds) / kSamplesPerFrame; ++frame) {
      Add(0.01, frame % 5 == 4 ? burstBelow_dB : below_dB);
    }
    return _samples.size();
  }
  const std::vector<int16_t>& All() const { return _samples; }

 private:
  std::mt19937 _random;
  std::normal_distribution<double> _unit{0.0, 1.0};
  std::vector<int16_t> _samples;
};

// The robot's settings as its kit reads them from the bundled files.
SpotterSettings RobotSettings() {
  SpotterSettings robot;
  std::string error;
  EXPECT_TRUE(ParseNetText(ReadText(kRobotNet), DefaultModelRoot(), kAssets + "/heyZorvel/en_US", &robot, &error))
      << error;
  EXPECT_TRUE(ParseSearchText(ReadText(kRobotSearch), &robot, &error)) << error;
  return robot;
}

// The same, with the phrase only as the dictionary says it, not also as
// other accents do.
SpotterSettings PlainRobotSettings() {
  SpotterSettings robot = RobotSettings();
  robot.alsoSaid.clear();
  robot.extraWords.erase(std::remove_if(robot.extraWords.begin(), robot.extraWords.end(),
                                        [](const auto& word) { return word.first.find('(') != std::string::npos; }),
                         robot.extraWords.end());
  return robot;
}

// The hits of a spotter with these settings over the samples, fed 10 ms at
// a time, and the samples it counts since its last restart after them.
std::vector<KeywordSpotter::Hit> Spot(const SpotterSettings& settings, const std::vector<int16_t>& samples,
                                      int64_t* samplesSinceRestart = nullptr) {
  std::vector<KeywordSpotter::Hit> hits;
  std::string error;
  std::unique_ptr<KeywordSpotter> spotter = KeywordSpotter::Create(settings, &error);
  EXPECT_NE(spotter, nullptr) << error;
  if (spotter == nullptr) return hits;
  ManualSpotterClock clock;
  for (size_t n = 0; n + kSamplesPerFrame <= samples.size(); n += kSamplesPerFrame) {
    clock.Advance(milliseconds(10));
    EXPECT_TRUE(spotter->Process(&samples[n], kSamplesPerFrame, &hits));
  }
  if (samplesSinceRestart != nullptr) *samplesSinceRestart = spotter->SamplesSinceRestart();
  return hits;
}

// A model folder whose front end makes 39 cepstra: the speech library
// loads it (its features are as long as the model's), but 13 means do not
// fit it.
TEST(KeywordSpotterTest, MeansThatDoNotFitTheModelsCepstrumAreRefused) {
  TempFolder folder;
  const fs::path bundled = fs::path(DefaultModelRoot()) / "en-us/en-us";
  const fs::path model = folder.Path() / "wide";
  fs::create_directories(model);
  for (const char* name : {"mdef", "means", "variances", "sendump", "transition_matrices", "noisedict"}) {
    fs::create_symlink(bundled / name, model / name);
  }
  folder.Write("wide/feat.params", "-nfilt 40\n-ncep 39\n-ceplen 39\n-feat 1s_c\n-svspec 0-12/13-25/26-38\n-agc none\n-cmn batch\n-model ptm\n");
  SpotterSettings settings;
  settings.acousticModel = model.string();
  settings.dictionary = folder.Write("words.dict", "alexa AH L EH K S AH\n");
  settings.keyphrase = "alexa";
  settings.kwsThreshold = 1e-30;
  settings.beam = 1e-48;
  std::string error;
  EXPECT_NE(KeywordSpotter::Create(settings, &error), nullptr) << error;
  settings.cepstralMean = std::vector<double>(13, 1.0);
  EXPECT_EQ(KeywordSpotter::Create(settings, &error), nullptr);
  EXPECT_EQ(error, "the model's cepstrum is 39 long, its cepstralMean 13");
}

// Held means are the only ones the spotter hears through; followed, they
// move towards the talker's. Set far from any talker's (a log energy no
// voice has), held they keep the phrase out; followed, a few sentences
// bring them to the talker's and the phrase is heard.
TEST(KeywordSpotterTest, TheRobotsRecognizerHoldsItsMeansWhenItsNetFileSaysSo) {
  TempFolder folder;
  const std::string net = ReadText(kRobotNet) + "cepstralMean 100 0 0 0 0 0 0 0 0 0 0 0 0\n";
  folder.Write("heyZorvel.dict", ReadText(kAssets + "/heyZorvel/en_US/heyZorvel.dict"));
  const std::vector<int16_t> talk = AtLevel(
      Testing::SpeakInVoice("The weather is supposed to be nice this weekend, so we could all go outside for a long "
                            "walk by the river. Could you pass me the salt and the pepper, please? I think the "
                            "meeting was moved to Thursday afternoon, after lunch.",
                            "en-us"),
      -26.0);
  const std::vector<int16_t> phrase =
      Joined({RoomNoise(0.5, 3), AtLevel(Testing::SpeakInVoice("Hey Zorvel", "en-us"), -26.0), RoomNoise(1.0, 4)});
  struct Case {
    const char* held;
    int hits;
  };
  for (const Case& c : {Case{"no", 1}, Case{"yes", 0}}) {
    SCOPED_TRACE(c.held);
    RobotRecognizer robot(folder.Write("robot.net", net + "cepstralMeanHeld " + c.held + "\n"));
    ASSERT_TRUE(robot.Loaded()) << robot.Error();
    ManualSpotterClock clock;
    EXPECT_EQ(robot.Hear(talk, clock), 0);
    EXPECT_EQ(robot.Hear(phrase, clock), c.hits);
  }
}

// A phrase said as another accent says it: the robot's name given phones
// that no voice says is never heard, unless the way the talker says it is
// one of the phrase's alsoSaid; a hit on that is reported as the phrase.
TEST(KeywordSpotterTest, ThePhraseAsAnotherAccentSaysItIsHeardAsThePhrase) {
  SpotterSettings robot = PlainRobotSettings();
  ASSERT_EQ(robot.extraWords.size(), 1u);
  const std::string spoken = robot.extraWords[0].second;
  robot.extraWords[0].second = "M UW M UW M";
  // The spotter's search alone is under test here.
  robot.phraseCheck.clear();
  // Stricter than the robot's own, so that the phrase's other words alone
  // never carry it.
  robot.kwsThreshold = 1e-30;
  const std::vector<int16_t> phrase =
      Joined({RoomNoise(0.5, 7), AtLevel(Testing::SpeakInVoice("Hey Zorvel", "en-us"), -26.0), RoomNoise(1.0, 8)});
  struct Case {
    bool alsoSaid;
    size_t hits;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.alsoSaid);
    SpotterSettings settings = robot;
    if (c.alsoSaid) {
      settings.extraWords.emplace_back("zorvel(2)", spoken);
      settings.alsoSaid = {"hey zorvel(2)"};
    }
    const std::vector<KeywordSpotter::Hit> hits = Spot(settings, phrase);
    ASSERT_EQ(hits.size(), c.hits);
    if (c.hits > 0) EXPECT_EQ(hits[0].text, "hey zorvel");
  }
}

// The robot's spotter hears nothing while no voice is active: a talker two
// seconds after the robot's own speech at -6 dBFS is heard through the
// floor of their own speech, not of that peak. These voices are missed
// through the peak's floor.
TEST(KeywordSpotterTest, TheRoomFloorFallsInTheTimeNothingIsHeard) {
  const std::vector<int16_t> loud =
      AtLevel(Testing::SpeakInVoice("I am going back to my charger now.", "en-us+m3"), -6.0);
  for (const char* voice : {"en-us+m2", "en-us+m5"}) {
    SCOPED_TRACE(voice);
    const std::vector<int16_t> talker = Joined(
        {RoomNoise(0.3, 5), AtLevel(Testing::SpeakInVoice("Hey Zorvel", voice), -26.0), RoomNoise(1.0, 6)});
    RobotRecognizer robot(kRobotNet);
    ASSERT_TRUE(robot.Loaded()) << robot.Error();
    ManualSpotterClock clock;
    EXPECT_EQ(robot.Hear(loud, clock), 0);
    clock.Advance(milliseconds(2000));
    EXPECT_EQ(robot.Hear(talker, clock), 1);
  }
}

// The second look decides on every hit of the spotter: a classifier that
// takes every shape for the phrase lets the hit through, one that takes
// none holds it back, one whose numbers fit no classifier is refused, and
// a phrase heard for longer than the longest one is not the phrase, whatever
// the classifier says.
TEST(KeywordSpotterTest, AHitIsReportedOnlyWhenThePhraseCheckTakesItForThePhrase) {
  SpotterSettings robot = RobotSettings();
  const std::vector<int16_t> phrase =
      Joined({RoomNoise(0.5, 7), AtLevel(Testing::SpeakInVoice("Hey Zorvel", "en-us"), -26.0), RoomNoise(1.0, 8)});
  struct Case {
    double bias;
    double longest_ms;  // 0: any
    size_t hits;
  };
  for (const Case& c : {Case{1.0, 0.0, 1}, Case{-1.0, 0.0, 0}, Case{1.0, 3000.0, 1}, Case{1.0, 300.0, 0}}) {
    SCOPED_TRACE(std::to_string(c.bias) + ", at most " + std::to_string(c.longest_ms) + " ms");
    SpotterSettings settings = robot;
    settings.phraseCheck.assign(PhraseCheck::kShapeSize + 1, 0.0);
    settings.phraseCheck.back() = c.bias;
    settings.phraseCheckAbove = 0.0;
    settings.longestPhrase_ms = c.longest_ms;
    const std::vector<KeywordSpotter::Hit> hits = Spot(settings, phrase);
    ASSERT_EQ(hits.size(), c.hits);
    if (c.hits > 0) EXPECT_EQ(hits[0].check, c.bias);
  }
  robot.phraseCheck.assign(100, 0.0);
  std::string error;
  EXPECT_EQ(KeywordSpotter::Create(robot, &error), nullptr);
  EXPECT_EQ(error, "the phrase check has 100 numbers, which fit no classifier");
}

// The check hears the phrase to where the talker ended it, also when the
// search took it as said early: on from the search's end to the next
// pause, in silence or over a room's noise, but never through talk that
// runs on longer than a phrase could; and it waits while neither the pause
// nor that much has been heard.
TEST(KeywordSpotterTest, TheCheckHearsThePhraseToThePauseAfterIt) {
  struct Case {
    const char* what;
    double after_s;  // the sound after the search's end
    double gap_s;    // the quiet between that end and it
    double background_dB;
    double heard_s;  // of the background after it all
    double pause_ms;  // that ends the phrase
    double end_s;    // where the check should end, after the search's end; < 0: undecided
    double burstBelow_dB = 0.0;  // of the background's bursts, if any
    int version = PhraseCheck::kLatestVersion;
  };
  constexpr double kLead = 0.5;  // of background
  constexpr double kHit = 0.4;   // the search's stretch
  const Case cases[] = {
      {"last syllables left out", 0.3, 0.0, 60.0, 0.3, 50.0, 0.3},
      {"the same over noise 10 dB under the talk", 0.3, 0.0, 10.0, 0.3, 50.0, 0.3},
      {"the same over that noise in bursts", 0.3, 0.0, 10.0, 0.3, 120.0, 0.3, 3.0},
      {"the same, heard in the first version's single levels", 0.3, 0.0, 10.0, 0.3, 120.0, -1.0, 3.0,
       PhraseCheck::kFirstVersion},
      {"a pause after the search's end", 0.3, 0.1, 60.0, 0.3, 50.0, 0.0},
      {"a stop's closure shorter than the pause", 0.3, 0.08, 60.0, 0.3, 120.0, 0.38},
      {"talk running on past a phrase's length", 0.8, 0.0, 60.0, 0.3, 50.0, 0.0},
      {"the pause not heard yet", 0.3, 0.0, 60.0, 0.02, 50.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stretches heard(5);
    const size_t start = heard.Add(kLead, c.background_dB);
    const size_t end = heard.Add(kHit);
    heard.Add(c.gap_s, c.background_dB);
    heard.Add(c.after_s);
    heard.AddInBursts(c.heard_s, c.background_dB, c.burstBelow_dB);
    const std::vector<int16_t>& samples = heard.All();
    const size_t phraseEnd = PhraseCheck::PhraseEnd(samples.data(), samples.size(), start, end, c.pause_ms, c.version);
    if (c.end_s < 0.0) {
      EXPECT_EQ(phraseEnd, PhraseCheck::kUndecided);
    } else {
      EXPECT_NEAR(static_cast<double>(phraseEnd), static_cast<double>(end + Stretches::Samples(c.end_s)), kSamplesPerFrame);
    }
  }
}

// A talker whose phrase the search takes as said after its first word: the
// hit waits for the phrase's end, so that the check hears all of it and the
// hit ends where the voice does; unchecked, it ends where the search did.
TEST(KeywordSpotterTest, AHitTheSearchTakesAsSaidEarlyEndsWhereTheVoiceEnds) {
  const std::vector<int16_t> voice = AtLevel(Testing::SpeakAs("Hey Zorvel", {"en-us-nyc+m2", 190, 30}), -26.0);
  const std::vector<int16_t> lead = RoomNoise(0.5, 11);
  int16_t peak = 0;
  for (const int16_t sample : voice) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
  size_t voiceEnd = voice.size();
  while (voiceEnd > 0 && std::abs(voice[voiceEnd - 1]) < peak / 20) --voiceEnd;
  const double end_ms = (lead.size() + voiceEnd) * 1000.0 / kSampleRate_hz;
  const std::vector<int16_t> samples = Joined({lead, voice, RoomNoise(1.0, 12)});

  // The phrase's other ways of saying it may carry the search further.
  SpotterSettings checked = PlainRobotSettings();
  checked.phraseCheck.assign(PhraseCheck::kShapeSize + 1, 0.0);
  checked.phraseCheck.back() = 1.0;  // takes every shape
  checked.phraseCheckAbove = 0.0;
  checked.reportCheckedOut = true;
  checked.waitsForPhraseEnd = true;  // as the robot's kit sets it
  SpotterSettings unchecked = checked;
  unchecked.phraseCheck.clear();
  const auto hitEnd_ms = [](const KeywordSpotter::Hit& hit) { return (hit.endFrame + 1) * 10.0; };

  const std::vector<KeywordSpotter::Hit> early = Spot(unchecked, samples);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_LT(hitEnd_ms(early[0]), end_ms - 150.0) << "the search no longer ends this phrase early";
  const std::vector<KeywordSpotter::Hit> whole = Spot(checked, samples);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_NEAR(hitEnd_ms(whole[0]), end_ms, 60.0);
  EXPECT_EQ(whole[0].startFrame, early[0].startFrame);
  EXPECT_EQ(whole[0].stretch.size(), static_cast<size_t>(whole[0].endFrame - whole[0].startFrame + 1) * kSamplesPerFrame);
}

// The start of a hit's phrase moves back through the sound before the
// search's start to a pause before it: the phrase's first syllable, which
// the search left out, goes back in; a word before a pause, a stop's
// closure shorter than the pause, and talk that runs back further than a
// phrase's first syllable could are told apart.
TEST(KeywordSpotterTest, TheCheckHearsThePhraseFromThePauseBeforeIt) {
  struct Case {
    const char* what;
    double before_s;  // the sound before the search's start
    double gap_s;     // the quiet between it and that start
    double background_dB;
    double pause_ms;  // that begins the phrase
    double start_s;   // how far before the search's start the check should begin
    double burstBelow_dB = 0.0;  // of the background's bursts, if any
    int version = PhraseCheck::kLatestVersion;
  };
  constexpr double kLead = 0.6;  // of background
  constexpr double kHit = 0.35;  // the search's stretch
  const Case cases[] = {
      {"first syllable left out", 0.2, 0.0, 60.0, 120.0, 0.2},
      {"the same over noise 10 dB under the talk", 0.2, 0.0, 10.0, 120.0, 0.2},
      {"the same over that noise in bursts", 0.2, 0.0, 10.0, 120.0, 0.2, 3.0},
      {"the same, heard in the first version's single levels", 0.2, 0.0, 10.0, 120.0, 0.0, 3.0,
       PhraseCheck::kFirstVersion},
      {"a word before a pause", 0.2, 0.15, 60.0, 120.0, 0.0},
      {"a stop's closure shorter than the pause", 0.2, 0.08, 60.0, 120.0, 0.28},
      {"talk running back past a syllable's length", 0.5, 0.0, 60.0, 120.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stretches heard(7);
    heard.AddInBursts(kLead - c.before_s - c.gap_s, c.background_dB, c.burstBelow_dB);
    heard.Add(c.before_s);
    const size_t start = heard.Add(c.gap_s, c.background_dB);
    const size_t end = heard.Add(kHit);
    heard.Add(0.3, c.background_dB);
    const std::vector<int16_t>& samples = heard.All();
    const size_t phraseStart =
        PhraseCheck::PhraseStart(samples.data(), samples.size(), start, end, c.pause_ms, c.version);
    EXPECT_NEAR(static_cast<double>(phraseStart), static_cast<double>(start - Stretches::Samples(c.start_s)),
                kSamplesPerFrame);
  }
}

// A high, small talker whose name the search finds only from its second
// syllable on: with the model's pause before the phrase, the check hears
// the name from where the voice begins and takes it; with the search's
// start, it hears a part of the name and turns it away.
TEST(KeywordSpotterTest, AHitTheSearchFindsLateBeginsWhereTheVoiceBegins) {
  const std::vector<int16_t> voice = AtLevel(Testing::SpeakAs("Alexa", {"en-us+f1", 150, 80, 1.1}), -26.0);
  const std::vector<int16_t> lead = RoomNoise(1.0, 31);
  int16_t peak = 0;
  for (const int16_t sample : voice) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
  size_t voiceStart = 0;
  while (voiceStart < voice.size() && std::abs(voice[voiceStart]) < peak / 20) ++voiceStart;
  const double start_ms = (lead.size() + voiceStart) * 1000.0 / kSampleRate_hz;
  const std::vector<int16_t> samples = Joined({lead, voice, RoomNoise(1.0, 32)});

  SpotterSettings assistant;
  std::string error;
  ASSERT_TRUE(ParseModelText(ReadText(kAssets + "/alexa/en_US/alexa.model"), DefaultModelRoot(), &assistant, &error))
      << error;
  ASSERT_GT(assistant.phraseStartPause_ms, 0.0);
  assistant.waitsForPhraseEnd = true;  // as the assistant's kit sets it
  SpotterSettings fromTheSearch = assistant;
  fromTheSearch.phraseStartPause_ms = 0.0;
  const auto hitStart_ms = [](const KeywordSpotter::Hit& hit) { return hit.startFrame * 10.0; };
  for (bool reported : {true, false}) {
    assistant.reportCheckedOut = fromTheSearch.reportCheckedOut = reported;
    SCOPED_TRACE(reported ? "every hit reported" : "checked");
    const std::vector<KeywordSpotter::Hit> late = Spot(fromTheSearch, samples);
    const std::vector<KeywordSpotter::Hit> whole = Spot(assistant, samples);
    ASSERT_EQ(whole.size(), 1u);
    if (!reported) {
      EXPECT_TRUE(late.empty()) << "the check now takes the name's last syllables";
      continue;
    }
    ASSERT_EQ(late.size(), 1u);
    EXPECT_GT(hitStart_ms(late[0]), start_ms + 100.0) << "the search no longer finds this name late";
    EXPECT_NEAR(hitStart_ms(whole[0]), start_ms, 40.0);
    EXPECT_LT(late[0].check, assistant.phraseCheckAbove);
    EXPECT_GE(whole[0].check, assistant.phraseCheckAbove);
  }
}

// A hit left out counts for nothing: the next hit's frames still count
// from the last restart, where its caller counts the samples from. Left out
// for its span or by the check, a hit restarts no count; and a phrase said
// too fast for a talker, left out by a check that takes only stretches as
// long as a slow talker's, does not move the slow phrase heard after it.
TEST(KeywordSpotterTest, AHitLeftOutDoesNotMoveTheNextHitsFrames) {
  const std::vector<int16_t> lead = RoomNoise(0.5, 21);
  const std::vector<int16_t> fast =
      Joined({lead, AtLevel(Testing::SpeakAs("Hey Zorvel", {"en-us", 280}), -26.0), RoomNoise(1.0, 22)});
  const std::vector<int16_t> slow =
      Joined({lead, AtLevel(Testing::SpeakAs("Hey Zorvel", {"en-us", 120}), -26.0), RoomNoise(1.0, 22)});
  SpotterSettings waiting = PlainRobotSettings();
  waiting.phraseCheck.assign(PhraseCheck::kShapeSize + 1, 0.0);
  waiting.phraseCheck.back() = 1.0;  // takes every shape
  waiting.phraseCheckAbove = 0.0;
  waiting.waitsForPhraseEnd = true;  // as the robot's kit sets it
  ASSERT_EQ(Spot(waiting, fast).size(), 1u);

  SpotterSettings bySpan = waiting;
  bySpan.shortestPhrase_ms = 5000.0;
  SpotterSettings byCheck = waiting;
  byCheck.phraseCheckAbove = 100.0;
  for (const SpotterSettings& settings : {bySpan, byCheck}) {
    SCOPED_TRACE(settings.shortestPhrase_ms > 0.0 ? "for its span" : "by the check");
    int64_t counted = 0;
    EXPECT_TRUE(Spot(settings, fast, &counted).empty());
    EXPECT_EQ(counted, static_cast<int64_t>(fast.size() / kSamplesPerFrame * kSamplesPerFrame));
  }

  const auto span_ms = [](const KeywordSpotter::Hit& hit) { return (hit.endFrame - hit.startFrame + 1) * 10.0; };
  const std::vector<KeywordSpotter::Hit> fastAlone = Spot(waiting, fast);
  const std::vector<KeywordSpotter::Hit> slowAlone = Spot(waiting, slow);
  ASSERT_EQ(fastAlone.size(), 1u);
  ASSERT_EQ(slowAlone.size(), 1u);
  ASSERT_LT(span_ms(fastAlone[0]) + 200.0, span_ms(slowAlone[0]));
  // The shape's last number is the natural log of the stretch's seconds.
  SpotterSettings longOnly = waiting;
  longOnly.phraseCheck[PhraseCheck::kShapeSize - 1] = 1.0;
  longOnly.phraseCheck.back() = -std::log((span_ms(fastAlone[0]) + span_ms(slowAlone[0])) / 2000.0);
  const std::vector<KeywordSpotter::Hit> hits = Spot(longOnly, Joined({fast, slow}));
  ASSERT_EQ(hits.size(), 1u);
  const double fast_ms = fast.size() * 1000.0 / kSampleRate_hz;
  EXPECT_NEAR(hits[0].startFrame * 10.0, fast_ms + slowAlone[0].startFrame * 10.0, 60.0);
  EXPECT_NEAR(hits[0].endFrame * 10.0, fast_ms + slowAlone[0].endFrame * 10.0, 60.0);
}

// A phrase's shape is the same through another microphone: quieter, and
// with its bass rolled off.
TEST(KeywordSpotterTest, ThePhrasesShapeDoesNotFollowTheMicrophone) {
  std::string error;
  std::unique_ptr<PhraseCheck> check =
      PhraseCheck::Create(DefaultModelRoot() + "/en-us/en-us", std::vector<double>(PhraseCheck::kShapeSize + 1, 0.0),
                          PhraseCheck::kLatestVersion, &error);
  ASSERT_NE(check, nullptr) << error;
  const std::vector<int16_t> near = AtLevel(Testing::SpeakInVoice("Hey Zorvel", "en-us"), -20.0);
  std::vector<int16_t> far(near.size());
  for (size_t n = 1; n < near.size(); ++n) far[n] = static_cast<int16_t>(std::lround(0.3 * (near[n] - 0.9 * near[n - 1])));
  const std::vector<float> a = check->Shape(near.data(), near.size());
  const std::vector<float> b = check->Shape(far.data(), far.size());
  ASSERT_EQ(a.size(), static_cast<size_t>(PhraseCheck::kShapeSize));
  ASSERT_EQ(b.size(), a.size());
  double difference = 0.0;
  double size = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference += (a[i] - b[i]) * (a[i] - b[i]);
    size += a[i] * a[i];
  }
  EXPECT_LT(std::sqrt(difference / size), 0.25);
  EXPECT_TRUE(check->Shape(near.data(), 100).empty());
}

// A hit's shape is its own, from the second version on: the stretches
// shaped before it, another room's loud noise among them, leave it as it
// was.
TEST(KeywordSpotterTest, AShapeDoesNotHangOnTheStretchesShapedBeforeIt) {
  std::string error;
  std::unique_ptr<PhraseCheck> check =
      PhraseCheck::Create(DefaultModelRoot() + "/en-us/en-us", std::vector<double>(PhraseCheck::kShapeSize + 1, 0.0),
                          PhraseCheck::kLatestVersion, &error);
  ASSERT_NE(check, nullptr) << error;
  Stretches phrase(9);
  phrase.Add(0.1, 10.0);
  phrase.Add(0.4);
  phrase.Add(0.1, 10.0);
  const std::vector<int16_t>& samples = phrase.All();
  const std::vector<float> first = check->Shape(samples.data(), samples.size());
  ASSERT_EQ(first.size(), static_cast<size_t>(PhraseCheck::kShapeSize));
  Stretches loud(10);
  loud.Add(1.0, -12.0);
  ASSERT_FALSE(check->Shape(loud.All().data(), loud.All().size()).empty());
  EXPECT_EQ(check->Shape(samples.data(), samples.size()), first);
}

// Talkers of the held-out set, which no constant of the robot's model was
// chosen on: their phrase is heard, and sentences of theirs that the
// spotter's search alone takes for the phrase are kept out.
TEST(KeywordSpotterTest, TalkersTheModelWasNotTunedOnAreHeardAndTheirTalkKeptOut) {
  struct Case {
    Testing::Talker talker;
    const char* text;
    int hits;
    uint32_t seed;  // of the room's noise
  };
  const Case cases[] = {
      {{"en-us-nyc+m2", 190, 30}, "Hey Zorvel", 1, 11},
      {{"en-gb-scotland+m6"}, "Hey Zorvel", 1, 13},
      {{"en-us+klatt3", 165, -1, 0.92}, "Somebody has parked in front of the garage door again.", 0, 17},
      {{"en-us+klatt3", 165, -1, 0.92}, "The old mill by the river was turned into a museum.", 0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.talker.voice) + ": " + c.text);
    RobotRecognizer robot(kRobotNet);
    ASSERT_TRUE(robot.Loaded()) << robot.Error();
    ManualSpotterClock clock;
    EXPECT_EQ(robot.Hear(Joined({RoomNoise(0.5, c.seed), AtLevel(Testing::SpeakAs(c.text, c.talker), -26.0),
                                 RoomNoise(1.0, c.seed + 1)}),
                         clock),
              c.hits);
  }
}

// The same for the assistant's name, through its model file's settings:
// each phrase is heard only because the check takes it (it goes once the
// check's score is out of reach), and each sentence is kept out only
// because the check does (without it, the search takes it for the name).
TEST(KeywordSpotterTest, TalkersTheAssistantWasNotTunedOnAreHeardAndTheirTalkKeptOut) {
  struct Case {
    Testing::Talker talker;
    const char* text;
    uint32_t seed;  // of the room's noise
  };
  const Case names[] = {
      {{"en-us+klatt3", 165, -1, 0.92}, "Alexa", 104},
      {{"en-gb-x-gbcwmd+m4", 185, 40}, "Alexa", 106},
  };
  const Case talk[] = {
      {{"en-us-nyc+m2", 190, 30}, "My sister is a nurse and works nights at the hospital.", 102},
      {{"en-gb-x-rp+f4", 175, 70, 1.08}, "The garden looks lovely now that the roses are out.", 103},
      {{"en-gb-x-gbclan+m1", 200, -1, 0.9}, "A lexicon of old sailing terms was found in the attic.", 105},
  };
  SpotterSettings assistant;
  std::string error;
  ASSERT_TRUE(ParseModelText(ReadText(kAssets + "/alexa/en_US/alexa.model"), DefaultModelRoot(), &assistant, &error))
      << error;
  ASSERT_FALSE(assistant.phraseCheck.empty());
  assistant.waitsForPhraseEnd = true;  // as the assistant's kit sets it
  SpotterSettings outOfReach = assistant;
  outOfReach.phraseCheckAbove = 100.0;
  SpotterSettings unchecked = assistant;
  unchecked.phraseCheck.clear();
  const auto said = [](const Case& c) {
    return Joined({RoomNoise(0.5, c.seed), AtLevel(Testing::SpeakAs(c.text, c.talker), -26.0), RoomNoise(1.0, c.seed + 1)});
  };
  for (const Case& c : names) {
    SCOPED_TRACE(std::string(c.talker.voice) + ": " + c.text);
    const std::vector<int16_t> samples = said(c);
    EXPECT_EQ(Spot(assistant, samples).size(), 1u);
    EXPECT_EQ(Spot(outOfReach, samples).size(), 0u);
  }
  for (const Case& c : talk) {
    SCOPED_TRACE(std::string(c.talker.voice) + ": " + c.text);
    const std::vector<int16_t> samples = said(c);
    EXPECT_EQ(Spot(assistant, samples).size(), 0u);
    EXPECT_GE(Spot(unchecked, samples).size(), 1u);
  }
}

}  // namespace
}  // namespace WakeWord
}  // namespace Drel
