// Turns the body's raw four-microphone audio into one processed channel, a
// sound direction and a voice-activity state, every 10 ms, on two threads of
// its own: "MicProcRaw" drains a double-buffered queue of raw chunks through
// the mic-array kit into a ring of processed blocks, "MicProcTrigger" feeds
// those blocks to the recording jobs and the wake-word recognizers. Also
// makes the jobs a trigger asks for. Owned by the MicDataSystem.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "animProcess/micData/beatDetector.h"
#include "animProcess/micData/micImmediateDirection.h"
#include "animProcess/speechRecognizer/speechRecognizerSystem.h"
#include "platform/micArrayKit/micArrayKit.h"
#include "voro/enums.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
class AnimContext;
}
namespace MicData {

class MicDataSystem;


enum class ProcessState : uint32_t {
  None = 0,
  NoProcessingSingleMic = 1,
  SigEsBeamformingOff = 2,
  SigEsBeamformingOn = 3,
};

enum class TriggerWordDetectSource { Voice = 1, Button = 2, ButtonFromMute = 3 };

class MicDataProcessor {
 public:
  static constexpr size_t kRawQueueSize = 100;
  static constexpr size_t kRingSize = 150;
  static constexpr size_t kBlockSamples = MicArrayKit::kFrameSamples;
  // Status bits of a raw chunk.
  static constexpr uint32_t kStatusMoving = 1u << 0;
  static constexpr uint32_t kStatusSingleMic = 1u << 10;

  struct ProcessedBlock {
    std::array<AudioUtil::AudioSample, kBlockSamples> samples;
    uint32_t timestamp;
  };

  MicDataProcessor(Anim::AnimContext* context, MicDataSystem* micDataSystem, const std::string& micDataDirectory);
  // Stops and joins both threads.
  ~MicDataProcessor();
  MicDataProcessor(const MicDataProcessor&) = delete;
  MicDataProcessor& operator=(const MicDataProcessor&) = delete;

  // Takes the system's recognizer and starts both threads.
  void Init();

  // Main tick.
  void AddRawMicData(const ProcessLink::MicData& chunk);
  void SetMicMuted(bool muted);
  // The fuller of the two queue halves, 0..1.
  float GetIncomingMicDataPercentUsed();
  void ResetMicListenDirection();

  // A wake word (trigger thread) or the backpack button (main tick).
  void TriggerWordDetectCallback(TriggerWordDetectSource source, const SpeechRecognizerCallbackInfo& info);
  // The timestamp of the newest block; 0 when no streaming job was made.
  uint32_t CreateTriggerWordDetectedJobs(bool shouldStream);
  // Returns the newest block's timestamp.
  uint32_t CreateStreamJob(CloudMic::StreamType streamType, uint32_t earlier_ms);

  DirectionSample GetLatestDirection() const { return _directionHistory.GetLatestDirection(); }
  uint16_t GetDominantDirection() const { return _directionHistory.GetDominantDirection(); }
  void ResetBeatDetector() { _beatDetector.Start(); }
  BeatInfo GetLatestBeatInfo() const { return _beatDetector.GetLatestBeat(); }
  ProcessState GetProcessState() const { return static_cast<ProcessState>(_processState.load()); }

  // What the raw thread does with one chunk (after the jobs and the notch
  // feed); public for the benchmark.
  void ProcessRawAudio(uint32_t timestamp, const AudioUtil::AudioSample* samples, uint32_t status, float angle_rad);

  // The DC-removing filter of the single-microphone state, one sample:
  // running is its running sum. Exposed to be checked against its formula.
  static AudioUtil::AudioSample FilterDC(int32_t* running, AudioUtil::AudioSample sample);

 private:
  // The body's chunk, its samples aligned.
  struct RawChunk {
    std::array<AudioUtil::AudioSample, MicArrayKit::kRawFrameSamples> samples;
    uint32_t timestamp;
    uint32_t status;
    float angle_rad;
  };
  struct RawHalf {
    std::array<RawChunk, kRawQueueSize> chunks;
    size_t start = 0;
    size_t count = 0;
    float fill = 0.0f;
  };

  void ProcessRawLoop();
  void ProcessTriggerLoop();
  // Under the kit lock; fills out and direction.
  void ProcessMicrophonesSE(const AudioUtil::AudioSample* samples, uint32_t status, float angle_rad,
                            AudioUtil::AudioSample* out, DirectionSample* direction);
  void SetProcessState(ProcessState state);
  // Under the ring lock: copies of the newest taken blocks, at most limit.
  AudioUtil::AudioChunkList TakenBlocksLocked(size_t limit) const;

  Anim::AnimContext* _context;
  MicDataSystem* _micDataSystem;
  SpeechRecognizerSystem* _recognizer = nullptr;
  const std::string _micDataDirectory;

  // The kit, and everything it alone touches, under the kit lock.
  std::mutex _kitMutex;
  MicArrayKit::MultiMic* _multiMic = nullptr;
  MicArrayKit::VadState* _vad = nullptr;
  MicArrayKit::VadSettings _vadSettings;
  struct KitVariables {
    MicArrayKit::DiagnosticVariable* bestIndex = nullptr;
    MicArrayKit::DiagnosticVariable* bestConfidence = nullptr;
    MicArrayKit::DiagnosticVariable* selectedIndex = nullptr;
    MicArrayKit::DiagnosticVariable* selectedConfidence = nullptr;
    MicArrayKit::DiagnosticVariable* confidenceState = nullptr;
    MicArrayKit::DiagnosticVariable* fallbackFlag = nullptr;
  } _kitVariables;
  uint32_t _quietTimeCountdown = 0;
  uint32_t _speakerLatencyCountdown = 0;
  bool _speakerWasActive = false;
  bool _speakerNoise = false;
  bool _wasMoving = false;
  bool _singleMic = false;
  bool _dcFilterStarted = false;
  int32_t _dcRunningSum = 0;
  float _lastFiniteAngle_rad = 0.0f;

  MicImmediateDirection _directionHistory;
  BeatDetector _beatDetector;

  std::mutex _rawMutex;
  std::array<RawHalf, 2> _rawHalves;
  size_t _readHalf = 0;
  bool _muted = false;

  mutable std::mutex _ringMutex;
  std::condition_variable _spaceAvailable;
  std::condition_variable _blockAvailable;
  std::array<ProcessedBlock, kRingSize> _ring{};
  size_t _ringStart = 0;
  size_t _ringCount = 0;
  // The ring's count as of the last finished block: a slot being written
  // lies beyond it and is never read.
  size_t _finishedCount = 0;
  size_t _notTaken = 0;

  // What late callbacks check before they reach the processor.
  std::shared_ptr<MicDataProcessor*> _alive = std::make_shared<MicDataProcessor*>(this);
  std::atomic<bool> _stop{false};
  std::atomic<uint32_t> _processState{static_cast<uint32_t>(ProcessState::None)};
  std::thread _rawThread;
  std::thread _triggerThread;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
