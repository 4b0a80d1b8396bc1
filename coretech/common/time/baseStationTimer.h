// The process-wide clock of the tick. The main loop sets it once at the start
// of every tick, so every component sees the same "now" during one tick, in
// the unit it prefers. The time counts from the start of the main loop, not
// wall-clock time. It is also the process's tick-time provider for the
// utility library (install it into Drel::Util::gTickTimeProvider).
//
// Only the main thread calls UpdateTime; any thread may read. Each value is
// stored atomically, so a reader never sees a torn value (it may see the
// previous tick's).
#pragma once

#include <atomic>
#include <cstdint>

#include "drel/util/helpers/tickTimeProvider.h"

namespace Drel {

class BaseStationTimer : public Util::ITickTimeProvider {
 public:
  // Creates the instance (all values zero) when there is none.
  static BaseStationTimer* getInstance();
  // Destroys the instance; the next getInstance makes a fresh one.
  static void removeInstance();

  void UpdateTime(uint64_t currentTimeInNanoseconds);

  float GetCurrentTimeInSeconds() const { return _currentTimeInSeconds.load(std::memory_order_acquire); }
  double GetCurrentTimeInSecondsDouble() const {
    return _currentTimeInSecondsDouble.load(std::memory_order_acquire);
  }
  uint64_t GetCurrentTimeInNanoSeconds() const { return _currentTimeInNanoseconds.load(std::memory_order_acquire); }
  // The system's millisecond time stamp; stays at the largest value beyond ~49.7 days.
  uint32_t GetCurrentTimeStamp() const { return _currentTimeStamp.load(std::memory_order_acquire); }

  // Number of UpdateTime calls so far.
  size_t GetTickCount() const override { return _tickCount.load(std::memory_order_seq_cst); }
  uint64_t GetTickTimeInNanoseconds() const override { return GetCurrentTimeInNanoSeconds(); }
  double GetTickTimeInSeconds() const override { return GetCurrentTimeInSecondsDouble(); }

  BaseStationTimer(const BaseStationTimer&) = delete;
  BaseStationTimer& operator=(const BaseStationTimer&) = delete;

 private:
  BaseStationTimer() = default;
  ~BaseStationTimer() override = default;

  std::atomic<double> _currentTimeInSecondsDouble{0.0};
  std::atomic<float> _currentTimeInSeconds{0.0f};
  std::atomic<uint64_t> _currentTimeInNanoseconds{0};
  std::atomic<uint32_t> _currentTimeStamp{0};
  std::atomic<uint32_t> _tickCount{0};
};

}  // namespace Drel
