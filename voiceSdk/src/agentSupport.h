// What the capability agents share inside the library: their published
// configuration, a one-shot timer, strict reading of directive payloads and
// sending an event.
#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/directive.h"
#include "alexaClientSDK/mediaPlayer.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

std::shared_ptr<CapabilityConfiguration> interfaceConfiguration(const std::string& interfaceName,
                                                                 const std::string& version);

// A create's arguments that must be given: the reason of the first one
// missing, or null when all are there.
struct Required {
  const void* pointer;
  const char* reason;
};
const char* firstMissing(std::initializer_list<Required> required);
// Writes "<component>:createFailed:reason=<reason>" when there is a reason;
// gives whether there was.
bool refuseCreate(const char* component, const char* reason);

// Observers called with a copy of the set, so that none is called under the
// lock and an observer may add or remove observers.
template <typename Observer>
class ObserverSet {
 public:
  bool add(std::shared_ptr<Observer> observer) {
    if (!observer) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _observers.insert(std::move(observer)).second;
  }
  void remove(const std::shared_ptr<Observer>& observer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _observers.erase(observer);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _observers.clear();
  }
  template <typename Call>
  void notify(Call call) {
    std::set<std::shared_ptr<Observer>> observers;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      observers = _observers;
    }
    for (const auto& observer : observers) call(*observer);
  }

 private:
  std::mutex _mutex;
  std::set<std::shared_ptr<Observer>> _observers;
};

// A new observer hears its owner's status at once, on the adding thread,
// while the owner's own thread may be telling every observer, the new one
// among them, of a newer status: the older one could then land last, and
// the observer would keep a status long gone. So the observer hears the
// status again for as long as it changed while it heard the last one.
// status() reads it under the owner's mutex, which also guards changes,
// the count of its changes.
template <typename Status, typename Tell>
void tellCurrentStatus(std::mutex& mutex, const uint64_t& changes, Status status, Tell tell) {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t told = changes;
    const auto current = status();
    lock.unlock();
    tell(current);
    lock.lock();
    if (changes == told) return;
  }
}

// Runs job(target) on the executor, if the target still exists by then.
template <typename Target, typename Job>
void postIfAlive(Executor& executor, std::weak_ptr<Target> weak, Job job) {
  executor.submit([weak, job] {
    if (auto target = weak.lock()) job(*target);
  });
}

// Runs one task after a delay on its own thread; a new start replaces a task
// not yet run. The task runs without the timer's lock, so it may start or
// stop the timer itself, or destroy it; stop() from elsewhere waits for a
// running task.
class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(std::chrono::steady_clock::duration delay, std::function<void()> task);
  void stop();
  bool isActive();

 private:
  // Shared with the thread, which outlives the timer when the timer goes in
  // its own task.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> task;
    std::chrono::steady_clock::time_point deadline;
    bool stopping = false;
    bool running = false;
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> _state = std::make_shared<State>();
  OwnThread _thread;
};

// What an agent registers with its media player: the player keeps the
// forwarder, the forwarder only a weak link, so player and agent never keep
// each other alive.
class MediaPlayerObserverForwarder : public MediaPlayerObserverInterface {
 public:
  explicit MediaPlayerObserverForwarder(std::weak_ptr<MediaPlayerObserverInterface> target)
      : _target(std::move(target)) {}
  void onPlaybackStarted(SourceId id) override {
    if (auto target = _target.lock()) target->onPlaybackStarted(id);
  }
  void onPlaybackFinished(SourceId id) override {
    if (auto target = _target.lock()) target->onPlaybackFinished(id);
  }
  void onPlaybackError(SourceId id, const ErrorType& type, std::string error) override {
    if (auto target = _target.lock()) target->onPlaybackError(id, type, std::move(error));
  }
  void onPlaybackPaused(SourceId id) override {
    if (auto target = _target.lock()) target->onPlaybackPaused(id);
  }
  void onPlaybackResumed(SourceId id) override {
    if (auto target = _target.lock()) target->onPlaybackResumed(id);
  }
  void onPlaybackStopped(SourceId id) override {
    if (auto target = _target.lock()) target->onPlaybackStopped(id);
  }

 private:
  std::weak_ptr<MediaPlayerObserverInterface> _target;
};

// A directive's payload read strictly: a member of the wrong type is an
// error the agent reports, never a default.
class Payload {
 public:
  // False when the payload is not a JSON object.
  bool parse(const AVSDirective& directive);
  bool has(const char* key) const { return _value.isMember(key); }
  // False when missing or of another type; integers must be whole numbers
  // within the range.
  bool getString(const char* key, std::string* out) const;
  bool getInt(const char* key, int64_t minimum, int64_t maximum, int64_t* out) const;
  bool getBool(const char* key, bool* out) const;
  const Json::Value& json() const { return _value; }

 private:
  Json::Value _value;
};

// Sends one event (no dialog request id unless given) with the context when
// a context text is given.
void sendEvent(MessageSenderInterface& sender, const std::string& nameSpace, const std::string& name,
               const Json::Value& payload, const std::string& context = "", const std::string& dialogRequestId = "");
// The event's JSON text, for the certified sender.
std::string eventJson(const std::string& nameSpace, const std::string& name, const Json::Value& payload);

}  // namespace alexaClientSDK
