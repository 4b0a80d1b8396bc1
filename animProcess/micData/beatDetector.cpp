/*
 * Turns raw microphone samples into a tempo and the time of the latest beat. AddSamples puts the
 * samples into a ring, takes them out in full hops for the aubio tracker, and stores a result
 * whenever the tracker reports a beat; GetLatestBeat copies that result out. One mutex guards the
 * tracker and the ring, a second the latest beat; where both are held, the tracker's is taken
 * first. The Locked methods expect the tracker mutex to be held already.
 */
#include "animProcess/micData/beatDetector.h"

#include <aubio/aubio.h>

#include "coretech/common/console/consoleVar.h"
#include "drel/util/logging/logging.h"
#include "drel/util/time/universalTime.h"

CONSOLE_VAR(float, kTempoCorrectionScaleFactor, "MicData", 0.988f);

namespace Drel {
namespace Zorvel {
namespace MicData {

struct BeatDetector::Tracker {
  Tracker() {
    char method[] = "default";
    tempo = new_aubio_tempo(method, kWindowSize, kHopSize, kTrackerSampleRate);
    input = new_fvec(kHopSize);
    output = new_fvec(1);
  }
  ~Tracker() {
    if (tempo != nullptr) del_aubio_tempo(tempo);
    if (input != nullptr) del_fvec(input);
    if (output != nullptr) del_fvec(output);
  }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
  bool IsComplete() const { return tempo != nullptr && input != nullptr && output != nullptr; }

  aubio_tempo_t* tempo = nullptr;
  fvec_t* input = nullptr;
  fvec_t* output = nullptr;
};

namespace {
double SteadySeconds() {
  return static_cast<double>(Util::Time::UniversalTime::GetCurrentTimeInNanoseconds()) / 1e9;
}
}  // namespace

BeatDetector::BeatDetector(Clock clock) : _clock(clock ? std::move(clock) : Clock(SteadySeconds)) {
  ClearLatestBeat();
  Start();
}

BeatDetector::~BeatDetector() { Stop(); }

void BeatDetector::Start() {
  std::lock_guard<std::mutex> lock(_trackerMutex);
  StartLocked();
}

void BeatDetector::Stop() {
  std::lock_guard<std::mutex> lock(_trackerMutex);
  StopLocked();
}

bool BeatDetector::IsRunning() const {
  std::lock_guard<std::mutex> lock(_trackerMutex);
  return _tracker != nullptr;
}

void BeatDetector::StartLocked() {
  // Calls StopLocked, not Stop: the mutex is not recursive, and Stop would lock it a second time
  // on this thread. Emptying the ring keeps old samples out of the new tracker.
  StopLocked();
  _tracker = std::make_unique<Tracker>();
  if (!_tracker->IsComplete()) {
    LOG_ERROR("BeatDetector.Start.TrackerFailed", "Could not create the tempo tracker");
    _tracker.reset();
  }
  _startTime_s = _clock();
}

void BeatDetector::StopLocked() {
  _tracker.reset();
  _ringStart = 0;
  _ringCount = 0;
  ClearLatestBeat();
}

void BeatDetector::ClearLatestBeat() {
  std::lock_guard<std::mutex> lock(_beatMutex);
  _latestBeat = BeatInfo{-1.0f, -1.0f, -1.0f};
}

bool BeatDetector::AddSamples(const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(_trackerMutex);
  if (_tracker == nullptr) {
    return false;
  }

  const double now = _clock();
  // The hour runs from the last start. A restart also drops the leftover samples and the beat, so
  // readers see -1 until another is found.
  if (now - _startTime_s > kRestartAfter_s) {
    LOG_INFO("BeatDetector.AddSamples.ResettingBeatDetector", "BeatDetector.AddSamples.ResettingBeatDetector",
             "Resetting beat detector since it has been %.1f seconds", kRestartAfter_s);
    StartLocked();
  }

  // Samples beyond one ring's worth would be overwritten anyway: of 1000, the first 168 are
  // skipped.
  const size_t skip = count > kRingSize ? count - kRingSize : 0;
  for (size_t i = skip; i < count; ++i) {
    if (_ringCount == kRingSize) {
      _ringStart = (_ringStart + 1) % kRingSize;
      --_ringCount;
    }
    // With start 800 and 100 held, the write goes to (800 + 100) % 832 = 68.
    _ring[(_ringStart + _ringCount) % kRingSize] = samples[i];
    ++_ringCount;
  }

  bool beatFound = false;
  // Fewer than 256 samples stay for the next call: 600 held make two hops and leave 88.
  while (_ringCount >= kHopSize) {
    for (size_t i = 0; i < kHopSize; ++i) {
      _tracker->input->data[i] = static_cast<smpl_t>(_ring[(_ringStart + i) % kRingSize]) / 32768.0f;
    }
    _ringStart = (_ringStart + kHopSize) % kRingSize;
    _ringCount -= kHopSize;

    aubio_tempo_do(_tracker->tempo, _tracker->input, _tracker->output);
    if (_tracker->output->data[0] != 0.0f) {
      std::lock_guard<std::mutex> beatLock(_beatMutex);
      _latestBeat.tempo_bpm = aubio_tempo_get_bpm(_tracker->tempo) * kTempoCorrectionScaleFactor;
      _latestBeat.confidence = aubio_tempo_get_confidence(_tracker->tempo);
      // Beats found in one call share the time read at its top, and the last one found is what
      // stays.
      _latestBeat.time_s = static_cast<float>(now);
      beatFound = true;
    }
  }
  return beatFound;
}

BeatInfo BeatDetector::GetLatestBeat() const {
  std::lock_guard<std::mutex> lock(_beatMutex);
  return _latestBeat;
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
