// An alternate signal stack for the calling thread, for as long as the object
// lives. A thread that overflows its own stack can only run a fatal-signal
// handler (and so leave a crash dump) on a stack of its own; the kernel keeps
// one such stack per thread, so every thread the process starts sets one up
// first thing. A thread that has one already keeps it.
#pragma once

#include <cstddef>

namespace Drel {
namespace Util {

class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  // False when the thread had one before or none could be set up.
  bool Installed() const { return _mapping != nullptr; }

  // Usable bytes; a guard page below them is not counted.
  static constexpr size_t kSize = 64 * 1024;

 private:
  void* _mapping = nullptr;
  size_t _mappingSize = 0;
};

}  // namespace Util
}  // namespace Drel
