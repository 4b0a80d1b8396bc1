/*
 * Carries microphone chunks through two threads. AddRawMicData fills one half of a double queue;
 * the raw thread drains the other, gives raw audio to the jobs and turns each chunk into a
 * one-channel block in a ring. The trigger thread takes finished blocks in order for the jobs and
 * the recognizer, and blocks it has taken stay in the ring as history for jobs that a trigger
 * creates. Three mutexes divide the state: one for the raw queue, one for the ring counters and
 * one for the mic-array kit. Init starts the threads, though ProcessRawAudio can also be called
 * directly without them.
 */
#include "animProcess/micData/micDataProcessor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "animProcess/animContext.h"
#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/micData/showAudioStreamStateManager.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/threading/threadSignalStack.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

CONSOLE_VAR(bool, kMicData_CollectRawTriggers, "MicData", false);
CONSOLE_VAR(bool, kMicData_SpeakerNoiseDisablesMics, "MicData", true);
// Counted in blocks of 10 ms, so the default of 1000 ms is a countdown from 100.
CONSOLE_VAR_RANGED(int32_t, kMicData_QuietTimeCooldown_ms, "MicData", 1000, 500, 10000);
CONSOLE_VAR(bool, kMicData_SaveRawFullIntent, "MicData", false);
CONSOLE_VAR(bool, kMicData_SaveRawFullIntent_WakeWordless, "MicData", false);
CONSOLE_VAR(bool, kMicData_ForceEnableMicDataProc, "MicData", false);
CONSOLE_VAR(bool, kMicData_ForceDisableMicDataProc, "MicData", false);
// 0 leaves the state to the audio; 1 + a ProcessState forces that one.
CONSOLE_VAR_ENUM(int32_t, kDevForceProcessState, "MicData", 0,
                 "NormalOperation,None,NoProcessingSingleMic,SigEsBeamformingOff,SigEsBeamformingOn");
CONSOLE_VAR(bool, kBeatDetectorUseProcessedAudio, "MicData", true);
CONSOLE_VAR_RANGED(float, maxProcessingTimePerDrop_ms, "CpuProfiler", 5.0f, 5.0f, 32.0f);

