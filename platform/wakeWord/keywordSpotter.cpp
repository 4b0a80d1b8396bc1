#include "platform/wakeWord/keywordSpotter.h"

#include "platform/wakeWord/phraseCheck.h"

#include <pocketsphinx.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace Drel {
namespace WakeWord {

namespace {

constexpr const char* kSearchName = "wake";
// Measured: the spotter's look-ahead and the front end's windows.
constexpr int64_t kDetectionDelayFrames = 16;
// The audio kept for the phrase check: the longest phrase it checks whole,
// and the frames after it by which the hit is reported.
constexpr size_t kRecentSamples = 3 * kSampleRate_hz;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The library keeps this many frames' worth of its running cepstral mean.
constexpr int32_t kMeanWeightFrames = CMN_WIN;

// The library's configuration and its logging are process-wide; decoders
// are made one at a time.
std::mutex& CreationMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::unique_ptr<KeywordSpotter> KeywordSpotter::Create(const SpotterSettings& settings, std::string* error) {
  std::lock_guard<std::mutex> lock(CreationMutex());
  // The library writes its progress to standard error unless told not to.
  err_set_logfp(nullptr);
  const std::string beam = Number(settings.beam);
  const std::string threshold = Number(settings.kwsThreshold);
  // Without a dictionary the decoder knows only the words added below.
  cmd_ln_t* config =
      settings.dictionary.empty()
          ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", settings.acousticModel.c_str(), "-beam", beam.c_str(),
                        "-kws_threshold", threshold.c_str(), "-logfn", "/dev/null", nullptr)
          : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", settings.acousticModel.c_str(), "-dict",
                        settings.dictionary.c_str(), "-beam", beam.c_str(), "-kws_threshold", threshold.c_str(),
                        "-logfn", "/dev/null", nullptr);
  if (config == nullptr) {
    if (error != nullptr) *error = "bad decoder settings";
    return nullptr;
  }
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (decoder == nullptr) {
    if (error != nullptr) {
      *error = "cannot load the model " + settings.acousticModel +
               (settings.dictionary.empty() ? std::string() : " or " + settings.dictionary);
    }
    return nullptr;
  }
  std::unique_ptr<KeywordSpotter> spotter(new KeywordSpotter());
  spotter->_decoder = decoder;
  spotter->_settings = settings;
  // Means that do not fit this model's front end would be skipped at every
  // restart, and the spotter would hear through means it was never set for.
  if (!settings.cepstralMean.empty()) {
    const cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
    const size_t length = cmn != nullptr ? static_cast<size_t>(cmn->veclen) : 0;
    if (length != settings.cepstralMean.size()) {
      if (error != nullptr) {
        *error = "the model's cepstrum is " + std::to_string(length) + " long, its cepstralMean " +
                 std::to_string(settings.cepstralMean.size());
      }
      return nullptr;
    }
  }
  if (settings.roomFloorBelow_dB > 0.0) spotter->_floor = std::make_unique<RoomFloor>(settings.roomFloorBelow_dB);
  for (const auto& word : settings.extraWords) {
    if (ps_add_word(decoder, word.first.c_str(), word.second.c_str(), TRUE) < 0) {
      if (error != nullptr) *error = "bad phones for the word " + word.first;
      return nullptr;
    }
  }
  if (!spotter->InstallSearch(error)) return nullptr;
  if (!settings.phraseCheck.empty()) {
    spotter->_check = PhraseCheck::Create(settings.acousticModel, settings.phraseCheck, settings.phraseCheckVersion, error);
    if (spotter->_check == nullptr) return nullptr;
    spotter->_recent.assign(kRecentSamples, 0);
    if (settings.waitsForPhraseEnd) spotter->_recentRaw.assign(kRecentSamples, 0);
  }
  return spotter;
}

KeywordSpotter::~KeywordSpotter() {
  if (_decoder != nullptr) {
    ps_end_utt(_decoder);
    ps_free(_decoder);
  }
}

bool KeywordSpotter::InstallSearch(std::string* error) {
  ps_end_utt(_decoder);
  if (!SetKeyphrases() || ps_set_search(_decoder, kSearchName) < 0) {
    if (error != nullptr) *error = "the key phrase has a word the dictionary lacks: " + _settings.keyphrase;
    return false;
  }
  return Restart();
}

