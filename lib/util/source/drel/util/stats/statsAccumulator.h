// Running statistics of a series of values: sum, extremes, count, and the
// mean and squared deviations by Welford's method (stable over long series).
#pragma once

#include <cfloat>
#include <cmath>

namespace Drel {
namespace Util {
namespace Stats {

class StatsAccumulator {
 public:
  StatsAccumulator() { Clear(); }

  void Clear() {
    _sum = 0.0;
    _max = -DBL_MAX;
    _min = DBL_MAX;
    _count = 0.0;
    _mean = 0.0;
    _previousMean = 0.0;
    _squaredDeviations = 0.0;
  }

  StatsAccumulator& operator+=(double x) {
    _sum += x;
    _count += 1.0;
    if (x > _max) _max = x;
    if (x < _min) _min = x;
    _previousMean = _mean;
    _mean += (x - _previousMean) / _count;
    _squaredDeviations += (x - _previousMean) * (x - _mean);
    return *this;
  }

  double GetSum() const { return _sum; }
  double GetMax() const { return _max; }
  double GetMin() const { return _min; }
  double GetCount() const { return _count; }
  double GetMean() const { return _mean; }
  // The population standard deviation; 0 before the first value.
  double GetStd() const { return _count > 0.0 ? std::sqrt(_squaredDeviations / _count) : 0.0; }

 private:
  double _sum, _max, _min, _count, _mean, _previousMean, _squaredDeviations;
};

}  // namespace Stats
}  // namespace Util
}  // namespace Drel
