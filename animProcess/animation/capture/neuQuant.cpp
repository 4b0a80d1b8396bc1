/*
 * Learns a palette by letting pixels compete for a row of colour neurons in integer arithmetic.
 * Each sample goes through a contest that picks a neuron, which is then moved towards the sample,
 * with its neighbours following more weakly. The learning rate and the neighbourhood shrink at
 * regular intervals, so early samples spread the colours out and late ones refine them. The
 * neurons, rounded back to 8 bits, become the palette in their row order.
 */
#include "animProcess/animation/capture/neuQuant.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

// Fixed-point layout of the published method: colours carry 4 fraction bits,
// frequencies and biases 16, the learning rate 10, the radius 6.
constexpr int kNetBiasShift = 4;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDecrease = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBiasShift = kAlphaBiasShift + kRadBiasShift;
constexpr int64_t kAlphaRadBias = int64_t{1} << kAlphaRadBiasShift;
constexpr int kLearningCycles = 100;
// With every pixel sampled the rate falls by 1/30 per cycle.
constexpr int kAlphaDecrease = 30;
// Strides through the pixels; the first that does not divide the count is used.
constexpr size_t kPrimes[] = {499, 491, 487, 503};

class Network {
 public:
  // Neurons start as an even grey ramp: with 4 of them the values are 0, 1024, 2048 and 3072,
  // which is 0, 64, 128 and 192 in 8 bits. The size divides here, so it must not be 0.
  explicit Network(int size) : _size(size), _neurons(size), _bias(size, 0), _freq(size, kIntBias / size) {
    for (int i = 0; i < size; ++i) {
      const int value = (i << (kNetBiasShift + 8)) / size;
      _neurons[i] = {value, value, value};
    }
  }

  void Learn(const Vision::PixelRGBA* pixels, size_t numPixels) {
    const size_t samples = numPixels;
    // The rate and radius shrink about 100 times over the run. With fewer than 100 samples that
    // would give an interval of 0 and a division by zero below, hence the minimum of 1.
    size_t delta = samples / kLearningCycles;
    if (delta == 0) delta = 1;
    int alpha = kInitAlpha;
    // 255 neurons start with a radius of 31. Below 16 neurons the radius is 1 or less, which
    // reaches no neighbour, so only the winner moves.
    int radius = (_size >> 3) * kRadiusBias;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    SetRadiusPower(rad, alpha);

    size_t step = 1;
    if (numPixels >= kPrimes[3]) {
      step = kPrimes[3];
      for (size_t prime : kPrimes) {
        // A prime that does not divide the count shares no factor with it, so the stride visits
        // each pixel once before repeating. For 184 x 96 = 17664 pixels, 499 already qualifies.
        if (numPixels % prime != 0) {
          step = prime;
          break;
        }
      }
    }

    size_t position = 0;
    for (size_t i = 0; i < samples;) {
      const Vision::PixelRGBA& p = pixels[position];
      const int r = p.r << kNetBiasShift;
      const int g = p.g << kNetBiasShift;
      const int b = p.b << kNetBiasShift;
      const int winner = Contest(r, g, b);
      MoveSingle(alpha, winner, r, g, b);
      if (rad != 0) MoveNeighbours(rad, winner, r, g, b);

      position = (position + step) % numPixels;
      ++i;
      if (i % delta == 0) {
        // The first cut takes alpha from 1024 to 990. Integer division stops the fall once alpha
        // is below 30, so it never reaches 0.
        alpha -= alpha / kAlphaDecrease;
        radius -= radius / kRadiusDecrease;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        SetRadiusPower(rad, alpha);
      }
    }
  }

  std::vector<Vision::PixelRGB> Palette() const {
    std::vector<Vision::PixelRGB> palette(_size);
    for (int i = 0; i < _size; ++i) {
      palette[i] = {Unbias(_neurons[i].r), Unbias(_neurons[i].g), Unbias(_neurons[i].b)};
    }
    return palette;
  }

 private:
  struct Neuron {
    int r, g, b;
  };

