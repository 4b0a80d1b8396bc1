/*
 * Finds the direction a sound comes from and mixes the microphones into one denoised channel aimed
 * at it. Each frame is added to a two-frame history, the search scores the directions from the
 * phases of its spectrum, a policy decides whether to follow the winner, and the beam is summed
 * with delays for the chosen direction. The choice is stored relative to the room, so that it
 * holds while the body turns. Speech detection runs separately on a frame the caller passes in,
 * with its own state; that state and the array point at each other, so either can be released
 * first.
 */
#include "platform/micArrayKit/micArrayKit.h"

#include <kiss_fftr.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Drel {
namespace MicArrayKit {

namespace {

constexpr float kPi = 3.14159265358979f;
// Two frames: the search looks at 20 ms, the beam's filters reach back into
// the earlier frame.
constexpr size_t kHistory = 2 * kFrameSamples;
// A real transform of N samples has N/2 + 1 distinct bins; over 20 ms they lie 50 Hz apart.
constexpr size_t kSearchBins = kHistory / 2 + 1;
// 250 Hz .. 6 kHz: below, the array is too small to tell directions apart;
// above, the microphones are too far apart for one wavelength.
constexpr size_t kFirstSearchBin = 5;
constexpr size_t kLastSearchBin = 120;
// The fractional delays are windowed-sinc filters of this many taps.
constexpr int kDelayTaps = 15;
constexpr int kDelayCentre = kDelayTaps / 2;
// A search confidence that makes the policy move its selected direction.
constexpr float kPolicyFollowConfidence = 200.0f;
// The only two values the fallback flag accepts: 4 gives the plain average of the microphones, 1
// the steered beam.
constexpr float kFallbackUnsteered = 4.0f;
constexpr float kFallbackSteered = 1.0f;
// speexdsp's speech probability that counts as speech, and how fast the noise
// floor follows the frames below it (about 300 ms).
constexpr int kSpeechStart_pct = 35;
constexpr float kNoiseFloorSmoothing = 0.03f;

// The remainder of a negative number is negative in C++, so n is added before the second one: -1
// becomes the last direction.
size_t Wrap(int value) {
  const int n = static_cast<int>(kNumDirections);
  return static_cast<size_t>(((value % n) + n) % n);
}

// The detector's state only estimates: its speech probability is read, its
// own VAD switch (a placeholder in speexdsp) stays off.
SpeexPreprocessState* MakePreprocessor(bool denoise) {
  // The state is made for exactly one frame size, so each run must get kFrameSamples samples.
  SpeexPreprocessState* state = speex_preprocess_state_init(kFrameSamples, kSampleRate);
  if (state == nullptr) return nullptr;
  int on = denoise ? 1 : 0;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
  // Gain control and dereverberation are off for both uses, which leaves denoising as the only
  // processing that is switched.
  int off = 0;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  return state;
}

struct PreprocessorDeleter {
  void operator()(SpeexPreprocessState* state) const {
    if (state != nullptr) speex_preprocess_state_destroy(state);
  }
};
using Preprocessor = std::unique_ptr<SpeexPreprocessState, PreprocessorDeleter>;

struct FftDeleter {
  void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};

}  // namespace

// Projects the microphone's position onto the direction's unit vector and turns the distance into
// samples. Zero means it hears the sound together with the array's centre, positive means later.
// Direction 0 lies along +x, and indexes beyond the range wrap around.
float ArrivalOffset_samples(size_t microphone, size_t direction) {
  const float angle = 2.0f * kPi * static_cast<float>(direction % kNumDirections) / kNumDirections;
  const MicrophonePosition& p = kMicrophoneGeometry[microphone % kNumMicrophones];
  // A microphone nearer the source hears it earlier.
  return -(p.x_m * std::cos(angle) + p.y_m * std::sin(angle)) / kSpeedOfSound_mps * kSampleRate;
}

// A named value that can be read from outside. Most hold one number; the confidence state holds
// one for each direction.
struct DiagnosticVariable {
  const char* name;
  std::vector<float> values;
  bool writable;
};

// The speech detector's memory from frame to frame. The owner becomes null when the array is
// released first, so that ReleaseVad does not touch freed memory.
struct VadState {
  MultiMic* owner = nullptr;
  Preprocessor preprocessor;
  // Frames that still count as active after the last one with speech.
  int hangover = 0;
  bool noiseFloorKnown = false;
  float noiseFloor = 0.0f;
};

// All state of one array. BuildFilters fills the filter, steering and window tables once; after
// that they are only read.
struct MultiMic {
  // Newest sample last.
  float history[kNumMicrophones][kHistory] = {};
  // The delay filters of each direction and microphone.
  float delayFilters[kNumDirections][kNumMicrophones][kDelayTaps] = {};
  // e^{j w a}: aligns microphone m's bin with direction d.
  float steerRe[kNumDirections][kNumMicrophones][kSearchBins] = {};
  float steerIm[kNumDirections][kNumMicrophones][kSearchBins] = {};
  float window[kHistory] = {};
  std::unique_ptr<kiss_fftr_state, FftDeleter> fft;
  Preprocessor beamDenoiser;
  // Not owned: ReleaseMultiMic only cuts the link, and ReleaseVad deletes the detector.
  VadState* vad = nullptr;