// The library takes several phrases only from a file, one a line: it is
// given one in memory, so nothing touches the disk.
bool KeywordSpotter::SetKeyphrases() {
  if (_settings.alsoSaid.empty()) return ps_set_keyphrase(_decoder, kSearchName, _settings.keyphrase.c_str()) >= 0;
  std::string lines = _settings.keyphrase + "\n";
  for (const std::string& phrase : _settings.alsoSaid) lines += phrase + "\n";
  const int fd = memfd_create("keyphrases", MFD_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const bool set = written && ps_set_kws(_decoder, kSearchName, path.c_str()) >= 0;
  close(fd);
  return set;
}

bool KeywordSpotter::Restart() {
  _pending.reset();
  _samplesSinceRestart = 0;
  return RestartDecoder();
}

bool KeywordSpotter::RestartDecoder() {
  ps_end_utt(_decoder);
  RestartCepstralMean();
  if (ps_start_utt(_decoder) < 0) {
    _lastError = "cannot start listening";
    return false;
  }
  return true;
}

bool KeywordSpotter::SetSpottingThreshold(double threshold) {
  if (!(threshold > 0.0) || !std::isfinite(threshold)) {
    _lastError = "bad spotting threshold";
    return false;
  }
  _settings.kwsThreshold = threshold;
  _pending.reset();
  cmd_ln_set_float_r(ps_get_config(_decoder), "-kws_threshold", threshold);
  return InstallSearch(&_lastError);
}

// The model's own starting means are those of its training recordings, and
// the library's running mean follows the last talker: a spotter fed only
// while someone speaks takes many phrases to move it from one voice to the
// next, and misses the first phrases of a new voice meanwhile. Each listen
// starts instead from the means of typical speech through this input,
// weighted as the library weighs its own estimate. The library takes the
// model folder's starting means over any in its configuration, so they are
// set on the decoder's front end.
//
// A spotter that hears every block, the quiet between talk as well, is
// pulled by that quiet towards the room's floor: a name said after a pause
// is then heard through other means than one said amid talk, and neither
// as the threshold was set for. Such a spotter holds the means instead
// (cepstralMeanHeld): they are set again before every block, so that the
// library's running estimate never moves them.
void KeywordSpotter::RestartCepstralMean() {
  const std::vector<double>& means = _settings.cepstralMean;
  if (means.empty()) return;
  // Create made sure the means fit the front end.
  cmn_t* cmn = ps_get_feat(_decoder)->cmn_struct;
  for (int32_t i = 0; i < cmn->veclen; ++i) {
    cmn->cmn_mean[i] = FLOAT2MFCC(means[i]);
    cmn->sum[i] = FLOAT2MFCC(means[i] * kMeanWeightFrames);
  }
  cmn->nframe = kMeanWeightFrames;
}

namespace {
// Per 10 ms frame.
const double kFrameRelease =
    std::pow(10.0, -RoomFloor::kRelease_dBPerSecond / 20.0 * kSamplesPerFrame / kSampleRate_hz);
}  // namespace

RoomFloor::RoomFloor(double below_dB, uint32_t seed) : _gain(std::pow(10.0, -below_dB / 20.0)), _random(seed) {}

void RoomFloor::Apply(int16_t* samples, size_t count, std::chrono::nanoseconds unheard) {
  if (unheard.count() > 0) {
    const double frames = std::chrono::duration<double>(unheard).count() * kSampleRate_hz / kSamplesPerFrame;
    _loudest = std::max(_loudest * std::pow(kFrameRelease, frames), kQuietestLevel);
  }
  for (size_t at = 0; at < count; at += kSamplesPerFrame) {
    ApplyFrame(samples + at, std::min<size_t>(kSamplesPerFrame, count - at));
  }
}

void RoomFloor::ApplyFrame(int16_t* samples, size_t count) {
  double sumSquares = 0.0;
  for (size_t n = 0; n < count; ++n) sumSquares += static_cast<double>(samples[n]) * samples[n];
  const double rms = std::sqrt(sumSquares / static_cast<double>(std::max<size_t>(count, 1)));
  const double release = count == static_cast<size_t>(kSamplesPerFrame)
                             ? kFrameRelease
                             : std::pow(kFrameRelease, static_cast<double>(count) / kSamplesPerFrame);
  _loudest = std::max({rms, _loudest * release, kQuietestLevel});
  const float deviation = static_cast<float>(_loudest * _gain);
  for (size_t n = 0; n < count; ++n) {
    const float value = std::round(samples[n] + deviation * _white(_random));
    samples[n] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
  }
}

namespace {
thread_local ManualSpotterClock* tManualClock = nullptr;
}  // namespace

ManualSpotterClock::ManualSpotterClock() : _previous(tManualClock) { tManualClock = this; }
ManualSpotterClock::~ManualSpotterClock() { tManualClock = _previous; }

std::chrono::nanoseconds SpotterNow() {
  if (tManualClock != nullptr) return tManualClock->Now();
  return std::chrono::steady_clock::now().time_since_epoch();
}

bool KeywordSpotter::Process(const int16_t* samples, size_t count, std::vector<Hit>* hits) {
  if (_settings.cepstralMeanHeld) RestartCepstralMean();
  // The samples stand for the time just before now; what the clock shows
  // beyond them since the last ones passed unheard.
  const std::chrono::nanoseconds now = SpotterNow();
  const std::chrono::nanoseconds duration{static_cast<int64_t>(count) * 1000000000 / kSampleRate_hz};
  std::chrono::nanoseconds unheard{0};
  if (_heardUntil.has_value() && now - duration > *_heardUntil) unheard = now - duration - *_heardUntil;
  _heardUntil = std::max(now, (_heardUntil.has_value() ? *_heardUntil : now - duration) + duration);
  const int16_t* raw = samples;
  if (_floor != nullptr) {
    _floored.assign(samples, samples + count);
    _floor->Apply(_floored.data(), count, unheard);
    samples = _floored.data();
  }
  if (_check != nullptr) Remember(raw, samples, count);
  if (ps_process_raw(_decoder, samples, count, FALSE, FALSE) < 0) {
    _lastError = "the decoder refused the samples";
    return false;
  }
  _samplesSinceRestart += static_cast<int64_t>(count);
  int32 score = 0;
  const char* text = ps_get_hyp(_decoder, &score);
  if (text == nullptr || text[0] == '\0') return !_pending.has_value() || Settle(hits);

  Hit hit;
  // Every way of saying the phrase is the phrase.
  hit.text = _settings.alsoSaid.empty() ? std::string(text) : _settings.keyphrase;
  // The library's frame numbers of a hit do not follow our restarts; only
  // the hit's length is taken from them. A hit is reported a fixed number
  // of frames after its last one.
  logmath_t* logmath = ps_get_logmath(_decoder);
  double probability = 0.0;
  int32_t frames = 0;
  ps_seg_t* segment = ps_seg_iter(_decoder);
  if (segment != nullptr) {
    int start = 0;
    int end = 0;
    ps_seg_frames(segment, &start, &end);
    frames = std::max(0, end - start);
    int32 acoustic = 0;
    int32 language = 0;
    int32 backoff = 0;
    probability = logmath_exp(logmath, ps_seg_prob(segment, &acoustic, &language, &backoff));
    ps_seg_free(segment);
  }
  const int64_t reached = _samplesSinceRestart / kSamplesPerFrame;
  hit.endFrame = static_cast<int32_t>(std::max<int64_t>(0, reached - kDetectionDelayFrames));
  hit.startFrame = std::max(0, hit.endFrame - frames);
  hit.confidence = static_cast<int32_t>(std::clamp(std::lround(probability * 1000.0), 1L, 1000L));
  if (_pending.has_value()) {
    // The search heard more of the phrase it is already waiting on.
    _pending->endFrame = std::max(_pending->endFrame, hit.endFrame);
    return RestartDecoder() && Settle(hits);
  }
  // A short phrase's phones fit into a syllable or two of other words; no
  // talker says the whole phrase that fast.
  const double span_ms = (hit.endFrame - hit.startFrame + 1) * (1000.0 * kSamplesPerFrame / kSampleRate_hz);
  if (span_ms < _settings.shortestPhrase_ms) return RestartDecoder();
  if (_check == nullptr) {
    hits->push_back(std::move(hit));
    return Restart();
  }
  // The check waits for the phrase's end; the search starts afresh
  // meanwhile, and the frames go on counting from the last restart.
  _pending = std::move(hit);
  return RestartDecoder() && Settle(hits);
}

namespace {
// The newest samples into a ring that ends at *end; at most two pieces.
void CopyIntoRing(const int16_t* samples, size_t count, size_t end, std::vector<int16_t>* ring) {
  if (count > ring->size()) {
    samples += count - ring->size();
    count = ring->size();
  }
  const size_t first = std::min(count, ring->size() - end);
  std::copy(samples, samples + first, ring->begin() + static_cast<std::ptrdiff_t>(end));
  std::copy(samples + first, samples + count, ring->begin());
}

// Of the last `filled` samples of a ring that ends at end, oldest first,
// those in [from, to).
std::vector<int16_t> Unrolled(const std::vector<int16_t>& ring, size_t end, size_t filled, size_t from, size_t to) {
  std::vector<int16_t> out;
  out.reserve(to - from);
  const size_t oldest = (end + ring.size() - filled) % ring.size();
  for (size_t at = from; at < to;) {
    const size_t index = (oldest + at) % ring.size();
    const size_t piece = std::min(to - at, ring.size() - index);
    out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(index),
               ring.begin() + static_cast<std::ptrdiff_t>(index + piece));
    at += piece;
  }
  return out;
}
}  // namespace

