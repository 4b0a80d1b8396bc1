// The thread of one object of this library, and how it ends. It is always
// joined, never detached, whoever ends it:
// - from any other thread, the owner waits for it there and then;
// - on the thread itself (the owner stops, or goes, in one of its own
//   callbacks), it cannot wait for itself, so the reaper, a thread of the
//   library's own, joins it once it has returned. The reaper joins whatever
//   it still holds before the process's statics go, so no thread of the
//   library runs on while the process exits.
// An owner whose thread runs its member functions must not be destroyed on
// that thread at all: shareAwayFromThread gives it a shared pointer whose
// last release there hands the destruction to the reaper.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace alexaClientSDK {

class OwnThread {
 public:
  OwnThread() = default;
  // Joins, or on the thread itself hands it to the reaper.
  ~OwnThread();
  OwnThread(const OwnThread&) = delete;
  OwnThread& operator=(const OwnThread&) = delete;

  template <typename Body>
  void start(Body body) {
    join();
    _thread = std::thread(std::move(body));
  }
  bool started() const { return _thread.joinable(); }
  // True on the thread itself.
  bool isCurrent() const { return _thread.get_id() == std::this_thread::get_id(); }
  // Waits for the thread to end. On the thread itself it returns at once and
  // leaves the thread to end by itself; the owner's destructor joins it.
  void join();

 private:
  std::thread _thread;
};

// Runs job on the reaper's thread, after the jobs handed to it before.
// False once the reaper has gone (the process is ending): job was dropped.
bool runOnReaper(std::function<void()> job);

// Owns object with a shared pointer whose last release never destroys it
// on one of threads (its members): there the destructor could not join it.
template <typename T, typename... Threads>
std::shared_ptr<T> shareAwayFromThread(T* object, const Threads&... threads) {
  return std::shared_ptr<T>(object, [&threads...](T* doomed) {
    if ((threads.isCurrent() || ...)) {
      // Past the reaper's end the object is left as it is: the process goes.
      runOnReaper([doomed] { delete doomed; });
    } else {
      delete doomed;
    }
  });
}

}  // namespace alexaClientSDK