  // SetPolicyBodyAngle keeps this between -pi and pi.
  float bodyAngle_rad = 0.0f;
  // In room steps (direction + body steps); -1 until the policy chooses.
  int selectedRoomDirection = -1;
  float selectedConfidence = 0.0f;

  DiagnosticVariable bestIndex{"fdsearch_best_beam_index", {0.0f}, false};
  DiagnosticVariable bestConfidence{"fdsearch_best_beam_confidence", {0.0f}, false};
  DiagnosticVariable selectedIndex{"search_result_best_beam_index", {0.0f}, false};
  DiagnosticVariable selectedConfidenceVar{"search_result_best_beam_confidence", {0.0f}, false};
  DiagnosticVariable confidenceState{"fdsearch_confidence_state", std::vector<float>(kNumDirections, 0.0f), false};
  DiagnosticVariable fallbackFlag{"policy_fallback_flag", {kFallbackSteered}, true};

  // The body's angle to the nearest whole direction step: 1.4 steps give 1 and -1.6 give -2.
  // Callers pass sums with it through Wrap, as it can be negative.
  int BodySteps() const { return static_cast<int>(std::lround(bodyAngle_rad / (2.0f * kPi / kNumDirections))); }
};

namespace {

// Fills the tables from the geometry alone. The beam works in the time domain and uses the delay
// filters; the search works on spectra and uses the steering factors. Both come from the same
// arrival offsets, so they agree on what a direction means.
void BuildFilters(MultiMic* m) {
  for (size_t d = 0; d < kNumDirections; ++d) {
    for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
      const float offset = ArrivalOffset_samples(mic, d);
      // Early microphones wait for the late ones; the offsets stay well
      // inside the filter, so every delay is positive.
      const float delay = kDelayCentre - offset;
      float sum = 0.0f;
      for (int t = 0; t < kDelayTaps; ++t) {
        const float x = static_cast<float>(t) - delay;
        // At x = 0 the formula would be 0/0; its limit is 1.
        const float sinc = std::fabs(x) < 1e-6f ? 1.0f : std::sin(kPi * x) / (kPi * x);
        // The half-sample shift centres the window on tap 7 and keeps the outermost taps above
        // zero.
        const float hann = 0.5f - 0.5f * std::cos(2.0f * kPi * (t + 0.5f) / kDelayTaps);
        m->delayFilters[d][mic][t] = sinc * hann;
        sum += sinc * hann;
      }
      // With taps that sum to one, a constant input keeps its level, whatever the direction's
      // delay.
      for (int t = 0; t < kDelayTaps; ++t) m->delayFilters[d][mic][t] /= sum;
      for (size_t k = 0; k < kSearchBins; ++k) {
        // The bin's phase step for each sample. A late arrival turns the phase by -w * offset,
        // which the factor below turns back.
        const float w = 2.0f * kPi * static_cast<float>(k) / kHistory;
        m->steerRe[d][mic][k] = std::cos(w * offset);
        m->steerIm[d][mic][k] = std::sin(w * offset);
      }
    }
  }
  for (size_t n = 0; n < kHistory; ++n) {
    m->window[n] = 0.5f - 0.5f * std::cos(2.0f * kPi * (n + 0.5f) / kHistory);
  }
}

// Steered response power with phase weighting: each bin of each microphone
// counts by its phase alone, so loud low frequencies do not drown the rest.
void SearchDirections(MultiMic* m) {
  float re[kNumMicrophones][kSearchBins];
  float im[kNumMicrophones][kSearchBins];
  float in[kHistory];
  kiss_fft_cpx out[kSearchBins];
  for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
    // The window fades both ends to lessen leakage between bins.
    for (size_t n = 0; n < kHistory; ++n) in[n] = m->history[mic][n] * m->window[n];
    kiss_fftr(m->fft.get(), in, out);
    for (size_t k = 0; k < kSearchBins; ++k) {
      const float magnitude = std::hypot(out[k].r, out[k].i);
      // Nearly empty bins count as zero instead of being divided by almost nothing. In full
      // silence all powers are then zero, and so is the confidence.
      re[mic][k] = magnitude > 1e-3f ? out[k].r / magnitude : 0.0f;
      im[mic][k] = magnitude > 1e-3f ? out[k].i / magnitude : 0.0f;
    }
  }
  std::vector<float>& powers = m->confidenceState.values;
  size_t best = 0;
  float total = 0.0f;
  for (size_t d = 0; d < kNumDirections; ++d) {
    float power = 0.0f;
    for (size_t k = kFirstSearchBin; k <= kLastSearchBin; ++k) {
      float sumRe = 0.0f;
      float sumIm = 0.0f;
      for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
        const float sr = m->steerRe[d][mic][k];
        const float si = m->steerIm[d][mic][k];
        // A complex product: the bin's phase turned by the steering factor. For the true direction
        // the microphones then point the same way and add up.
        sumRe += re[mic][k] * sr - im[mic][k] * si;
        sumIm += re[mic][k] * si + im[mic][k] * sr;
      }
      power += sumRe * sumRe + sumIm * sumIm;
    }
    // Scales the power to 0..1: with M microphones in perfect agreement each bin gives M * M, and
    // the range has 116 bins, both ends included.
    powers[d] = power / ((kLastSearchBin - kFirstSearchBin + 1) * kNumMicrophones * kNumMicrophones);
    total += powers[d];
    // On equal powers the lower index stays, so silence reports direction 0.
    if (powers[d] > powers[best]) best = d;
  }
  const float mean = total / kNumDirections;
  // Measures how far the peak stands out from the average, in thousandths of the peak. A best
  // power of 0.8 over a mean of 0.6 gives 250, enough to be followed; over a mean of 0.7 it gives
  // 125, and the old direction stays.
  const float confidence = powers[best] > 0.0f ? 1000.0f * (powers[best] - mean) / powers[best] : 0.0f;
  m->bestIndex.values[0] = static_cast<float>(best);
  m->bestConfidence.values[0] = std::round(confidence);

  const int bodySteps = m->BodySteps();
  // The first choice is taken at any confidence, even zero. The unrounded value is compared, so
  // 199.7 is reported as 200 but not followed.
  if (m->selectedRoomDirection < 0 || confidence >= kPolicyFollowConfidence) {
    // Beam 3 with the body at step 2 is stored as room direction 5. When the body has turned to
    // step 4, the selected beam becomes 1 without a new search result.
    m->selectedRoomDirection = static_cast<int>(Wrap(static_cast<int>(best) + bodySteps));
    m->selectedConfidence = std::round(confidence);
  }
  m->selectedIndex.values[0] = static_cast<float>(Wrap(m->selectedRoomDirection - bodySteps));
  // This is the confidence from when the direction was chosen, not that of the current frame.
  m->selectedConfidenceVar.values[0] = m->selectedConfidence;
}

