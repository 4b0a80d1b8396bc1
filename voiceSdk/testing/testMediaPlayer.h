// A media player and speaker for tests: it reads each source at a steady
// byte rate (real-time pace for the stand-in's audio), keeps what it read,
// and reports started, finished, stopped, paused, resumed and errors to its
// observers from its own thread, as a device player would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/contentFetch.h"
#include "alexaClientSDK/mediaPlayer.h"

namespace alexaClientSDK {
namespace testing {

class TestMediaPlayer : public MediaPlayerInterface,
                        public SpeakerInterface,
                        public UrlContentToAttachmentConverter::ErrorObserverInterface,
                        public std::enable_shared_from_this<TestMediaPlayer> {
 public:
  enum class Behaviour {
    PLAY,           // read and report
    REFUSE_SOURCE,  // every setSource gives ERROR
    NEVER_REPORT,   // play gives true and nothing ever happens
  };
  struct Report {
    enum class Kind { STARTED, FINISHED, STOPPED, PAUSED, RESUMED, ERROR } kind;
    SourceId id;
  };

  // bytesPerSecond: 32000 is 16 kHz 16-bit PCM; the stand-in's MP3s (16 kHz
  // mono from lame) are about 3000.
  static std::shared_ptr<TestMediaPlayer> create(SpeakerInterface::Type type = SpeakerInterface::Type::AVS_SPEAKER_VOLUME,
                                                 size_t bytesPerSecond = 3000,
                                                 std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> fetchers = nullptr);
  ~TestMediaPlayer() override;

  void setBehaviour(Behaviour behaviour);

  SourceId setSource(std::shared_ptr<AttachmentReader> attachmentReader, const AudioFormat* format = nullptr) override;
  SourceId setSource(const std::string& url, std::chrono::milliseconds offset = std::chrono::milliseconds::zero()) override;
  SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat) override;
  bool play(SourceId id) override;
  bool stop(SourceId id) override;
  bool pause(SourceId id) override;
  bool resume(SourceId id) override;
  std::chrono::milliseconds getOffset(SourceId id) override;
  uint64_t getNumBytesBuffered() override { return 0; }
  void setObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override;

  bool setVolume(int8_t volume) override;
  bool adjustVolume(int8_t delta) override;
  bool setMute(bool mute) override;
  bool getSpeakerSettings(SpeakerSettings* settings) override;
  Type getSpeakerType() override { return _type; }

  void onError() override;

  // What happened so far, in order.
  std::vector<Report> reports();
  size_t count(Report::Kind kind);
  // The bytes read of a source.
  std::string bytesOf(SourceId id);
  // The times a looping stream source went back to its start.
  int loopsOf(SourceId id);
  // Waits until a report of the kind has come (for any source), or the limit.
  bool waitFor(Report::Kind kind, size_t atLeast, std::chrono::milliseconds limit);
  bool isPlaying();

 private:
  TestMediaPlayer(SpeakerInterface::Type type, size_t bytesPerSecond,
                  std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> fetchers);
  struct Source;
  SourceId addSource(std::shared_ptr<Source> source);
  void stopCurrentLocked(std::unique_lock<std::mutex>& lock);
  void run(std::shared_ptr<Source> source);
  std::pair<Report::Kind, std::string> playUntilEnd(Source& source);
  void report(Report::Kind kind, SourceId id, const std::string& error = "");

  const SpeakerInterface::Type _type;
  const size_t _bytesPerSecond;
  std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> _fetchers;

  std::mutex _mutex;
  std::condition_variable _changed;
  Behaviour _behaviour = Behaviour::PLAY;
  std::set<std::shared_ptr<MediaPlayerObserverInterface>> _observers;
  std::shared_ptr<Source> _current;
  std::thread _worker;
  std::vector<Report> _reports;
  std::map<SourceId, std::string> _bytes;
  std::map<SourceId, int> _loops;
  std::shared_ptr<UrlContentToAttachmentConverter> _converter;
  // The source the running download feeds.
  std::weak_ptr<Source> _downloading;
  SpeakerSettings _settings{50, false};
};

}  // namespace testing
}  // namespace alexaClientSDK
