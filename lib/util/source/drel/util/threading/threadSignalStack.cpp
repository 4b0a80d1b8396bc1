#include "drel/util/threading/threadSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Drel {
namespace Util {

ThreadSignalStack::ThreadSignalStack() {
  stack_t current = {};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  const size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
  const size_t size = guard + kSize;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  // A handler that runs past the end faults on the guard instead of writing
  // into whatever lies below.
  mprotect(mapping, guard, PROT_NONE);
  stack_t ours = {};
  ours.ss_sp = static_cast<char*>(mapping) + guard;
  ours.ss_size = kSize;
  if (sigaltstack(&ours, nullptr) != 0) {
    munmap(mapping, size);
    return;
  }
  _mapping = mapping;
  _mappingSize = size;
}

ThreadSignalStack::~ThreadSignalStack() {
  if (_mapping == nullptr) return;
  stack_t current = {};
  // Never pull the stack from under a handler that runs on it.
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0) return;
  if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_sp == static_cast<char*>(_mapping) + (_mappingSize - kSize)) {
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(_mapping, _mappingSize);
}

}  // namespace Util
}  // namespace Drel
