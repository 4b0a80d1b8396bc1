// While the assistant speaks, the robot's own speaker may say the assistant's
// name. This component hears every block the speaker sink plays (32 kHz),
// resamples it to 16 kHz on its own thread and feeds the speech recognizer
// system's playback trigger, whose detections let the system ignore the
// microphone detection that follows them.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Drel {
namespace AudioEngine {
namespace PlugIns {
class AkAlsaSinkPlugIn;
}
}  // namespace AudioEngine
namespace AudioUtil {
class SpeechRecognizer;
}
namespace Zorvel {
namespace MicData {
class SpeechRecognizerSystem;
}
namespace Anim {

class AnimContext;

// Speaker samples to the recognizer's rate.
class PlaybackResampler {
 public:
  virtual ~PlaybackResampler() = default;
  // inputLength and outputLength give what there is going in and what was
  // used and made coming out. Gives speexdsp's error code (0 on success).
  virtual int Process(const int16_t* input, uint32_t& inputLength, int16_t* output, uint32_t& outputLength) = 0;
};

// speexdsp's resampler: one channel, 32000 to 16000 Hz, quality 4. Null, with
// speexdsp's error code in error, when it refuses.
std::unique_ptr<PlaybackResampler> MakeSpeexPlaybackResampler(int& error);

// The processing thread's half: each speaker block is resampled into a ring
// of 16 kHz samples, which goes to the recognizer in the 10 ms blocks it
// takes, oldest first. Only what the resampler really made is counted.
class PlaybackRecognizerFeed {
 public:
  static constexpr size_t kSpeakerBlockSize = 1024;
  static constexpr size_t kResampledBlockSize = kSpeakerBlockSize / 2;
  static constexpr size_t kRingSize = 2560;
  static constexpr size_t kRecognizerBlockSize = 160;

  PlaybackRecognizerFeed(PlaybackResampler& resampler, AudioUtil::SpeechRecognizer& recognizer);
  void ProcessBlock(const int16_t* speakerBlock);

 private:
  void Drop(size_t count);

  PlaybackResampler& _resampler;
  AudioUtil::SpeechRecognizer& _recognizer;
  std::array<int16_t, kResampledBlockSize> _scratch{};
  std::array<int16_t, kRingSize> _ring{};
  std::array<int16_t, kRecognizerBlockSize> _unwrapped{};
  size_t _oldest = 0;
  size_t _fill = 0;
};

class AlexaPlaybackRecognizerComponent {
 public:
  using ResamplerFactory = std::function<std::unique_ptr<PlaybackResampler>(int& error)>;

  // Starts the processing thread, which idles until Init has succeeded and
  // blocks arrive.
  AlexaPlaybackRecognizerComponent(const AnimContext* context, MicData::SpeechRecognizerSystem* speechRecognizerSystem,
                                   ResamplerFactory makeResampler = MakeSpeexPlaybackResampler);
  virtual ~AlexaPlaybackRecognizerComponent();
  AlexaPlaybackRecognizerComponent(const AlexaPlaybackRecognizerComponent&) = delete;
  AlexaPlaybackRecognizerComponent& operator=(const AlexaPlaybackRecognizerComponent&) = delete;

  // Once, after the system's playback trigger exists: finds the speaker sink
  // and the trigger's recognizer, makes the resampler and registers with the
  // sink. False leaves nothing registered.
  bool Init();
  // Set while the assistant speaks; blocks that arrive while clear are not kept.
  void SetIsActive(bool active) { _active = active; }
  // The thread applies the playback trigger's staged files before its next
  // block, or at once while no audio flows.
  void PendingLocaleUpdate();
  // The sink's thread: one played block of kSpeakerBlockSize samples.
  void SinkPluginCallback(const int16_t* samples, bool hasSound);
  // Returns once the thread has applied a due locale update and handed every
  // block it was given so far to the recognizer: a test that plays faster
  // than the thread runs would otherwise lose blocks to the full ring.
  void WaitUntilIdleForTesting();

 private:
  static constexpr size_t kSpeakerRingBlocks = 4;
  using SpeakerBlock = std::array<int16_t, PlaybackRecognizerFeed::kSpeakerBlockSize>;

  void ProcessAudioLoop();
  void ApplyLocaleUpdate();

  const AnimContext* _context;
  MicData::SpeechRecognizerSystem* _speechRecognizerSystem;
  ResamplerFactory _makeResampler;
  AudioEngine::PlugIns::AkAlsaSinkPlugIn* _sink = nullptr;
  // Made at Init, before the thread may use them; then the thread's own.
  std::unique_ptr<PlaybackResampler> _resampler;
  std::unique_ptr<PlaybackRecognizerFeed> _feed;

  std::atomic<bool> _active{false};

  // Guards the speaker ring and the flags the thread waits on.
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _initialized = false;
  bool _shuttingDown = false;
  bool _localeUpdatePending = false;
  std::array<SpeakerBlock, kSpeakerRingBlocks> _speakerRing{};
  size_t _oldestPending = 0;
  size_t _pendingCount = 0;
  // Blocks taken out of the ring are being processed.
  bool _processingBlocks = false;
  std::condition_variable _idle;

  // The thread's own: the blocks it took out of the speaker ring.
  std::array<SpeakerBlock, kSpeakerRingBlocks> _workQueue{};

  std::thread _thread;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