// Delays and sums the microphones for the selected direction. It reads the index that
// SearchDirections has just written, so the search must come first in each frame.
void FormBeam(const MultiMic* m, int16_t* out) {
  const bool steered = m->fallbackFlag.values[0] != kFallbackUnsteered;
  const size_t direction = static_cast<size_t>(m->selectedIndex.values[0]) % kNumDirections;
  for (size_t n = 0; n < kFrameSamples; ++n) {
    // Points at the output's own sample in the newer half of the history; the filters reach up to
    // 14 samples further back, into the earlier frame.
    const size_t newest = kHistory - kFrameSamples + n;
    float sum = 0.0f;
    for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
      if (!steered) {
        sum += m->history[mic][newest];
        continue;
      }
      const float* filter = m->delayFilters[direction][mic];
      for (int t = 0; t < kDelayTaps; ++t) sum += filter[t] * m->history[mic][newest - static_cast<size_t>(t)];
    }
    const float value = std::round(sum / kNumMicrophones);
    // Filter taps can be negative, so the sum can overshoot 16 bits, and converting a float
    // outside the range would be undefined.
    out[n] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
  }
}

}  // namespace

MultiMic* InitMultiMic(int delayParameter) {
  // Zero is the only delay parameter accepted.
  if (delayParameter != 0) return nullptr;
  std::unique_ptr<MultiMic> multiMic(new (std::nothrow) MultiMic);
  if (!multiMic) return nullptr;
  multiMic->fft.reset(kiss_fftr_alloc(kHistory, 0, nullptr, nullptr));
  multiMic->beamDenoiser.reset(MakePreprocessor(true));
  // An early return frees whatever was already made, as the unique_ptr still owns it; release()
  // hands it to the caller only when complete.
  if (!multiMic->fft || !multiMic->beamDenoiser) return nullptr;
  BuildFilters(multiMic.get());
  return multiMic.release();
}

