#include "platform/soundstage/waveData.h"

#include <algorithm>
#include <cmath>

namespace Drel {
namespace AudioEngine {

namespace {
size_t FrameCount(const StandardWaveDataContainer& container) {
  return container.numberOfChannels == 0 ? 0 : container.audioBuffer.size() / container.numberOfChannels;
}
}  // namespace

StandardWaveDataContainer::StandardWaveDataContainer(uint32_t rate, uint16_t channels, size_t sampleCount)
    : sampleRate(rate), numberOfChannels(channels), bufferSize(sampleCount), audioBuffer(sampleCount, 0.0f) {}

bool StandardWaveDataContainer::CopyWaveData(const AudioSample* samples, size_t sampleCount) {
  if (sampleCount > bufferSize) return false;
  audioBuffer.resize(sampleCount);
  constexpr float kScale = 1.0f / 32767.0f;
  for (size_t i = 0; i < sampleCount; ++i) audioBuffer[i] = static_cast<float>(samples[i]) * kScale;
  return true;
}

void StandardWaveDataContainer::ReleaseAudioDataOwnership() {
  sampleRate = 0;
  numberOfChannels = 0;
  bufferSize = 0;
  audioBuffer.clear();
  audioBuffer.shrink_to_fit();
}

float MonoFrame(const StandardWaveDataContainer& container, size_t frame) {
  const uint16_t channels = container.numberOfChannels;
  const float* first = container.audioBuffer.data() + frame * channels;
  if (channels == 1) return first[0];
  float sum = 0.0f;
  for (uint16_t c = 0; c < channels; ++c) sum += first[c];
  return sum / static_cast<float>(channels);
}

std::vector<float> ToMono(const StandardWaveDataContainer& container, uint32_t outputRate) {
  const size_t frames = FrameCount(container);
  if (frames == 0 || container.sampleRate == 0 || outputRate == 0) return {};
  if (container.sampleRate == outputRate) {
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) mono[i] = MonoFrame(container, i);
    return mono;
  }
  const double step = static_cast<double>(container.sampleRate) / outputRate;
  const auto outFrames = static_cast<size_t>(std::floor((frames - 1) / step)) + 1;
  std::vector<float> mono(outFrames);
  for (size_t i = 0; i < outFrames; ++i) {
    const double position = i * step;
    const auto index = static_cast<size_t>(position);
    const auto fraction = static_cast<float>(position - index);
    const float a = MonoFrame(container, index);
    const float b = index + 1 < frames ? MonoFrame(container, index + 1) : a;
    mono[i] = a + (b - a) * fraction;
  }
  return mono;
}

bool StreamingWaveDataInstance::AppendStandardWaveData(std::unique_ptr<StandardWaveDataContainer> container) {
  if (!container || container->sampleRate == 0 || FrameCount(*container) == 0) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_producing) return false;
  _framesReceived += static_cast<uint32_t>(FrameCount(*container));
  _containers.push_back(std::move(container));
  return true;
}

uint32_t StreamingWaveDataInstance::GetNumberOfFramesReceived() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _framesReceived;
}

uint32_t StreamingWaveDataInstance::GetNumberOfFramesPlayed() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _framesPlayed;
}

bool StreamingWaveDataInstance::IsProducingData() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _producing;
}

void StreamingWaveDataInstance::DoneProducingData() {
  std::lock_guard<std::mutex> lock(_mutex);
  _producing = false;
}

bool StreamingWaveDataInstance::IsFinished() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return !_producing && _containers.empty();
}

size_t StreamingWaveDataInstance::MixInto(float* out, size_t frameCount, uint32_t outputRate, float gain) {
  std::lock_guard<std::mutex> lock(_mutex);
  size_t written = 0;
  while (written < frameCount && !_containers.empty()) {
    const StandardWaveDataContainer& front = *_containers.front();
    const size_t frames = FrameCount(front);
    const double step = static_cast<double>(front.sampleRate) / outputRate;
    while (written < frameCount && _readPosition < frames) {
      const auto index = static_cast<size_t>(_readPosition);
      const auto fraction = static_cast<float>(_readPosition - index);
      const float a = MonoFrame(front, index);
      const float b = index + 1 < frames ? MonoFrame(front, index + 1) : a;
      out[written++] += (a + (b - a) * fraction) * gain;
      const double next = _readPosition + step;
      _framesPlayed += static_cast<uint32_t>(static_cast<size_t>(std::min<double>(next, frames)) - index);
      _readPosition = next;
    }
    if (_readPosition >= frames) {
      _readPosition -= frames;
      _containers.pop_front();
    }
  }
  return written;
}

}  // namespace AudioEngine
}  // namespace Drel
