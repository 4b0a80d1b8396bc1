/*
 * Draws numbers from one Mersenne Twister engine, so every draw advances the sequence the next one
 * continues.
 */
#include "drel/util/random/randomGenerator.h"

#include <utility>

namespace Drel {
namespace Util {

void RandomGenerator::SetSeed(uint32_t seed) {
  if (seed == 0) {
    std::random_device device;
    seed = device();
  }
  _engine.seed(seed);
}

int RandomGenerator::RandIntInRange(int min, int max) {
  // The distribution requires min <= max; otherwise its behaviour is undefined.
  if (min > max) std::swap(min, max);
  return std::uniform_int_distribution<int>(min, max)(_engine);
}

double RandomGenerator::RandDbl() { return std::uniform_real_distribution<double>(0.0, 1.0)(_engine); }

double RandomGenerator::RandDblInRange(double min, double max) { return min + (max - min) * RandDbl(); }

}  // namespace Util
}  // namespace Drel
