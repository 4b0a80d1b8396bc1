// A source of 16-bit samples that hands each block to one callback.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "drel/audioUtil/audioDataTypes.h"

namespace Drel {
namespace AudioUtil {

class IAudioInputSource {
 public:
  using DataCallback = std::function<void(const AudioSample* samples, uint32_t count)>;

  virtual ~IAudioInputSource() = default;

  void SetCallback(DataCallback callback = {}) {
    std::lock_guard<std::mutex> lock(_dataCallbackMutex);
    _dataCallback = std::move(callback);
  }

 protected:
  // For the source's own thread. The callback is called outside the mutex:
  // the receiver takes locks of its own that are also held while it calls
  // SetCallback, and holding both in opposite orders would deadlock.
  void DeliverSamples(const AudioSample* samples, uint32_t count) {
    DataCallback callback;
    {
      std::lock_guard<std::mutex> lock(_dataCallbackMutex);
      callback = _dataCallback;
    }
    if (callback) callback(samples, count);
  }

  std::mutex _dataCallbackMutex;
  DataCallback _dataCallback;
};

}  // namespace AudioUtil
}  // namespace Drel
