// The compressed bytes of the current source between its reader and the
// decoder. The first kMirrorSize bytes are kept a second time behind the end
// of the ring, so that whatever is readable at the read index can be handed
// to the decoder in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Drel {
namespace Zorvel {

class Mp3RingBuffer {
 public:
  static constexpr size_t kCapacity = 65536;
  static constexpr size_t kMirrorSize = 16384;

  Mp3RingBuffer();

  size_t GetUsedSize() const;
  size_t GetFreeSize() const { return kCapacity - GetUsedSize(); }
  // All n bytes or none: 0 when fewer than n are free.
  size_t Write(const uint8_t* data, size_t n);
  // What can be read at the read index in one piece.
  size_t GetContiguousReadSize() const;
  // The bytes at the read index when at least n are used; null otherwise.
  const uint8_t* GetReadPointer(size_t n) const;
  // False, with nothing moved, when fewer than n bytes are used.
  bool AdvanceReadIndex(size_t n);
  void Reset();

 private:
  // Stores the bytes of logical positions [from, to) of this write at the
  // position plus shift.
  void Store(const uint8_t* data, size_t n, size_t from, size_t to, ptrdiff_t shift);

  std::vector<uint8_t> _storage;
  size_t _writeIndex = 0;
  size_t _readIndex = 0;
  bool _full = false;
};

}  // namespace Zorvel
}  // namespace Drel
