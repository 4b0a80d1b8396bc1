// Plays the wave files that the engine asks for (recorded voice messages),
// one at a time: each file is loaded on a short-lived thread of its own,
// handed to the audio engine's wave portal and played as the voice-message
// event; the engine hears when each playback begins (230) and ends (231).
// The context owns the one instance; the message pump ticks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/soundstage/waveData.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
class AnimContext;
}
namespace Audio {

// One requested file. Only LoadAudioData runs on the loading thread; the
// samples are read on the main loop after IsLoaded has turned true.
class AudioPlaybackJob {
 public:
  explicit AudioPlaybackJob(std::string path) : _path(std::move(path)) {}

  const std::string& GetPath() const { return _path; }
  // Loads the file once; the loaded flag is set also when that fails.
  void LoadAudioData();
  bool IsLoaded() const { return _loaded.load(std::memory_order_acquire); }
  // Null before loading and when the file did not load.
  AudioEngine::StandardWaveDataContainer* GetAudioData() const { return _audioData.get(); }

 private:
  const std::string _path;
  std::unique_ptr<AudioEngine::StandardWaveDataContainer> _audioData;
  std::atomic<bool> _loaded{false};
};

class AudioPlaybackSystem {
 public:
  // Without a context (or an audio controller in it) every job ends at once.
  explicit AudioPlaybackSystem(Anim::AnimContext* context);
  virtual ~AudioPlaybackSystem();
  AudioPlaybackSystem(const AudioPlaybackSystem&) = delete;
  AudioPlaybackSystem& operator=(const AudioPlaybackSystem&) = delete;

  // Engine message 152. The path is opened as given; only a regular file is
  // queued (a fifo or a device would hold the loader), anything else is
  // refused with a warning.
  virtual void AddAudioPlaybackJob(const std::string& path);
  // Once per tick from the message pump.
  virtual void Update(uint64_t loopTime_ns);

 private:
  void StartNextJob();
  void BeginAudioPlayback();
  // Tells the engine the job has ended and lets the next one start; a job
  // that is no longer the current one is left alone.
  void EndJob(const std::shared_ptr<AudioPlaybackJob>& job);

  Anim::AnimContext* const _context;
  std::shared_ptr<AudioPlaybackJob> _currentJob;  // shared with its loading thread
  std::deque<std::unique_ptr<AudioPlaybackJob>> _queue;
  bool _waitingToBegin = false;
  // What the event callbacks reach the system through; gone with it.
  std::shared_ptr<AudioPlaybackSystem*> _self;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
