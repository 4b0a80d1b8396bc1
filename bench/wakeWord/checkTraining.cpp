/*
 * Fits a small logistic classifier, linear or with one tanh layer, by stochastic gradient descent,
 * for each fold left out and once more for the whole training set. TrainCheck assigns folds by
 * group, standardises the inputs anew for each training set, and lets worker threads take the jobs
 * from a shared counter. After the join, the fold classifiers score the examples they were kept
 * from, while those of the whole set are folded back to raw inputs and merged into one weight
 * vector.
 */
#include "bench/wakeWord/checkTraining.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <memory>
#include <random>
#include <thread>

#include "platform/wakeWord/phraseCheck.h"

namespace Drel {
namespace WakeWord {
namespace Bench {

namespace {

constexpr int kInputs = PhraseCheck::kShapeSize;
constexpr int kEpochs = 80;
constexpr double kLearningRate = 0.01;
constexpr double kWeightDecay = 1e-4;

// A classifier over standardised inputs; folded back into raw inputs at the
// end, so that the check needs no scaling of its own.
class Net {
 public:
  Net(int hidden, std::mt19937* random) : _hidden(hidden) {
    const int rows = hidden == 0 ? 1 : hidden;
    // This spread keeps a row's first sums over standardised inputs near unit size, where tanh
    // still has a slope to learn from.
    std::normal_distribution<double> normal(0.0, 1.0 / std::sqrt(static_cast<double>(kInputs)));
    _first.assign(static_cast<size_t>(rows) * (kInputs + 1), 0.0);
    for (double& w : _first) w = normal(*random);
    if (hidden > 0) {
      std::normal_distribution<double> out(0.0, 1.0 / std::sqrt(static_cast<double>(hidden)));
      _second.assign(static_cast<size_t>(hidden) + 1, 0.0);
      for (double& w : _second) w = out(*random);
    }
  }

  // Returns the score before the logistic function, so 0 corresponds to p = 0.5 in Step. The tanh
  // values stay in *hidden for Step to go back through; a linear net leaves it untouched.
  double Forward(const std::vector<double>& x, std::vector<double>* hidden) const {
    if (_hidden == 0) return Row(0, x);
    hidden->resize(static_cast<size_t>(_hidden));
    double out = _second[static_cast<size_t>(_hidden)];
    for (int h = 0; h < _hidden; ++h) {
      (*hidden)[h] = std::tanh(Row(h, x));
      out += _second[h] * (*hidden)[h];
    }
    return out;
  }

  // One step of logistic loss, weighted.
  void Step(const std::vector<double>& x, bool phrase, double weight, double rate) {
    std::vector<double> hidden;
    const double out = Forward(x, &hidden);
    const double p = 1.0 / (1.0 + std::exp(-out));
    // The slope of the loss by the score: a phrase at out = 0 has p = 0.5, so g is -0.5 times its
    // weight and the updates raise the score.
    const double g = weight * (p - (phrase ? 1.0 : 0.0));
    if (_hidden == 0) {
      UpdateRow(0, x, g, rate);
      return;
    }
    for (int h = 0; h < _hidden; ++h) {
      // Taken before the next line changes _second[h], since the gradient belongs to the weights
      // Forward used. The last factor is the slope of tanh.
      const double back = g * _second[h] * (1.0 - hidden[h] * hidden[h]);
      _second[h] -= rate * (g * hidden[h] + kWeightDecay * _second[h]);
      UpdateRow(h, x, back, rate);
    }
    // Biases get no weight decay, here and in UpdateRow.
    _second[static_cast<size_t>(_hidden)] -= rate * g;
  }

