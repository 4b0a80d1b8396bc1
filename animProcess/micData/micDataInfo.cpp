/*
 * Gathers audio blocks in memory and, once enough time has been counted, hands them to detached
 * threads that write wave files and look for dominant frequencies. Feeders append blocks while
 * UpdateWriteStatus advances the clock, so time is credited apart from the audio itself. At the
 * deadline it picks a directory name, moves the audio out and clears the set of collected types,
 * which is what marks the job as done. Setup calls belong before the job is shared, since a job
 * with no type enabled already counts as done.
 */
#include "animProcess/micData/micDataInfo.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "animProcess/micData/complexFFT.h"
#include "drel/audioUtil/waveFile.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/threading/threadSignalStack.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {

constexpr char kNumberedPrefix[] = "miccapture_";
// sizeof counts the terminating zero, hence the minus one: 11 characters, which makes a full
// numbered name 20 long.
constexpr size_t kPrefixLength = sizeof(kNumberedPrefix) - 1;
constexpr mode_t kRecordingDirectoryMode = 0770;
// An odd bin weaker than this share of the strongest bin holds no tone.
constexpr float kRoundingNoiseFloor = 1e-9f;

uint8_t TypeBit(MicDataType type) { return static_cast<uint8_t>(1U << static_cast<uint8_t>(type)); }
const uint8_t kRawBit = TypeBit(MicDataType::Raw);
const uint8_t kProcessedBit = TypeBit(MicDataType::Processed);

// The caller checks the length first, as IsNumberedRecording does with its size test. The cast
// matters because isdigit is undefined for negative char values.
bool AllDigits(const std::string& text, size_t start, size_t length) {
  for (size_t i = start; i < start + length; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// "miccapture_IIII_SSSS": iteration and slot, four digits each. Directories
// that merely start with the prefix are not ours and take no part in the ring.
bool IsNumberedRecording(const std::string& name) {
  return name.size() == kPrefixLength + 9 && name.compare(0, kPrefixLength, kNumberedPrefix) == 0 &&
         AllDigits(name, kPrefixLength, 4) && name[kPrefixLength + 4] == '_' && AllDigits(name, kPrefixLength + 5, 4);
}

// Pads but does not cut: 10000 would give five digits and a name that IsNumberedRecording rejects.
// kMaxSlots and kLastIteration keep both numbers at 9999 or below.
std::string FourDigits(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "%04u", value);
  return text;
}

// Writer threads own everything they are given and outlive the job.
void StartDetachedThread(const char* name, std::function<void()> work) {
  try {
    std::thread([name, work = std::move(work)]() {
      pthread_setname_np(pthread_self(), name);
      const Util::ThreadSignalStack signalStack;
      work();
    }).detach();
  } catch (const std::system_error& error) {
    // The work is dropped along with the audio it owns; the caller is not told and ends its job as
    // usual.
    LOG_ERROR("MicDataInfo.StartThread.Failed", "thread constructor failed (%s): %s", name, error.what());
  }
}

}  // namespace

// A saved type is thereby also a collected one. A later call with save false does not take an
// earlier save back.
void MicDataInfo::EnableDataCollect(MicDataType type, bool save) {
  std::lock_guard<std::mutex> lock(_mutex);
  _typesToCollect |= TypeBit(type);
  if (save) {
    _typesToSave |= TypeBit(type);
  }
}

void MicDataInfo::SetTimeToRecord(uint32_t ms) {
  std::lock_guard<std::mutex> lock(_mutex);
  _timeToRecord_ms = ms;
}

uint32_t MicDataInfo::GetTimeToRecord() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _timeToRecord_ms;
}

uint32_t MicDataInfo::GetTimeRecorded() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _timeRecorded_ms;
}

bool MicDataInfo::IsJobDone() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _typesToCollect == 0;
}

void MicDataInfo::SetAudioFadeInTime(uint32_t ms) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_processedAudioArrived) {
    LOG_WARNING("MicDataInfo.SetAudioFadeInTime", "Attempt to set fade in duration after collecting processed audio");
    return;
  }
  // At 16000 Hz, 5 ms make 80 samples and a step of 0.0125. For 0 ms no samples remain to fade, so
  // the zero gain set below is not applied.
  const uint32_t samples = ms * (AudioUtil::kSampleRate_hz / 1000);
  _fadeInSamplesRemaining = static_cast<int>(samples);
  _fadeInStep = samples == 0 ? 0.0f : 1.0f / static_cast<float>(samples);
  _fadeInGain = 0.0f;
}