void KeywordSpotter::Remember(const int16_t* raw, const int16_t* heard, size_t count) {
  if (!_recentRaw.empty()) CopyIntoRing(raw, count, _recentEnd, &_recentRaw);
  CopyIntoRing(heard, count, _recentEnd, &_recent);
  _recentEnd = (_recentEnd + std::min(count, _recent.size())) % _recent.size();
  _recentFilled = std::min(_recent.size(), _recentFilled + count);
}

bool KeywordSpotter::Settle(std::vector<Hit>* hits) {
  // The hit's samples in the rings, counted from their oldest: that one was
  // heard this many samples after the last restart (negative: before it).
  const int64_t heardFrom = _samplesSinceRestart - static_cast<int64_t>(_recentFilled);
  const auto inHeard = [&](int64_t sinceRestart) {
    return static_cast<size_t>(std::clamp<int64_t>(sinceRestart - heardFrom, 0, static_cast<int64_t>(_recentFilled)));
  };
  Hit& hit = *_pending;
  const size_t start = inHeard(int64_t{hit.startFrame} * kSamplesPerFrame);
  const size_t end = inHeard(int64_t{hit.endFrame + 1} * kSamplesPerFrame);
  // Fed only while voice is active and for a while after, the spotter
  // hears the pause after the phrase: the hit waits for it in audio, not
  // in time, which a busy thread's late blocks would cut short. The end is
  // found in the samples as they came, before the room floor raised the
  // quiet after the phrase, from as long before the hit as it may run on
  // after it (the room's quiet) to the last heard: this runs every block
  // while the hit waits.
  size_t phraseStart = start;
  size_t phraseEnd = end;
  if (_settings.waitsForPhraseEnd) {
    const size_t lead = std::min(start, static_cast<size_t>(PhraseCheck::kMostLaterSeconds * kSampleRate_hz));
    const size_t from = start - lead;
    const std::vector<int16_t> raw = Unrolled(_recentRaw, _recentEnd, _recentFilled, from, _recentFilled);
    const size_t found = PhraseCheck::PhraseEnd(raw.data(), raw.size(), lead, end - from, _settings.phraseEndPause_ms,
                                                _settings.phraseCheckVersion);
    if (found == PhraseCheck::kUndecided) return true;
    phraseEnd = from + found;
    // And, once it has ended, its start, in the sound it ran back to.
    if (_settings.phraseStartPause_ms > 0.0) {
      phraseStart =
          from + PhraseCheck::PhraseStart(raw.data(), raw.size(), lead, end - from, _settings.phraseStartPause_ms,
                                          _settings.phraseCheckVersion);
    }
  }
  // Frames are counted from the last restart, never before it.
  hit.startFrame = std::max(0, hit.startFrame - static_cast<int32_t>((start - phraseStart) / kSamplesPerFrame));
  hit.endFrame += static_cast<int32_t>((phraseEnd - end) / kSamplesPerFrame);
  std::vector<int16_t> stretch = Unrolled(_recent, _recentEnd, _recentFilled, phraseStart, phraseEnd);
  // No talker says the phrase as slowly as that: what runs on is talk.
  const bool tooLong = _settings.longestPhrase_ms > 0.0 &&
                       stretch.size() * 1000.0 / kSampleRate_hz > _settings.longestPhrase_ms;
  hit.check = tooLong ? -HUGE_VAL : _check->Score(_check->Shape(stretch.data(), stretch.size()));
  if (_settings.reportCheckedOut) hit.stretch = std::move(stretch);
  if (_settings.reportCheckedOut || hit.check >= _settings.phraseCheckAbove) {
    hits->push_back(std::move(hit));
    // A hit ends the phrase: the next one is counted from here.
    return Restart();
  }
  // Left out, it restarts only the search: the caller counts the frames of
  // the next hit from the last one it was given.
  _pending.reset();
  return RestartDecoder();
}

bool KeywordSpotter::InSpeech() const { return ps_get_in_speech(_decoder) != 0; }

std::vector<double> KeywordSpotter::CepstralMean() const {
  const cmn_t* cmn = ps_get_feat(_decoder)->cmn_struct;
  std::vector<double> means;
  if (cmn == nullptr) return means;
  for (int32_t i = 0; i < cmn->veclen; ++i) means.push_back(MFCC2FLOAT(cmn->cmn_mean[i]));
  return means;
}

}  // namespace WakeWord
}  // namespace Drel
