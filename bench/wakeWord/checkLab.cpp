// Trains the phrase checks (platform/wakeWord/phraseCheck.h) on the hits of
// the tuning set and judges them on those of the held-out set, both as
// wake_word_grid --hits wrote them:
//
//   wake_word_check_lab TUNING_HITS [HELD_OUT_HITS] [--hidden N] [--model robot|assistant] [--without-variants]
//                       [--seed N] [--members N] [--warps F,F...] [--score-warps F,F... [--pool max|mean]]
//                       [--longest-phrase] [--version N]
//
// Each model's check is a hidden layer of N tanh units (8 when not given;
// 0: none) trained on the tuning set's phrases against the spotter's hits
// over its unrelated speech and over the other wake word. The score it is
// held to comes from scores of talkers and sentences the classifier was not
// trained on (five folds: a talker's phrases in one, the hits over one of
// the set's sentences in one, whoever said it): the lowest that keeps the
// unrelated speech to the goal, at most one false trigger an hour, and lets
// nothing of the other wake word through. Prints each model's share of the
// tuning phrases that pass so, by talker, then its phraseCheck and
// phraseCheckAbove lines; and, given the held-out hits, what the trained
// check does there: each room's share of the phrases heard, each voice's,
// the false triggers an hour and over the other wake word. The held-out
// set chooses nothing: the shares it would give at other scores are shown
// to tell how far the chosen one is from them, not to choose by.
// --without-variants leaves the tuning set's talkers of other variants
// (wake_word_grid --variant-talkers) out of the training; --seed draws
// other first weights and another order of the examples (4242 when not
// given); --members N trains N classifiers from other first weights and
// averages their scores, as one classifier N times as wide (1 when not
// given); --warps trains also on every stretch as talkers of vocal tracts
// F times shorter would say it (each F between 0.5 and 2); --score-warps
// scores every stretch also as talkers of those vocal tracts would say it,
// and takes the highest of its scores (--pool max, when not given) or their
// mean (--pool mean), on both sets; --longest-phrase takes no stretch
// longer than the tuning set's longest phrase for the phrase, on both sets,
// and prints that length as the model's longestPhrase_ms line; --version
// shapes the stretches as that version of the check does (phraseCheck.h,
// 1 when not given): the one the spotter that gave them was set to.
// CHECK_LAB_DUMP=FILE writes every
// held-out hit's kind, room, stretch, voice and score to FILE.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/wakeWord/checkTraining.h"
#include "bench/wakeWord/hitFile.h"
#include "bench/wakeWord/speechSets.h"
#include "platform/wakeWord/keywordSpotter.h"
#include "platform/wakeWord/kitFiles.h"
#include "platform/wakeWord/phraseCheck.h"

#include <speex/speex_resampler.h>

namespace {

using Drel::WakeWord::PhraseCheck;
using namespace Drel::WakeWord::Bench;

const char* const kModelNames[] = {"heyZorvel.search", "alexa.model"};
const char* const kRoomNames[] = {"10 dB below", "20 dB below", "30 dB below", "40 dB below", "none"};
constexpr uint32_t kRooms = 5;

struct Scored {
  HitKind kind;
  uint32_t room;
  uint32_t stretch;
  std::string voice;
  double score;
};

struct Said {
  std::map<std::pair<uint32_t, uint32_t>, std::string> phrases;  // (room, stretch): voice
};

bool IsVariantTalker(const std::string& voice) { return voice.rfind("variant ", 0) == 0; }

// Which of the tuning set's sentences a hit over unrelated speech fell in:
// every round of a room's speech says them all, in order.
std::string SentenceOf(const HitRecord& r) {
  if (r.stretch == UINT32_MAX) return "before the speech";
  return "sentence " + std::to_string(r.stretch % std::size(kTuningSentences));
}

// The stretch as a talker whose vocal tract is `factor` times shorter would
// say it: every frequency `factor` times higher, at the same pace. The
// samples are taken as if recorded at 16 kHz times the factor, which also
// shortens them by it: the shape's length is set back to the original's.
std::vector<int16_t> Warped(const std::vector<int16_t>& samples, double factor) {
  int error = 0;
  const auto in = static_cast<spx_uint32_t>(std::lround(16000.0 * factor));
  SpeexResamplerState* resampler = speex_resampler_init(1, in, 16000, 8, &error);
  if (resampler == nullptr) return {};
  std::vector<int16_t> out(static_cast<size_t>(samples.size() / factor) + 64);
  spx_uint32_t inLength = static_cast<spx_uint32_t>(samples.size());
  spx_uint32_t outLength = static_cast<spx_uint32_t>(out.size());
  speex_resampler_skip_zeros(resampler);
  speex_resampler_process_int(resampler, 0, samples.data(), &inLength, out.data(), &outLength);
  speex_resampler_destroy(resampler);
  out.resize(outLength);
  return out;
}

// Factors of vocal tract, "F,F...", each between 0.5 and 2.
bool ParseFactors(const char* text, std::vector<double>* factors) {
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    const double factor = std::strtod(at, &end);
    if (end == at || !(factor > 0.5 && factor < 2.0)) return false;
    factors->push_back(factor);
    at = *end == ',' ? end + 1 : end;
  }
  return true;
}