void MicDataInfo::SetWriteLocation(const std::string& writeDirectory, const std::string& nameBase) {
  std::lock_guard<std::mutex> lock(_mutex);
  _writeDirectory = writeDirectory;
  _nameBase = nameBase;
}

void MicDataInfo::SetMaxNumberedRecordings(uint32_t count) {
  std::lock_guard<std::mutex> lock(_mutex);
  // A count of 0 must not get through: an empty directory would then pass for a full ring, and
  // ChooseNextFileNameBase would read the front of an empty list.
  _maxNumberedRecordings = std::clamp<uint32_t>(count, 1, kMaxSlots);
}

void MicDataInfo::SetRunFFT(bool runFFT) {
  std::lock_guard<std::mutex> lock(_mutex);
  _runFFT = runFFT;
}

void MicDataInfo::SetStreamType(CloudMic::StreamType type) {
  std::lock_guard<std::mutex> lock(_mutex);
  _streamType = type;
}

CloudMic::StreamType MicDataInfo::GetStreamType() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _streamType;
}

void MicDataInfo::SetFFTResultCallback(FFTResultCallback callback) {
  std::lock_guard<std::mutex> lock(_mutex);
  _fftCallback = std::move(callback);
}

void MicDataInfo::SetAudioWrittenCallback(AudioWrittenCallback callback) {
  std::lock_guard<std::mutex> lock(_mutex);
  _audioWrittenCallback = std::move(callback);
}

void MicDataInfo::CollectRawAudio(const AudioUtil::AudioSample* samples, size_t count) {
  std::lock_guard<std::mutex> lock(_mutex);
  if ((_typesToCollect & kRawBit) == 0 || IsCutShortLocked()) {
    return;
  }
  // With 640 samples each microphone has 160. Sample 5 of microphone 2 moves from index 325 to 4 *
  // 5 + 2 = 22. Samples beyond a multiple of four are dropped.
  const size_t perMic = count / kNumMicrophones;
  AudioUtil::AudioChunk block(perMic * kNumMicrophones);
  for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
    for (size_t i = 0; i < perMic; ++i) {
      block[kNumMicrophones * i + mic] = samples[mic * perMic + i];
    }
  }
  _rawAudio.push_back(std::move(block));
}

void MicDataInfo::CollectProcessedAudio(const AudioUtil::AudioSample* samples, size_t count) {
  std::lock_guard<std::mutex> lock(_mutex);
  if ((_typesToCollect & kProcessedBit) == 0 || IsCutShortLocked()) {
    return;
  }
  _processedAudioArrived = true;
  AudioUtil::AudioChunk block(samples, samples + count);
  // The remaining count and the gain are members, so a ramp longer than one block goes on in the
  // next. The first sample is multiplied by 0.
  for (size_t i = 0; i < count && _fadeInSamplesRemaining > 0; ++i, --_fadeInSamplesRemaining) {
    block[i] = static_cast<AudioUtil::AudioSample>(static_cast<float>(block[i]) * _fadeInGain);
    _fadeInGain = std::min(1.0f, _fadeInGain + _fadeInStep);
  }
  _processedAudio.push_back(std::move(block));
}

// Blocks are only appended while the job runs, so a reader that passes the number of blocks it
// already has gets just the new ones.
AudioUtil::AudioChunkList MicDataInfo::GetProcessedAudio(size_t firstBlockIndex) const {
  std::lock_guard<std::mutex> lock(_mutex);
  if (firstBlockIndex >= _processedAudio.size()) {
    return {};
  }
  return AudioUtil::AudioChunkList(_processedAudio.begin() + static_cast<std::ptrdiff_t>(firstBlockIndex),
                                   _processedAudio.end());
}

