/*
 * Each plug-in is built by its set-up call, and until then PluginInterface answers for it with
 * false or 0. The sink opens its device from Consume, not from Configure, and passes each block to
 * ALSA first and to the callback second. The portals give out shared pointers, so audio that a
 * reader has taken stays alive after the portal is cleared or refilled.
 */
#include "platform/soundstage/pluginInterface.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <utility>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace AudioEngine {
namespace PlugIns {

AkAlsaSinkPlugIn::AkAlsaSinkPlugIn(uint32_t sampleRate, uint16_t blockSize)
    : _sampleRate(sampleRate), _blockSize(blockSize) {}

AkAlsaSinkPlugIn::~AkAlsaSinkPlugIn() { CloseDevice(); }

void AkAlsaSinkPlugIn::Configure(uint32_t bufferedBlocks) {
  _bufferedBlocks = bufferedBlocks;
  _openPending = true;
}

void AkAlsaSinkPlugIn::SetPlaybackBufferCallback(PlaybackBufferCallback callback) {
  // Declared outside the locked scope so that destroying the old callback's captures happens
  // unlocked. A destructor that set a callback on this sink would otherwise deadlock.
  PlaybackBufferCallback replaced;
  {
    // Consume holds this lock for the whole of a callback, so getting it means that the old one is
    // not running.
    std::lock_guard<std::mutex> lock(_callbackMutex);
    replaced = std::exchange(_callback, std::move(callback));
  }
  // What the old callback holds is let go outside the lock.
}

void AkAlsaSinkPlugIn::CloseDevice() {
  if (_pcm != nullptr) {
    snd_pcm_close(_pcm);
    _pcm = nullptr;
  }
  _latency_ms = 0;
}

void AkAlsaSinkPlugIn::OpenDevice() {
  // Cleared before the attempt, so a device that fails to open is not tried again at every block;
  // the next Configure allows another try.
  _openPending = false;
  CloseDevice();
  const char* device = std::getenv("SOUNDSTAGE_ALSA_DEVICE");
  if (device == nullptr || device[0] == '\0') return;
  snd_pcm_t* pcm = nullptr;
  // In non-blocking mode a full device returns -EAGAIN instead of holding up the engine's thread.
  int result = snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (result < 0) {
    LOG_WARNING("AkAlsaSinkPlugIn.OpenDevice", "Cannot open '%s': %s; playing without a speaker", device,
                snd_strerror(result));
    return;
  }
  // Four blocks are the default. With blocks of 512 frames at 32000 Hz that is 2048 frames,
  // requested below as 64000 microseconds.
  const unsigned bufferFrames = _bufferedBlocks != 0 ? _bufferedBlocks * _blockSize : 4u * _blockSize;
  result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, _sampleRate, 1,
                              static_cast<unsigned>(1000000ull * bufferFrames / _sampleRate));
  if (result < 0) {
    LOG_WARNING("AkAlsaSinkPlugIn.OpenDevice", "Cannot set up '%s': %s; playing without a speaker", device,
                snd_strerror(result));
    snd_pcm_close(pcm);
    return;
  }
  // ALSA may grant a buffer of another size than requested, so the latency is computed from the
  // one in use.
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_get_params(pcm, &buffer, &period);
  _pcm = pcm;
  _latency_ms = static_cast<uint32_t>(1000ull * buffer / _sampleRate);
  // A buffer shorter than 1 ms rounds down to 0, the value that stands for a closed device.
  if (_latency_ms == 0) _latency_ms = 1;
}

