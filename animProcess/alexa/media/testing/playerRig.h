// Test rig for the media players: a real audio controller over the players'
// own bank (copied from the resources) in a temporary root, with the output
// capture on, an observer that records what it hears, and a tick that runs
// the players' and the engine's updates as the main loop does.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alexaClientSDK/attachment.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "animProcess/alexa/media/alexaMediaPlayer.h"

namespace Drel {
namespace Util {
namespace Data {
class DataPlatform;
}
}  // namespace Util
namespace AudioEngine {
namespace Testing {
class TemporarySoundFolder;
}
}  // namespace AudioEngine
namespace Zorvel {
namespace Anim {
class AnimContext;
}
namespace Audio {
class MoxetAudioController;
}
namespace Testing {

class RecordingObserver : public alexaClientSDK::MediaPlayerObserverInterface {
 public:
  void onPlaybackStarted(SourceId id) override { Add("started", id); }
  void onPlaybackFinished(SourceId id) override { Add("finished", id); }
  void onPlaybackError(SourceId id, const alexaClientSDK::ErrorType& type, std::string) override {
    Add("error" + std::to_string(static_cast<int>(type)), id);
  }
  void onPlaybackPaused(SourceId id) override { Add("paused", id); }
  void onPlaybackResumed(SourceId id) override { Add("resumed", id); }
  void onPlaybackStopped(SourceId id) override { Add("stopped", id); }

  // "started 3", "finished 3", "error4 3"...
  std::vector<std::string> Heard() const;
  bool HasHeard(const std::string& what, SourceId id) const;

 private:
  void Add(const std::string& what, SourceId id);
  mutable std::mutex _mutex;
  std::vector<std::string> _heard;
};

class PlayerRig {
 public:
  PlayerRig();
  ~PlayerRig();

  const std::string& Root() const;
  Anim::AnimContext& Context() { return *_context; }
  Audio::MoxetAudioController& Controller() { return *_controller; }
  RecordingObserver& Observer() { return *_observer; }

  // Initialised, with the recording observer; pacing off unless asked; URL
  // sources only with a content fetcher factory.
  std::shared_ptr<AlexaMediaPlayer> MakePlayer(
      AlexaMediaPlayer::Type type, bool pacing = false,
      std::shared_ptr<alexaClientSDK::HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory = nullptr);
  // An attachment holding bytes, its writer closed unless keepOpen; the
  // writer stays with the rig to write or close later.
  std::shared_ptr<alexaClientSDK::AttachmentReader> Attachment(const std::vector<uint8_t>& bytes,
                                                               bool keepOpen = false);
  void CloseAttachments();

  // One main-loop tick: every player's Update, then the engine's.
  void Tick();
  // Ticks (with a short sleep each) until done gives true; false after maxTicks.
  bool TickUntil(const std::function<bool()>& done, int maxTicks = 3000);
  // Captures the output of what runs inside into a WAV file and gives its samples.
  std::vector<int16_t> Capture(const std::function<void()>& run);

 private:
  std::unique_ptr<AudioEngine::Testing::TemporarySoundFolder> _sounds;
  std::unique_ptr<Util::Data::DataPlatform> _platform;
  std::unique_ptr<Anim::AnimContext> _context;
  Audio::MoxetAudioController* _controller = nullptr;
  std::shared_ptr<RecordingObserver> _observer;
  alexaClientSDK::AttachmentManager _attachments;
  std::vector<std::unique_ptr<alexaClientSDK::AttachmentWriter>> _writers;
  std::vector<std::shared_ptr<AlexaMediaPlayer>> _players;
  int _captures = 0;
};

// Root mean square of the samples from the first sounding one to the last,
// so that silence around a sound does not count.
double Rms(const std::vector<int16_t>& samples);

}  // namespace Testing
}  // namespace Zorvel
}  // namespace Drel