namespace {

constexpr const char* kLogChannel = "Microphones";
constexpr uint32_t kTriggerRecordTime_ms = 170;
constexpr uint32_t kTriggerEarlierAudio_ms = 50;
constexpr uint32_t kMaxJobRecordings = 100;
constexpr uint32_t kStreamFadeIn_ms = 5;
constexpr float kPolicyFallbackOff = 4.0f;
constexpr float kPolicyFallbackOn = 1.0f;
constexpr uint16_t kNoDirection = MicImmediateDirection::kNoDirection;

// Floor division: the filter's formula rounds toward minus infinity.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

void NameAndPin(const char* name, int cpu, const char* event) {
  // Linux refuses thread names longer than 15 characters; both names used here fit.
  pthread_setname_np(pthread_self(), name);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // A machine with fewer cores refuses: the thread runs unpinned.
  const int error = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (error != 0) {
    LOG_ERROR(event, "SetAffinityMaskError %d", error);
  }
}

// The recognizer's score as the engine's u32, toward zero; nothing a float
// holds is undefined: below 0 and NaN give 0, above the range the maximum.
uint32_t ScoreToUnsigned(float score) {
  if (!(score > 0.0f)) return 0;
  // This is 2^32, which a float holds exactly, unlike the largest uint32_t. What passes this test
  // can be cast without overflow.
  if (score >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(score);
}

}  // namespace

// No thread starts here. If the kit does not start, the object stays usable: ProcessMicrophonesSE
// then passes microphone 0 through unchanged.
MicDataProcessor::MicDataProcessor(Anim::AnimContext* context, MicDataSystem* micDataSystem,
                                   const std::string& micDataDirectory)
    : _context(context), _micDataSystem(micDataSystem), _micDataDirectory(micDataDirectory) {
  _beatDetector.Start();
  _multiMic = MicArrayKit::InitMultiMic(0);
  if (_multiMic == nullptr) {
    LOG_ERROR("MicDataProcessor.Constructor.KitInit", "the mic-array kit did not start");
    return;
  }
  _vad = MicArrayKit::InitVad(_multiMic, MicArrayKit::kFrameSamples, MicArrayKit::kSampleRate, &_vadSettings);
  // A quieter room counts, and activity ends sooner, than the kit's defaults.
  _vadSettings.minimumPower = 250.0f;
  // Both settings are changed after InitVad, which is handed their address and may fill them in.
  _vadSettings.hangoverFrames = 10;
  // The handles are looked up once and kept, so the work on a block needs no search by name.
  _kitVariables.bestIndex = MicArrayKit::FindDiagnosticVariable(_multiMic, "fdsearch_best_beam_index");
  _kitVariables.bestConfidence = MicArrayKit::FindDiagnosticVariable(_multiMic, "fdsearch_best_beam_confidence");
  _kitVariables.selectedIndex = MicArrayKit::FindDiagnosticVariable(_multiMic, "search_result_best_beam_index");
  _kitVariables.selectedConfidence =
      MicArrayKit::FindDiagnosticVariable(_multiMic, "search_result_best_beam_confidence");
  _kitVariables.confidenceState = MicArrayKit::FindDiagnosticVariable(_multiMic, "fdsearch_confidence_state");
  _kitVariables.fallbackFlag = MicArrayKit::FindDiagnosticVariable(_multiMic, "policy_fallback_flag");
}

MicDataProcessor::~MicDataProcessor() {
  {
    // Under the lock, so that neither thread misses the wake-up between its
    // check of the flag and its wait.
    std::lock_guard<std::mutex> lock(_ringMutex);
    _stop = true;
  }
  _spaceAvailable.notify_all();
  _blockAvailable.notify_all();
  if (_rawThread.joinable()) _rawThread.join();
  if (_triggerThread.joinable()) _triggerThread.join();
  // Released after the joins, because the raw thread may be using both objects until it ends.
  MicArrayKit::ReleaseVad(_vad);
  MicArrayKit::ReleaseMultiMic(_multiMic);
}

void MicDataProcessor::Init() {
  DREL_ASSERT(_micDataSystem != nullptr);
  // Set before the threads start, since they read this pointer without a lock.
  _recognizer = _micDataSystem != nullptr ? _micDataSystem->GetSpeechRecognizerSystem() : nullptr;
  if (_recognizer == nullptr) {
    // Until the recognizers exist the trigger thread feeds the jobs only.
    LOG_INFO(kLogChannel, "MicDataProcessor.Init._micDataSystem.GetSpeechRecognizerSystem.IsNull", "%s",
             "no recognizers");
  }
  if (GetProcessState() != ProcessState::SigEsBeamformingOff) {
    // SetProcessState can write a variable of the kit, so its callers hold this lock.
    std::lock_guard<std::mutex> lock(_kitMutex);
    SetProcessState(ProcessState::SigEsBeamformingOff);
  }
  // A repeated Init keeps the running threads instead of starting a second pair.
  if (!_rawThread.joinable()) {
    _rawThread = std::thread(&MicDataProcessor::ProcessRawLoop, this);
    _triggerThread = std::thread(&MicDataProcessor::ProcessTriggerLoop, this);
  }
}

// Writes to the half that the raw thread is not reading, so a chunk waits at most for the short
// swap, not for audio processing. When the half is full the oldest chunk makes room, which keeps
// the newest audio and its order.
void MicDataProcessor::AddRawMicData(const ProcessLink::MicData& chunk) {
  std::lock_guard<std::mutex> lock(_rawMutex);
  if (_muted) return;
  RawHalf& half = _rawHalves[1 - _readHalf];
  if (half.count == kRawQueueSize) {
    half.start = (half.start + 1) % kRawQueueSize;
    --half.count;
  }
  RawChunk& slot = half.chunks[(half.start + half.count) % kRawQueueSize];
  std::memcpy(slot.samples.data(), chunk.data, sizeof(chunk.data));
  slot.timestamp = chunk.timestamp;
  slot.status = chunk.status;
  slot.angle_rad = chunk.robotAngle;
  ++half.count;
}

// Muting stops new chunks at the entrance; those already queued are still processed.
void MicDataProcessor::SetMicMuted(bool muted) {
  std::lock_guard<std::mutex> lock(_rawMutex);
  _muted = muted;
}

float MicDataProcessor::GetIncomingMicDataPercentUsed() {
  std::lock_guard<std::mutex> lock(_rawMutex);
  RawHalf& writeHalf = _rawHalves[1 - _readHalf];
  // Measures the write half alone. The raw thread changes the other half's count without this
  // lock, so for that half the fill last measured while it was being written has to serve.
  writeHalf.fill = static_cast<float>(writeHalf.count) / kRawQueueSize;
  return std::max(_rawHalves[0].fill, _rawHalves[1].fill);
}

void MicDataProcessor::ResetMicListenDirection() {
  std::lock_guard<std::mutex> lock(_kitMutex);
  if (_multiMic != nullptr) MicArrayKit::ResetPolicyKeyPhraseState(_multiMic);
}

void MicDataProcessor::ProcessRawLoop() {
  const Util::ThreadSignalStack signalStack;
  NameAndPin("MicProcRaw", 2, "MicDataProcessor.ProcessRawLoop");
  // Fixed at the first run: later changes of the variable do not count.
  static const auto kPeriod = std::chrono::milliseconds(static_cast<uint32_t>(maxProcessingTimePerDrop_ms * 7.0f));

  while (!_stop) {
    const auto started = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(_rawMutex);
      // Swaps only once the read half is empty, so older chunks are finished before newer ones. If
      // both are empty the swap does no harm and the loop below is skipped.
      if (_rawHalves[_readHalf].count == 0) _readHalf = 1 - _readHalf;
    }
    // Between swaps the half being read is this thread's alone.
    RawHalf& half = _rawHalves[_readHalf];
    while (half.count > 0 && !_stop) {
      const RawChunk& chunk = half.chunks[half.start];
      const AudioUtil::AudioSample* samples = chunk.samples.data();
      // The jobs given this chunk are the ones credited for it: a job that
      // a trigger adds in between starts with the next chunk.
      const MicDataSystem::MicDataJobList given =
          _micDataSystem != nullptr ? _micDataSystem->GetMicDataJobs() : MicDataSystem::MicDataJobList{};
      for (const auto& job : given) {
        job->CollectRawAudio(samples, MicArrayKit::kRawFrameSamples);
      }
      if (_recognizer != nullptr) _recognizer->UpdateNotch(samples, MicArrayKit::kRawFrameSamples);
      ProcessRawAudio(chunk.timestamp, samples, chunk.status, chunk.angle_rad);
      if (_micDataSystem != nullptr) _micDataSystem->UpdateMicJobs(given);
      // The slot is given up after the last use of chunk and samples, which point into it.
      half.start = (half.start + 1) % kRawQueueSize;
      --half.count;
    }
    // Counted from the start of the round, so processing time is part of the period. A round that
    // overran it does not sleep.
    std::this_thread::sleep_until(started + kPeriod);
  }
}

