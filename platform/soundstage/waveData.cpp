/*
 * Holds decoded samples as floats, mixes them down to mono and plays a queue of such blocks,
 * converting the rate where it differs. Appended containers become mono blocks at their own rate;
 * MixInto then copies blocks at the output rate and sends others through MixConverted and its
 * resampler. One mutex guards the queue, read position, converter and counters. The stream is
 * finished only after DoneProducingData, once the queue and the converter's tail are empty.
 */
#include "platform/soundstage/waveData.h"

#include <algorithm>
#include <cmath>

namespace Drel {
namespace AudioEngine {

namespace {
// An incomplete last frame is dropped: 7 samples in 2 channels make 3 frames. Zero channels count
// as no frames instead of dividing by zero.
size_t FrameCount(const StandardWaveDataContainer& container) {
  return container.numberOfChannels == 0 ? 0 : container.audioBuffer.size() / container.numberOfChannels;
}
}  // namespace

StandardWaveDataContainer::StandardWaveDataContainer(uint32_t rate, uint16_t channels, size_t sampleCount)
    : sampleRate(rate), numberOfChannels(channels), bufferSize(sampleCount), audioBuffer(sampleCount, 0.0f) {}

// bufferSize keeps the original limit while audioBuffer shrinks to the samples given, so a short
// copy can be followed by a longer one.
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

// The index is not checked: frame must be below FrameCount, which also rules out zero channels.
float MonoFrame(const StandardWaveDataContainer& container, size_t frame) {
  const uint16_t channels = container.numberOfChannels;
  const float* first = container.audioBuffer.data() + frame * channels;
  if (channels == 1) return first[0];
  float sum = 0.0f;
  for (uint16_t c = 0; c < channels; ++c) sum += first[c];
  return sum / static_cast<float>(channels);
}

namespace {
std::vector<float> MonoFrames(const StandardWaveDataContainer& container) {
  std::vector<float> mono(FrameCount(container));
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = MonoFrame(container, i);
  return mono;
}
}  // namespace

std::vector<float> ToMono(const StandardWaveDataContainer& container, uint32_t outputRate) {
  if (FrameCount(container) == 0 || container.sampleRate == 0 || outputRate == 0) return {};
  std::vector<float> mono = MonoFrames(container);
  if (container.sampleRate == outputRate) return mono;
  return Resampler::Convert(mono, container.sampleRate, outputRate);
}

bool StreamingWaveDataInstance::AppendStandardWaveData(std::unique_ptr<StandardWaveDataContainer> container) {
  if (!container || container->sampleRate == 0 || FrameCount(*container) == 0) return false;
  // The mixdown runs before the lock is taken, so the engine does not wait for it.
  MonoBlock block{container->sampleRate, MonoFrames(*container)};
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_producing) return false;
  _framesReceived += static_cast<uint32_t>(block.frames.size());
  _blocks.push_back(std::move(block));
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
  // An empty queue is not yet the end: the converter may still hold frames that MixConverted has
  // to push out.
  return !_producing && _blocks.empty() && _tailLeft == 0;
}

size_t StreamingWaveDataInstance::MixInto(float* out, size_t frameCount, uint32_t outputRate, float gain) {
  std::lock_guard<std::mutex> lock(_mutex);
  size_t written = 0;
  while (written < frameCount) {
    if (_blocks.empty() || _blocks.front().rate != outputRate) {
      // True can mean that input was consumed without output, so the loop asks again; false means
      // nothing moved, and going on would spin.
      if (!MixConverted(out, frameCount, outputRate, gain, written)) break;
      continue;
    }
    // Blocks at the output rate are copied; a converter left from a block
    // of another rate has its tail dropped.
    _resampler.reset();
    // MixConverted's tail branch uses _resampler without a check, so the tail count must not
    // outlive the converter.
    _tailLeft = 0;
    const MonoBlock& front = _blocks.front();
    // With 480 frames wanted, 100 written and 50 left in the block, count is 50; the block is
    // popped and the loop goes on with the next.
    const size_t count = std::min(frameCount - written, front.frames.size() - _readIndex);
    for (size_t i = 0; i < count; ++i) out[written + i] += front.frames[_readIndex + i] * gain;
    written += count;
    _readIndex += count;
    _framesPlayed += static_cast<uint32_t>(count);
    if (_readIndex >= front.frames.size()) {
      _blocks.pop_front();
      _readIndex = 0;
    }
  }
  return written;
}

bool StreamingWaveDataInstance::MixConverted(float* out, size_t frameCount, uint32_t outputRate, float gain,
                                             size_t& written) {
  const MonoBlock* front = _blocks.empty() ? nullptr : &_blocks.front();
  // While the producer runs, an empty queue leaves the tail in the converter, so a next block of
  // the same rate carries on from it.
  if (front == nullptr && (_producing || _tailLeft == 0)) return false;
  if (front != nullptr && (!_resampler || _resampler->GetInputRate() != front->rate)) {
    _resampler = std::make_unique<Resampler>(front->rate, outputRate);
  }
  _converted.resize(frameCount - written);
  size_t consumed = 0, produced = 0;
  if (front != nullptr) {
    if (_resampler->IsValid()) {
      _resampler->Process(front->frames.data() + _readIndex, front->frames.size() - _readIndex, consumed,
                          _converted.data(), _converted.size(), produced);
    } else {
      // Rates speexdsp refuses: the block goes unplayed.
      consumed = front->frames.size() - _readIndex;
    }
    _tailLeft = _resampler->GetPendingInput();
    _readIndex += consumed;
    // Counted in input frames at the block's rate, to match _framesReceived; the zeros fed for the
    // tail are not counted.
    _framesPlayed += static_cast<uint32_t>(consumed);
    if (_readIndex >= front->frames.size()) {
      _blocks.pop_front();
      _readIndex = 0;
    }
  } else {
    // The producer is done: zeros push the last frames through the filter.
    const std::vector<float> zeros(_tailLeft, 0.0f);
    _resampler->Process(zeros.data(), zeros.size(), consumed, _converted.data(), _converted.size(), produced);
    // With 40 zeros left and 25 taken, 15 remain. If none are taken the tail is given up, or
    // IsFinished might never turn true.
    _tailLeft = consumed > 0 ? _tailLeft - consumed : 0;
  }
  for (size_t i = 0; i < produced; ++i) out[written + i] += _converted[i] * gain;
  written += produced;
  return consumed > 0 || produced > 0;
}

}  // namespace AudioEngine
}  // namespace Drel
