/*
 * Keeps both indexes below kCapacity and stores what lands in the first kMirrorSize bytes a second
 * time behind the ring. Equal indexes mean empty or full, and _full tells which.
 */
#include "animProcess/alexa/media/mp3RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace Drel {
namespace Zorvel {

Mp3RingBuffer::Mp3RingBuffer() { Reset(); }

void Mp3RingBuffer::Reset() {
  _storage.assign(kCapacity + kMirrorSize, 0);
  _writeIndex = 0;
  _readIndex = 0;
  _full = false;
}

size_t Mp3RingBuffer::GetUsedSize() const {
  if (_full) return kCapacity;
  return _writeIndex >= _readIndex ? _writeIndex - _readIndex : _writeIndex + kCapacity - _readIndex;
}

// Clips the write, which covers [_writeIndex, _writeIndex + n), to the given range; an empty
// overlap copies nothing.
void Mp3RingBuffer::Store(const uint8_t* data, size_t n, size_t from, size_t to, ptrdiff_t shift) {
  const size_t begin = std::max(from, _writeIndex);
  const size_t end = std::min(to, _writeIndex + n);
  if (begin >= end) return;
  std::memcpy(&_storage[static_cast<size_t>(static_cast<ptrdiff_t>(begin) + shift)], data + (begin - _writeIndex),
              end - begin);
}

size_t Mp3RingBuffer::Write(const uint8_t* data, size_t n) {
  const size_t free = GetFreeSize();
  if (n == 0 || n > free) return 0;
  // Logical positions run from the write index up to twice the capacity.
  Store(data, n, 0, _storage.size(), 0);
  // With the write index at 60000 and n = 10000, the first call fills 60000 to 69999, mirror
  // included, and this one repeats 65536 to 69999 at 0 to 4463.
  Store(data, n, kCapacity, 2 * kCapacity, -static_cast<ptrdiff_t>(kCapacity));
  Store(data, n, 0, kMirrorSize, static_cast<ptrdiff_t>(kCapacity));
  _writeIndex = (_writeIndex + n) % kCapacity;
  _full = n == free;
  return n;
}

size_t Mp3RingBuffer::GetContiguousReadSize() const {
  const size_t used = GetUsedSize();
  if (used == 0) return 0;
  // Even at index 65535 up to 16385 bytes lie in one piece.
  return std::min(used, _storage.size() - _readIndex);
}

const uint8_t* Mp3RingBuffer::GetReadPointer(size_t n) const {
  return GetUsedSize() >= n ? &_storage[_readIndex] : nullptr;
}

bool Mp3RingBuffer::AdvanceReadIndex(size_t n) {
  if (GetUsedSize() < n) return false;
  _readIndex = (_readIndex + n) % kCapacity;
  _full = false;
  return true;
}

}  // namespace Zorvel
}  // namespace Drel