void AkAlsaSinkPlugIn::Consume(const AudioSample* samples, bool hasSound) {
  if (_openPending) OpenDevice();
  if (_pcm != nullptr) {
    snd_pcm_sframes_t written = snd_pcm_writei(_pcm, samples, _blockSize);
    // -EPIPE reports an underrun and -ESTRPIPE a suspended device. After a successful recovery the
    // same block is written once more, without further retries.
    if (written == -EPIPE || written == -ESTRPIPE) {
      // An underrun after a long tick: start over rather than fall behind.
      if (snd_pcm_recover(_pcm, static_cast<int>(written), 1) == 0) written = snd_pcm_writei(_pcm, samples, _blockSize);
    }
    // -EAGAIN: the device is full because the clocks drifted; the block is dropped.
  }
  // The callback gets the block whether or not a device is open or took it.
  std::lock_guard<std::mutex> lock(_callbackMutex);
  if (_callback) _callback(samples, hasSound);
}

bool WavePortalPlugIn::GiveAudioDataOwnership(StandardWaveDataContainer* container) {
  // All checks come before anything is moved, so a refused container keeps its samples.
  if (container == nullptr || container->audioBuffer.empty() || container->numberOfChannels == 0 ||
      container->sampleRate == 0) {
    return false;
  }
  // A new container is filled instead of changing the current one, which readers may still hold
  // through GetAudioData.
  auto data = std::make_shared<StandardWaveDataContainer>();
  data->sampleRate = container->sampleRate;
  data->numberOfChannels = container->numberOfChannels;
  data->audioBuffer = std::move(container->audioBuffer);
  // Counted from the destination, because the source's buffer has already been moved from.
  data->bufferSize = data->audioBuffer.size();
  container->ReleaseAudioDataOwnership();
  _data = std::move(data);
  return true;
}

bool StreamingWavePortalPlugIn::AddDataInstance(std::shared_ptr<StreamingWaveDataInstance> instance, uint8_t slot) {
  std::lock_guard<std::mutex> lock(_mutex);
  // An occupied slot is refused, not replaced, so a producer cannot displace an instance by
  // accident.
  if (!instance || _slots.count(slot) != 0) return false;
  _slots[slot] = std::move(instance);
  return true;
}

void StreamingWavePortalPlugIn::ClearAudioData(uint8_t slot) {
  std::lock_guard<std::mutex> lock(_mutex);
  _slots.erase(slot);
}

std::shared_ptr<StreamingWaveDataInstance> StreamingWavePortalPlugIn::GetDataInstance(uint8_t slot) const {
  std::lock_guard<std::mutex> lock(_mutex);
  const auto found = _slots.find(slot);
  // The shared pointer is copied under the lock, so the instance outlives a ClearAudioData that
  // follows at once.
  return found == _slots.end() ? nullptr : found->second;
}

void PluginInterface::SetupAkAlsaSinkPlugIn(uint32_t bufferedBlocks) {
  // A second set-up keeps the existing sink, so its callback and the pointers given out stay
  // valid; only the buffering changes.
  if (!_sink) _sink = std::make_unique<AkAlsaSinkPlugIn>(_sampleRate, _blockSize);
  _sink->Configure(bufferedBlocks);
}

void PluginInterface::SetupStreamingWavePortalPlugIn() {
  if (!_streamingWavePortal) _streamingWavePortal = std::make_unique<StreamingWavePortalPlugIn>();
}

void PluginInterface::SetupWavePortalPlugIn() {
  if (!_wavePortal) _wavePortal = std::make_unique<WavePortalPlugIn>();
}

bool PluginInterface::WavePortalHasAudioDataInfo() const { return _wavePortal && _wavePortal->HasAudioDataInfo(); }

void PluginInterface::ClearWavePortalAudioData() {
  if (_wavePortal) _wavePortal->ClearAudioData();
}

bool PluginInterface::GiveWavePortalAudioDataOwnership(StandardWaveDataContainer* container) {
  return _wavePortal && _wavePortal->GiveAudioDataOwnership(container);
}

bool PluginInterface::AkAlsaSinkIsUsingSpeaker() const { return _sink && _sink->IsUsingSpeaker(); }

uint32_t PluginInterface::AkAlsaSinkGetSpeakerLatency_ms() const {
  return _sink ? _sink->GetSpeakerLatency_ms() : 0;
}

}  // namespace PlugIns
}  // namespace AudioEngine
}  // namespace Drel
