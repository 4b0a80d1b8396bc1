// Decoded sample data handed to the engine: a whole sound in one container,
// or a stream of containers that a producer appends while the engine plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/soundstage/audioEngineTypes.h"
#include "platform/soundstage/resampler.h"

namespace Drel {
namespace AudioEngine {

struct StandardWaveDataContainer {
  StandardWaveDataContainer() = default;
  StandardWaveDataContainer(uint32_t sampleRate, uint16_t numberOfChannels, size_t sampleCount);

  // Copies 16-bit samples in, each scaled by 1/32767. False, with nothing
  // copied, when there are more samples than the container has room for.
  bool CopyWaveData(const AudioSample* samples, size_t sampleCount);
  void ReleaseAudioDataOwnership();

  uint32_t sampleRate = 0;
  uint16_t numberOfChannels = 0;
  size_t bufferSize = 0;  // samples, all channels interleaved
  std::vector<float> audioBuffer;
};

// Shared between one producer thread and the engine.
class StreamingWaveDataInstance {
 public:
  // Takes the container's samples. False for an empty one or after the
  // producer has finished.
  bool AppendStandardWaveData(std::unique_ptr<StandardWaveDataContainer> container);

  // Samples per channel, as appended and as consumed by the engine.
  uint32_t GetNumberOfFramesReceived() const;
  uint32_t GetNumberOfFramesPlayed() const;

  bool IsProducingData() const;
  // The producer calls this after its last block: playback ends once the
  // buffered samples have played.
  void DoneProducingData();

  // Engine side: adds up to frameCount mono frames at outputRate, scaled by
  // gain, into out. Gives the frames written (fewer when the data ran out).
  // The containers play as one sound: a rate conversion runs on across
  // their boundaries, and its tail comes out after the producer is done.
  size_t MixInto(float* out, size_t frameCount, uint32_t outputRate, float gain);
  // Nothing buffered and nothing more to come.
  bool IsFinished() const;

 private:
  struct MonoBlock {
    uint32_t rate;
    std::vector<float> frames;
  };
  // Under the mutex: mixes converted frames of the front block, or of the
  // converter's tail once the producer is done, into out from written on.
  // False when nothing moved.
  bool MixConverted(float* out, size_t frameCount, uint32_t outputRate, float gain, size_t& written);

  mutable std::mutex _mutex;
  std::deque<MonoBlock> _blocks;
  size_t _readIndex = 0;  // frames into the front block
  std::unique_ptr<Resampler> _resampler;
  size_t _tailLeft = 0;  // zeros still to feed the converter at the end
  std::vector<float> _converted;
  uint32_t _framesReceived = 0;
  uint32_t _framesPlayed = 0;
  bool _producing = true;
};

// The mono frame at index of an interleaved container (channels averaged).
float MonoFrame(const StandardWaveDataContainer& container, size_t frame);
// The container as mono frames at outputRate.
std::vector<float> ToMono(const StandardWaveDataContainer& container, uint32_t outputRate);

}  // namespace AudioEngine
}  // namespace Drel
