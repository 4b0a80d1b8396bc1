#include "animProcess/alexa/alexaAudioInput.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {

using alexaClientSDK::SharedDataStream;

std::shared_ptr<AlexaAudioInput> AlexaAudioInput::Create(std::shared_ptr<SharedDataStream> stream) {
  if (!stream) {
    LOG_ERROR("AlexaAudioInput.Create.InvalidStream", "Input stream is invalid");
    return nullptr;
  }
  std::shared_ptr<AlexaAudioInput> input(new AlexaAudioInput(std::move(stream)));
  if (!input->Init()) {
    LOG_ERROR("AlexaAudioInput.Create.CouldNotInit", "Failed to initialize AlexaAudioInput");
    return nullptr;
  }
  return input;
}

AlexaAudioInput::AlexaAudioInput(std::shared_ptr<SharedDataStream> stream) : _stream(std::move(stream)) {}

AlexaAudioInput::~AlexaAudioInput() {
  if (_writer) _writer->close();
  _writer.reset();
  _stream.reset();
}

bool AlexaAudioInput::Init() {
  // Never pushes out a writer somebody else holds.
  _writer = _stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE, false);
  return _writer != nullptr;
}

bool AlexaAudioInput::startStreamingMicrophoneData() {
  LOG_INFO("Alexa", "Alexa.AlexaAudioInput.StartStreaming", "%s", "");
  _isStreaming = true;
  return true;
}

bool AlexaAudioInput::stopStreamingMicrophoneData() {
  LOG_INFO("Alexa", "Alexa.AlexaAudioInput.StopStreaming", "%s", "");
  _isStreaming = false;
  return true;
}

void AlexaAudioInput::AddSamples(const int16_t* samples, size_t count) {
  if (!_isStreaming || !_writer) return;
  // Counted first: a reader of the count may see samples still being written,
  // never a count behind what the stream holds.
  _totalNumSamples += count;
  _writer->write(samples, count, std::chrono::milliseconds(0));
}

}  // namespace Zorvel
}  // namespace Drel
