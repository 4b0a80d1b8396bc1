#include "drel/audioUtil/audioRecognizerProcessor.h"

#include <condition_variable>
#include <cstdint>

#include "drel/audioUtil/waveFile.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/time/universalTime.h"

namespace Drel {
namespace AudioUtil {

namespace {

constexpr uint32_t kDefaultClipSeconds = 5;
constexpr uint32_t kMaxClipSeconds = 60;

// The clip being recorded, shared by the console (which starts it) and
// every processor's audio thread (which fills and saves it).
struct ClipRecording {
  std::mutex mutex;
  std::string folder;
  uint32_t samplesLeft = 0;
  AudioChunkList captured;
};

ClipRecording& Clip() {
  static ClipRecording clip;
  return clip;
}

void RecordAudioInput(Util::ConsoleFunctionContextRef context) {
  uint32_t seconds = Util::ConsoleArg_GetOptional_UInt(context, "seconds", 0);
  if (seconds == 0) seconds = kDefaultClipSeconds;
  if (seconds > kMaxClipSeconds) seconds = kMaxClipSeconds;
  ClipRecording& clip = Clip();
  std::lock_guard<std::mutex> lock(clip.mutex);
  clip.samplesLeft = seconds * kSampleRate_hz;
}

Util::IConsoleFunction gRecordAudioInput("RecordAudioInput", RecordAudioInput, "VoiceCommand",
                                         "optional uint32_t seconds");

void SaveClip(const std::string& folder, const AudioChunkList& audio) {
  const std::string name = std::to_string(Util::Time::UniversalTime::GetCurrentTimeInMilliseconds()) + ".wav";
  if (!folder.empty()) Util::FileUtils::CreateDirectory(folder, false, true, 0770);
  const std::string path = folder.empty() ? name : Util::FileUtils::FullFilePath({folder, name});
  if (!WaveFile::SaveFile(path, audio, 1, kSampleRate_hz)) {
    LOG_ERROR("AudioRecognizerProcessor.AudioSamplesCallback.SaveAudioClipFail", "Audio clip saving failed at path %s",
              path.c_str());
  }
}

}  // namespace

// Callbacks pass through the gate while the processor lives; Close waits for
// those inside and turns every later one away. No lock is held while a
// callback runs, so a callback may pass again from inside another.
class AudioRecognizerProcessor::CallbackGate {
 public:
  bool Enter() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closed) return false;
    ++_inside;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (--_inside == 0) _allLeft.notify_all();
  }
  void Close() {
    std::unique_lock<std::mutex> lock(_mutex);
    _closed = true;
    _allLeft.wait(lock, [this] { return _inside == 0; });
  }

  // Runs call only while the gate is open.
  template <typename Call>
  static void Pass(const std::shared_ptr<CallbackGate>& gate, Call&& call) {
    if (!gate->Enter()) return;
    call();
    gate->Leave();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _allLeft;
  int _inside = 0;
  bool _closed = false;
};

AudioRecognizerProcessor::AudioRecognizerProcessor(const std::string& clipFolder)
    : _gate(std::make_shared<CallbackGate>()) {
  ClipRecording& clip = Clip();
  std::lock_guard<std::mutex> lock(clip.mutex);
  clip.folder = clipFolder;
}

AudioRecognizerProcessor::~AudioRecognizerProcessor() {
  {
    std::lock_guard<std::mutex> lock(_recognizerMutex);
    if (_audioSource != nullptr) _audioSource->SetCallback();
    if (_recognizer != nullptr) _recognizer->SetCallback();
    _audioSource = nullptr;
    _recognizer = nullptr;
  }
  // A source hands out copies of its callback, so one may still be running.
  _gate->Close();
  std::lock_guard<std::mutex> lock(_resultsMutex);
  _isRunning = false;
}

void AudioRecognizerProcessor::SetSpeechRecognizer(SpeechRecognizer* recognizer) {
  std::lock_guard<std::mutex> lock(_recognizerMutex);
  if (_recognizer != nullptr) _recognizer->SetCallback();
  _recognizer = recognizer;
  if (_recognizer != nullptr) {
    _recognizer->SetCallback([this, gate = _gate](const SpeechRecognizerCallbackInfo& info) {
      CallbackGate::Pass(gate, [&] { AddRecognizerResult(info); });
    });
  }
}

void AudioRecognizerProcessor::SetAudioInputSource(IAudioInputSource* source) {
  std::lock_guard<std::mutex> lock(_recognizerMutex);
  if (_audioSource != nullptr) _audioSource->SetCallback();
  _audioSource = source;
  if (_audioSource != nullptr) {
    _audioSource->SetCallback([this, gate = _gate](const AudioSample* samples, uint32_t count) {
      CallbackGate::Pass(gate, [&] { AudioSamplesCallback(samples, count); });
    });
  }
}

void AudioRecognizerProcessor::Start() {
  std::lock_guard<std::mutex> lock(_resultsMutex);
  _isRunning = true;
}

void AudioRecognizerProcessor::Stop() {
  std::lock_guard<std::mutex> lock(_resultsMutex);
  _isRunning = false;
}

bool AudioRecognizerProcessor::HasResults() const {
  std::lock_guard<std::mutex> lock(_resultsMutex);
  return !_results.empty();
}

AudioRecognizerProcessor::Result AudioRecognizerProcessor::PopNextResult() {
  std::lock_guard<std::mutex> lock(_resultsMutex);
  if (_results.empty()) return {std::string(), 0.0f};
  Result result = std::move(_results.front());
  _results.pop_front();
  return result;
}

void AudioRecognizerProcessor::AddRecognizerResult(const SpeechRecognizerCallbackInfo& info) {
  std::lock_guard<std::mutex> lock(_resultsMutex);
  if (_isRunning) _results.emplace_back(info.result, info.score);
}

void AudioRecognizerProcessor::AudioSamplesCallback(const AudioSample* samples, uint32_t count) {
  {
    std::lock_guard<std::mutex> lock(_recognizerMutex);
    if (_recognizer != nullptr) _recognizer->Update(samples, count);
  }

  // The finished clip is taken out under the lock and saved outside it, so
  // the console is never held up by file I/O and a new recording started
  // meanwhile begins empty.
  AudioChunkList finished;
  std::string folder;
  {
    ClipRecording& clip = Clip();
    std::lock_guard<std::mutex> lock(clip.mutex);
    if (clip.samplesLeft == 0 || samples == nullptr) return;
    clip.captured.emplace_back(samples, samples + count);
    if (count < clip.samplesLeft) {
      clip.samplesLeft -= count;
      return;
    }
    clip.samplesLeft = 0;
    finished.swap(clip.captured);
    folder = clip.folder;
  }
  SaveClip(folder, finished);
}

}  // namespace AudioUtil
}  // namespace Drel