// Reserves a ring slot, fills it without the ring lock, then publishes it. _ringCount covers slots
// in use, _finishedCount those that are complete, and _notTaken the finished ones still waiting
// for the trigger thread; between blocks the first two are equal.
void MicDataProcessor::ProcessRawAudio(uint32_t timestamp, const AudioUtil::AudioSample* samples, uint32_t status,
                                       float angle_rad) {
  size_t slot = 0;
  {
    std::unique_lock<std::mutex> lock(_ringMutex);
    // Waits when the whole ring is waiting to be taken, so a slow trigger thread holds this one up
    // rather than losing blocks. Without a trigger thread, only _stop would end that wait.
    _spaceAvailable.wait(lock, [this] { return _notTaken < kRingSize || _stop; });
    if (_stop) return;
    if (_ringCount == kRingSize) {
      // The oldest block is taken (fewer than all are not), so it may go.
      _ringStart = (_ringStart + 1) % kRingSize;
      --_ringCount;
      --_finishedCount;
    }
    slot = (_ringStart + _ringCount) % kRingSize;
    // The slot is reserved but not yet finished. Readers go by _finishedCount, so they do not see
    // it while it is being filled.
    ++_ringCount;
  }

  // Only this thread writes the slot, and nobody reads it before it is finished.
  ProcessedBlock& block = _ring[slot];
  block.timestamp = timestamp;
  DirectionSample direction{};
  ProcessMicrophonesSE(samples, status, angle_rad, block.samples.data(), &direction);

  if ((status & kStatusSingleMic) != 0) {
    // Single-microphone chunks do not reach the beat detector. It is stopped on the first of them
    // and started again with the next full chunk.
    if (_beatDetector.IsRunning()) _beatDetector.Stop();
  } else {
    if (!_beatDetector.IsRunning()) _beatDetector.Start();
    // Raw samples come microphone by microphone, so the first kBlockSamples of them are microphone
    // 0.
    const AudioUtil::AudioSample* beatInput = kBeatDetectorUseProcessedAudio ? block.samples.data() : samples;
    if (_beatDetector.AddSamples(beatInput, kBlockSamples) && _micDataSystem != nullptr) {
      auto message = std::make_unique<ProcessLink::RobotToEngine>();
      message->Set_beatDetected().beat = _beatDetector.GetLatestBeat();
      _micDataSystem->AddMessageToEngine(std::move(message));
    }
  }

  {
    std::lock_guard<std::mutex> lock(_ringMutex);
    ++_notTaken;
    // One block at a time is in work, so at this point every reserved slot is finished.
    _finishedCount = _ringCount;
  }
  _blockAvailable.notify_all();

  _directionHistory.AddDirectionSample(direction);
  if (_micDataSystem != nullptr) {
    auto message = std::make_unique<ProcessLink::RobotToEngine>();
    ProcessLink::MicDirection& record = message->Set_micDirection();
    record.timestamp = timestamp;
    record.data = direction;
    _micDataSystem->AddMessageToEngine(std::move(message));
  }
}