Said PhrasesSaid(const HitFile& file, uint8_t model, bool withVariants = true) {
  Said said;
  for (const HitRecord& r : file.records) {
    if (!withVariants && IsVariantTalker(r.voice)) continue;
    if (r.model == model && r.kind == HitKind::kSaid) said.phrases[{r.room, r.stretch}] = r.voice;
  }
  return said;
}

// The lowest score that lets at most one false trigger an hour of the
// unrelated speech through, and nothing of the other wake word.
double ScoreHeldTo(const std::vector<Scored>& scored, double unrelatedSeconds) {
  std::vector<double> talk;
  double otherBest = -HUGE_VAL;
  for (const Scored& s : scored) {
    if (s.kind == HitKind::kTalk) talk.push_back(s.score);
    if (s.kind == HitKind::kOtherName) otherBest = std::max(otherBest, s.score);
  }
  std::sort(talk.rbegin(), talk.rend());
  const size_t allowed = static_cast<size_t>(unrelatedSeconds / 3600.0);
  const double above = std::max(otherBest, allowed < talk.size() ? talk[allowed] : -HUGE_VAL);
  return std::isfinite(above) ? above + 1e-3 : 0.0;
}

// Phrases heard at the score, by room and by voice; false triggers.
void PrintFigures(const char* what, const std::vector<Scored>& scored, const Said& said, double unrelatedSeconds,
                  double above) {
  std::set<std::pair<uint32_t, uint32_t>> heard;
  int talk = 0;
  int other = 0;
  for (const Scored& s : scored) {
    if (s.score < above) continue;
    if (s.kind == HitKind::kPhrase) heard.insert({s.room, s.stretch});
    if (s.kind == HitKind::kTalk) ++talk;
    if (s.kind == HitKind::kOtherName) ++other;
  }
  std::map<uint32_t, std::pair<int, int>> byRoom;
  std::map<std::string, std::pair<int, int>> byVoice;
  for (const auto& [at, voice] : said.phrases) {
    const int h = heard.count(at) != 0 ? 1 : 0;
    byRoom[at.first].first += h;
    ++byRoom[at.first].second;
    byVoice[voice].first += h;
    ++byVoice[voice].second;
  }
  std::printf("%s at %.3f:", what, above);
  for (const auto& [room, counts] : byRoom) {
    std::printf(" [%s %.1f %%]", room < kRooms ? kRoomNames[room] : "?", 100.0 * counts.first / counts.second);
  }
  std::printf(" %.1f false triggers an hour, %d over the other wake word\n", talk * 3600.0 / unrelatedSeconds, other);
  std::printf("%s by voice:", what);
  for (const auto& [voice, counts] : byVoice) {
    std::printf(" [%s %d/%d]", voice.c_str(), counts.first, counts.second);
  }
  std::printf("\n");
}

// How a stretch is scored: as it was heard, or pooled (the highest, or the
// mean) with its scores as talkers of other vocal tracts would say it.
struct Scoring {
  std::vector<double> warps;
  bool highest = true;
  // Whether a stretch longer than the tuning set's longest phrase is never
  // the phrase (the model file's longestPhrase_ms).
  bool lengthBound = false;
  double Pool(const std::vector<double>& scores) const {
    double pooled = highest ? -HUGE_VAL : 0.0;
    for (const double s : scores) pooled = highest ? std::max(pooled, s) : pooled + s / scores.size();
    return pooled;
  }
};

// The shape of a stretch as a talker of a vocal tract `factor` times shorter
// would say it, with the length of the stretch heard.
std::vector<float> WarpedShape(PhraseCheck* shaper, const std::vector<int16_t>& samples, double factor, float length) {
  const std::vector<int16_t> warped = Warped(samples, factor);
  std::vector<float> shape = shaper->Shape(warped.data(), warped.size());
  if (!shape.empty()) shape.back() = length;
  return shape;
}

