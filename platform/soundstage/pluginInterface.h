// The engine's plug-ins: the speaker sink (ALSA), the wave portal that plays
// one whole container handed over by a caller, and the streaming wave portal
// whose numbered slots play what a producer appends while it plays.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/soundstage/waveData.h"

struct _snd_pcm;

namespace Drel {
namespace AudioEngine {
namespace PlugIns {

// The speaker. The device is the ALSA PCM named by the environment variable
// SOUNDSTAGE_ALSA_DEVICE; without one, or when it does not open, blocks go
// only to the playback callback (and to the engine's output capture).
class AkAlsaSinkPlugIn {
 public:
  // Each block of the engine's block size, as it goes to the speaker and the
  // output capture; the flag is set when any voice sounded in it.
  using PlaybackBufferCallback = std::function<void(const AudioSample* samples, bool hasSound)>;

  AkAlsaSinkPlugIn(uint32_t sampleRate, uint16_t blockSize);
  ~AkAlsaSinkPlugIn();
  AkAlsaSinkPlugIn(const AkAlsaSinkPlugIn&) = delete;
  AkAlsaSinkPlugIn& operator=(const AkAlsaSinkPlugIn&) = delete;

  // The number of blocks the device buffers ahead (0: its own choice). The
  // device is (re)opened with it at the next block.
  void Configure(uint32_t bufferedBlocks);
  // From any thread. Once it returns, the callback it replaced has finished
  // and is never called again, so its owner may go. The callback runs on the
  // engine's thread under the sink's lock and must not set a callback itself.
  void SetPlaybackBufferCallback(PlaybackBufferCallback callback);

  bool IsUsingSpeaker() const { return _pcm != nullptr; }
  // The device's buffering in ms; 0 until the device is open.
  uint32_t GetSpeakerLatency_ms() const { return _latency_ms; }

  // Engine side: one rendered block.
  void Consume(const AudioSample* samples, bool hasSound);

 private:
  void OpenDevice();
  void CloseDevice();

  uint32_t _sampleRate;
  uint16_t _blockSize;
  uint32_t _bufferedBlocks = 0;
  bool _openPending = true;
  _snd_pcm* _pcm = nullptr;
  uint32_t _latency_ms = 0;
  std::mutex _callbackMutex;
  PlaybackBufferCallback _callback;
};

class WavePortalPlugIn {
 public:
  bool HasAudioDataInfo() const { return _data != nullptr; }
  void ClearAudioData() { _data.reset(); }
  // Moves the container's samples in; the container is left empty.
  bool GiveAudioDataOwnership(StandardWaveDataContainer* container);
  std::shared_ptr<const StandardWaveDataContainer> GetAudioData() const { return _data; }

 private:
  std::shared_ptr<const StandardWaveDataContainer> _data;
};

// Producers fill their slots from their own threads while the engine takes
// instances out: the slot map has its own lock.
class StreamingWavePortalPlugIn {
 public:
  // False when the slot holds an instance already (clear it first).
  bool AddDataInstance(std::shared_ptr<StreamingWaveDataInstance> instance, uint8_t slot);
  void ClearAudioData(uint8_t slot);
  std::shared_ptr<StreamingWaveDataInstance> GetDataInstance(uint8_t slot) const;

 private:
  mutable std::mutex _mutex;
  std::map<uint8_t, std::shared_ptr<StreamingWaveDataInstance>> _slots;
};

// Owned by the controller once the plug-in interface is initialised; each
// plug-in exists after its set-up call.
class PluginInterface {
 public:
  PluginInterface(uint32_t sampleRate, uint16_t blockSize) : _sampleRate(sampleRate), _blockSize(blockSize) {}

  void SetupAkAlsaSinkPlugIn(uint32_t bufferedBlocks);
  void SetupStreamingWavePortalPlugIn();
  void SetupWavePortalPlugIn();

  bool WavePortalHasAudioDataInfo() const;
  void ClearWavePortalAudioData();
  bool GiveWavePortalAudioDataOwnership(StandardWaveDataContainer* container);
  bool AkAlsaSinkIsUsingSpeaker() const;
  uint32_t AkAlsaSinkGetSpeakerLatency_ms() const;

  AkAlsaSinkPlugIn* GetAkAlsaSinkPlugIn() const { return _sink.get(); }
  WavePortalPlugIn* GetWavePortalPlugIn() const { return _wavePortal.get(); }
  StreamingWavePortalPlugIn* GetStreamingWavePortalPlugIn() const { return _streamingWavePortal.get(); }

 private:
  uint32_t _sampleRate;
  uint16_t _blockSize;
  std::unique_ptr<AkAlsaSinkPlugIn> _sink;
  std::unique_ptr<WavePortalPlugIn> _wavePortal;
  std::unique_ptr<StreamingWavePortalPlugIn> _streamingWavePortal;
};

}  // namespace PlugIns
}  // namespace AudioEngine
}  // namespace Drel
