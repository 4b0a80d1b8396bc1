// The four-microphone array: a delay-and-sum beamformer steered to one of 12
// directions round the robot, a direction search over those directions, and
// a voice-activity detector. Frames are 10 ms at 16 kHz.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Drel {
namespace MicArrayKit {

constexpr size_t kNumMicrophones = 4;
constexpr uint32_t kSampleRate = 16000;
constexpr size_t kFrameSamples = 160;
constexpr size_t kRawFrameSamples = kNumMicrophones * kFrameSamples;
constexpr size_t kNumDirections = 12;
constexpr float kSpeedOfSound_mps = 343.0f;

struct MicrophonePosition {
  float x_m;
  float y_m;
};

// A square 7 cm across, microphone 0 at the front; direction d points at
// d * 30 degrees counter-clockwise from the front.
constexpr std::array<MicrophonePosition, kNumMicrophones> kMicrophoneGeometry{{
    {0.035f, 0.0f},
    {0.0f, 0.035f},
    {-0.035f, 0.0f},
    {0.0f, -0.035f},
}};

// When a wave from direction reaches the microphone, in samples, relative to
// the array's centre (negative: earlier).
float ArrivalOffset_samples(size_t microphone, size_t direction);

// --- Multi-microphone interface ---------------------------------------------

struct MultiMic;

// delayParameter: extra samples of latency; only 0 is supported. Null when
// the state cannot be made.
MultiMic* InitMultiMic(int delayParameter);
void ReleaseMultiMic(MultiMic* multiMic);

// raw: kRawFrameSamples, kFrameSamples per microphone in turn (microphone 0
// first); reference: kFrameSamples of loudspeaker signal (unused: no echo
// cancellation); out: kFrameSamples of denoised beam.
void ProcessFrame(MultiMic* multiMic, const int16_t* raw, const int16_t* reference, int16_t* out);
// Forgets what the noise suppressor, the direction search and the detector
// made with InitVad on this interface have learnt.
void ResetAdaptation(MultiMic* multiMic);
// The robot's heading in radians; the selected direction keeps pointing at
// the same place in the room while the body turns.
void SetPolicyBodyAngle(MultiMic* multiMic, float angle_rad);
// The selected direction follows the search again from the next frame.
void ResetPolicyKeyPhraseState(MultiMic* multiMic);

// Diagnostic variables, looked up by name:
//   "fdsearch_best_beam_index"            the direction with the most power
//   "fdsearch_best_beam_confidence"       0..1000: how much it stands out
//   "search_result_best_beam_index"       the steering policy's direction
//   "search_result_best_beam_confidence"  its confidence when it was chosen
//   "fdsearch_confidence_state"           kNumDirections steered powers
//   "policy_fallback_flag"                1 steered beam, 4 unsteered sum
// Null for another name.
struct DiagnosticVariable;
DiagnosticVariable* FindDiagnosticVariable(MultiMic* multiMic, const char* name);
// Copies at most capacity values; returns how many the variable holds.
size_t ReadDiagnosticVariable(const DiagnosticVariable* variable, float* values, size_t capacity);
// Only "policy_fallback_flag" is writable, with 1 or 4; false otherwise.
bool WriteDiagnosticVariable(DiagnosticVariable* variable, float value);

// --- Voice-activity detector --------------------------------------------------

struct VadSettings {
  // Activity needs a frame whose mean square sample exceeds this.
  float minimumPower = 100000.0f;
  // Frames activity stays on after the last frame that had it.
  int hangoverFrames = 75;
};

struct VadState;

// Fills settings with the defaults. The detector belongs to multiMic's
// adaptation (it must outlive the detector). Null when the state cannot be
// made or the frame is not kFrameSamples at kSampleRate.
VadState* InitVad(MultiMic* multiMic, size_t frameSamples, uint32_t sampleRate, VadSettings* settings);
void ReleaseVad(VadState* vad);

struct VadResult {
  bool active = false;
  // Mean square sample of the frame (times gain squared).
  float power = 0.0f;
  // The noise part of that power, as the detector estimates it.
  float noiseFloor = 0.0f;
};

// settings are read every frame, so changes take effect at once.
VadResult ProcessVad(VadState* vad, const VadSettings& settings, const int16_t* frame, float gain);

}  // namespace MicArrayKit
}  // namespace Drel