  static uint8_t Unbias(int value) {
    // Adding 8 before dropping the 4 fraction bits rounds to nearest: 1000 gives 1008 >> 4 = 63.
    const int rounded = (value + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
    return static_cast<uint8_t>(std::clamp(rounded, 0, 255));
  }

  void SetRadiusPower(int rad, int alpha) {
    _radiusPower.assign(rad + 1, 0);
    if (rad == 0) return;
    const int64_t radSquared = int64_t{rad} * rad;
    for (int i = 0; i < rad; ++i) {
      // The pull falls off with the square of the distance. For radius 31 the factor is 255 of 256
      // at distance 1 and 16 of 256 at distance 30.
      _radiusPower[i] = alpha * (((radSquared - int64_t{i} * i) * kRadBias) / radSquared);
    }
  }

  // The neuron nearest the colour, with a bias against neurons that win too
  // often; also ages every neuron's frequency and bias.
  int Contest(int r, int g, int b) {
    int64_t bestDistance = INT64_MAX;
    int64_t bestBiasDistance = INT64_MAX;
    int bestPosition = 0;
    int bestBiasPosition = 0;
    for (int i = 0; i < _size; ++i) {
      const Neuron& n = _neurons[i];
      const int64_t distance = std::abs(n.r - r) + std::abs(n.g - g) + std::abs(n.b - b);
      if (distance < bestDistance) {
        bestDistance = distance;
        bestPosition = i;
      }
      // The shift brings the bias from 16 fraction bits to the 4 of the colours. One win lowers
      // the bias by 65536, which adds 16 here, one full colour level.
      const int64_t biasDistance = distance - (_bias[i] >> (kIntBiasShift - kNetBiasShift));
      if (biasDistance < bestBiasDistance) {
        bestBiasDistance = biasDistance;
        bestBiasPosition = i;
      }
      const int betaFreq = _freq[i] >> kBetaShift;
      _freq[i] -= betaFreq;
      _bias[i] += betaFreq << kGammaShift;
    }
    // The plain nearest neuron pays for the win, while the one returned for moving is the nearest
    // after bias; the two can differ.
    _freq[bestPosition] += kBeta;
    _bias[bestPosition] -= kBetaGamma;
    return bestBiasPosition;
  }

  void MoveSingle(int alpha, int i, int r, int g, int b) {
    Neuron& n = _neurons[i];
    // At the initial alpha of 1024 the winner lands exactly on the sample. Later, small
    // differences truncate to 0 and leave it in place.
    n.r -= (alpha * (n.r - r)) / kInitAlpha;
    n.g -= (alpha * (n.g - g)) / kInitAlpha;
    n.b -= (alpha * (n.b - b)) / kInitAlpha;
  }

  void MoveNeighbours(int rad, int i, int r, int g, int b) {
    // Both bounds are exclusive, so at most rad - 1 neurons move on either side, and the row does
    // not wrap at its ends.
    const int low = std::max(i - rad, -1);
    const int high = std::min(i + rad, _size);
    int up = i + 1;
    int down = i - 1;
    int m = 1;
    while (up < high || down > low) {
      const int64_t a = _radiusPower[m++];
      if (up < high) Pull(_neurons[up++], a, r, g, b);
      if (down > low) Pull(_neurons[down--], a, r, g, b);
    }
  }

  static void Pull(Neuron& n, int64_t a, int r, int g, int b) {
    n.r -= static_cast<int>((a * (n.r - r)) / kAlphaRadBias);
    n.g -= static_cast<int>((a * (n.g - g)) / kAlphaRadBias);
    n.b -= static_cast<int>((a * (n.b - b)) / kAlphaRadBias);
  }

  const int _size;
  std::vector<Neuron> _neurons;
  std::vector<int> _bias;
  std::vector<int> _freq;
  std::vector<int64_t> _radiusPower;
};

}  // namespace

std::vector<Vision::PixelRGB> LearnNeuQuantPalette(const Vision::PixelRGBA* pixels, size_t numPixels,
                                                   int numColours) {
  Network network(std::max(numColours, 1));
  // Learn takes positions modulo the pixel count, so an empty image must skip it and keep the
  // initial ramp.
  if (pixels != nullptr && numPixels > 0) {
    network.Learn(pixels, numPixels);
  }
  return network.Palette();
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
