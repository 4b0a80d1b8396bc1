#include "platform/wakeWord/phraseCheck.h"

#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <cmath>

namespace Drel {
namespace WakeWord {

namespace {
// The front end's cepstra per frame.
constexpr int kFrontEndCepstra = 13;
constexpr double kFrameSeconds = 0.01;
}  // namespace

bool PhraseCheck::HiddenUnits(size_t count, int* units) {
  if (count == static_cast<size_t>(kShapeSize + 1)) {
    *units = 0;
    return true;
  }
  // units * (kShapeSize + 1) + units + 1
  if (count < 1 || (count - 1) % (kShapeSize + 2) != 0) return false;
  *units = static_cast<int>((count - 1) / (kShapeSize + 2));
  return *units > 0;
}

std::unique_ptr<PhraseCheck> PhraseCheck::Create(const std::string& acousticModel, const std::vector<double>& weights,
                                                 int version, std::string* error) {
  std::unique_ptr<PhraseCheck> check(new PhraseCheck());
  if (!HiddenUnits(weights.size(), &check->_hiddenUnits)) {
    if (error != nullptr) *error = "the phrase check has " + std::to_string(weights.size()) + " numbers, which fit no classifier";
    return nullptr;
  }
  check->_weights = weights;
  // The library reports on stderr whatever it loads; the kit reports on its own.
  err_set_logfp(nullptr);
  // The acoustic model's own front end, every frame kept.
  cmd_ln_t* config = cmd_ln_parse_file_r(nullptr, fe_get_args(), (acousticModel + "/feat.params").c_str(), FALSE);
  if (config == nullptr) config = cmd_ln_parse_r(nullptr, fe_get_args(), 0, nullptr, FALSE);
  if (config == nullptr) {
    if (error != nullptr) *error = "the phrase check has no front end settings";
    return nullptr;
  }
  cmd_ln_set_boolean_r(config, "-remove_silence", FALSE);
  // Nor, from the second version on, its noise removal: it learns the
  // noise from every frame it is given and keeps it from one stretch to
  // the next, so that a hit is shaped by the room of the hit before it.
  if (version >= 2) cmd_ln_set_boolean_r(config, "-remove_noise", FALSE);
  check->_frontEnd = fe_init_auto_r(config);
  cmd_ln_free_r(config);  // the front end holds its own reference
  if (check->_frontEnd == nullptr || fe_get_output_size(check->_frontEnd) != kFrontEndCepstra) {
    if (error != nullptr) *error = "the phrase check's front end does not load";
    return nullptr;
  }
  return check;
}

PhraseCheck::~PhraseCheck() {
  if (_frontEnd != nullptr) fe_free(_frontEnd);
}

namespace {
constexpr size_t kLevelFrame = 160;  // 10 ms
// From the second version on, a frame's level is the power of the frames
// this many either side of it as well: the microphones' processing leaves
// a noisy room's background in bursts of a frame or two, which would
// otherwise break a pause.
size_t LevelReach(int version) { return version >= 2 ? 2 : 0; }

// Each 10 ms frame's level of what is heard around a hit over
// samples[start, end), from as long before it as a phrase may run on past
// the search's ends to the last heard whose level is whole, and the level
// under which a frame is a pause: half way (three tenths of the way, in
// the first version) from the room's own level, the quietest tenth of
// those frames (so that a background 10 dB under the talk makes a pause as
// silence does), to the hit's loudest.
struct HitLevels {
  // Of quiet levels that make a pause: the levels either side of a pause
  // still hear the sound around it.
  size_t pauseFrames = 0;
  size_t reach = 0;  // of a level, in frames either side
  size_t from = 0;  // the first frame's first sample
  size_t first = 0;  // the frame of start
  size_t after = 0;  // the first frame from end on
  std::vector<double> level;
  double quiet = 0.0;
};

bool LevelsAround(const int16_t* samples, size_t count, size_t start, size_t end, double pause_ms, int version,
                  HitLevels* levels) {
  const size_t reach = levels->reach = LevelReach(version);
  const size_t pauseFrames = static_cast<size_t>(pause_ms / 10.0 + 0.5);
  levels->pauseFrames = pauseFrames > 2 * reach ? pauseFrames - 2 * reach : 1;
  constexpr size_t kMostMovedFrames = static_cast<size_t>(PhraseCheck::kMostLaterSeconds * 100 + 0.5);
  levels->from = start - std::min(start / kLevelFrame, kMostMovedFrames) * kLevelFrame;
  std::vector<double> power;
  for (size_t at = levels->from; at + kLevelFrame <= count; at += kLevelFrame) {
    double sum = 0.0;
    for (size_t n = at; n < at + kLevelFrame; ++n) sum += static_cast<double>(samples[n]) * samples[n];
    power.push_back(sum / kLevelFrame);
  }
  // The last frames' levels wait for the frames after them: a level, and
  // so a pause, never changes as more is heard.
  for (size_t f = 0; f + reach < power.size(); ++f) {
    const size_t first = f - std::min(f, reach);
    double sum = 0.0;
    for (size_t g = first; g <= f + reach; ++g) sum += power[g];
    levels->level.push_back(10.0 * std::log10(sum / static_cast<double>(f + reach + 1 - first) + 1.0));
  }
  levels->first = (start - levels->from) / kLevelFrame;
  levels->after = (end - levels->from + kLevelFrame - 1) / kLevelFrame;
  if (levels->after > levels->level.size()) return false;
  const double loudest = *std::max_element(levels->level.begin() + static_cast<std::ptrdiff_t>(levels->first),
                                           levels->level.begin() + static_cast<std::ptrdiff_t>(levels->after));
  std::vector<double> sorted = levels->level;
  const auto tenth = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 10);
  std::nth_element(sorted.begin(), tenth, sorted.end());
  levels->quiet = *tenth + (version >= 2 ? 0.5 : 0.3) * (loudest - *tenth);
  return true;
}
}  // namespace

size_t PhraseCheck::PhraseEnd(const int16_t* samples, size_t count, size_t start, size_t end, double pause_ms,
                              int version) {
  constexpr size_t kMostLaterFrames = static_cast<size_t>(kMostLaterSeconds * 100 + 0.5);
  if (end <= start + kLevelFrame || end > count) return end;
  HitLevels levels;
  if (!LevelsAround(samples, count, start, end, pause_ms, version, &levels)) return kUndecided;
  size_t quietFrames = 0;
  for (size_t f = levels.after; f < levels.level.size(); ++f) {
    quietFrames = levels.level[f] < levels.quiet ? quietFrames + 1 : 0;
    const size_t pause = f + 1 - quietFrames;
    if (quietFrames == 0 && f >= levels.after + kMostLaterFrames) return end;
    // The sound ended a level's reach before the first quiet level.
    if (quietFrames == levels.pauseFrames) {
      return std::max(end, levels.from + (pause - std::min(pause, levels.reach)) * kLevelFrame);
    }
  }
  return kUndecided;
}

// The levels reach back only as far as a phrase may run on past the end.
static_assert(PhraseCheck::kMostEarlierSeconds <= PhraseCheck::kMostLaterSeconds, "the start would move past the levels");

size_t PhraseCheck::PhraseStart(const int16_t* samples, size_t count, size_t start, size_t end, double pause_ms,
                                int version) {
  constexpr size_t kMostEarlierFrames = static_cast<size_t>(kMostEarlierSeconds * 100 + 0.5);
  HitLevels levels;
  if (end <= start + kLevelFrame || end > count ||
      !LevelsAround(samples, count, start, end, pause_ms, version, &levels)) {
    return start;
  }
  // Back from the hit's first frame, through sound, to a pause before it.
  size_t quietFrames = 0;
  for (size_t f = levels.first; f-- > 0;) {
    quietFrames = levels.level[f] < levels.quiet ? quietFrames + 1 : 0;
    if (quietFrames == 0 && f + kMostEarlierFrames < levels.first) return start;
    // And begins a level's reach after the last quiet one.
    if (quietFrames == levels.pauseFrames) {
      return std::min(start, levels.from + (f + quietFrames + levels.reach) * kLevelFrame);
    }
  }
  return start;
}

std::vector<float> PhraseCheck::Shape(const int16_t* samples, size_t count) {
  std::vector<float> shape;
  int32 frames = 0;
  if (fe_start_utt(_frontEnd) < 0 || fe_process_frames(_frontEnd, nullptr, &count, nullptr, &frames, nullptr) < 0) {
    return shape;
  }
  if (frames < 2) return shape;
  std::vector<mfcc_t> storage(static_cast<size_t>(frames + 1) * kFrontEndCepstra);
  std::vector<mfcc_t*> rows(static_cast<size_t>(frames + 1));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = &storage[i * kFrontEndCepstra];
  const int16* at = samples;
  size_t left = count;
  int32 made = frames;
  if (fe_process_frames(_frontEnd, &at, &left, rows.data(), &made, nullptr) < 0) return shape;
  int32 last = 0;
  fe_end_utt(_frontEnd, rows[static_cast<size_t>(made)], &last);
  made += last;
  if (made < 2) return shape;

  std::vector<double> mean(kCepstra, 0.0);
  for (int32 f = 0; f < made; ++f) {
    for (int c = 0; c < kCepstra; ++c) mean[c] += rows[f][c + 1] / static_cast<double>(made);
  }
  // And their spread: a talker's cepstra swing wider or narrower as well.
  std::vector<double> spread(kCepstra, 0.0);
  for (int32 f = 0; f < made; ++f) {
    for (int c = 0; c < kCepstra; ++c) {
      const double d = rows[f][c + 1] - mean[c];
      spread[c] += d * d / static_cast<double>(made);
    }
  }
  for (double& s : spread) s = std::sqrt(s) + 1e-3;
  shape.resize(kShapeSize);
  for (int step = 0; step < kSteps; ++step) {
    // Linear between the two frames nearest this step.
    const double position = static_cast<double>(step) * (made - 1) / (kSteps - 1);
    const int32 before = std::min<int32>(static_cast<int32>(position), made - 2);
    const double toNext = position - before;
    for (int c = 0; c < kCepstra; ++c) {
      const double value = rows[before][c + 1] * (1.0 - toNext) + rows[before + 1][c + 1] * toNext;
      shape[static_cast<size_t>(step * kCepstra + c)] = static_cast<float>((value - mean[c]) / spread[c]);
    }
  }
  shape[kSteps * kCepstra] = static_cast<float>(std::log(made * kFrameSeconds));
  return shape;
}

double PhraseCheck::Score(const std::vector<float>& shape) const {
  if (shape.size() != static_cast<size_t>(kShapeSize)) return -HUGE_VAL;
  const double* w = _weights.data();
  if (_hiddenUnits == 0) {
    double sum = w[kShapeSize];
    for (int i = 0; i < kShapeSize; ++i) sum += w[i] * shape[i];
    return sum;
  }
  std::vector<double> hidden(static_cast<size_t>(_hiddenUnits));
  for (int h = 0; h < _hiddenUnits; ++h, w += kShapeSize + 1) {
    double sum = w[kShapeSize];
    for (int i = 0; i < kShapeSize; ++i) sum += w[i] * shape[i];
    hidden[h] = std::tanh(sum);
  }
  double out = w[_hiddenUnits];
  for (int h = 0; h < _hiddenUnits; ++h) out += w[h] * hidden[h];
  return out;
}

}  // namespace WakeWord
}  // namespace Drel