// Subtracts a slow running mean and multiplies the rest by 8. With the sum at 102400, a sample of
// 100 gives v = 100 + 102300 = 102400 and output 0; a sample of 101 gives 102401, whose mean is
// still 100, and output 8.
AudioUtil::AudioSample MicDataProcessor::FilterDC(int32_t* running, AudioUtil::AudioSample sample) {
  // In 64 bits: the running sum reaches 1024 times full scale, and 1023
  // times that leaves 32 bits.
  const int64_t w = sample;
  const int64_t v = w + FloorDiv(static_cast<int64_t>(*running) * 1023, 1024);
  *running = static_cast<int32_t>(v);
  const int64_t output = (w - FloorDiv(v, 1024)) * 8;
  // Keeps the low 16 bits: a difference of 5000 gives 40000, which becomes -25536. Masking first
  // keeps the value within range of the unsigned cast.
  return static_cast<AudioUtil::AudioSample>(static_cast<uint16_t>(static_cast<uint64_t>(output) & 0xFFFFu));
}

// Turns one raw chunk into one output block and its direction record. Movement and speaker noise
// decide the processing state, and the voice detector adds to the activity flag. The kit lock is
// held throughout, so a reset of the listen direction falls between blocks.
void MicDataProcessor::ProcessMicrophonesSE(const AudioUtil::AudioSample* samples, uint32_t status, float angle_rad,
                                            AudioUtil::AudioSample* out, DirectionSample* direction) {
  std::lock_guard<std::mutex> lock(_kitMutex);
  const AudioUtil::AudioSample* mic0 = samples;
  if (_multiMic == nullptr) {
    std::copy_n(mic0, kBlockSamples, out);
    // The fields not set here keep what the caller gave them, which is zero in ProcessRawAudio.
    direction->direction = kNoDirection;
    direction->selectedDirection = kNoDirection;
    return;
  }

  // Another process's float: only a real angle steers.
  if (std::isfinite(angle_rad)) _lastFiniteAngle_rad = angle_rad;
  MicArrayKit::SetPolicyBodyAngle(_multiMic, _lastFiniteAngle_rad);

  const bool moving = (status & kStatusMoving) != 0;
  const bool stoppedMoving = !moving && _wasMoving;
  _wasMoving = moving;
  _singleMic = (status & kStatusSingleMic) != 0;

  const uint32_t latency_ms = _micDataSystem != nullptr ? _micDataSystem->GetSpeakerLatency_ms() : 0;
  const bool speakerNoiseBefore = _speakerNoise;
  if (_micDataSystem != nullptr && _micDataSystem->IsSpeakerActive()) {
    // The speaker is still heard for its latency after it goes inactive. With 30 ms the countdown
    // is 3: three more blocks count as noise, and the fourth finds 0 and clears the flag.
    _speakerLatencyCountdown = latency_ms / 10;
    _speakerWasActive = true;
    _speakerNoise = true;
  } else {
    if (_speakerLatencyCountdown == 0) _speakerWasActive = false;
    _speakerNoise = _speakerWasActive;
    if (_speakerLatencyCountdown > 0) --_speakerLatencyCountdown;
  }
  const bool speakerStopped = speakerNoiseBefore && !_speakerNoise;
  const bool disturbed = moving || (_speakerNoise && kMicData_SpeakerNoiseDisablesMics);

  // Happens once, on the first block after movement or noise ends, so the kit adapts afresh
  // instead of from what it learned during the disturbance.
  if (stoppedMoving || speakerStopped) MicArrayKit::ResetAdaptation(_multiMic);

  MicArrayKit::VadResult vad;
  if (_vad != nullptr) vad = MicArrayKit::ProcessVad(_vad, _vadSettings, mic0, 1.0f);

  if (vad.active || disturbed) {
    // Restarted by each active or disturbed block. From 100, the next 99 quiet blocks still count
    // as active and the 100th reaches 0. The max keeps a negative setting from becoming a huge
    // unsigned count.
    _quietTimeCountdown = static_cast<uint32_t>(std::max(0, kMicData_QuietTimeCooldown_ms / 10));
  } else if (_quietTimeCountdown > 0) {
    --_quietTimeCountdown;
  }

  int32_t activeState = vad.active ? 1 : 0;
  // Forcing on wins over forcing off, and both win over the countdown and the disturbance.
  if (kMicData_ForceEnableMicDataProc) {
    activeState = 1;
  } else if (kMicData_ForceDisableMicDataProc) {
    activeState = 0;
  } else if (disturbed || _quietTimeCountdown != 0) {
    activeState = 1;
  }

  // The single-microphone status comes first, even while the robot moves. Beamforming is on only
  // when nothing disturbs the block.
  ProcessState state = _singleMic ? ProcessState::NoProcessingSingleMic
                       : disturbed ? ProcessState::SigEsBeamformingOff
                                   : ProcessState::SigEsBeamformingOn;
  // Values 1 to 4 become states 0 to 3, and others are ignored. The forced state changes how the
  // block is processed, not the activity flag worked out above.
  if (kDevForceProcessState >= 1 && kDevForceProcessState <= 4) {
    state = static_cast<ProcessState>(kDevForceProcessState - 1);
  }
  SetProcessState(state);

  switch (state) {
    case ProcessState::SigEsBeamformingOff:
    case ProcessState::SigEsBeamformingOn: {
      // The kit takes a reference signal as well; here it is silence.
      const AudioUtil::AudioSample reference[kBlockSamples] = {};
      MicArrayKit::ProcessFrame(_multiMic, samples, reference, out);
      break;
    }
    case ProcessState::None:
      std::copy_n(mic0, kBlockSamples, out);
      break;
    case ProcessState::NoProcessingSingleMic:
      if (!_dcFilterStarted) {
        // Starts the sum as if the first sample had been the mean for long, so the first output is
        // 0. A start from 0 would let the microphone's offset through, eight times louder, until
        // the sum caught up.
        _dcRunningSum = static_cast<int32_t>(mic0[0]) * 1024;
        _dcFilterStarted = true;
      }
      for (size_t n = 0; n < kBlockSamples; ++n) out[n] = FilterDC(&_dcRunningSum, mic0[n]);
      break;
  }

  *direction = DirectionSample{};
  direction->activeState = activeState;
  direction->latestPowerValue = vad.power;
  direction->latestNoiseFloor = vad.noiseFloor;
  const bool beamforming = state == ProcessState::SigEsBeamformingOff || state == ProcessState::SigEsBeamformingOn;
  // Power, noise floor and activity are already set and stay valid here; confidences and the
  // values per direction remain zero.
  if (disturbed || !beamforming) {
    direction->direction = kNoDirection;
    direction->selectedDirection = kNoDirection;
    return;
  }
  float value = 0.0f;
  MicArrayKit::ReadDiagnosticVariable(_kitVariables.bestIndex, &value, 1);
  direction->direction = static_cast<uint16_t>(value);
  MicArrayKit::ReadDiagnosticVariable(_kitVariables.bestConfidence, &value, 1);
  direction->confidence = static_cast<int16_t>(value);
  MicArrayKit::ReadDiagnosticVariable(_kitVariables.selectedIndex, &value, 1);
  direction->selectedDirection = static_cast<uint16_t>(value);
  MicArrayKit::ReadDiagnosticVariable(_kitVariables.selectedConfidence, &value, 1);
  direction->selectedConfidence = static_cast<int16_t>(value);
  float values[MicArrayKit::kNumDirections];
  // The count is limited to the array before the copy. If the kit gives fewer values, the rest of
  // the record keeps the zeros it was reset to.
  const size_t count = std::min(
      MicArrayKit::ReadDiagnosticVariable(_kitVariables.confidenceState, values, MicArrayKit::kNumDirections),
      MicArrayKit::kNumDirections);
  std::memcpy(direction->values, values, count * sizeof(float));
}