void ReleaseMultiMic(MultiMic* multiMic) {
  // The detector outlives the array here and must forget it.
  if (multiMic != nullptr && multiMic->vad != nullptr) multiMic->vad->owner = nullptr;
  delete multiMic;
}

void ProcessFrame(MultiMic* m, const int16_t* raw, const int16_t* /*reference*/, int16_t* out) {
  for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
    float* history = m->history[mic];
    std::memmove(history, history + kFrameSamples, (kHistory - kFrameSamples) * sizeof(float));
    for (size_t n = 0; n < kFrameSamples; ++n) {
      // The input holds one microphone's whole frame after another, not interleaved samples:
      // microphone 1 starts at index kFrameSamples.
      history[kHistory - kFrameSamples + n] = raw[mic * kFrameSamples + n];
    }
  }
  SearchDirections(m);
  FormBeam(m, out);
  // The denoiser works in place, so the caller gets its result in the same buffer.
  speex_preprocess_run(m->beamDenoiser.get(), out);
}

// Drops the learnt noise and the sound history but keeps the body angle and the selected
// direction. If a new preprocessor cannot be made, the old one stays in use.
void ResetAdaptation(MultiMic* m) {
  // speexdsp keeps no reset: a fresh state is the only clean one.
  if (SpeexPreprocessState* denoiser = MakePreprocessor(true)) m->beamDenoiser.reset(denoiser);
  if (m->vad != nullptr) {
    if (SpeexPreprocessState* detector = MakePreprocessor(false)) m->vad->preprocessor.reset(detector);
    m->vad->hangover = 0;
    // The next frame sets the floor afresh.
    m->vad->noiseFloorKnown = false;
  }
  for (auto& history : m->history) std::fill(std::begin(history), std::end(history), 0.0f);
}

void SetPolicyBodyAngle(MultiMic* m, float angle_rad) {
  // NaN and infinity are ignored and the last good angle stays. Others are folded into one turn:
  // 3/2 pi becomes -1/2 pi.
  if (std::isfinite(angle_rad)) m->bodyAngle_rad = std::remainder(angle_rad, 2.0f * kPi);
}

// The next frame's best direction is then taken at any confidence; until then the reported index
// stays as it was.
void ResetPolicyKeyPhraseState(MultiMic* m) { m->selectedRoomDirection = -1; }

// The pointer leads into the array's own state, so it is valid only as long as the array. Unknown
// names give null.
DiagnosticVariable* FindDiagnosticVariable(MultiMic* m, const char* name) {
  if (name == nullptr) return nullptr;
  for (DiagnosticVariable* variable : {&m->bestIndex, &m->bestConfidence, &m->selectedIndex,
                                       &m->selectedConfidenceVar, &m->confidenceState, &m->fallbackFlag}) {
    if (std::strcmp(variable->name, name) == 0) return variable;
  }
  return nullptr;
}