void MicDataInfo::UpdateWriteStatus() {
  std::lock_guard<std::mutex> lock(_mutex);
  _timeRecorded_ms += kBlockDuration_ms;
  // A job of 170 ms passes this test on its 17th call. One whose time was cut below what it has
  // recorded passes on its next call.
  if (_timeRecorded_ms < _timeToRecord_ms) {
    return;
  }

  if (_writeDirectory.empty()) {
    LOG_ERROR("MicDataInfo.UpdateWriteStatus.NoWriteDirectory", "Recording job has no write directory");
    EndWithoutSaving();
    return;
  }
  std::string name;
  std::string directoryToDelete;
  if (!_nameBase.empty()) {
    name = _nameBase;
    // Deleting the directory of the same name first keeps files of an earlier recording from
    // staying beside the new ones.
    directoryToDelete = _nameBase;
  } else if (!ChooseNextFileNameBase(&name, &directoryToDelete)) {
    // Without a name the job could never be written: it ends here rather
    // than collecting on without bound.
    EndWithoutSaving();
    return;
  }

  SaveCollectedAudio(name, directoryToDelete);
  // Reset after the save, which passes the recorded time on to the frequency search. The lock is
  // held throughout, so IsJobDone turns true only when the audio has been handed over.
  _timeRecorded_ms = 0;
  _typesToCollect = 0;
}

void MicDataInfo::EndWithoutSaving() {
  _typesToSave = 0;
  _typesToCollect = 0;
  _timeRecorded_ms = 0;
  _rawAudio.clear();
  _processedAudio.clear();
}

// Fills the slots first: with 3 recordings and room for 15 the next is miccapture_0000_0003. In a
// full ring the oldest gives way and its slot moves to the next iteration, so 0000_0000 is
// replaced by 0001_0000.
bool MicDataInfo::ChooseNextFileNameBase(std::string* name, std::string* directoryToDelete) const {
  std::vector<std::string> recordings = Util::FileUtils::ListAllDirectories(_writeDirectory);
  recordings.erase(std::remove_if(recordings.begin(), recordings.end(),
                                  [](const std::string& entry) { return !IsNumberedRecording(entry); }),
                   recordings.end());

  if (recordings.size() < _maxNumberedRecordings) {
    *name = kNumberedPrefix + FourDigits(0) + "_" + FourDigits(static_cast<uint32_t>(recordings.size()));
    directoryToDelete->clear();
    return true;
  }

  // Zero padding makes text order the same as numeric order, iteration before slot, so the front
  // is the recording written longest ago.
  std::sort(recordings.begin(), recordings.end());
  const std::string& oldest = recordings.front();
  const uint32_t iteration = static_cast<uint32_t>(std::stoul(oldest.substr(kPrefixLength, 4)));
  if (iteration >= kLastIteration) {
    LOG_ERROR("MicDataInfo.ChooseNextFileNameBase", "Reached max number of iterations %d. Won't save more files.",
              static_cast<int>(kLastIteration));
    return false;
  }
  *directoryToDelete = oldest;
  *name = kNumberedPrefix + FourDigits(iteration + 1) + "_" + oldest.substr(kPrefixLength + 5, 4);
  return true;
}

