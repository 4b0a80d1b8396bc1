/*
 * Plays one source at a time by reading it at a fixed byte rate on a worker thread, keeping the
 * bytes and recording what happens. A source is set first, which ends the one before it and gives
 * a new id; play then starts the worker, which reads until the data ends, fails or is stopped.
 * Control calls only set flags on the source under the player's mutex and wake the worker through
 * one condition variable. Reports go into a list that tests can wait on, and then to the observers
 * through an executor shared by the players.
 */
#include "testMediaPlayer.h"

#include <algorithm>
#include <istream>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/system.h"

namespace alexaClientSDK {
namespace testing {
namespace {

// Shared by all players in the process, so an id from one player never matches a source of
// another.
std::atomic<MediaPlayerInterface::SourceId> nextSourceId{1};
// A source with nothing to read for this long has failed.
constexpr auto kStarvedLimit = std::chrono::seconds(5);
// How much play time one read covers: at 3000 bytes per second, 60 bytes.
constexpr auto kChunkTime = std::chrono::milliseconds(20);

// Observer calls leave in order from one thread of their own, so an observer
// may call back into the player.
Executor& reporter() {
  // Never deleted, so no static destructor ends the executor while reports may still be queued.
  static Executor* executor = new Executor();
  return *executor;
}

}  // namespace

// Either reader or stream is set, and playUntilEnd picks its way of reading by that. The worker
// holds its own shared pointer, so a source that is no longer current lives until its run ends.
struct TestMediaPlayer::Source {
  SourceId id = ERROR;
  std::shared_ptr<AttachmentReader> reader;
  std::shared_ptr<std::istream> stream;
  bool repeat = false;
  bool fromUrl = false;
  // Guarded by the player's mutex.
  bool playing = false;
  // Goes from false to true only; a stopped source cannot be played again.
  bool stopRequested = false;
  bool paused = false;
  bool urlError = false;
  bool done = false;
  uint64_t bytesRead = 0;
};

std::shared_ptr<TestMediaPlayer> TestMediaPlayer::create(
    SpeakerInterface::Type type, size_t bytesPerSecond,
    std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> fetchers) {
  if (!fetchers) fetchers = std::make_shared<HTTPContentFetcherFactory>();
  // The floor of 100 bytes per second keeps the pace and offset divisions away from zero. The
  // player must be owned by a shared_ptr because the URL setSource calls shared_from_this.
  return std::shared_ptr<TestMediaPlayer>(new TestMediaPlayer(type, std::max<size_t>(bytesPerSecond, 100), fetchers));
}

TestMediaPlayer::TestMediaPlayer(SpeakerInterface::Type type, size_t bytesPerSecond,
                                 std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> fetchers)
    : _type(type), _bytesPerSecond(bytesPerSecond), _fetchers(std::move(fetchers)) {}

TestMediaPlayer::~TestMediaPlayer() {
  std::unique_lock<std::mutex> lock(_mutex);
  // With no observers left, the STOPPED report of the ending worker is recorded but reaches
  // nobody. The worker uses a plain this pointer, so it has to be joined before the members go.
  _observers.clear();
  stopCurrentLocked(lock);
  if (_converter) _converter->shutdown();
}

void TestMediaPlayer::setBehaviour(Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(_mutex);
  _behaviour = behaviour;
}

// Call with the lock held; it is held again on return, but other threads may have changed the
// player in between. The worker takes the same mutex to read and to report, so joining it under
// the lock would deadlock. Moving the thread out first leaves the join to one caller.
void TestMediaPlayer::stopCurrentLocked(std::unique_lock<std::mutex>& lock) {
  if (_current) {
    _current->stopRequested = true;
    _changed.notify_all();
  }
  if (_worker.joinable()) {
    auto worker = std::move(_worker);
    lock.unlock();
    worker.join();
    lock.lock();
  }
}

MediaPlayerInterface::SourceId TestMediaPlayer::addSource(std::shared_ptr<Source> source) {
  std::unique_lock<std::mutex> lock(_mutex);
  if (_behaviour == Behaviour::REFUSE_SOURCE) return ERROR;
  // The lock is let go while a worker is joined, and another thread may set
  // and play a source meanwhile: that one ends too, or the next play would
  // replace a worker still joinable, which ends the program.
  do {
    stopCurrentLocked(lock);
  } while (_worker.joinable());
  source->id = nextSourceId++;
  _current = source;
  _bytes[source->id];
  return source->id;
}

MediaPlayerInterface::SourceId TestMediaPlayer::setSource(std::shared_ptr<AttachmentReader> attachmentReader,
                                                          const AudioFormat*) {
  if (!attachmentReader) return ERROR;
  auto source = std::make_shared<Source>();
  source->reader = std::move(attachmentReader);
  return addSource(source);
}

MediaPlayerInterface::SourceId TestMediaPlayer::setSource(const std::string& url, std::chrono::milliseconds offset) {
  std::shared_ptr<UrlContentToAttachmentConverter> previous;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_behaviour == Behaviour::REFUSE_SOURCE || url.empty()) return ERROR;
    // Taken out under the lock but shut down after it is released, since onError needs the same
    // mutex.
    previous = std::move(_converter);
  }
  // The previous download ends first, so no late error of its own can land
  // on the new source.
  if (previous) previous->shutdown();
  auto source = std::make_shared<Source>();
  source->fromUrl = true;
  {
    // A download may fail before the source is current: its error is kept
    // on the source from the start.
    std::lock_guard<std::mutex> lock(_mutex);
    _downloading = source;
  }
  auto converter = UrlContentToAttachmentConverter::create(_fetchers, url, shared_from_this(), offset);
  if (!converter) return ERROR;
  auto attachment = converter->getAttachment();
  // Non-blocking, so the worker gets back to its stop and pause checks even when the download has
  // nothing ready.
  source->reader = attachment ? attachment->createReader(AttachmentReader::Policy::NON_BLOCKING) : nullptr;
  // The behaviour may have changed since the first check, so addSource can still refuse; the new
  // download is then shut down rather than left running without a source.
  const SourceId id = source->reader ? addSource(source) : ERROR;
  if (id == ERROR) {
    converter->shutdown();
    return ERROR;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  _converter = std::move(converter);
  return id;
}

MediaPlayerInterface::SourceId TestMediaPlayer::setSource(std::shared_ptr<std::istream> stream, bool repeat) {
  if (!stream) return ERROR;
  auto source = std::make_shared<Source>();
  source->stream = std::move(stream);
  source->repeat = repeat;
  return addSource(source);
}

void TestMediaPlayer::onError() {
  std::lock_guard<std::mutex> lock(_mutex);
  // Only marks the source; the worker turns the mark into an ERROR report on its next pass. If the
  // source has already gone, there is nothing to mark.
  if (auto source = _downloading.lock()) source->urlError = true;
  _changed.notify_all();
}

bool TestMediaPlayer::play(SourceId id) {
  std::lock_guard<std::mutex> lock(_mutex);
  // The playing flag is never cleared, so a source plays once and a second play gives false, even
  // after it finished.
  if (!_current || _current->id != id || _current->playing) return false;
  _current->playing = true;
  if (_behaviour == Behaviour::NEVER_REPORT) return true;
  _worker = std::thread(&TestMediaPlayer::run, this, _current);
  return true;
}

bool TestMediaPlayer::stop(SourceId id) {
  std::unique_lock<std::mutex> lock(_mutex);
  if (!_current || _current->id != id) return false;
  if (_behaviour == Behaviour::NEVER_REPORT) return true;
  if (!_worker.joinable()) {
    // Set but never played: it ends here.
    _current.reset();
    lock.unlock();
    report(Report::Kind::STOPPED, id);
    return true;
  }
  // The worker itself reports STOPPED and is joined here, so that report is in the list when stop
  // returns, though observers may hear it later. If the source had already ended, its earlier
  // report stands and no STOPPED is added.
  stopCurrentLocked(lock);
  return true;
}

bool TestMediaPlayer::pause(SourceId id) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_current || _current->id != id || !_current->playing || _current->paused) return false;
    if (_behaviour == Behaviour::NEVER_REPORT) return true;
    _current->paused = true;
    // Wakes the worker out of its pacing wait, so the pause takes hold before another chunk is
    // read.
    _changed.notify_all();
  }
  report(Report::Kind::PAUSED, id);
  return true;
}