double PooledScore(PhraseCheck* check, const Scoring& scoring, const std::vector<int16_t>& samples) {
  const std::vector<float> heard = check->Shape(samples.data(), samples.size());
  if (heard.empty()) return -HUGE_VAL;
  std::vector<double> scores = {check->Score(heard)};
  for (const double factor : scoring.warps) {
    const std::vector<float> shape = WarpedShape(check, samples, factor, heard.back());
    if (!shape.empty()) scores.push_back(check->Score(shape));
  }
  return scoring.Pool(scores);
}

bool Run(const HitFile& tuning, const HitFile* heldOut, uint8_t model, int hidden, int members, bool withVariants,
         uint32_t seed, const std::vector<double>& warps, const Scoring& scoring, int version) {
  std::string error;
  const std::string acousticModel = Drel::WakeWord::DefaultModelRoot() + "/en-us/en-us";
  std::unique_ptr<PhraseCheck> shaper =
      PhraseCheck::Create(acousticModel, std::vector<double>(PhraseCheck::kShapeSize + 1, 0.0), version, &error);
  if (shaper == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::vector<Example> examples;
  std::vector<Scored> scored;
  std::map<std::string, int> groups;
  std::vector<const HitRecord*> kept;
  for (const HitRecord& r : tuning.records) {
    if (r.model != model || r.kind == HitKind::kSaid || (!withVariants && IsVariantTalker(r.voice))) continue;
    std::vector<float> shape = shaper->Shape(r.samples.data(), r.samples.size());
    if (shape.empty()) continue;  // too short for any shape: never the phrase
    // The held-out set has other talkers and other sentences: a fold
    // leaves out talkers' phrases and sentences' talk, so that neither a
    // voice nor a sentence it is scored on was trained on.
    const std::string fold = r.kind == HitKind::kTalk ? SentenceOf(r) : r.voice;
    const int group = groups.emplace(fold, static_cast<int>(groups.size())).first->second;
    examples.push_back({std::move(shape), r.kind == HitKind::kPhrase, group});
    kept.push_back(&r);
    scored.push_back({r.kind, r.room, r.stretch, r.voice, 0.0});
  }
  // The warped stretches train the classifiers, in their talker's fold,
  // and are never scored: the score held to stays the one of the
  // stretches heard.
  const size_t heard = examples.size();
  for (const double factor : warps) {
    for (size_t e = 0; e < heard; ++e) {
      std::vector<float> shape = WarpedShape(shaper.get(), kept[e]->samples, factor, examples[e].shape.back());
      if (!shape.empty()) examples.push_back({std::move(shape), examples[e].phrase, examples[e].group});
    }
  }
  // The warped stretches a pooled score is made of: scored by the
  // classifier of their talker's fold, never trained on.
  std::vector<std::vector<size_t>> pooledFrom(heard);
  for (size_t e = 0; e < heard; ++e) pooledFrom[e].push_back(e);
  for (const double factor : scoring.warps) {
    for (size_t e = 0; e < heard; ++e) {
      std::vector<float> shape = WarpedShape(shaper.get(), kept[e]->samples, factor, examples[e].shape.back());
      if (shape.empty()) continue;
      pooledFrom[e].push_back(examples.size());
      examples.push_back({std::move(shape), examples[e].phrase, examples[e].group, false});
    }
  }
  const TrainedCheck trained = TrainCheck(examples, hidden, 5, seed, members);
  // The longest phrase, to the 10 ms frame: no stretch longer is the phrase.
  size_t longest = SIZE_MAX;
  if (scoring.lengthBound) {
    longest = 0;
    for (const HitRecord* r : kept) {
      if (r->kind == HitKind::kPhrase) longest = std::max(longest, r->samples.size());
    }
    constexpr size_t kFrame = Drel::WakeWord::kSamplesPerFrame;
    longest = (longest + kFrame - 1) / kFrame * kFrame;
  }
  for (size_t e = 0; e < scored.size(); ++e) {
    std::vector<double> scores;
    for (const size_t from : pooledFrom[e]) scores.push_back(trained.heldOutScores[from]);
    scored[e].score = kept[e]->samples.size() > longest ? -HUGE_VAL : scoring.Pool(scores);
  }
  const double above = ScoreHeldTo(scored, tuning.unrelatedSeconds);
  const std::string name = kModelNames[model];
  PrintFigures((name + ", tuning, by talkers left out of the training").c_str(), scored, PhrasesSaid(tuning, model, withVariants),
               tuning.unrelatedSeconds, above);
  std::printf("%s: phraseCheck", name.c_str());
  for (double w : trained.weights) std::printf(" %.4g", w);
  std::printf("\n%s: phraseCheckAbove %.3f\n", name.c_str(), above);
  if (scoring.lengthBound) std::printf("%s: longestPhrase_ms %zu\n", name.c_str(), longest * 1000 / Drel::WakeWord::kSampleRate_hz);
  if (heldOut == nullptr) return true;

  std::unique_ptr<PhraseCheck> check = PhraseCheck::Create(acousticModel, trained.weights, version, &error);
  if (check == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::vector<Scored> judged;
  for (const HitRecord& r : heldOut->records) {
    if (r.model != model || r.kind == HitKind::kSaid) continue;
    judged.push_back({r.kind, r.room, r.stretch, r.voice,
                      r.samples.size() > longest ? -HUGE_VAL : PooledScore(check.get(), scoring, r.samples)});
  }
  if (const char* dump = std::getenv("CHECK_LAB_DUMP")) {
    if (FILE* out = std::fopen(dump, "w")) {
      for (const Scored& s : judged) {
        std::fprintf(out, "%d\t%u\t%u\t%s\t%.3f\n", static_cast<int>(s.kind), s.room, s.stretch, s.voice.c_str(), s.score);
      }
      std::fclose(out);
    }
  }
  const Said said = PhrasesSaid(*heldOut, model);
  PrintFigures((name + ", held-out").c_str(), judged, said, heldOut->unrelatedSeconds, above);
  // Where the held-out set's own false triggers would put the score.
  std::vector<double> talk;
  for (const Scored& s : judged) {
    if (s.kind == HitKind::kTalk) talk.push_back(s.score);
  }
  std::sort(talk.rbegin(), talk.rend());
  for (const double perHour : {1.0, 10.0, 30.0}) {
    const size_t allowed = static_cast<size_t>(perHour * heldOut->unrelatedSeconds / 3600.0);
    if (allowed < talk.size()) {
      PrintFigures((name + ", held-out, not chosen by").c_str(), judged, said, heldOut->unrelatedSeconds,
                   talk[allowed] + 1e-3);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  int hidden = 8;
  int onlyModel = -1;
  bool withVariants = true;
  uint32_t seed = 4242;
  int members = 1;
  std::vector<double> warps;
  Scoring scoring;
  int version = PhraseCheck::kFirstVersion;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0 && i + 1 < argc) {
      hidden = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
      ++i;
      onlyModel = std::strcmp(argv[i], "robot") == 0 ? 0 : std::strcmp(argv[i], "assistant") == 0 ? 1 : -2;
    } else if (std::strcmp(argv[i], "--members") == 0 && i + 1 < argc) {
      members = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--warps") == 0 && i + 1 < argc) {
      if (!ParseFactors(argv[++i], &warps)) onlyModel = -2;
    } else if (std::strcmp(argv[i], "--score-warps") == 0 && i + 1 < argc) {
      if (!ParseFactors(argv[++i], &scoring.warps)) onlyModel = -2;
    } else if (std::strcmp(argv[i], "--pool") == 0 && i + 1 < argc) {
      ++i;
      scoring.highest = std::strcmp(argv[i], "max") == 0;
      if (!scoring.highest && std::strcmp(argv[i], "mean") != 0) onlyModel = -2;
    } else if (std::strcmp(argv[i], "--without-variants") == 0) {
      withVariants = false;
    } else if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
      version = std::atoi(argv[++i]);
      if (version < PhraseCheck::kFirstVersion || version > PhraseCheck::kLatestVersion) onlyModel = -2;
    } else if (std::strcmp(argv[i], "--longest-phrase") == 0) {
      scoring.lengthBound = true;
    } else if (argv[i][0] != '-' && files.size() < 2) {
      files.push_back(argv[i]);
    } else {
      onlyModel = -2;
    }
  }
  if (files.empty() || onlyModel == -2) {
    std::fprintf(stderr, "usage: %s TUNING_HITS [HELD_OUT_HITS] [--hidden N] [--model robot|assistant] [--without-variants] [--seed N] [--members N] [--warps F,F...] [--score-warps F,F...] [--pool max|mean] [--longest-phrase] [--version N]\n", argv[0]);
    return 2;
  }
  HitFile sets[2];
  for (size_t f = 0; f < files.size(); ++f) {
    std::string error;
    if (!ReadHitFile(files[f], &sets[f], &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  for (uint8_t m = 0; m < 2; ++m) {
    if (onlyModel >= 0 && onlyModel != m) continue;
    if (!Run(sets[0], files.size() > 1 ? &sets[1] : nullptr, m, hidden, members, withVariants, seed, warps, scoring,
             version)) {
      return 2;
    }
  }
  return 0;
}
