/*
 * Replaces the global allocation functions with malloc and free, and adds one to an atomic counter
 * for each allocation made while the switch is on.
 */
#include "countingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gCount{0};
}  // namespace

namespace Drel {
namespace Testing {
void SetCountAllocations(bool on) { gCounting = on; }
long AllocationCount() { return gCount.load(); }
void ResetAllocationCount() { gCount = 0; }
}  // namespace Testing
}  // namespace Drel

void* operator new(size_t size) {
  if (gCounting) ++gCount;
  // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
