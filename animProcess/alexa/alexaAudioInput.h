// The voice client's microphone: the processed 16 kHz samples go into the
// SDK's shared stream, from which recognitions read, and every sample written
// is counted so that wake-word positions can be given as stream indices.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/sharedDataStream.h"

namespace Drel {
namespace Zorvel {

class AlexaAudioInput : public alexaClientSDK::MicrophoneInterface {
 public:
  // Null (with an error) for a null stream or one that already has a writer.
  static std::shared_ptr<AlexaAudioInput> Create(std::shared_ptr<alexaClientSDK::SharedDataStream> stream);

  bool stopStreamingMicrophoneData() override;
  bool startStreamingMicrophoneData() override;
  ~AlexaAudioInput() override;

  // From the microphone thread; dropped, and not counted, while not streaming.
  void AddSamples(const int16_t* samples, size_t count);
  uint64_t GetTotalNumSamples() const { return _totalNumSamples.load(); }
  // What the samples go into, for a reader of one's own.
  const std::shared_ptr<alexaClientSDK::SharedDataStream>& GetStream() const { return _stream; }

 private:
  explicit AlexaAudioInput(std::shared_ptr<alexaClientSDK::SharedDataStream> stream);
  bool Init();

  std::shared_ptr<alexaClientSDK::SharedDataStream> _stream;
  std::unique_ptr<alexaClientSDK::SharedDataStream::Writer> _writer;
  std::atomic<bool> _isStreaming{false};
  std::atomic<uint64_t> _totalNumSamples{0};
};

}  // namespace Zorvel
}  // namespace Drel