// The caller holds the kit lock. The exchange returns the previous state, so the kit's flag is
// written only on a change. The two states without beamforming leave the flag as it was.
void MicDataProcessor::SetProcessState(ProcessState state) {
  const ProcessState before = static_cast<ProcessState>(_processState.exchange(static_cast<uint32_t>(state)));
  if (before == state || _kitVariables.fallbackFlag == nullptr) return;
  if (state == ProcessState::SigEsBeamformingOff) {
    MicArrayKit::WriteDiagnosticVariable(_kitVariables.fallbackFlag, kPolicyFallbackOff);
  } else if (state == ProcessState::SigEsBeamformingOn) {
    MicArrayKit::WriteDiagnosticVariable(_kitVariables.fallbackFlag, kPolicyFallbackOn);
  }
}

// Takes finished blocks one by one, oldest first. Each is copied out so that jobs and recognizer
// work without the ring lock and do not hold up the raw thread.
void MicDataProcessor::ProcessTriggerLoop() {
  const Util::ThreadSignalStack signalStack;
  NameAndPin("MicProcTrigger", 1, "MicDataProcessor.ProcessTriggerLoop");
  ProcessedBlock block;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(_ringMutex);
      _blockAvailable.wait(lock, [this] { return _notTaken > 0 || _stop; });
      // Stopping goes before any waiting blocks, which are then left untaken.
      if (_stop) return;
      // Picks the oldest finished block not yet taken: with start 0, 5 finished and 2 not taken,
      // that is slot 3.
      block = _ring[(_ringStart + _finishedCount - _notTaken) % kRingSize];
    }
    if (_micDataSystem != nullptr) {
      for (const auto& job : _micDataSystem->GetMicDataJobs()) {
        job->CollectProcessedAudio(block.samples.data(), kBlockSamples);
      }
    }
    if (_recognizer != nullptr) {
      _recognizer->Update(block.samples.data(), kBlockSamples, GetLatestDirection().activeState != 0);
    }
    {
      std::lock_guard<std::mutex> lock(_ringMutex);
      // Counted as taken only after the jobs have it. Until then TakenBlocksLocked leaves it out,
      // so a new job that already receives it above does not get it a second time as history.
      --_notTaken;
    }
    _spaceAvailable.notify_all();
  }
}

