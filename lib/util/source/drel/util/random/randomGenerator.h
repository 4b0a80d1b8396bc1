#pragma once

#include <cstdint>
#include <random>

namespace Drel {
namespace Util {

class RandomGenerator {
 public:
  explicit RandomGenerator(uint32_t seed = 0) { SetSeed(seed); }
  // Seed 0 means a seed from the system's entropy source.
  void SetSeed(uint32_t seed);
  // Both ends can be drawn. min > max swaps them.
  int RandIntInRange(int min, int max);
  // In [0, 1).
  double RandDbl();
  double RandDblInRange(double min, double max);

 private:
  std::mt19937 _engine;
};

}  // namespace Util
}  // namespace Drel
