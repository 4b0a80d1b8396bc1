// Spots the voice assistant's name with the wake-word kit. Detections come
// in absolute sample indices of the assistant's microphone stream: the
// decoder's own indices plus the offset at which its model was loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drel/audioUtil/speechRecognizer.h"
#include "platform/wakeWord/pryonLiteKit.h"

namespace Drel {
namespace Zorvel {

class SpeechRecognizerPryonLite : public AudioUtil::SpeechRecognizer {
 public:
  static constexpr unsigned int kSamplesPerUpdate = PRYON_LITE_SAMPLES_PER_PUSH;

  // The detection threshold comes from kDefaultDetectThreshold now.
  SpeechRecognizerPryonLite();
  ~SpeechRecognizerPryonLite() override;

  // Loads the model file and makes the decoder; cleans up first.
  bool Init(const std::string& modelPath, bool useVad);
  // Clamped to 1..1000; applied now, or at Init.
  bool SetDetectionThreshold(int threshold);
  int GetDetectionThreshold() const { return _detectThreshold; }
  // Never waits: the main loop asks while the trigger thread may be loading.
  bool IsInitialized() const { return _initialized; }
  void SetSampleOffset(uint64_t offset) { _sampleOffset = offset; }

  // count must be kSamplesPerUpdate: other blocks are refused, unread.
  void Update(const int16_t* samples, unsigned int count) override;
  int GetRecognizerIndex() const override { return 0; }

 protected:
  void StartInternal() override { _stopped = false; }
  void StopInternal() override { _stopped = true; }

 private:
  static void OnResult(PryonLiteDecoderHandle handle, const PryonLiteResult* result);
  static void OnVad(PryonLiteDecoderHandle handle, const PryonLiteVadEvent* event);
  bool LoadModel(const std::string& modelPath);
  void Cleanup();

  mutable std::recursive_mutex _mutex;
  PryonLiteDecoderConfig _config;
  PryonLiteDecoderHandle _decoder = nullptr;
  std::vector<uint8_t> _model;
  std::unique_ptr<std::max_align_t[]> _decoderMemory;
  std::atomic<uint64_t> _sampleOffset{0};
  std::atomic<int> _detectThreshold;
  // Written on the main loop, read by the feeding thread.
  std::atomic<bool> _stopped{false};
  // Written under _mutex, read without it.
  std::atomic<bool> _initialized{false};
  std::atomic<int32_t> _lastVadState{0};
};

}  // namespace Zorvel
}  // namespace Drel