// Queues the audible or visible response and tells the engine at once, while the jobs wait for the
// response to complete. A trigger is dropped while a stream is running or when no response is set
// up.
void MicDataProcessor::TriggerWordDetectCallback(TriggerWordDetectSource source,
                                                 const SpeechRecognizerCallbackInfo& info) {
  Anim::ShowAudioStreamStateManager* stateManager =
      _context != nullptr ? _context->GetShowAudioStreamStateManager() : nullptr;
  if (_micDataSystem == nullptr || stateManager == nullptr || _micDataSystem->HasStreamingJob() ||
      !stateManager->HasValidTriggerResponse()) {
    return;
  }
  // Asked once and kept, so the message to the engine and the jobs made later follow the same
  // decision.
  const bool shouldStream = stateManager->ShouldStartStream();
  // The earcon may end after the processor is gone: then nothing is made.
  std::weak_ptr<MicDataProcessor*> alive = _alive;
  auto completed = [alive, shouldStream](bool success) {
    const std::shared_ptr<MicDataProcessor*> self = alive.lock();
    if (self == nullptr) return;
    MicDataProcessor* processor = *self;
    if (success) {
      const uint32_t timestamp = processor->CreateTriggerWordDetectedJobs(shouldStream);
      LOG_INFO(kLogChannel, "MicDataProcessor.TWCallback", "Timestamp %d", static_cast<int>(timestamp));
    } else {
      processor->_micDataSystem->NotifyTriggerWordDetected(false);
      LOG_WARNING("MicDataProcessor.TWCallback", "Don't have a wake word response setup");
    }
  };
  if (source == TriggerWordDetectSource::ButtonFromMute) {
    stateManager->SetPendingTriggerResponseWithoutGetIn(completed);
  } else {
    stateManager->SetPendingTriggerResponseWithGetIn(completed);
  }
  const uint16_t direction = GetDominantDirection();
  // A simulated stream still creates its job, but the engine is told that no stream will open.
  const bool willOpenStream = shouldStream && !_micDataSystem->ShouldSimulateStreaming();

  auto message = std::make_unique<ProcessLink::RobotToEngine>();
  ProcessLink::TriggerWordDetected& trigger = message->Set_triggerWordDetected();
  trigger.score = ScoreToUnsigned(info.score);
  trigger.direction = direction;
  const bool button = source == TriggerWordDetectSource::Button || source == TriggerWordDetectSource::ButtonFromMute;
  trigger.isButtonPress = button ? 1 : 0;
  trigger.fromMute = source == TriggerWordDetectSource::ButtonFromMute ? 1 : 0;
  trigger.willOpenStream = willOpenStream ? 1 : 0;
  _micDataSystem->AddMessageToEngine(std::move(message));
  LOG_INFO(kLogChannel, "MicDataProcessor.TWCallback", "Direction index %d", direction);
}

