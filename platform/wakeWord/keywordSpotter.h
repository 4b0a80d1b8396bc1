// One keyword-spotting decoder over the speech library: 16 kHz 16-bit mono
// in, the key phrase's hits out, with their frames (10 ms each) counted from
// the last Restart. Both kits are faces of this.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/wakeWord/kitFiles.h"

struct ps_decoder_s;

namespace Drel {
namespace WakeWord {

// The acoustic model knows speech only over a room's background, and its
// spotting threshold holds for the contrast of a lived-in room: where the
// microphones (or their noise suppression) leave speech in near-digital
// silence, the empty spectrum between and under the words makes the key
// phrase score far below its threshold, and a quiet room never wakes the
// robot. The spotter lays a floor of seeded noise under what it hears, a
// fixed ratio below the loudest recent sound, so that the decoder meets the
// same contrast in every room; a background already louder than the floor
// is raised by a fraction of a decibel. Only the decoder hears the floor.
// The ratio is the model's (its net file's roomFloorBelow_dB, calibrated
// with its threshold); a model without one hears its input unchanged.
//
// The loudest sound is forgotten in time, not in audio heard: a spotter fed
// only while someone speaks hears nothing of the quiet after a door or the
// robot's own speech, and a talker who follows it must not be heard through
// a floor made for that peak.
class RoomFloor {
 public:
  // What a room without sound is taken to hold at the least (-46 dBFS),
  // and how fast the loudest sound is forgotten: 20 dB in two seconds, so
  // that a talker at -26 dBFS two seconds after a sound at -6 dBFS meets
  // the floor of their own speech.
  static constexpr double kQuietestLevel = 164.0;
  static constexpr double kRelease_dBPerSecond = 10.0;

  RoomFloor(double below_dB, uint32_t seed = 1);
  // Adds the floor to samples in place (10 ms at a time); unheard is the
  // time that passed since the last samples without any being heard.
  void Apply(int16_t* samples, size_t count, std::chrono::nanoseconds unheard = {});
  double Loudest() const { return _loudest; }

 private:
  void ApplyFrame(int16_t* samples, size_t count);

  double _gain;
  std::mt19937 _random;
  std::normal_distribution<float> _white{0.0f, 1.0f};
  double _loudest = kQuietestLevel;
};

constexpr int kSampleRate_hz = 16000;
constexpr int kSamplesPerFrame = 160;

// The time the spotters of the calling thread go by: the steady clock, or,
// while one of these lives on that thread, its own. A test or benchmark
// that feeds faster than real time advances it by the time each block
// stands for, fed or not.
class ManualSpotterClock {
 public:
  ManualSpotterClock();
  ~ManualSpotterClock();
  ManualSpotterClock(const ManualSpotterClock&) = delete;
  ManualSpotterClock& operator=(const ManualSpotterClock&) = delete;
  void Advance(std::chrono::nanoseconds by) { _now += by; }
  std::chrono::nanoseconds Now() const { return _now; }

 private:
  std::chrono::nanoseconds _now{0};
  ManualSpotterClock* _previous;
};
std::chrono::nanoseconds SpotterNow();

class PhraseCheck;

class KeywordSpotter {
 public:
  struct Hit {
    std::string text;
    // 1..1000: the library's probability of the phrase, in thousandths.
    int32_t confidence = 0;
    int32_t startFrame = 0;
    int32_t endFrame = 0;  // inclusive
    // The second look's score (phraseCheck.h); 0 when there is none.
    double check = 0.0;
    // What the check heard, for the tools that train it (reportCheckedOut).
    std::vector<int16_t> stretch;
  };

  // Null, with the reason in *error, when the model or dictionary does not load.
  static std::unique_ptr<KeywordSpotter> Create(const SpotterSettings& settings, std::string* error);
  ~KeywordSpotter();
  KeywordSpotter(const KeywordSpotter&) = delete;
  KeywordSpotter& operator=(const KeywordSpotter&) = delete;

  // Appends the hits that these samples complete, their frames counted from
  // the last restart; a hit restarts the count, but not one left out for
  // spanning less than the phrase's shortest or by the phrase check. With
  // waitsForPhraseEnd, a checked hit is reported once its phrase has ended:
  // the search may take the phrase as said before its last syllables are.
  // False on a decoder error.
  bool Process(const int16_t* samples, size_t count, std::vector<Hit>* hits);
  // Starts counting frames afresh and forgets partial matches.
  bool Restart();
  // A new spotting threshold; partial matches are forgotten.
  bool SetSpottingThreshold(double threshold);
  bool InSpeech() const;
  // The cepstral means the decoder hears through at this moment: the tool
  // that recomputes a model's cepstralMean reads them.
  std::vector<double> CepstralMean() const;
  int64_t SamplesSinceRestart() const { return _samplesSinceRestart; }
  const std::string& LastError() const { return _lastError; }

 private:
  KeywordSpotter() = default;
  bool InstallSearch(std::string* error);
  bool SetKeyphrases();
  void RestartCepstralMean();

  // The decoder starts afresh; the frames go on counting.
  bool RestartDecoder();
  // Once the pending hit's phrase has ended, checks the hit's stretch of
  // what the decoder heard, appends the hit when it is the phrase, and
  // restarts; false on a decoder error.
  bool Settle(std::vector<Hit>* hits);
  // The samples as they came, and as the decoder heard them.
  void Remember(const int16_t* raw, const int16_t* heard, size_t count);

  ps_decoder_s* _decoder = nullptr;
  std::unique_ptr<PhraseCheck> _check;
  // A hit of the search that waits for its phrase's end to be checked.
  std::optional<Hit> _pending;
  // The last seconds the decoder heard, floor and all, as a ring.
  std::vector<int16_t> _recent;
  std::vector<int16_t> _recentRaw;  // the same, as they came, for waitsForPhraseEnd
  size_t _recentEnd = 0;
  size_t _recentFilled = 0;
  std::unique_ptr<RoomFloor> _floor;
  std::vector<int16_t> _floored;
  // The room's time up to the end of the last samples heard: the clock's,
  // or ahead of it while samples come faster than real time.
  std::optional<std::chrono::nanoseconds> _heardUntil;
  SpotterSettings _settings;
  int64_t _samplesSinceRestart = 0;
  std::string _lastError;
};

}  // namespace WakeWord
}  // namespace Drel
