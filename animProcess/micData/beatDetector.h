// Tempo and beats of music heard by the microphones, from aubio's tempo
// tracker fed 256-sample hops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "voro/processLinkTypes.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

using BeatInfo = ProcessLink::BeatInfo;

class BeatDetector {
 public:
  // Seconds on a steady clock; tests give their own.
  using Clock = std::function<double()>;

  static constexpr size_t kHopSize = 256;
  static constexpr size_t kWindowSize = 512;
  // The rate the tracker is told: its tempo is scaled back by the
  // correction factor instead.
  static constexpr uint32_t kTrackerSampleRate = 15625;
  static constexpr size_t kRingSize = 832;
  static constexpr double kRestartAfter_s = 3600.0;

  explicit BeatDetector(Clock clock = {});
  ~BeatDetector();
  BeatDetector(const BeatDetector&) = delete;
  BeatDetector& operator=(const BeatDetector&) = delete;

  // A fresh tracker, an empty ring and no beat.
  void Start();
  void Stop();
  bool IsRunning() const;

  // True when a beat was found in the hops these samples completed. False
  // while stopped.
  bool AddSamples(const int16_t* samples, size_t count);
  // Every member is -1 while there is no beat.
  BeatInfo GetLatestBeat() const;

 private:
  void StartLocked();
  void StopLocked();
  void ClearLatestBeat();

  Clock _clock;
  // Start, Stop and AddSamples may come from different threads (the raw
  // audio thread and the main tick's reset), so the tracker has a lock of its
  // own, apart from the latest beat's, which readers take briefly.
  mutable std::mutex _trackerMutex;
  // The aubio tracker with its hop and result buffers; absent while stopped.
  struct Tracker;
  std::unique_ptr<Tracker> _tracker;
  double _startTime_s = 0.0;
  std::array<int16_t, kRingSize> _ring{};
  size_t _ringStart = 0;
  size_t _ringCount = 0;

  mutable std::mutex _beatMutex;
  BeatInfo _latestBeat{};
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
