// One microphone recording job: collects raw four-channel audio, processed
// one-channel audio or both for a set time, then writes them as wave files
// in a directory of their own, optionally with each microphone's dominant
// frequency. Shared between the job list and the threads that feed it; every
// member is guarded by the job's own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "drel/audioUtil/audioDataTypes.h"
#include "voro/enums.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

class MicDataInfo {
 public:
  using FFTResultCallback = std::function<void(std::vector<uint32_t> frequencies_hz)>;
  // Called with each file's path just before the file is written, on the
  // thread that finishes the job and under the job's lock: it must not call
  // back into the job.
  using AudioWrittenCallback = std::function<void(const std::string& path)>;

  static constexpr uint32_t kDefaultMaxNumberedRecordings = 15;
  // Four digits number the slots of the ring.
  static constexpr uint32_t kMaxSlots = 10000;
  static constexpr uint32_t kLastIteration = 9999;
  static constexpr size_t kNumMicrophones = 4;
  static constexpr size_t kSamplesPerMicPerBlock = 160;
  static constexpr size_t kRawSamplesPerBlock = kNumMicrophones * kSamplesPerMicPerBlock;
  static constexpr uint32_t kBlockDuration_ms = 10;
  // A time to record that never ends (a stream, until it is cleared).
  static constexpr uint32_t kRecordForever = 0xFFFFFFFF;

  void EnableDataCollect(MicDataType type, bool save);
  void SetTimeToRecord(uint32_t ms);
  uint32_t GetTimeToRecord() const;
  uint32_t GetTimeRecorded() const;
  bool IsJobDone() const;
  // Only before the first processed block; a ramp from silence over ms.
  void SetAudioFadeInTime(uint32_t ms);

  // An empty name base means numbered recordings in a ring; otherwise the
  // recording takes that name and replaces the directory of that name. The
  // name base is one path element: resolve outside requests with
  // ResolveRecordingPath first.
  void SetWriteLocation(const std::string& writeDirectory, const std::string& nameBase);
  // At least 1 and at most kMaxSlots.
  void SetMaxNumberedRecordings(uint32_t count);
  void SetRunFFT(bool runFFT);
  void SetStreamType(CloudMic::StreamType type);
  CloudMic::StreamType GetStreamType() const;
  void SetFFTResultCallback(FFTResultCallback callback);
  void SetAudioWrittenCallback(AudioWrittenCallback callback);

  // samples holds count / 4 samples of each microphone in turn (microphone 0
  // first); they are kept interleaved.
  void CollectRawAudio(const AudioUtil::AudioSample* samples, size_t count);
  void CollectProcessedAudio(const AudioUtil::AudioSample* samples, size_t count);
  // Copies of the processed blocks from firstBlockIndex on.
  AudioUtil::AudioChunkList GetProcessedAudio(size_t firstBlockIndex) const;

  // Once per 10 ms of raw audio: when the time to record is reached, writes
  // what was collected and ends the job.
  void UpdateWriteStatus();

  // The dominant odd-numbered bin of each microphone's samples, as Hz for a
  // recording of that many seconds (the lowest bin on a tie; 0 for fewer
  // than four samples).
  static std::vector<uint32_t> FFTResultFromRaw(const AudioUtil::AudioChunkList& raw, float seconds);

 private:
  // Its time to record was cut below what it holds (a stream let go): it
  // takes nothing more, so that its recording is what the stream carried.
  bool IsCutShortLocked() const { return _timeToRecord_ms < _timeRecorded_ms; }
  // False when the ring has run out of iterations.
  bool ChooseNextFileNameBase(std::string* name, std::string* directoryToDelete) const;
  void SaveCollectedAudio(const std::string& name, const std::string& directoryToDelete);
  void EndWithoutSaving();

  mutable std::mutex _mutex;
  bool _runFFT = false;
  uint32_t _maxNumberedRecordings = kDefaultMaxNumberedRecordings;
  CloudMic::StreamType _streamType = static_cast<CloudMic::StreamType>(0);
  std::string _writeDirectory;
  std::string _nameBase;
  FFTResultCallback _fftCallback;
  AudioWrittenCallback _audioWrittenCallback;
  uint8_t _typesToCollect = 0;
  uint8_t _typesToSave = 0;
  uint32_t _timeRecorded_ms = 0;
  uint32_t _timeToRecord_ms = 0;
  bool _processedAudioArrived = false;
  int _fadeInSamplesRemaining = 0;
  float _fadeInGain = 1.0f;
  float _fadeInStep = 0.0f;
  AudioUtil::AudioChunkList _rawAudio;
  AudioUtil::AudioChunkList _processedAudio;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
