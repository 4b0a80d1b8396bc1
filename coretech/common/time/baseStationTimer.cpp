#include "coretech/common/time/baseStationTimer.h"

#include <limits>

namespace Drel {

namespace {
std::atomic<BaseStationTimer*> sInstance{nullptr};
}

BaseStationTimer* BaseStationTimer::getInstance() {
  BaseStationTimer* instance = sInstance.load(std::memory_order_acquire);
  if (instance != nullptr) {
    return instance;
  }
  // Normally first called on the main thread before other threads exist; the
  // exchange keeps a racing first call from leaking or splitting the clock.
  BaseStationTimer* fresh = new BaseStationTimer();
  if (sInstance.compare_exchange_strong(instance, fresh, std::memory_order_acq_rel)) {
    return fresh;
  }
  delete fresh;
  return instance;
}

void BaseStationTimer::removeInstance() {
  delete sInstance.exchange(nullptr, std::memory_order_acq_rel);
}

void BaseStationTimer::UpdateTime(uint64_t currentTimeInNanoseconds) {
  const double seconds = static_cast<double>(currentTimeInNanoseconds) / 1000000000.0;
  // The stamp comes from the integer nanoseconds: through the double seconds
  // 1.001 s would truncate to 1000 ms.
  const uint64_t milliseconds = currentTimeInNanoseconds / 1000000u;
  const uint32_t stamp = milliseconds > std::numeric_limits<uint32_t>::max()
                             ? std::numeric_limits<uint32_t>::max()
                             : static_cast<uint32_t>(milliseconds);

  _currentTimeInNanoseconds.store(currentTimeInNanoseconds, std::memory_order_release);
  _currentTimeInSecondsDouble.store(seconds, std::memory_order_release);
  _currentTimeInSeconds.store(static_cast<float>(seconds), std::memory_order_release);
  _currentTimeStamp.store(stamp, std::memory_order_release);
  _tickCount.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace Drel
