// A media player of the voice client: one per kind of content (speech,
// alerts, media, notifications). It takes sources from the voice SDK,
// decodes their MP3 bytes on a queue of its own, streams the samples into
// its slot of the audio engine's streaming wave portal, and posts its play
// event from the main loop once enough is buffered. Content it cannot play
// is replaced by an error prompt. Volume and mute are kept per player in a
// small settings file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "alexaClientSDK/contentFetch.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "animProcess/alexa/media/alexaMediaDecoder.h"
#include "animProcess/alexa/media/alexaReader.h"
#include "drel/util/dispatchQueue/dispatchQueue.h"
#include "platform/soundstage/audioEngineTypes.h"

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
}

class AlexaMediaPlayer : public alexaClientSDK::MediaPlayerInterface,
                         public alexaClientSDK::SpeakerInterface,
                         public alexaClientSDK::UrlContentToAttachmentConverter::ErrorObserverInterface,
                         public alexaClientSDK::RequiresShutdown,
                         public std::enable_shared_from_this<AlexaMediaPlayer> {
 public:
  using SourceId = alexaClientSDK::MediaPlayerInterface::SourceId;

  enum class Type : uint8_t { TTS = 0, Alerts = 1, Audio = 2, Notifications = 3 };
  enum class State : uint32_t {
    Idle = 0,
    Preparing = 1,
    Playable = 2,
    Playing = 3,
    Paused = 4,
    ClipPlayable = 5,
    ClipPlaying = 6,
  };

  struct PlayerInfo {
    AudioEngine::AudioGameObject gameObject;
    uint32_t waveportalSlot;
    uint32_t speakerType;
    std::string name;
    AudioEngine::AudioEventId playEvent;
    AudioEngine::AudioEventId pauseEvent;
    AudioEngine::AudioEventId resumeEvent;
    AudioEngine::AudioParameterId volumeParameter;
  };
  static const PlayerInfo& GetPlayerInfo(Type type);
  static const char* StateName(State state);

  AlexaMediaPlayer(Type type,
                   std::shared_ptr<alexaClientSDK::HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory);
  ~AlexaMediaPlayer() override;

  // Once, right after construction, on the bring-up thread.
  void Init(const Anim::AnimContext* context);
  // Every main-loop tick: posts the play event or the error prompt.
  void Update();
  // Not idle, decoding, or a play still pending.
  bool IsActive();
  State GetState() const { return _state.load(); }
  Type GetType() const { return _type; }

  SourceId setSource(std::shared_ptr<alexaClientSDK::AttachmentReader> attachmentReader,
                     const alexaClientSDK::AudioFormat* format = nullptr) override;
  SourceId setSource(const std::string& url,
                     std::chrono::milliseconds offset = std::chrono::milliseconds::zero()) override;
  SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat) override;
  bool play(SourceId id) override;
  bool stop(SourceId id) override;
  bool pause(SourceId id) override;
  bool resume(SourceId id) override;
  std::chrono::milliseconds getOffset(SourceId id) override;
  uint64_t getNumBytesBuffered() override;
  void setObserver(std::shared_ptr<alexaClientSDK::MediaPlayerObserverInterface> observer) override;

  bool setVolume(int8_t volume) override;
  bool adjustVolume(int8_t delta) override;
  bool setMute(bool mute) override;
  bool getSpeakerSettings(alexaClientSDK::SpeakerInterface::SpeakerSettings* settings) override;
  alexaClientSDK::SpeakerInterface::Type getSpeakerType() override;

  void onError() override;

  // Tests, the fuzzer and the benchmark turn the decoding task's waits off,
  // so a source decodes as fast as it can.
  void SetPacingForTesting(bool enabled) { _pacing = enabled; }

 protected:
  void doShutdown() override;

 private:
  using Observer = alexaClientSDK::MediaPlayerObserverInterface;
  using SourceFunction = std::function<void(SourceId)>;

  void SetState(State state);
  bool ExchangeState(State expected, State desired);
  static bool IsDecodingState(State state);

  SourceId AddSource(std::unique_ptr<AlexaReader> reader);
  void OnNewSourceSet();
  void StopInternal(SourceId id, bool runNow);
  void StopTask(SourceId id);
  void ApplyStop(SourceId id);
  void PauseTask(SourceId id);
  void ResumeTask(SourceId id);
  void CallOnPlaybackFinished(SourceId id, bool runNow);
  void FinishedTask(SourceId id);
  void CallOnPlaybackError(SourceId id);
  void SendSourceMismatch(const char* operation, SourceId id) const;
  void ForEachObserver(const std::function<void(Observer&)>& call);

  // The decoding task of a source (on the dispatch queue).
  void PlayTask(SourceId id);
  void DecodeSource(SourceId id, AudioEngine::StreamingWaveDataInstance& waveData, AlexaReader* reader,
                    bool& invalid);
  void Pace(uint32_t appended_ms, const AudioEngine::StreamingWaveDataInstance& waveData);
  AudioEngine::PlugIns::StreamingWavePortalPlugIn* GetStreamingPortal() const;

  void ApplyVolume();
  void LoadSettings();
  void SaveSettings() const;
  std::string SettingsPath() const;

  const Type _type;
  const PlayerInfo& _info;
  // Set from the voice SDK's threads, read on others.
  std::atomic<int8_t> _volume{100};
  std::atomic<bool> _mute{false};
  std::atomic<State> _state{State::Idle};
  std::atomic<State> _stateBeforePause{State::Idle};
  // Held while a state change depends on which source is playing.
  std::mutex _sourceMutex;
  std::atomic<SourceId> _playingSource{0};
  std::atomic<SourceId> _nextSourceToPlay{0};
  std::atomic<uint64_t> _offset_ms{0};
  std::atomic<bool> _urlError{false};
  std::atomic<bool> _isShutdown{false};
  std::atomic<bool> _pacing{true};
  static constexpr AudioEngine::AudioEventId kInvalidAudioEventId = 0;
  std::atomic<AudioEngine::AudioEventId> _playableClip{kInvalidAudioEventId};

  std::mutex _readersMutex;
  std::map<SourceId, std::unique_ptr<AlexaReader>> _readers;

  std::recursive_mutex _observersMutex;
  std::set<std::shared_ptr<Observer>> _observers;

  std::string _dumpDirectory;
  std::string _settingsDirectory;
  Audio::MoxetAudioController* _audioController = nullptr;
  std::shared_ptr<alexaClientSDK::HTTPContentFetcherInterfaceFactoryInterface> _contentFetcherFactory;
  std::mutex _urlConverterMutex;
  std::shared_ptr<alexaClientSDK::UrlContentToAttachmentConverter> _urlConverter;
  std::atomic<SourceId> _urlSourceId{0};  // the source that reads its attachment
  std::shared_ptr<SourceFunction> _playbackFinishedFunction;
  std::shared_ptr<SourceFunction> _playbackErrorFunction;

  AlexaMediaDecoder _decoder;
  std::mutex _playMutex;
  std::condition_variable _playTaskDone;
  bool _playTaskRunning = false;  // under the play mutex

  Util::Dispatch::QueueHandle _dispatchQueue;
  // Last: its tasks use everything above, and it is gone before they are.
  alexaClientSDK::Executor _executor;
};

}  // namespace Zorvel
}  // namespace Drel
