// The second look at a spotted phrase. The spotter's search weighs the
// phrase against a loop of context-free phones while it listens, which is
// cheap but loose: another talker's "hazelnut" or "Hey, Zoe" beats that
// loop as easily as the phrase said by a voice the model fits badly. Each
// hit's stretch is therefore heard once more as a shape: its cepstra
// without their energy, less their own mean and divided by their own spread
// (so that neither the room, the microphones nor the talker's voice moves
// it), at a fixed number of even steps from its start to its end, and how
// long the stretch lasts: the steps alone make a syllable that the search
// took for the whole phrase look like the phrase. A small classifier, trained on the
// phrase and on the spotter's false hits over unrelated speech of many
// talkers (bench/wakeWord), tells the phrase's shapes from the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct fe_s;

namespace Drel {
namespace WakeWord {

class PhraseCheck {
 public:
  // How a check's stretches and shapes are made, which its numbers hold
  // for alone (the model file's phraseCheckVersion). 1: a pause is heard in
  // single 10 ms levels three tenths of the way up from the room to the
  // hit, and the front end removes the noise it learns from every stretch,
  // keeping it from one to the next. 2: in 50 ms levels half way up, which
  // a noisy room's bursts do not break, and no noise removal, so that a
  // shape is its stretch's alone.
  static constexpr int kFirstVersion = 1;
  static constexpr int kLatestVersion = 2;

  static constexpr int kSteps = 24;
  static constexpr int kCepstra = 12;  // the first, the energy, left out
  // The steps, then the stretch's length: the natural log of its seconds.
  static constexpr int kShapeSize = kSteps * kCepstra + 1;

  // The classifier's numbers: a hidden layer of tanh units over the shape
  // (each unit's weights and then its bias), then the output's weights
  // over them and its bias; or, with no hidden layer, the output's weights
  // over the shape and its bias. True when count fits some layer size.
  static bool HiddenUnits(size_t count, int* units);

  // Null, with the reason in *error, when the model's front end does not
  // load or the weights do not fit. acousticModel is the model's folder.
  // Made one at a time with the spotters, as the speech library's logging
  // is process-wide.
  static std::unique_ptr<PhraseCheck> Create(const std::string& acousticModel, const std::vector<double>& weights,
                                             int version, std::string* error);
  ~PhraseCheck();
  PhraseCheck(const PhraseCheck&) = delete;
  PhraseCheck& operator=(const PhraseCheck&) = delete;

  // Where the phrase of a hit over samples[start, end) ends, of the
  // samples[0, count) heard so far: end, or later when the sound after it
  // runs on up to a pause. With a loose threshold the search may take the
  // phrase as done while its last syllables are still being said, and its
  // stretch then holds only the first word. A pause is pause_ms of sound
  // near the quietest of what is heard around the hit, longer than the
  // closure of a stop in the phrase; when none begins within
  // kMostLaterSeconds of end, as in talk that runs on, the search's end
  // stands. kUndecided while neither has been heard yet.
  static constexpr double kMostLaterSeconds = 0.6;
  static constexpr size_t kUndecided = static_cast<size_t>(-1);
  static size_t PhraseEnd(const int16_t* samples, size_t count, size_t start, size_t end, double pause_ms,
                          int version);
  // Where the phrase of the same hit begins: start, or earlier when the
  // sound before it runs back to a pause. In a voice the acoustic model
  // fits badly, high and small ones most, the search may find only the
  // last syllables of a short phrase, and its stretch then lacks the
  // first. When no pause ends within kMostEarlierSeconds before start, as
  // in talk, the search's start stands.
  static constexpr double kMostEarlierSeconds = 0.4;
  static size_t PhraseStart(const int16_t* samples, size_t count, size_t start, size_t end, double pause_ms,
                            int version);

  // The shape of 16 kHz samples; empty when they are too short for one.
  std::vector<float> Shape(const int16_t* samples, size_t count);
  // The classifier's log-odds that the shape is the phrase's.
  double Score(const std::vector<float>& shape) const;

 private:
  PhraseCheck() = default;

  fe_s* _frontEnd = nullptr;
  std::vector<double> _weights;
  int _hiddenUnits = 0;
};

}  // namespace WakeWord
}  // namespace Drel
