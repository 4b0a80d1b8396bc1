// How often each wake word is heard, and how often anything is heard that
// was not said, across rooms: the robot's "Hey Zorvel" and the assistant's
// "Alexa" from each of the 12 directions round the robot and from above, in
// each voice of a set, at an active speech level of -26 dBFS over
// independent pink noise on each microphone 10, 20, 30 and 40 dB below it
// and over no background at all (silence and one LSB of dither); and, in
// each of those rooms, a minute or more of unrelated speech (or as long as
// --unrelated-seconds says), its sentences taking the set's voices in turn.
// Two sets are kept apart: the tuning set, the voices and sentences the
// models' constants were chosen on, and the held-out set, other voices
// (accents, variants, pitches, paces and vocal tracts) and other sentences,
// which no constant has seen and which judges them. The microphones are processed
// as the microphone processor does it (voice activity on microphone 0 with
// its settings and cool-down, the steered beam), the robot's recognizer is
// fed only while voice is active and the assistant's on every block, through
// the kits' own interfaces, faster than real time.
//
//   wake_word_grid [--quick] [--few-directions] [--voices N] [--set tuning|heldout] [--unrelated-seconds S]
//                  [--threads N] [--assets DIR] [--assistant MODEL_FILE[:THRESHOLD]]...
//   wake_word_grid --means [--set tuning|heldout] [--unrelated-seconds S]
//   wake_word_grid --playback [--set tuning|heldout]
//   wake_word_grid --ends [--set tuning|heldout] [--few-directions] [--made-talkers N]
//   wake_word_grid --hits FILE [--set tuning|heldout] [--few-directions] [--unrelated-seconds S]
//                  [--made-talkers N] [--variant-talkers N] [--word-rounds N]
//
// Prints, per background, each recognizer's phrases heard of those said and
// its false triggers: over the unrelated speech, and over the other wake
// word, and each voice's share across the rooms. Exits 1 when a goal is
// missed: 95 % from 20 dB to none, 90 % at 10 dB, no voice below 80 %, at
// most one false trigger an hour of unrelated speech and none over the
// other wake word. --quick runs four directions, above and two voices
// (--few-directions: those five directions, all voices; --voices N: the
// first N of the set). Each --assistant adds an assistant recognizer over that model file
// at that detection threshold (250 when not given), all hearing the same
// rooms, to compare models; the first is the one the goals are for, the
// bundled model at 250 when none is given. --means prints instead the
// cepstral means each bundled model's spotter settles on over the set's
// unrelated speech in the five rooms: its cepstralMean line recomputed.
// --hits writes every hit of both models' spotters over the set, with what
// their phrase checks would hear, none left out by a check, for
// wake_word_check_lab to train and judge the checks on. The set's phrases
// are said also by N talkers made from each of its voices (--made-talkers)
// and, in the tuning set, by N talkers of each of its other variants
// (--variant-talkers), who say some of its sentences as well; and the
// tuning set's voices say N more rounds of sentences of words drawn from
// the speech library's dictionary (--word-rounds), each round as long as
// the set's list of sentences.
// --playback prints what the playback recognizer hears of the assistant's
// own played speech, with and without its name, at threshold 1 and 250.
// --ends prints how far each spotter's stretches of its phrases, as its
// phrase check hears them, begin and end from the phrases' voices, room by
// room.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/micArrayKit/micArrayKit.h"
#include "bench/wakeWord/hitFile.h"
#include "bench/wakeWord/speechSets.h"
#include "platform/wakeWord/keywordSpotter.h"
#include "platform/wakeWord/phraseCheck.h"
#include "platform/wakeWord/kitFiles.h"
#include "platform/wakeWord/pryonLiteKit.h"
#include "platform/wakeWord/testing/roomScene.h"
#include "platform/wakeWord/testing/spokenPhrase.h"
#include "platform/wakeWord/thfKit.h"