// Runs under the job's lock. The old directory goes before the new one is made, because both may
// bear the same name. The error code keeps a failed removal from throwing.
void MicDataInfo::SaveCollectedAudio(const std::string& name, const std::string& directoryToDelete) {
  if (!directoryToDelete.empty()) {
    std::error_code error;
    std::filesystem::remove_all(Util::FileUtils::FullFilePath({_writeDirectory, directoryToDelete}), error);
  }
  const std::string recordingDirectory = Util::FileUtils::FullFilePath({_writeDirectory, name});
  const std::string fileBase = Util::FileUtils::FullFilePath({recordingDirectory, name});
  const bool saveRaw = (_typesToSave & kRawBit) != 0;
  const bool saveProcessed = (_typesToSave & kProcessedBit) != 0;

  if (saveRaw) {
    Util::FileUtils::CreateDirectory(recordingDirectory, false, true, kRecordingDirectoryMode);
  }
  if (saveRaw || _runFFT) {
    const std::string rawPath = fileBase + "_raw.wav";
    if (_audioWrittenCallback) {
      _audioWrittenCallback(rawPath);
    }
    // Everything is moved or copied into the thread, which therefore needs neither the job nor its
    // lock and can still be writing after the job is gone.
    StartDetachedThread("saveRawWave", [raw = std::move(_rawAudio), rawPath, saveRaw, runFFT = _runFFT,
                                        timeRecorded_ms = _timeRecorded_ms, callback = _fftCallback]() {
      if (saveRaw) {
        AudioUtil::WaveFile::SaveFile(rawPath, raw, kNumMicrophones, AudioUtil::kSampleRate_hz);
        LOG_INFO("Microphones", "MicDataInfo.WriteRawWaveFile", "%s", rawPath.c_str());
      }
      const float seconds = static_cast<float>(timeRecorded_ms) / 1000.0f;
      // FFTResultFromRaw divides by the seconds, so a recording without any counted time must not
      // reach it.
      if (runFFT && seconds >= 0.00001f) {
        std::vector<uint32_t> result = FFTResultFromRaw(raw, seconds);
        LOG_INFO("Microphones", "MicDataInfo.FFTResultFromRaw", "%d %d %d %d", static_cast<int>(result[0]),
                 static_cast<int>(result[1]), static_cast<int>(result[2]), static_cast<int>(result[3]));
        if (callback) {
          callback(std::move(result));
        }
      }
    });
  }
  // Leaves a known empty list after the move, and frees the blocks when neither a file nor a
  // frequency was wanted.
  _rawAudio.clear();

  if (saveProcessed) {
    if (!saveRaw) {
      Util::FileUtils::CreateDirectory(recordingDirectory, false, true, kRecordingDirectoryMode);
    }
    const std::string processedPath = fileBase + ".wav";
    if (_audioWrittenCallback) {
      _audioWrittenCallback(processedPath);
    }
    StartDetachedThread("saveProcWave", [processed = std::move(_processedAudio), processedPath]() {
      AudioUtil::WaveFile::SaveFile(processedPath, processed, 1, AudioUtil::kSampleRate_hz);
      LOG_INFO("Microphones", "MicDataInfo.WriteProcessedWaveFile", "%s", processedPath.c_str());
    });
  }
  _processedAudio.clear();
}

std::vector<uint32_t> MicDataInfo::FFTResultFromRaw(const AudioUtil::AudioChunkList& raw, float seconds) {
  std::vector<uint32_t> result(kNumMicrophones, 0);
  for (size_t mic = 0; mic < kNumMicrophones; ++mic) {
    ComplexFFT::Sequence sequence;
    for (const AudioUtil::AudioChunk& block : raw) {
      // Blocks are interleaved, so one microphone's samples start at its own index and lie four
      // apart.
      for (size_t i = mic; i < block.size(); i += kNumMicrophones) {
        sequence.emplace_back(static_cast<double>(block[i]), 0.0);
      }
    }
    ComplexFFT::Transform(sequence);

    const size_t n = sequence.size();
    size_t loudestBin = 0;
    // Below four samples there is no odd bin under n / 2, and the result stays 0.
    if (n >= 4) {
      const auto power = [&sequence](size_t bin) {
        const float re = static_cast<float>(sequence[bin].real());
        const float im = static_cast<float>(sequence[bin].imag());
        return re * re + im * im;
      };
      // A tone on an even bin leaves the odd bins nothing but the
      // transform's rounding noise; that must not pass for a frequency.
      float strongestPower = 0.0f;
      for (size_t bin = 0; bin < n / 2; ++bin) strongestPower = std::max(strongestPower, power(bin));
      float loudestPower = strongestPower * kRoundingNoiseFloor;
      for (size_t bin = 1; bin < n / 2; bin += 2) {
        const float binPower = power(bin);
        // The strict comparison keeps the lowest bin on a tie. It also leaves bin 0, and so 0 Hz,
        // for pure silence, where the threshold and all powers are 0.
        if (binPower > loudestPower) {
          loudestPower = binPower;
          loudestBin = bin;
        }
      }
    }
    // Bins lie 1 / seconds apart: in a recording of 2 seconds, bin 1001 is 500.5 Hz, which is cut
    // to 500.
    result[mic] = static_cast<uint32_t>(static_cast<float>(loudestBin) / seconds);
  }
  return result;
}

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