bool TestMediaPlayer::resume(SourceId id) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_current || _current->id != id || !_current->paused) return false;
    if (_behaviour == Behaviour::NEVER_REPORT) return true;
    _current->paused = false;
    _changed.notify_all();
  }
  report(Report::Kind::RESUMED, id);
  return true;
}

std::chrono::milliseconds TestMediaPlayer::getOffset(SourceId id) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_current || _current->id != id) return std::chrono::milliseconds::zero();
  // Counts from the first byte read, without the offset given to setSource: 1500 bytes at 3000 per
  // second give 500 ms.
  return std::chrono::milliseconds(_current->bytesRead * 1000 / _bytesPerSecond);
}

void TestMediaPlayer::setObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Null removes all observers; anything else is added to those already there, and adding the same
  // one twice has no effect.
  if (!observer) {
    _observers.clear();
    return;
  }
  _observers.insert(std::move(observer));
}

void TestMediaPlayer::report(Report::Kind kind, SourceId id, const std::string& error) {
  std::set<std::shared_ptr<MediaPlayerObserverInterface>> observers;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Recorded before the observers are called, so a waitFor that returns does not mean they have
    // heard yet. The task works on a copy of the observers and does not touch the player, so it
    // may run after the player is gone.
    _reports.push_back({kind, id});
    observers = _observers;
    _changed.notify_all();
  }
  std::weak_ptr<TestMediaPlayer> weak = weak_from_this();
  reporter().submit([observers, kind, id, error] {
    for (const auto& observer : observers) {
      switch (kind) {
        case Report::Kind::STARTED: observer->onPlaybackStarted(id); break;
        case Report::Kind::FINISHED: observer->onPlaybackFinished(id); break;
        case Report::Kind::STOPPED: observer->onPlaybackStopped(id); break;
        case Report::Kind::PAUSED: observer->onPlaybackPaused(id); break;
        case Report::Kind::RESUMED: observer->onPlaybackResumed(id); break;
        case Report::Kind::ERROR:
          observer->onPlaybackError(id, ErrorType::MEDIA_ERROR_INTERNAL_DEVICE_ERROR, error);
          break;
      }
    }
  });
}

