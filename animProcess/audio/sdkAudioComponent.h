// Audio that the engine streams in: a prepare (volume, rate), chunks of
// 16-bit mono samples, then a complete or a cancel. The samples go to slot
// 100 of the audio engine's streaming wave portal; playback starts once
// 0.2 s is buffered, and every step is reported to the engine (235).
// Owned by the engine, created last in its initialisation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "voro/engineToRobot.h"

namespace Drel {
namespace AudioEngine {
class StreamingWaveDataInstance;
namespace PlugIns {
class StreamingWavePortalPlugIn;
}
}  // namespace AudioEngine
namespace Zorvel {
namespace Anim {
class AnimContext;
}
namespace Audio {

class MoxetAudioController;

class SdkAudioComponent {
 public:
  // The states of the status message.
  enum class AudioState : uint8_t {
    ChunkReceived = 1,  // with the counts from before the chunk
    PlaybackCompleted = 2,
    Cancelled = 3,
    PrepareFailed = 4,
    PostFailed = 5,
    ChunkRefused = 6,
    BufferOverflow = 7,  // with the counts
  };
  static constexpr uint8_t kStreamSlot = 100;
  static constexpr uint16_t kMaxChunkBytes = 1024;
  static constexpr uint32_t kMaxSamplesWaiting = 100000;

  // Without a context (or an audio controller in it) every prepare fails.
  explicit SdkAudioComponent(Anim::AnimContext* context);
  virtual ~SdkAudioComponent();
  SdkAudioComponent(const SdkAudioComponent&) = delete;
  SdkAudioComponent& operator=(const SdkAudioComponent&) = delete;

  virtual void HandleMessage(const ProcessLink::ExternalAudioPrepare& message);
  virtual void HandleMessage(const ProcessLink::ExternalAudioChunk& message);
  virtual void HandleMessage(const ProcessLink::ExternalAudioComplete& message);
  virtual void HandleMessage(const ProcessLink::ExternalAudioCancel& message);

 private:
  bool SetPlayerVolume(float level);
  bool PrepareAudioEngine(const ProcessLink::ExternalAudioPrepare& message);
  bool AddAudioChunk(const ProcessLink::ExternalAudioChunk& message);
  bool PostAudioEvent();
  void CleanupAudioEngine();
  void StopActiveAudio();
  void ClearActiveAudio();
  void ClearOperationData();
  void OnAudioCompleted();
  void SendStatus(AudioState state, uint32_t sent = 0, uint32_t played = 0);
  AudioEngine::PlugIns::StreamingWavePortalPlugIn* StreamingPortal() const;

  MoxetAudioController* const _audioController;  // the context's; may be null
  std::shared_ptr<AudioEngine::StreamingWaveDataInstance> _dataInstance;  // shared with the plug-in
  uint16_t _audioRate = 0;
  uint32_t _audioReceived = 0;
  bool _audioPrepared = false;
  bool _eventPosted = false;
  // One per stream: the event's callback holds it weakly, so the completion
  // of a stream that has been cleaned up, or of a component that is gone,
  // reaches nothing.
  std::shared_ptr<std::function<void()>> _completion;
};

}  // namespace Audio
}  // namespace Zorvel
}  // namespace Drel
