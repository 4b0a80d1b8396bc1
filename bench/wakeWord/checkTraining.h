// Trains the phrase check's classifier (platform/wakeWord/phraseCheck.h) on
// shapes of the phrase and of the spotter's false hits, and chooses the
// score it is held to from scores of shapes the classifier was not trained
// on (the set split in folds).
#pragma once

#include <cstdint>
#include <vector>

namespace Drel {
namespace WakeWord {
namespace Bench {

struct Example {
  std::vector<float> shape;
  bool phrase = false;
  int group = 0;  // examples of one group (a talker) fall in one fold
  bool train = true;  // false: only scored, by the classifier of its fold
};

struct TrainedCheck {
  std::vector<double> weights;  // in phraseCheck's order
  // Every example's score by the classifier trained without its fold.
  std::vector<double> heldOutScores;
};

// members classifiers, each from other first weights, are trained at once
// and their scores averaged: one classifier of members times hiddenUnits
// units (members above 1 need a hidden layer). The classifiers of every
// fold are trained side by side, each from its own seed drawn from seed.
TrainedCheck TrainCheck(const std::vector<Example>& examples, int hiddenUnits, int folds, uint32_t seed,
                        int members = 1);

}  // namespace Bench
}  // namespace WakeWord
}  // namespace Drel