void TestMediaPlayer::run(std::shared_ptr<Source> source) {
  report(Report::Kind::STARTED, source->id);
  const auto [kind, error] = playUntilEnd(*source);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Set before the final report, so isPlaying already gives false to whoever sees that report.
    source->done = true;
  }
  report(kind, source->id, error);
}

std::pair<TestMediaPlayer::Report::Kind, std::string> TestMediaPlayer::playUntilEnd(Source& source) {
  using Clock = std::chrono::steady_clock;
  // Rounded down to an even count so that 16-bit samples are not split: 3075 bytes per second give
  // 61, then 60. The least is 2.
  const size_t chunk = std::max<size_t>(2, _bytesPerSecond * kChunkTime.count() / 1000) & ~size_t(1);
  std::vector<char> buffer(chunk);
  auto paceStart = Clock::now();
  uint64_t pacedBytes = 0;
  auto lastData = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(_mutex);
      if (source.paused) {
        _changed.wait(lock, [&] { return !source.paused || source.stopRequested; });
        // The pace starts afresh after a pause; otherwise the deadlines would lie in the past and
        // the worker would rush to catch up.
        paceStart = Clock::now();
        pacedBytes = 0;
      }
      if (source.stopRequested) break;
      if (source.urlError) {
        return {Report::Kind::ERROR, "the download failed"};
      }
    }
    size_t n = 0;
    bool ended = false;
    bool failed = false;
    if (source.reader) {
      AttachmentReader::ReadStatus status;
      n = source.reader->read(buffer.data(), buffer.size(), &status, std::chrono::milliseconds(0));
      switch (status) {
        case AttachmentReader::ReadStatus::OK:
        case AttachmentReader::ReadStatus::OK_OVERRUN_RESET:
        case AttachmentReader::ReadStatus::OK_WOULDBLOCK:
        case AttachmentReader::ReadStatus::OK_TIMEDOUT:
          break;
        case AttachmentReader::ReadStatus::CLOSED: ended = true; break;
        default: failed = true; break;
      }
    } else {
      source.stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      n = static_cast<size_t>(source.stream->gcount());
      if (n == 0 && source.stream->eof()) {
        if (source.repeat) {
          // The short read at the end leaves the fail bit set, and seekg does nothing on a failed
          // stream, so the state is cleared first.
          source.stream->clear();
          source.stream->seekg(0);
          std::lock_guard<std::mutex> lock(_mutex);
          ++_loops[source.id];
          continue;
        }
        ended = true;
      } else if (n == 0) {
        failed = true;
      }
    }
    if (failed) {
      return {Report::Kind::ERROR, "the source could not be read"};
    }
    // Bytes that arrive together with the end are kept first; the end counts once a read brings
    // nothing.
    if (n == 0 && ended) {
      // A download may end in error just after its last byte.
      bool urlError;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        urlError = source.urlError;
      }
      // The text goes along with FINISHED too, but report passes it on only for ERROR.
      return {urlError ? Report::Kind::ERROR : Report::Kind::FINISHED, "the download failed"};
    }
    const auto now = Clock::now();
    std::unique_lock<std::mutex> lock(_mutex);
    if (n > 0) {
      lastData = now;
      _bytes[source.id].append(buffer.data(), n);
      source.bytesRead += n;
      pacedBytes += n;
      // Reckoned from paceStart over all paced bytes, so small delays do not add up: at 3000 bytes
      // per second the first 60 bytes are due at 20 ms, the next 60 at 40 ms.
      const auto due = paceStart + std::chrono::microseconds(pacedBytes * 1000000 / _bytesPerSecond);
      _changed.wait_until(lock, due, [&] { return source.stopRequested || source.paused; });
    } else {
      if (now - lastData > kStarvedLimit) {
        return {Report::Kind::ERROR, "no data came"};
      }
      _changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return source.stopRequested; });
      // Waiting for data does not count against the pace.
      paceStart += Clock::now() - now;
    }
  }
  return {Report::Kind::STOPPED, ""};
}