// The caller holds the ring lock. With 10 finished and 2 not taken, 8 are taken; a limit of 5
// copies those at offsets 3 to 7, oldest first.
AudioUtil::AudioChunkList MicDataProcessor::TakenBlocksLocked(size_t limit) const {
  const size_t taken = _finishedCount - _notTaken;
  const size_t count = std::min(taken, limit);
  AudioUtil::AudioChunkList blocks;
  for (size_t i = taken - count; i < taken; ++i) {
    const ProcessedBlock& block = _ring[(_ringStart + i) % kRingSize];
    blocks.emplace_back(block.samples.begin(), block.samples.end());
  }
  return blocks;
}

// Makes the stream job if wanted, and in either case a short recording of the trigger itself. The
// returned timestamp is the stream's, or 0 without one.
uint32_t MicDataProcessor::CreateTriggerWordDetectedJobs(bool shouldStream) {
  uint32_t timestamp = 0;
  if (shouldStream) {
    timestamp = CreateStreamJob(static_cast<CloudMic::StreamType>(0), kTriggerEarlierAudio_ms);
  } else {
    LOG_INFO(kLogChannel, "MicDataProcessor.CreateTriggerWordDetectedJobs.NoStreaming", "%s",
             "Not adding streaming jobs because disabled");
  }
  if (_micDataSystem == nullptr) return timestamp;

  // Taken after CreateStreamJob, which locks the same non-recursive mutex itself. It is held until
  // the job is in the list, so no block can change to taken between the copy of the history and
  // the job's entry.
  std::lock_guard<std::mutex> lock(_ringMutex);
  auto job = std::make_shared<MicDataInfo>();
  job->SetWriteLocation(Util::FileUtils::FullFilePath({_micDataDirectory, "triggersOnly"}), "");
  job->SetMaxNumberedRecordings(kMaxJobRecordings);
  job->EnableDataCollect(MicDataType::Processed, true);
  if (kMicData_CollectRawTriggers) job->EnableDataCollect(MicDataType::Raw, true);
  job->SetAudioWrittenCallback([system = _micDataSystem](const std::string& path) { system->OnAudioFileWritten(path); });
  // History blocks do not advance the job's clock: the 170 ms are 17 further chunks credited
  // through UpdateWriteStatus, on top of the audio from the ring.
  job->SetTimeToRecord(kTriggerRecordTime_ms);
  for (const auto& block : TakenBlocksLocked(kRingSize)) job->CollectProcessedAudio(block.data(), block.size());
  _micDataSystem->AddMicDataJob(job, false);
  return timestamp;
}