size_t ReadDiagnosticVariable(const DiagnosticVariable* variable, float* values, size_t capacity) {
  const size_t count = variable->values.size();
  std::copy_n(variable->values.begin(), std::min(count, capacity), values);
  // The full count is returned even when fewer values fitted, so the caller can notice a buffer
  // that is too small.
  return count;
}

bool WriteDiagnosticVariable(DiagnosticVariable* variable, float value) {
  // Both constants are exact as floats, so comparing with == is reliable; any other value leaves
  // the variable unchanged.
  if (!variable->writable || (value != kFallbackSteered && value != kFallbackUnsteered)) return false;
  variable->values[0] = value;
  return true;
}

VadState* InitVad(MultiMic* multiMic, size_t frameSamples, uint32_t sampleRate, VadSettings* settings) {
  // An array has at most one detector at a time, and only the built-in frame size and rate work.
  if (multiMic == nullptr || multiMic->vad != nullptr || frameSamples != kFrameSamples || sampleRate != kSampleRate) {
    return nullptr;
  }
  std::unique_ptr<VadState> vad(new (std::nothrow) VadState);
  if (!vad) return nullptr;
  vad->preprocessor.reset(MakePreprocessor(false));
  if (!vad->preprocessor) return nullptr;
  // The caller's settings are replaced by the defaults, but only once nothing can fail any more.
  if (settings != nullptr) *settings = VadSettings{};
  vad->owner = multiMic;
  multiMic->vad = vad.get();
  return vad.release();
}

void ReleaseVad(VadState* vad) {
  if (vad != nullptr && vad->owner != nullptr) vad->owner->vad = nullptr;
  delete vad;
}

VadResult ProcessVad(VadState* vad, const VadSettings& settings, const int16_t* frame, float gain) {
  VadResult result;
  double sumSquares = 0.0;
  // The preprocessor rewrites its input.
  int16_t copy[kFrameSamples];
  for (size_t n = 0; n < kFrameSamples; ++n) {
    sumSquares += static_cast<double>(frame[n]) * frame[n];
    copy[n] = frame[n];
  }
  // The mean square of the samples. The gain is an amplitude factor and so counts squared: a gain
  // of 2 makes the power 4 times as large. The preprocessor gets the samples without the gain.
  result.power = static_cast<float>(sumSquares / kFrameSamples) * gain * gain;
  speex_preprocess_run(vad->preprocessor.get(), copy);
  int probability_pct = 0;
  // The probability belongs to the frame run just before, so the order of these calls matters.
  speex_preprocess_ctl(vad->preprocessor.get(), SPEEX_PREPROCESS_GET_PROB, &probability_pct);
  const bool speech = probability_pct >= kSpeechStart_pct;

  // speexdsp hands out its noise spectrum only as whole numbers, too coarse
  // for quiet rooms: the floor is the mean power of the frames it judges to
  // be noise.
  if (!vad->noiseFloorKnown) {
    // The first frame sets the floor even if it holds speech; starting from zero, it would have to
    // climb slowly.
    vad->noiseFloor = result.power;
    vad->noiseFloorKnown = true;
  } else if (!speech) {
    // Moves 3% of the way each frame: from a floor of 100, a noise frame of power 200 leads to
    // 103. Speech frames leave it alone.
    vad->noiseFloor += kNoiseFloorSmoothing * (result.power - vad->noiseFloor);
  }
  result.noiseFloor = vad->noiseFloor;

  // Speech must be both likely and loud enough. With 3 hangover frames, the next three frames
  // without it are still active and the fourth is not, which bridges short pauses.
  if (speech && result.power > settings.minimumPower) {
    // A negative setting counts as no hangover.
    vad->hangover = std::max(0, settings.hangoverFrames);
    result.active = true;
  } else if (vad->hangover > 0) {
    --vad->hangover;
    result.active = true;
  }
  return result;
}

}  // namespace MicArrayKit
}  // namespace Drel