  // Weights over raw inputs: x' = (x - mean) / deviation.
  std::vector<double> Folded(const std::vector<double>& mean, const std::vector<double>& deviation) const {
    std::vector<double> weights;
    const int rows = _hidden == 0 ? 1 : _hidden;
    for (int r = 0; r < rows; ++r) {
      const double* w = &_first[static_cast<size_t>(r) * (kInputs + 1)];
      double bias = w[kInputs];
      for (int i = 0; i < kInputs; ++i) {
        weights.push_back(w[i] / deviation[i]);
        // The mean's part moves into the bias: with w = 2, mean 3 and deviation 4, the raw weight
        // is 0.5 and the bias loses 1.5.
        bias -= w[i] * mean[i] / deviation[i];
      }
      weights.push_back(bias);
    }
    // The output layer needs no conversion, as the folded rows give the same hidden values from
    // raw inputs. For a linear net this adds nothing.
    weights.insert(weights.end(), _second.begin(), _second.end());
    return weights;
  }

 private:
  double Row(int r, const std::vector<double>& x) const {
    const double* w = &_first[static_cast<size_t>(r) * (kInputs + 1)];
    double sum = w[kInputs];
    for (int i = 0; i < kInputs; ++i) sum += w[i] * x[i];
    return sum;
  }
  void UpdateRow(int r, const std::vector<double>& x, double g, double rate) {
    double* w = &_first[static_cast<size_t>(r) * (kInputs + 1)];
    for (int i = 0; i < kInputs; ++i) w[i] -= rate * (g * x[i] + kWeightDecay * w[i]);
    w[kInputs] -= rate * g;
  }