namespace {

namespace Kit = Drel::MicArrayKit;
using Drel::WakeWord::Testing::kAbove;
using Drel::WakeWord::Testing::kNoBackground;
using Drel::WakeWord::Testing::RoomScene;

using Drel::WakeWord::Testing::Talker;
using namespace Drel::WakeWord::Bench;
const std::vector<double> kBackgrounds = {10.0, 20.0, 30.0, 40.0, kNoBackground};
// What the assistant's wrapper is given by default.
constexpr int32_t kDefaultDetectThreshold = 250;


std::string ReadModel(const std::string& path) {
  std::string text;
  if (!Drel::WakeWord::ReadSmallFile(path, Drel::WakeWord::kMostKitFileBytes, &text)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return text;
}

struct AssistantModel {
  std::string path;
  int32_t threshold = kDefaultDetectThreshold;
};

// One assistant recognizer as its wrapper drives the kit; its hits as the
// chunk indices they came in.
class Assistant {
 public:
  explicit Assistant(const AssistantModel& model) : _model(ReadModel(model.path)) {
    PryonLiteModelAttributes attributes{};
    PryonLite_GetModelAttributes(_model.data(), _model.size(), &attributes);
    _decoderMemory.resize(attributes.requiredDecoderMem / sizeof(std::max_align_t) + 1);
    PryonLiteDecoderConfig config;
    config.detectThreshold = model.threshold;
    config.resultCallback = [](PryonLiteDecoderHandle, const PryonLiteResult* result) {
      auto* self = static_cast<Assistant*>(result->userData);
      self->_hits.push_back(self->_chunk);
    };
    config.userData = this;
    config.useVad = true;
    config.model = _model.data();
    config.sizeofModel = _model.size();
    config.decoderMem = _decoderMemory.data();
    config.sizeofDecoderMem = _decoderMemory.size() * sizeof(std::max_align_t);
    if (PryonLiteDecoder_Initialize(&config, &_decoder) != PRYON_LITE_ERROR_OK) {
      std::fprintf(stderr, "the assistant's recognizer does not load %s\n", model.path.c_str());
      std::exit(2);
    }
  }
  ~Assistant() { PryonLiteDecoder_Destroy(&_decoder); }
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  void Push(const int16_t* block, size_t chunk) {
    _chunk = chunk;
    PryonLiteDecoder_PushAudioSamples(_decoder, block, Kit::kFrameSamples);
  }
  const std::vector<size_t>& Hits() const { return _hits; }

 private:
  std::string _model;
  std::vector<std::max_align_t> _decoderMemory;
  PryonLiteDecoderHandle _decoder = nullptr;
  size_t _chunk = 0;
  std::vector<size_t> _hits;
};

// The microphone processor's voice activity (with its cool-down) and beam.
class MicFront {
 public:
  MicFront() {
    _multiMic = Kit::InitMultiMic(0);
    _vad = Kit::InitVad(_multiMic, Kit::kFrameSamples, Kit::kSampleRate, &_vadSettings);
    // The processor's own settings for the detector.
    _vadSettings.minimumPower = 250.0f;
    _vadSettings.hangoverFrames = 10;
    Kit::WriteDiagnosticVariable(Kit::FindDiagnosticVariable(_multiMic, "policy_fallback_flag"), 1.0f);
  }
  ~MicFront() {
    Kit::ReleaseVad(_vad);
    Kit::ReleaseMultiMic(_multiMic);
  }
  MicFront(const MicFront&) = delete;
  MicFront& operator=(const MicFront&) = delete;

  // One raw chunk into the beam's block; true while voice is active.
  bool Process(const int16_t* raw, int16_t* block) {
    const Kit::VadResult vad = Kit::ProcessVad(_vad, _vadSettings, raw, 1.0f);
    _quietCountdown = vad.active ? 100 : (_quietCountdown > 0 ? _quietCountdown - 1 : 0);
    const int16_t reference[Kit::kFrameSamples] = {};
    Kit::ProcessFrame(_multiMic, raw, reference, block);
    return vad.active || _quietCountdown != 0;
  }

 private:
  Kit::MultiMic* _multiMic = nullptr;
  Kit::VadState* _vad = nullptr;
  Kit::VadSettings _vadSettings;
  int _quietCountdown = 0;
};

// The microphones and the recognizers as their wrappers drive the kits.
class Listener {
 public:
  Listener(const std::string& assets, const std::vector<AssistantModel>& assistants) {
    _session = thfSessionCreate();
    const std::string net = assets + "/wakeWord/heyZorvel/en_US/heyZorvel.net";
    const std::string search = assets + "/wakeWord/heyZorvel/en_US/heyZorvel.search";
    _recog = thfRecogCreateFromFile(_session, net.c_str(), 4000, -1, 0);
    _search = _recog != nullptr ? thfSearchCreateFromFile(_session, _recog, search.c_str(), 1) : nullptr;
    if (_search == nullptr || thfRecogInit(_session, _recog, _search, 0) != 1) {
      std::fprintf(stderr, "the robot's recognizer does not load: %s\n", thfGetLastError(_session));
      std::exit(2);
    }
    for (const AssistantModel& model : assistants) _assistants.push_back(std::make_unique<Assistant>(model));
  }
  ~Listener() {
    thfSearchDestroy(_search);
    thfRecogDestroy(_recog);
    thfSessionDestroy(_session);
  }

  // One raw chunk, the scene's chunk-th; true when the robot's wake word was
  // heard in it.
  bool Hear(const int16_t* raw, size_t chunk) {
    // Each chunk stands for 10 ms of the room, heard by the robot's spotter
    // or not.
    _clock.Advance(std::chrono::milliseconds(10));
    int16_t block[Kit::kFrameSamples];
    const bool voiceActive = _front.Process(raw, block);

    bool heard = false;
    if (voiceActive) {
      uint16_t status = 0;
      thfRecogPipe(_session, _recog, Kit::kFrameSamples, block, kThfPipeSpotting, &status);
      if (status == kThfRecogDone) {
        float score = 0.0f;
        const char* text = nullptr;
        const char* alignment = nullptr;
        heard = thfRecogResult(_session, _recog, &score, &text, &alignment) == 1;
        thfRecogReset(_session, _recog);
      }
    }
    for (const auto& assistant : _assistants) assistant->Push(block, chunk);
    return heard;
  }
  const std::vector<size_t>& AssistantHits(size_t assistant) const { return _assistants[assistant]->Hits(); }

 private:
  Drel::WakeWord::ManualSpotterClock _clock;
  MicFront _front;
  thf_t* _session = nullptr;
  recog_t* _recog = nullptr;
  searchs_t* _search = nullptr;
  std::vector<std::unique_ptr<Assistant>> _assistants;
};

struct Phrase {
  std::vector<int16_t> samples;
  std::string label;
  std::string text;
};

// One recognizer's figures in one room.
struct Figures {
  int said = 0;
  int heard = 0;  // phrases heard at least once
  int extra = 0;  // hits beyond one in a phrase's stretch
  std::vector<std::string> misses;
  std::map<std::string, std::pair<int, int>> byVoice;  // heard, said
  int falseUnrelated = 0;
  int falseOtherName = 0;  // hits over the other recognizer's phrases
  std::vector<std::string> falses;
};

struct BackgroundResult {
  double background = 0;
  double unrelated_s = 0;
  Figures robot;
  std::vector<Figures> assistants;
};

// A scene of spoken stretches: each begins at a chunk and lasts until the
// next one begins (the last one until the scene ends).
struct Spoken {
  RoomScene scene;
  std::vector<size_t> starts;
  std::vector<std::string> labels;
  std::vector<std::string> voices;  // who said each
  std::vector<RoomScene::Span> voiced;  // where each phrase's voice lies
};

// Which stretch of the scene each hit fell in.
size_t StretchOf(const Spoken& spoken, size_t chunk) {
  const auto it = std::upper_bound(spoken.starts.begin(), spoken.starts.end(), chunk);
  return it == spoken.starts.begin() ? SIZE_MAX : static_cast<size_t>(it - spoken.starts.begin()) - 1;
}

// What was being said at each hit.
std::vector<std::string> Attribute(const Spoken& spoken, const std::vector<size_t>& hits) {
  std::vector<std::string> what;
  for (size_t chunk : hits) {
    const size_t stretch = StretchOf(spoken, chunk);
    what.push_back(stretch == SIZE_MAX ? "before the speech" : spoken.labels[stretch]);
  }
  return what;
}

void CountPhrases(const Spoken& spoken, const std::vector<size_t>& hits, Figures* figures) {
  for (size_t i = 0; i < spoken.starts.size(); ++i) {
    const size_t end = i + 1 < spoken.starts.size() ? spoken.starts[i + 1] : SIZE_MAX;
    const auto count =
        std::count_if(hits.begin(), hits.end(), [&](size_t f) { return f >= spoken.starts[i] && f < end; });
    ++figures->said;
    if (count >= 1) ++figures->heard;
    auto& voice = figures->byVoice[spoken.voices[i]];
    voice.first += count >= 1 ? 1 : 0;
    ++voice.second;
    if (count == 0) figures->misses.push_back(spoken.labels[i]);
    if (count > 1) figures->extra += static_cast<int>(count - 1);
  }
}

// The room first, then each phrase from each direction, followed by room
// enough for the cool-down to end and the spotters to answer.
Spoken SayPhrases(double background, uint32_t seed, const std::vector<Phrase>& phrases,
                  const std::vector<size_t>& directions) {
  Spoken spoken{RoomScene(background, seed), {}, {}, {}, {}};
  spoken.scene.AddBackground(3.0);
  for (const Phrase& phrase : phrases) {
    for (size_t direction : directions) {
      spoken.starts.push_back(spoken.scene.Samples() / Kit::kFrameSamples);
      spoken.voiced.push_back(spoken.scene.AddSpeech(phrase.samples, direction));
      spoken.scene.AddBackground(2.0);
      spoken.voices.push_back(phrase.label);
      spoken.labels.push_back(phrase.label + (direction == kAbove ? std::string(" above")
                                                                  : " at " + std::to_string(direction * 30)));
    }
  }
  return spoken;
}

// A minute or more of the unrelated sentences, round the robot.
// Each round says every sentence, each in another voice than the round
// before; the first is firstRound.
Spoken SayUnrelated(double background, uint32_t seed, const std::vector<std::vector<Phrase>>& rounds,
                    double seconds, size_t firstRound = 0) {
  Spoken spoken{RoomScene(background, seed), {}, {}, {}, {}};
  spoken.scene.AddBackground(3.0);
  size_t direction = 0;
  for (size_t round = firstRound; spoken.scene.Samples() < static_cast<size_t>(seconds * Kit::kSampleRate); ++round) {
    for (const Phrase& sentence : rounds[round % rounds.size()]) {
      spoken.starts.push_back(spoken.scene.Samples() / Kit::kFrameSamples);
      spoken.labels.push_back(sentence.label + ": " + sentence.text);
      spoken.voices.push_back(sentence.label);
      spoken.scene.AddSpeech(sentence.samples, direction);
      spoken.scene.AddBackground(0.6);
      direction = (direction + 5) % 13;
    }
  }
  return spoken;
}

// Both bundled models' spotter settings, as their kits read them.
void LoadModels(const std::string& assets, Drel::WakeWord::SpotterSettings* robot,
                Drel::WakeWord::SpotterSettings* assistant) {
  const std::string robotFolder = assets + "/wakeWord/heyZorvel/en_US";
  std::string error;
  if (!Drel::WakeWord::ParseNetText(ReadModel(robotFolder + "/heyZorvel.net"), Drel::WakeWord::DefaultModelRoot(),
                                    robotFolder, robot, &error) ||
      !Drel::WakeWord::ParseSearchText(ReadModel(robotFolder + "/heyZorvel.search"), robot, &error) ||
      !Drel::WakeWord::ParseModelText(ReadModel(assets + "/wakeWord/alexa/en_US/alexa.model"),
                                      Drel::WakeWord::DefaultModelRoot(), assistant, &error)) {
    std::fprintf(stderr, "the models do not load: %s\n", error.c_str());
    std::exit(2);
  }
}

// The cepstral means each model's spotter settles on over unrelated speech
// through the microphones and its floor, fed as its recognizer is (the
// robot's while voice is active, the assistant's always), averaged over
// the rooms: the models' cepstralMean lines recomputed from a set.
void PrintCepstralMeans(const std::string& assets, const std::vector<std::vector<Phrase>>& unrelated, double seconds) {
  using Drel::WakeWord::KeywordSpotter;
  using Drel::WakeWord::SpotterSettings;
  SpotterSettings robot;
  SpotterSettings assistant;
  LoadModels(assets, &robot, &assistant);
  std::string error;
  SpotterSettings* const models[] = {&robot, &assistant};
  for (SpotterSettings* model : models) {
    model->cepstralMean.clear();
    model->cepstralMeanHeld = false;
  }
  std::vector<double> sums[2];
  for (size_t b = 0; b < kBackgrounds.size(); ++b) {
    const Spoken sentences = SayUnrelated(kBackgrounds[b], static_cast<uint32_t>(77 + b + 1000), unrelated, seconds);
    const std::vector<int16_t> frames = sentences.scene.Frames();
    Drel::WakeWord::ManualSpotterClock clock;
    MicFront front;
    std::unique_ptr<KeywordSpotter> spotters[2];
    for (int m = 0; m < 2; ++m) {
      spotters[m] = KeywordSpotter::Create(*models[m], &error);
      if (spotters[m] == nullptr) {
        std::fprintf(stderr, "a spotter does not load: %s\n", error.c_str());
        std::exit(2);
      }
    }
    std::vector<KeywordSpotter::Hit> hits;
    for (size_t f = 0; f * Kit::kRawFrameSamples < frames.size(); ++f) {
      clock.Advance(std::chrono::milliseconds(10));
      int16_t block[Kit::kFrameSamples];
      if (front.Process(&frames[f * Kit::kRawFrameSamples], block)) spotters[0]->Process(block, Kit::kFrameSamples, &hits);
      spotters[1]->Process(block, Kit::kFrameSamples, &hits);
    }
    for (int m = 0; m < 2; ++m) {
      const std::vector<double> means = spotters[m]->CepstralMean();
      sums[m].resize(means.size());
      for (size_t i = 0; i < means.size(); ++i) sums[m][i] += means[i] / static_cast<double>(kBackgrounds.size());
    }
  }
  const char* const names[] = {"heyZorvel.net", "alexa.model"};
  for (int m = 0; m < 2; ++m) {
    std::printf("%s: cepstralMean", names[m]);
    for (double mean : sums[m]) std::printf(" %.1f", mean);
    std::printf("\n");
  }
}

// Runs work(index) for each index below count on threads workers.
template <typename Work>
void ForEachRoom(size_t count, int threads, Work work) {
  std::mutex mutex;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        size_t index;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (next == count) return;
          index = next++;
        }
        work(index);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// Each hit of the two spotters over a scene, fed as their recognizers are
// (the robot's while voice is active, the assistant's always), with what
// the phrase check heard and none left out for it.
struct SpottedHit {
  size_t chunk;
  std::vector<int16_t> stretch;
};
// What a spotter heard: its blocks, and the scene's chunk each came in.
struct HeardBlocks {
  std::vector<int16_t> samples;
  std::vector<size_t> chunks;
};
// heard, when given, gets each spotter's.
void SpotStretches(const Spoken& spoken, const Drel::WakeWord::SpotterSettings (&models)[2],
                   std::vector<SpottedHit> (&hits)[2], HeardBlocks (*heard)[2] = nullptr) {
  using Drel::WakeWord::KeywordSpotter;
  using Drel::WakeWord::PhraseCheck;
  std::string error;
  std::unique_ptr<KeywordSpotter> spotters[2];
  for (int m = 0; m < 2; ++m) {
    Drel::WakeWord::SpotterSettings settings = models[m];
    settings.phraseCheck.assign(PhraseCheck::kShapeSize + 1, 0.0);
    settings.reportCheckedOut = true;
    settings.waitsForPhraseEnd = true;  // as the microphones' kits have it
    spotters[m] = KeywordSpotter::Create(settings, &error);
    if (spotters[m] == nullptr) {
      std::fprintf(stderr, "a spotter does not load: %s\n", error.c_str());
      std::exit(2);
    }
  }
  const std::vector<int16_t> frames = spoken.scene.Frames();
  Drel::WakeWord::ManualSpotterClock clock;
  MicFront front;
  std::vector<KeywordSpotter::Hit> found;
  for (size_t f = 0; f * Kit::kRawFrameSamples < frames.size(); ++f) {
    clock.Advance(std::chrono::milliseconds(10));
    int16_t block[Kit::kFrameSamples];
    const bool voiceActive = front.Process(&frames[f * Kit::kRawFrameSamples], block);
    for (int m = 0; m < 2; ++m) {
      if (m == 0 && !voiceActive) continue;
      if (heard != nullptr) {
        (*heard)[m].samples.insert((*heard)[m].samples.end(), block, block + Kit::kFrameSamples);
        (*heard)[m].chunks.push_back(f);
      }
      found.clear();
      spotters[m]->Process(block, Kit::kFrameSamples, &found);
      for (KeywordSpotter::Hit& hit : found) {
        hits[m].push_back({f, std::move(hit.stretch)});
      }
    }
  }
}

// One room's hits of both spotters: over each wake word's phrases and over
// the unrelated speech.
struct RoomHits {
  Spoken names[2];
  Spoken talk;
  std::vector<SpottedHit> onNames[2][2];  // [phrase of][spotter]
  std::vector<SpottedHit> onTalk[2];
};

// Writes every hit of both models over the set, with the phrases said, for
// wake_word_check_lab to train and judge the phrase checks on.
bool WriteHits(const std::string& path, const std::string& assets, const std::vector<Phrase>& robotPhrases,
               const std::vector<Phrase>& assistantPhrases, const std::vector<size_t>& directions,
               const std::vector<std::vector<Phrase>>& unrelated, double seconds, int threads) {
  using Drel::WakeWord::Bench::HitKind;
  Drel::WakeWord::SpotterSettings models[2];
  LoadModels(assets, &models[0], &models[1]);
  std::vector<std::unique_ptr<RoomHits>> rooms(kBackgrounds.size());
  ForEachRoom(rooms.size(), threads, [&](size_t b) {
    const uint32_t seed = static_cast<uint32_t>(77 + b);
    rooms[b].reset(new RoomHits{{SayPhrases(kBackgrounds[b], seed, robotPhrases, directions),
                                 SayPhrases(kBackgrounds[b], seed + 2000, assistantPhrases, directions)},
                                SayUnrelated(kBackgrounds[b], seed + 1000, unrelated, seconds,
                                             b * unrelated.size() / rooms.size()),
                                {},
                                {}});
    RoomHits& room = *rooms[b];
    SpotStretches(room.names[0], models, room.onNames[0]);
    SpotStretches(room.names[1], models, room.onNames[1]);
    SpotStretches(room.talk, models, room.onTalk);
  });

  Drel::WakeWord::Bench::HitFile file;
  for (uint32_t b = 0; b < rooms.size(); ++b) {
    RoomHits& room = *rooms[b];
    file.unrelatedSeconds += static_cast<double>(room.talk.scene.Samples()) / Kit::kSampleRate;
    for (uint8_t m = 0; m < 2; ++m) {
      for (size_t s = 0; s < room.names[m].starts.size(); ++s) {
        file.records.push_back({m, HitKind::kSaid, b, static_cast<uint32_t>(s), room.names[m].voices[s], {}});
      }
      const Spoken* const spoken[] = {&room.names[m], &room.names[1 - m], &room.talk};
      std::vector<SpottedHit>* const hits[] = {&room.onNames[m][m], &room.onNames[1 - m][m], &room.onTalk[m]};
      const HitKind kinds[] = {HitKind::kPhrase, HitKind::kOtherName, HitKind::kTalk};
      for (int k = 0; k < 3; ++k) {
        for (SpottedHit& hit : *hits[k]) {
          const size_t stretch = StretchOf(*spoken[k], hit.chunk);
          // A hit over the room alone, before anything was said, counts as talk.
          if (stretch == SIZE_MAX && kinds[k] != HitKind::kTalk) continue;
          file.records.push_back({m, kinds[k], b, static_cast<uint32_t>(stretch == SIZE_MAX ? UINT32_MAX : stretch),
                                  stretch == SIZE_MAX ? std::string() : spoken[k]->voices[stretch],
                                  std::move(hit.stretch)});
        }
      }
    }
  }
  std::printf("%zu records over %.0f s of unrelated speech into %s\n", file.records.size(), file.unrelatedSeconds,
              path.c_str());
  return Drel::WakeWord::Bench::WriteHitFile(path, file);
}

// The playback recognizer's share: the assistant's own speech as its
// speaker plays it (no room, no microphones), each sentence naming the
// assistant once or not at all, heard by the assistant's model at the
// playback recognizer's threshold 1 and, beside it, at the microphones'.
void PrintPlayback(const std::string& assets, const std::vector<Voice>& voices,
                   const std::vector<std::vector<Phrase>>& unrelated) {
  const char* const named[] = {"Alexa", "Alexa is listening.", "You can ask Alexa about the weather.",
                               "I am Alexa, how can I help?"};
  const int32_t thresholds[] = {1, kDefaultDetectThreshold};
  for (const int32_t threshold : thresholds) {
    int heard = 0;
    int said = 0;
    int falses = 0;
    double unrelated_s = 0.0;
    for (const Voice& voice : voices) {
      for (const char* text : named) {
        Assistant assistant({assets + "/wakeWord/alexa/en_US/alexa.model", threshold});
        std::vector<int16_t> played(8000, 0);
        const std::vector<int16_t> speech = Drel::WakeWord::Testing::SpeakAs(text, voice.talker);
        played.insert(played.end(), speech.begin(), speech.end());
        played.resize(played.size() + 16000, 0);
        for (size_t n = 0; n + Kit::kFrameSamples <= played.size(); n += Kit::kFrameSamples) {
          assistant.Push(&played[n], n / Kit::kFrameSamples);
        }
        ++said;
        heard += assistant.Hits().empty() ? 0 : 1;
      }
    }
    Assistant assistant({assets + "/wakeWord/alexa/en_US/alexa.model", threshold});
    for (const Phrase& sentence : unrelated.front()) {
      std::vector<int16_t> played = sentence.samples;
      played.resize(played.size() + 8000, 0);
      for (size_t n = 0; n + Kit::kFrameSamples <= played.size(); n += Kit::kFrameSamples) {
        assistant.Push(&played[n], n / Kit::kFrameSamples);
      }
      unrelated_s += static_cast<double>(played.size()) / Kit::kSampleRate;
    }
    falses = static_cast<int>(assistant.Hits().size());
    std::printf("played speech at threshold %d: the name heard in %d of %d sentences, %d hits in %.0f s without it\n",
                threshold, heard, said, falses, unrelated_s);
  }
}

struct Heard {
  std::vector<size_t> robot;
  std::vector<std::vector<size_t>> assistants;
};

// Feeds the scene's chunks to a fresh listener.
Heard Run(const Spoken& spoken, const std::string& assets, const std::vector<AssistantModel>& assistants) {
  Listener listener(assets, assistants);
  const std::vector<int16_t> frames = spoken.scene.Frames();
  Heard heard;
  for (size_t f = 0; f * Kit::kRawFrameSamples < frames.size(); ++f) {
    if (listener.Hear(&frames[f * Kit::kRawFrameSamples], f)) heard.robot.push_back(f);
  }
  for (size_t a = 0; a < assistants.size(); ++a) heard.assistants.push_back(listener.AssistantHits(a));
  return heard;
}

BackgroundResult RunBackground(double background, const std::vector<Phrase>& robotPhrases,
                               const std::vector<Phrase>& assistantPhrases, const std::vector<size_t>& directions,
                               const std::vector<std::vector<Phrase>>& unrelated, const std::string& assets,
                               const std::vector<AssistantModel>& assistants, uint32_t seed,
                               double unrelatedSeconds) {
  BackgroundResult result;
  result.background = background;
  result.assistants.resize(assistants.size());

  const Spoken robotNames = SayPhrases(background, seed, robotPhrases, directions);
  Heard heard = Run(robotNames, assets, assistants);
  CountPhrases(robotNames, heard.robot, &result.robot);
  for (size_t a = 0; a < assistants.size(); ++a) {
    Figures& figures = result.assistants[a];
    figures.falseOtherName = static_cast<int>(heard.assistants[a].size());
    for (const std::string& what : Attribute(robotNames, heard.assistants[a])) figures.falses.push_back("\"Hey Zorvel\" " + what);
  }

  const Spoken sentences = SayUnrelated(background, seed + 1000, unrelated, unrelatedSeconds);
  result.unrelated_s = static_cast<double>(sentences.scene.Samples()) / Kit::kSampleRate;
  heard = Run(sentences, assets, assistants);
  result.robot.falseUnrelated = static_cast<int>(heard.robot.size());
  result.robot.falses = Attribute(sentences, heard.robot);
  for (size_t a = 0; a < assistants.size(); ++a) {
    Figures& figures = result.assistants[a];
    figures.falseUnrelated = static_cast<int>(heard.assistants[a].size());
    for (const std::string& what : Attribute(sentences, heard.assistants[a])) figures.falses.push_back(what);
  }

  const Spoken assistantNames = SayPhrases(background, seed + 2000, assistantPhrases, directions);
  heard = Run(assistantNames, assets, assistants);
  result.robot.falseOtherName = static_cast<int>(heard.robot.size());
  for (const std::string& what : Attribute(assistantNames, heard.robot)) result.robot.falses.push_back("\"Alexa\" " + what);
  for (size_t a = 0; a < assistants.size(); ++a) CountPhrases(assistantNames, heard.assistants[a], &result.assistants[a]);
  return result;
}

std::string BackgroundName(double background) {
  return background < 0 ? "none" : std::to_string(static_cast<int>(background)) + " dB below";
}

double Rate(const Figures& figures) { return figures.said > 0 ? 100.0 * figures.heard / figures.said : 0.0; }

// The targets in one room: 95 % from 20 dB below to no background, 90 % at
// 10 dB, a phrase heard once.
bool RoomGoalsMet(double background, const Figures& figures) {
  return Rate(figures) >= (background == 10.0 ? 90.0 : 95.0) && figures.extra == 0;
}

// Across the rooms: no voice below 80 %, at most one false trigger an hour
// of unrelated speech, none over the other wake word. Prints each voice.
bool OverallGoalsMet(const char* who, const std::vector<BackgroundResult>& results,
                     const Figures& (*of)(const BackgroundResult&)) {
  std::map<std::string, std::pair<int, int>> byVoice;
  int falses = 0;
  int otherName = 0;
  double unrelated_s = 0.0;
  for (const BackgroundResult& r : results) {
    for (const auto& [voice, counts] : of(r).byVoice) {
      byVoice[voice].first += counts.first;
      byVoice[voice].second += counts.second;
    }
    falses += of(r).falseUnrelated;
    otherName += of(r).falseOtherName;
    unrelated_s += r.unrelated_s;
  }
  bool met = true;
  std::printf("%s by voice:", who);
  for (const auto& [voice, counts] : byVoice) {
    const double rate = counts.second > 0 ? 100.0 * counts.first / counts.second : 0.0;
    std::printf(" [%s %d/%d %.0f %%]", voice.c_str(), counts.first, counts.second, rate);
    met = met && rate >= 80.0;
  }
  const double perHour = unrelated_s > 0 ? falses * 3600.0 / unrelated_s : 0.0;
  std::printf("\n%s false triggers: %d in %.0f s of unrelated speech (%.1f an hour), %d over the other wake word\n", who,
              falses, unrelated_s, perHour, otherName);
  return met && perHour <= 1.0 && otherName == 0;
}

void PrintDetails(const char* who, const std::vector<BackgroundResult>& results, const Figures& (*of)(const BackgroundResult&)) {
  for (const BackgroundResult& r : results) {
    if (of(r).misses.empty()) continue;
    std::printf("%s missed at %s:", who, BackgroundName(r.background).c_str());
    for (const std::string& miss : of(r).misses) std::printf(" [%s]", miss.c_str());
    std::printf("\n");
  }
  for (const BackgroundResult& r : results) {
    for (const std::string& what : of(r).falses) {
      std::printf("%s false trigger at %s: %s\n", who, BackgroundName(r.background).c_str(), what.c_str());
    }
  }
}

// Sentences of words drawn from the speech library's dictionary, among
// the commonest small words of talk: far more of the language's sounds than
// any list of written sentences holds, for the phrase check to learn what
// is not the phrase from. Neither wake word's name is drawn.
class WordSentences {
 public:
  explicit WordSentences(uint32_t seed) : _draw(seed) {
    std::ifstream dictionary(Drel::WakeWord::DefaultModelRoot() + "/en-us/cmudict-en-us.dict");
    std::string line;
    while (std::getline(dictionary, line)) {
      const std::string word = line.substr(0, line.find(' '));
      if (word.size() < 2 || word.size() > 10 || word == "alexa" || word == "zorvel") continue;
      if (std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) _words.push_back(word);
    }
  }
  bool Empty() const { return _words.empty(); }
  std::string Next() {
    static const char* const kSmallWords[] = {"the", "a",    "and",  "to",   "of",  "is",   "it",    "you",
                                              "that", "in",  "was",  "for",  "on",  "are",  "with",  "as",
                                              "I",   "his",  "they", "be",   "at",  "one",  "have",  "this",
                                              "hey", "so",   "what", "my",   "we",  "there", "her",  "not"};
    std::uniform_int_distribution<size_t> length(5, 12);
    std::uniform_int_distribution<size_t> word(0, _words.size() - 1);
    std::uniform_int_distribution<size_t> small(0, std::size(kSmallWords) - 1);
    std::bernoulli_distribution smallWord(0.4);
    std::string sentence;
    for (size_t n = length(_draw); n > 0; --n) {
      sentence += sentence.empty() ? "" : " ";
      sentence += smallWord(_draw) ? kSmallWords[small(_draw)] : _words[word(_draw)];
    }
    return sentence + ".";
  }

 private:
  std::mt19937 _draw;
  std::vector<std::string> _words;
};

// Where in heard[from, until) the stretch was taken from: the spotter's
// room floor has added its faint noise to it, so the place is the one its
// loudest 10 ms differ least from.
size_t StretchIn(const std::vector<int16_t>& heard, size_t from, size_t until, const std::vector<int16_t>& stretch) {
  constexpr size_t kFrame = Kit::kFrameSamples;
  size_t loudest = 0;
  double loudestEnergy = -1.0;
  for (size_t at = 0; at + kFrame <= stretch.size(); at += kFrame) {
    double energy = 0.0;
    for (size_t n = at; n < at + kFrame; ++n) energy += static_cast<double>(stretch[n]) * stretch[n];
    if (energy > loudestEnergy) {
      loudestEnergy = energy;
      loudest = at;
    }
  }
  size_t found = SIZE_MAX;
  double least = 0.1 * loudestEnergy;  // what the floor's noise may add
  for (size_t begin = from; begin + stretch.size() <= until; ++begin) {
    double difference = 0.0;
    for (size_t n = 0; n < kFrame && difference < least; ++n) {
      const double d = static_cast<double>(heard[begin + loudest + n]) - stretch[loudest + n];
      difference += d * d;
    }
    if (difference < least) {
      least = difference;
      found = begin;
    }
  }
  return found;
}

// Where each spotter's checked stretches lie against the voice of its
// phrases, room by room: how far each phrase's stretch begins and ends
// from where its voice does, found in the blocks the spotter heard, for
// the hit that overlaps the voice most.
void PrintPhraseEnds(const std::string& assets, const std::vector<Phrase> (&phrases)[2],
                     const std::vector<size_t>& directions, int threads) {
  Drel::WakeWord::SpotterSettings models[2];
  LoadModels(assets, &models[0], &models[1]);
  struct Ends {
    size_t said = 0;
    std::vector<double> start_ms;  // stretch less voice, signed
    std::vector<double> end_ms;
  };
  std::vector<Ends> rooms[2] = {std::vector<Ends>(kBackgrounds.size()), std::vector<Ends>(kBackgrounds.size())};
  ForEachRoom(2 * kBackgrounds.size(), threads, [&](size_t job) {
    const size_t m = job / kBackgrounds.size();
    const size_t b = job % kBackgrounds.size();
    const Spoken spoken = SayPhrases(kBackgrounds[b], static_cast<uint32_t>(77 + b + 2000 * m), phrases[m], directions);
    std::vector<SpottedHit> hits[2];
    HeardBlocks heard[2];
    SpotStretches(spoken, models, hits, &heard);
    const HeardBlocks& mine = heard[m];
    rooms[m][b].said = spoken.voiced.size();
    std::vector<std::pair<double, std::pair<double, double>>> best(spoken.voiced.size(), {0.0, {0.0, 0.0}});
    for (const SpottedHit& hit : hits[m]) {
      const size_t s = StretchOf(spoken, hit.chunk);
      if (s == SIZE_MAX || hit.stretch.size() < Kit::kFrameSamples) continue;
      // The blocks heard up to the hit's, from as long before it as the
      // stretch and a pause after it last: phrases are 2 s apart, so the
      // same voice's phrase from another direction, which a quiet room
      // makes all but the same, is not in reach.
      const size_t reach = (hit.stretch.size() + static_cast<size_t>(Kit::kSampleRate)) / Kit::kFrameSamples;
      const auto block = [&](size_t chunk) {
        return static_cast<size_t>(std::upper_bound(mine.chunks.begin(), mine.chunks.end(), chunk) - mine.chunks.begin());
      };
      const size_t until = block(hit.chunk) * Kit::kFrameSamples;
      const size_t from = hit.chunk < reach ? 0 : block(hit.chunk - reach) * Kit::kFrameSamples;
      const size_t at = StretchIn(mine.samples, from, until, hit.stretch);
      if (at == SIZE_MAX) continue;
      const auto inScene = [&](size_t heardAt) {
        return static_cast<double>(mine.chunks[heardAt / Kit::kFrameSamples] * Kit::kFrameSamples + heardAt % Kit::kFrameSamples);
      };
      const double begin = inScene(at);
      const double end = inScene(at + hit.stretch.size() - 1) + 1.0;
      const RoomScene::Span& voice = spoken.voiced[s];
      const double overlap = std::min(end, static_cast<double>(voice.end)) - std::max(begin, static_cast<double>(voice.begin));
      if (overlap > best[s].first) {
        const double ms = 1000.0 / Kit::kSampleRate;
        best[s] = {overlap, {(begin - static_cast<double>(voice.begin)) * ms, (end - static_cast<double>(voice.end)) * ms}};
      }
    }
    for (const auto& [overlap, errors] : best) {
      if (overlap <= 0.0) continue;
      rooms[m][b].start_ms.push_back(errors.first);
      rooms[m][b].end_ms.push_back(errors.second);
    }
  });
  const auto quantile = [](std::vector<double> values, double q) {
    for (double& v : values) v = std::fabs(v);
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
  };
  for (size_t m = 0; m < 2; ++m) {
    std::printf("%s\n%-12s %9s | %-22s | %-22s | %s\n", m == 0 ? "robot: \"Hey Zorvel\"" : "assistant: \"Alexa\"",
                "background", "heard", "start off by: median p90", "end off by: median p90", "both within 50 ms");
    for (size_t b = 0; b < kBackgrounds.size(); ++b) {
      const Ends& r = rooms[m][b];
      size_t close = 0;
      for (size_t i = 0; i < r.start_ms.size(); ++i) {
        close += std::fabs(r.start_ms[i]) <= 50.0 && std::fabs(r.end_ms[i]) <= 50.0;
      }
      std::printf("%-12s %4zu/%-4zu | %8.0f ms %8.0f ms | %8.0f ms %8.0f ms | %5.1f %%\n",
                  BackgroundName(kBackgrounds[b]).c_str(), r.start_ms.size(), r.said, quantile(r.start_ms, 0.5),
                  quantile(r.start_ms, 0.9), quantile(r.end_ms, 0.5), quantile(r.end_ms, 0.9),
                  100.0 * close / std::max<size_t>(1, r.said));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool heldOut = false;
  bool means = false;
  bool ends = false;
  size_t voiceLimit = SIZE_MAX;
  bool fewDirections = false;
  bool playback = false;
  std::string hitsPath;
  int madeTalkers = 0;
  int variantTalkers = 0;
  int wordRounds = 0;
  double unrelatedSeconds = 62.0;
  int threads = 3;
  std::string assets = DREL_BUNDLED_ASSETS;
  std::vector<AssistantModel> assistants;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--hits") == 0 && i + 1 < argc) {
      hitsPath = argv[++i];
    } else if (std::strcmp(argv[i], "--made-talkers") == 0 && i + 1 < argc) {
      madeTalkers = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--variant-talkers") == 0 && i + 1 < argc) {
      variantTalkers = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--word-rounds") == 0 && i + 1 < argc) {
      wordRounds = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--playback") == 0) {
      playback = true;
    } else if (std::strcmp(argv[i], "--few-directions") == 0) {
      fewDirections = true;
    } else if (std::strcmp(argv[i], "--voices") == 0 && i + 1 < argc) {
      voiceLimit = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--means") == 0) {
      means = true;
    } else if (std::strcmp(argv[i], "--ends") == 0) {
      ends = true;
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      heldOut = std::strcmp(argv[++i], "heldout") == 0;
      if (!heldOut && std::strcmp(argv[i], "tuning") != 0) {
        std::fprintf(stderr, "--set takes tuning or heldout\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--unrelated-seconds") == 0 && i + 1 < argc) {
      unrelatedSeconds = std::max(10.0, std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--assets") == 0 && i + 1 < argc) {
      assets = argv[++i];
    } else if (std::strcmp(argv[i], "--assistant") == 0 && i + 1 < argc) {
      AssistantModel model;
      model.path = argv[++i];
      const size_t colon = model.path.rfind(':');
      if (colon != std::string::npos) {
        model.threshold = std::atoi(model.path.c_str() + colon + 1);
        model.path.resize(colon);
      }
      assistants.push_back(model);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--few-directions] [--voices N] [--means] [--ends] [--playback] [--hits FILE [--made-talkers N] [--variant-talkers N] [--word-rounds N]] [--set tuning|heldout] [--unrelated-seconds S] [--threads N] "
                   "[--assets DIR] [--assistant MODEL_FILE[:THRESHOLD]]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (assistants.empty()) assistants.push_back({assets + "/wakeWord/alexa/en_US/alexa.model", kDefaultDetectThreshold});

  std::vector<size_t> directions;
  if (quick || fewDirections) {
    directions = {0, 3, 6, 9, kAbove};
  } else {
    for (size_t d = 0; d < Kit::kNumDirections; ++d) directions.push_back(d);
    directions.push_back(kAbove);
  }
  std::vector<Phrase> robotPhrases;
  std::vector<Phrase> assistantPhrases;
  std::vector<std::vector<Phrase>> unrelated;
  std::deque<std::string> trainingVoiceNames;  // the talkers' voices point here
  const std::vector<Voice> voiceSet = heldOut ? std::vector<Voice>(std::begin(kHeldOutVoices), std::end(kHeldOutVoices))
                                              : std::vector<Voice>(std::begin(kTuningVoices), std::end(kTuningVoices));
  const std::vector<const char*> sentenceSet =
      heldOut ? std::vector<const char*>(std::begin(kHeldOutSentences), std::end(kHeldOutSentences))
              : std::vector<const char*>(std::begin(kTuningSentences), std::end(kTuningSentences));
  const size_t voices = std::min(quick ? 2 : voiceSet.size(), voiceLimit);
  for (size_t v = 0; v < voices; ++v) {
    const Voice& voice = voiceSet[v];
    robotPhrases.push_back({Drel::WakeWord::Testing::SpeakAs("Hey Zorvel", voice.talker), voice.label, "Hey Zorvel"});
    assistantPhrases.push_back({Drel::WakeWord::Testing::SpeakAs("Alexa", voice.talker), voice.label, "Alexa"});
  }
  // As many rounds as there are voices, each sentence in every voice once.
  for (size_t round = 0; round < voiceSet.size(); ++round) {
    unrelated.emplace_back();
    for (size_t s = 0; s < sentenceSet.size(); ++s) {
      const Voice& voice = voiceSet[(s + round) % voiceSet.size()];
      unrelated.back().push_back(
          {Drel::WakeWord::Testing::SpeakAs(sentenceSet[s], voice.talker), voice.label, sentenceSet[s]});
    }
  }
  std::printf("%s set: %zu voices, %zu sentences\n", heldOut ? "held-out" : "tuning", voices, sentenceSet.size());
  if (means) {
    PrintCepstralMeans(assets, unrelated, unrelatedSeconds);
    return 0;
  }
  if (playback) {
    PrintPlayback(assets, voiceSet, unrelated);
    return 0;
  }
  // Each voice also as other talkers of its accent and variant: other
  // paces, pitches and vocal tracts, drawn from the seed of its table.
  std::mt19937 draw(4242);
  std::uniform_int_distribution<int> pace(140, 220);
  std::uniform_int_distribution<int> pitch(0, 99);
  std::uniform_real_distribution<double> tract(0.9, 1.1);
  for (size_t v = 0; v < voices; ++v) {
    for (int n = 0; n < madeTalkers; ++n) {
      const Talker talker{voiceSet[v].talker.voice, pace(draw), pitch(draw), tract(draw)};
      robotPhrases.push_back({Drel::WakeWord::Testing::SpeakAs("Hey Zorvel", talker), voiceSet[v].label, "Hey Zorvel"});
      assistantPhrases.push_back({Drel::WakeWord::Testing::SpeakAs("Alexa", talker), voiceSet[v].label, "Alexa"});
    }
  }
  if (ends) {
    PrintPhraseEnds(assets, {robotPhrases, assistantPhrases}, directions, threads);
    return 0;
  }
  if (!hitsPath.empty()) {
    // And the tuning set's other variants, each talker in an accent drawn
    // from the set's, saying the phrases and a few of the sentences; a
    // variant's talkers share its label, so that they fall in one fold.
    std::uniform_int_distribution<size_t> accent(0, std::size(kTrainingAccents) - 1);
    std::vector<Phrase> talkersSentences;
    size_t sentence = 0;
    for (const char* variant : kTrainingVariants) {
      for (int n = 0; n < (heldOut ? 0 : variantTalkers); ++n) {
        const std::string& name =
            trainingVoiceNames.emplace_back(std::string(kTrainingAccents[accent(draw)]) + "+" + variant);
        const Talker talker{name.c_str(), pace(draw), pitch(draw), tract(draw)};
        const std::string label = std::string("variant ") + variant;
        robotPhrases.push_back({Drel::WakeWord::Testing::SpeakAs("Hey Zorvel", talker), label, "Hey Zorvel"});
        assistantPhrases.push_back({Drel::WakeWord::Testing::SpeakAs("Alexa", talker), label, "Alexa"});
        for (int k = 0; k < 4; ++k, ++sentence) {
          const char* text = sentenceSet[sentence % sentenceSet.size()];
          talkersSentences.push_back({Drel::WakeWord::Testing::SpeakAs(text, talker), label, text});
          if (talkersSentences.size() == sentenceSet.size()) {
            unrelated.push_back(std::move(talkersSentences));
            talkersSentences.clear();
          }
        }
      }
    }
    // And rounds of sentences of drawn words, as long as the set's, in its
    // voices in turn.
    WordSentences words(99);
    for (int round = 0; round < (heldOut || words.Empty() ? 0 : wordRounds); ++round) {
      unrelated.emplace_back();
      for (size_t s = 0; s < sentenceSet.size(); ++s) {
        const Voice& voice = voiceSet[(s + static_cast<size_t>(round)) % voiceSet.size()];
        const std::string text = words.Next();
        unrelated.back().push_back({Drel::WakeWord::Testing::SpeakAs(text.c_str(), voice.talker), voice.label, text});
      }
    }
    if (!WriteHits(hitsPath, assets, robotPhrases, assistantPhrases, directions, unrelated, unrelatedSeconds,
                   threads)) {
      std::fprintf(stderr, "cannot write %s\n", hitsPath.c_str());
      return 2;
    }
    return 0;
  }

  std::vector<BackgroundResult> results(kBackgrounds.size());
  ForEachRoom(results.size(), threads, [&](size_t index) {
    results[index] = RunBackground(kBackgrounds[index], robotPhrases, assistantPhrases, directions, unrelated, assets,
                                   assistants, static_cast<uint32_t>(77 + index), unrelatedSeconds);
  });

  bool goals = true;
  std::printf("%-12s %12s | %-37s | %-46s\n", "", "", "robot: \"Hey Zorvel\"", "assistant: \"Alexa\"");
  std::printf("%-12s %12s | %10s %7s %5s %6s %5s | %10s %7s %5s %6s %6s\n", "background", "unrelated_s",
              "detected", "rate", "extra", "false", "alexa", "detected", "rate", "extra", "false", "zorvel");
  for (const BackgroundResult& r : results) {
    const Figures& robot = r.robot;
    const Figures& assistant = r.assistants[0];
    std::printf("%-12s %12.0f | %4d of %-3d %5.1f %% %5d %6d %5d | %4d of %-3d %5.1f %% %5d %6d %6d\n",
                BackgroundName(r.background).c_str(), r.unrelated_s, robot.heard, robot.said, Rate(robot), robot.extra,
                robot.falseUnrelated, robot.falseOtherName, assistant.heard, assistant.said, Rate(assistant),
                assistant.extra, assistant.falseUnrelated, assistant.falseOtherName);
    goals = goals && RoomGoalsMet(r.background, robot) && RoomGoalsMet(r.background, assistant);
  }
  std::printf("false: over the unrelated speech; alexa, zorvel: over the other wake word's phrases\n");
  for (size_t a = 1; a < assistants.size(); ++a) {
    std::printf("assistant %s at %d:\n", assistants[a].path.c_str(), assistants[a].threshold);
    for (const BackgroundResult& r : results) {
      const Figures& figures = r.assistants[a];
      std::printf("  %-12s %4d of %-3d %5.1f %% extra %d false %d zorvel %d\n", BackgroundName(r.background).c_str(),
                  figures.heard, figures.said, Rate(figures), figures.extra, figures.falseUnrelated,
                  figures.falseOtherName);
    }
  }
  const bool robotOverall =
      OverallGoalsMet("robot", results, [](const BackgroundResult& r) -> const Figures& { return r.robot; });
  const bool assistantOverall =
      OverallGoalsMet("assistant", results, [](const BackgroundResult& r) -> const Figures& { return r.assistants[0]; });
  goals = goals && robotOverall && assistantOverall;
  PrintDetails("robot", results, [](const BackgroundResult& r) -> const Figures& { return r.robot; });
  PrintDetails("assistant", results, [](const BackgroundResult& r) -> const Figures& { return r.assistants[0]; });
  std::printf(goals ? "all goals met\n" : "a goal was missed\n");
  return goals ? 0 : 1;
}
