// Feeds one audio source into one recognizer and queues what it recognises
// while running. The console function "RecordAudioInput" makes the next
// processor that receives samples save that many seconds of them as a clip.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "drel/audioUtil/audioInputSource.h"
#include "drel/audioUtil/speechRecognizer.h"

namespace Drel {
namespace AudioUtil {

class AudioRecognizerProcessor {
 public:
  using Result = std::pair<std::string, float>;

  // clipFolder: where recorded clips go (shared by all processors; the last
  // one constructed wins).
  explicit AudioRecognizerProcessor(const std::string& clipFolder);
  // Detaches from the source and the recognizer and waits for a callback
  // that is running on another thread.
  virtual ~AudioRecognizerProcessor();
  AudioRecognizerProcessor(const AudioRecognizerProcessor&) = delete;
  AudioRecognizerProcessor& operator=(const AudioRecognizerProcessor&) = delete;

  // Neither is owned; the previous one is left without a callback.
  void SetSpeechRecognizer(SpeechRecognizer* recognizer);
  void SetAudioInputSource(IAudioInputSource* source);

  void Start();
  void Stop();

  bool HasResults() const;
  // The oldest result; an empty text and score 0 when there is none.
  Result PopNextResult();

 private:
  void AddRecognizerResult(const SpeechRecognizerCallbackInfo& info);
  void AudioSamplesCallback(const AudioSample* samples, uint32_t count);

  // Lets the callbacks, which the source and the recognizer may still hold
  // copies of, outlive the processor safely.
  class CallbackGate;
  std::shared_ptr<CallbackGate> _gate;

  std::mutex _recognizerMutex;
  SpeechRecognizer* _recognizer = nullptr;
  IAudioInputSource* _audioSource = nullptr;

  mutable std::mutex _resultsMutex;
  bool _isRunning = false;
  std::deque<Result> _results;
};

}  // namespace AudioUtil
}  // namespace Drel