bool TestMediaPlayer::setVolume(int8_t volume) {
  if (volume < MIN_VOLUME || volume > MAX_VOLUME) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  _settings.volume = volume;
  return true;
}

bool TestMediaPlayer::adjustVolume(int8_t delta) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Added as int because the sum may not fit int8_t: 50 plus 100 is 150, which is then cut to
  // MAX_VOLUME.
  const int volume = std::clamp(int(_settings.volume) + int(delta), int(MIN_VOLUME), int(MAX_VOLUME));
  _settings.volume = static_cast<int8_t>(volume);
  return true;
}

bool TestMediaPlayer::setMute(bool mute) {
  std::lock_guard<std::mutex> lock(_mutex);
  _settings.mute = mute;
  return true;
}

bool TestMediaPlayer::getSpeakerSettings(SpeakerSettings* settings) {
  if (!settings) return false;
  std::lock_guard<std::mutex> lock(_mutex);
  *settings = _settings;
  return true;
}

std::vector<TestMediaPlayer::Report> TestMediaPlayer::reports() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _reports;
}

size_t TestMediaPlayer::count(Report::Kind kind) {
  std::lock_guard<std::mutex> lock(_mutex);
  return static_cast<size_t>(
      std::count_if(_reports.begin(), _reports.end(), [&](const Report& report) { return report.kind == kind; }));
}

std::string TestMediaPlayer::bytesOf(SourceId id) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _bytes.find(id);
  return it == _bytes.end() ? "" : it->second;
}

int TestMediaPlayer::loopsOf(SourceId id) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _loops.find(id);
  return it == _loops.end() ? 0 : it->second;
}

// Counts from the player's creation, so earlier reports count too: to wait for a second FINISHED,
// pass 2. False means the limit passed first.
bool TestMediaPlayer::waitFor(Report::Kind kind, size_t atLeast, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(_mutex);
  return _changed.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(_reports.begin(), _reports.end(),
                                             [&](const Report& report) { return report.kind == kind; })) >= atLeast;
  });
}

bool TestMediaPlayer::isPlaying() {
  std::lock_guard<std::mutex> lock(_mutex);
  // A paused source still counts as playing, and so does one played under NEVER_REPORT, which has
  // no worker to end it.
  return _current && _current->playing && !_current->done && !_current->stopRequested;
}

}  // namespace testing
}  // namespace alexaClientSDK