  int _hidden;
  // Row after row, each kInputs weights followed by the row's bias; a linear net has one row.
  std::vector<double> _first;
  // One weight for each hidden unit, then the output's bias; empty for a linear net.
  std::vector<double> _second;
};

struct Standardised {
  std::vector<std::vector<double>> inputs;
  std::vector<double> mean;
  std::vector<double> deviation;
};

// Mean and deviation come from use alone, so held-out examples do not shape the scale they are
// judged in. Still, inputs covers all examples, under the same indices.
Standardised Standardise(const std::vector<Example>& examples, const std::vector<size_t>& use) {
  Standardised s;
  s.mean.assign(kInputs, 0.0);
  s.deviation.assign(kInputs, 0.0);
  for (size_t e : use) {
    for (int i = 0; i < kInputs; ++i) s.mean[i] += examples[e].shape[i] / static_cast<double>(use.size());
  }
  for (size_t e : use) {
    for (int i = 0; i < kInputs; ++i) {
      const double d = examples[e].shape[i] - s.mean[i];
      s.deviation[i] += d * d / static_cast<double>(use.size());
    }
  }
  // The small addition keeps an input that never varies within use from causing a division by
  // zero.
  for (double& d : s.deviation) d = std::sqrt(d) + 1e-6;
  s.inputs.resize(examples.size());
  for (size_t e = 0; e < examples.size(); ++e) {
    s.inputs[e].resize(kInputs);
    for (int i = 0; i < kInputs; ++i) s.inputs[e][i] = (examples[e].shape[i] - s.mean[i]) / s.deviation[i];
  }
  return s;
}

Net Train(const std::vector<Example>& examples, const Standardised& data, const std::vector<size_t>& use, int hidden,
          std::mt19937* random) {
  Net net(hidden, random);
  size_t phrases = 0;
  for (size_t e : use) phrases += examples[e].phrase ? 1 : 0;
  // Each class weighs as much as the other.
  const double phraseWeight = phrases > 0 ? 0.5 * use.size() / phrases : 1.0;
  // With 20 phrases among 100 examples the weights are 2.5 and 0.625, so each class sums to 50. A
  // class without examples gets 1.0 instead of a division by zero.
  const double otherWeight = phrases < use.size() ? 0.5 * use.size() / (use.size() - phrases) : 1.0;
  std::vector<size_t> order = use;
  for (int epoch = 0; epoch < kEpochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), *random);
    // The rate falls from 0.01 to 0.005 at epoch 10 and about 0.0011 at the last.
    const double rate = kLearningRate / (1.0 + epoch * 0.1);
    for (size_t e : order) {
      net.Step(data.inputs[e], examples[e].phrase, examples[e].phrase ? phraseWeight : otherWeight, rate);
    }
  }
  return net;
}

}  // namespace

namespace {

// Several classifiers' folded weights as one: their hidden units side by
// side, each output weight and the output's bias divided among them.
std::vector<double> Merged(const std::vector<std::vector<double>>& members, int hiddenUnits) {
  if (members.size() == 1) return members[0];
  const size_t rows = static_cast<size_t>(hiddenUnits) * (kInputs + 1);
  const double share = 1.0 / static_cast<double>(members.size());
  std::vector<double> merged;
  for (const auto& m : members) merged.insert(merged.end(), m.begin(), m.begin() + static_cast<std::ptrdiff_t>(rows));
  double bias = 0.0;
  for (const auto& m : members) {
    // Output weights must follow in the order of the rows above, member by member. Members scoring
    // 1, 2 and 6 then give a merged score of 3.
    for (int h = 0; h < hiddenUnits; ++h) merged.push_back(m[rows + static_cast<size_t>(h)] * share);
    bias += m.back() * share;
  }
  merged.push_back(bias);
  return merged;
}

}  // namespace

TrainedCheck TrainCheck(const std::vector<Example>& examples, int hiddenUnits, int folds, uint32_t seed,
                        int members) {
  // A linear classifier has no hidden units for Merged to lay side by side.
  if (hiddenUnits == 0) members = 1;
  TrainedCheck trained;
  trained.heldOutScores.assign(examples.size(), 0.0);
  // Groups go to folds in turn.
  std::vector<int> groups;
  for (const Example& e : examples) groups.push_back(e.group);
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  const auto foldOf = [&](const Example& e) {
    // The group's rank, not its number, picks the fold: groups 4, 9, 12 and 20 in 3 folds go to 0,
    // 1, 2 and 0. folds must be at least 1.
    return static_cast<int>(std::lower_bound(groups.begin(), groups.end(), e.group) - groups.begin()) % folds;
  };
  // Each fold's classifiers, and then those of the whole set (fold ==
  // folds), are trained on threads of their own, each classifier from a
  // seed of its own, so that the weights do not hang on the threads' order.
  std::vector<Standardised> data(static_cast<size_t>(folds) + 1);
  std::vector<std::vector<size_t>> uses(data.size());
  for (int fold = 0; fold <= folds; ++fold) {
    for (size_t e = 0; e < examples.size(); ++e) {
      if (examples[e].train && (fold == folds || foldOf(examples[e]) != fold)) uses[fold].push_back(e);
    }
    data[fold] = Standardise(examples, uses[fold]);
  }
  const size_t jobs = data.size() * static_cast<size_t>(members);
  std::vector<std::unique_ptr<Net>> nets(jobs);
  // Hands each job to one thread. The threads write only their own slots of nets and otherwise
  // share data that no longer changes, so no lock is needed.
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t job = next++; job < jobs; job = next++) {
      // With 5 folds and 3 members there are 18 jobs: job 7 belongs to fold 2, and jobs 15 to 17
      // to the whole set.
      const size_t fold = job / static_cast<size_t>(members);
      std::mt19937 random(seed + static_cast<uint32_t>(job) * 7919u);
      nets[job] = std::make_unique<Net>(Train(examples, data[fold], uses[fold], hiddenUnits, &random));
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the count is unknown; one worker still has to run.
  const size_t workers = std::min<size_t>(jobs, std::max(1u, std::thread::hardware_concurrency()));
  for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();

  std::vector<double> hidden;
  std::vector<std::vector<double>> weights;
  for (size_t job = 0; job < jobs; ++job) {
    const int fold = static_cast<int>(job / static_cast<size_t>(members));
    if (fold == folds) {
      weights.push_back(nets[job]->Folded(data[fold].mean, data[fold].deviation));
      continue;
    }
    for (size_t e = 0; e < examples.size(); ++e) {
      // Averages the members' scores as Merged does, on inputs scaled by this fold's own mean and
      // deviation. Examples with train false are scored here too.
      if (foldOf(examples[e]) == fold) trained.heldOutScores[e] += nets[job]->Forward(data[fold].inputs[e], &hidden) / members;
    }
  }
  trained.weights = Merged(weights, hiddenUnits);
  return trained;
}

}  // namespace Bench
}  // namespace WakeWord
}  // namespace Drel
