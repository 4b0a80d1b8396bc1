// The common face of the wake-word recognizers: they are fed 16-bit samples
// and report what they recognise through one callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Drel {
namespace AudioUtil {

struct SpeechRecognizerCallbackInfo {
  std::string result;
  int startTime_ms = 0;
  int endTime_ms = 0;
  float score = 0.0f;
  uint64_t startSampleIndex = 0;
  uint64_t endSampleIndex = 0;

  std::string Description() const;
};

class SpeechRecognizer {
 public:
  using SpeechRecognizerCallback = std::function<void(const SpeechRecognizerCallbackInfo&)>;

  SpeechRecognizer() = default;
  virtual ~SpeechRecognizer() = default;
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  virtual void Update(const int16_t* samples, unsigned int count) = 0;
  // The index calls are optional: a recognizer without indexes inherits setters that ignore their
  // argument and a getter that answers -1.
  virtual void SetRecognizerIndex(int /*index*/) {}
  virtual void SetRecognizerFollowupIndex(int /*index*/) {}
  virtual int GetRecognizerIndex() const { return -1; }

  // Start and Stop are not virtual; a subclass puts its work in StartInternal and StopInternal,
  // which do nothing by default.
  void Start() { StartInternal(); }
  void Stop() { StopInternal(); }

  // Called without an argument it stores an empty function, which DoCallback then skips; this is
  // how a receiver detaches.
  void SetCallback(SpeechRecognizerCallback callback = {}) { _callback = std::move(callback); }

 protected:
  virtual void StartInternal() {}
  virtual void StopInternal() {}

  // Runs the callback on the caller's thread, before returning, so info need not outlive the call.
  void DoCallback(const SpeechRecognizerCallbackInfo& info) const {
    if (_callback) _callback(info);
  }

 private:
  SpeechRecognizerCallback _callback;
};

}  // namespace AudioUtil
}  // namespace Drel