// Builds a job without an end and seeds it with the latest earlier_ms of taken audio. Returns the
// timestamp of the newest finished block, or 0 if there is none yet.
uint32_t MicDataProcessor::CreateStreamJob(CloudMic::StreamType streamType, uint32_t earlier_ms) {
  if (_micDataSystem == nullptr) return 0;
  auto job = std::make_shared<MicDataInfo>();
  job->SetWriteLocation(Util::FileUtils::FullFilePath({_micDataDirectory, "triggeredCapture"}), "");
  job->SetMaxNumberedRecordings(kMaxJobRecordings);
  job->SetStreamType(streamType);
  const uint8_t type = static_cast<uint8_t>(streamType);
  // Type 0 follows one variable, types 1 and 2 the other; further types save no raw audio.
  if ((type == 0 && kMicData_SaveRawFullIntent) || ((type == 1 || type == 2) && kMicData_SaveRawFullIntent_WakeWordless)) {
    job->EnableDataCollect(MicDataType::Raw, true);
  }
  job->SetAudioWrittenCallback([system = _micDataSystem](const std::string& path) { system->OnAudioFileWritten(path); });
  job->EnableDataCollect(MicDataType::Processed, true);
  job->SetTimeToRecord(MicDataInfo::kRecordForever);
  // Has to come before the history is added, because the job refuses a fade once it holds
  // processed audio. The ramp therefore falls on the oldest block of the history.
  job->SetAudioFadeInTime(kStreamFadeIn_ms);

  std::lock_guard<std::mutex> lock(_ringMutex);
  if (earlier_ms != 0) {
    // 50 ms ask for 5 blocks; fewer are given if the ring has not taken that many yet.
    for (const auto& block : TakenBlocksLocked(earlier_ms / 10)) job->CollectProcessedAudio(block.data(), block.size());
  }
  _micDataSystem->AddMicDataJob(job, true);
  // This block may still wait for the trigger thread, so it can be newer than the last one copied
  // into the job.
  return _finishedCount > 0 ? _ring[(_ringStart + _finishedCount - 1) % kRingSize].timestamp : 0;
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
