// A room the four microphones hear for the wake-word tests and benchmark:
// phrases at one speech level from a talker round the robot or above it,
// over a background of independent pink noise on each microphone at a
// ratio below the speech (or no background at all: silence and one LSB of
// dither), all seeded, so that a scene is the same in every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace Drel {
namespace WakeWord {
namespace Testing {

// Directions 0..11 are the array's (micArrayKit.h); this one is a talker
// straight above, heard alike on every microphone.
constexpr size_t kAbove = 12;
// The background level of a room without any.
constexpr double kNoBackground = -1.0;

class RoomScene {
 public:
  struct Span {
    size_t begin = 0;  // samples from the scene's start
    size_t end = 0;
  };

  // backgroundBelow_dB: the background's RMS that far below the speech's
  // active level, or kNoBackground.
  RoomScene(double backgroundBelow_dB, uint32_t seed, double speech_dBFS = -26.0);

  void AddBackground(double seconds);
  // voice: 16 kHz samples of one phrase (any level); it is brought to the
  // scene's active speech level. Returns where its voiced part lies.
  Span AddSpeech(const std::vector<int16_t>& voice, size_t direction);

  size_t Samples() const { return _mics[0].size(); }
  // Whole 10 ms raw chunks so far in the kit's layout: 640 samples each,
  // 160 per microphone in turn.
  std::vector<int16_t> Frames() const;

 private:
  struct PinkState {
    std::mt19937 random;
    double b[7] = {};
  };
  float NextBackground(size_t mic);

  double _speechRms;
  double _backgroundRms;  // 0: none
  std::vector<PinkState> _pink;
  std::mt19937 _dither;
  std::vector<float> _mics[4];
};

// The 10 ms frames of voice within 40 dB of its loudest, as one RMS.
double ActiveLevelRms(const std::vector<int16_t>& voice);

}  // namespace Testing
}  // namespace WakeWord
}  // namespace Drel
