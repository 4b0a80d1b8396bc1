/*
 * Splitting and joining share one chunk array: ChunkifyMessage fills it from a message,
 * AppendChunk from received chunks, and DechunkifyMessage copies the payload out. The first chunk
 * spends byte 0 on the message length, so it carries 15 payload bytes where later ones carry 16.
 * Chunks hold no index, so AppendChunk relies on them arriving in order.
 */
#include "bleMoxetMessage.h"

#include <algorithm>
#include <cstring>

namespace Drel {
namespace Moxet {

namespace {
constexpr unsigned kFirstChunkPayload = BLEMoxetMessage::kChunkDataSize - 1;  // byte 0 is the length
constexpr unsigned kFlagsIndex = BLEMoxetMessage::kChunkDataSize;
}  // namespace

unsigned BLEMoxetMessage::ChunksForLength(unsigned length) {
  if (length <= kFirstChunkPayload) return 1;
  // Rounds up: 40 bytes leave 25 after the first chunk and (25 + 15) / 16 = 2, so three chunks;
  // 127 bytes give 1 + 127 / 16 = 8, exactly kMaxChunks.
  return 1 + (length - kFirstChunkPayload + kChunkDataSize - 1) / kChunkDataSize;
}

uint8_t BLEMoxetMessage::ChunkifyMessage(const uint8_t* message, unsigned size, bool encrypted) {
  // Reset before the checks, so a refused message also drops the chunks of an earlier one.
  _numChunks = 0;
  if (message == nullptr || size == 0 || size > kMaxMessageSize) return 0;

  const uint8_t extraFlags = encrypted ? kFlagEncrypted : 0;
  _chunks[0][0] = static_cast<uint8_t>(size);
  const unsigned firstBytes = std::min(size, kFirstChunkPayload);
  memcpy(&_chunks[0][1], message, firstBytes);
  _chunks[0][kFlagsIndex] = kFlagFirst | extraFlags;
  unsigned count = 1;
  for (unsigned done = firstBytes; done < size; done += kChunkDataSize, ++count) {
    memcpy(_chunks[count], message + done, std::min(kChunkDataSize, size - done));
    _chunks[count][kFlagsIndex] = extraFlags;
  }
  // Added with OR because a message of up to 15 bytes has a single chunk that is both first and
  // last.
  _chunks[count - 1][kFlagsIndex] |= kFlagLast;

  _numChunks = static_cast<uint8_t>(count);
  return _numChunks;
}

uint8_t BLEMoxetMessage::DechunkifyMessage(uint8_t* out, unsigned outSize) const {
  if (_numChunks == 0 || out == nullptr || (_chunks[0][kFlagsIndex] & kFlagEncrypted) != 0) return 0;
  const unsigned length = _chunks[0][0];
  if (outSize < length) return 0;
  // A message whose chunks have not all arrived is not a message yet.
  if (ChunksForLength(length) > _numChunks) return 0;

  unsigned copied = std::min(length, kFirstChunkPayload);
  memcpy(out, &_chunks[0][1], copied);
  for (unsigned i = 1; i < _numChunks && copied < length; ++i) {
    const unsigned n = std::min(kChunkDataSize, length - copied);
    memcpy(out + copied, _chunks[i], n);
    copied += n;
  }
  return static_cast<uint8_t>(length);
}

bool BLEMoxetMessage::AppendChunk(const uint8_t* chunk, unsigned size) {
  if (chunk == nullptr || size != kChunkSize) return false;
  const bool isFirst = (chunk[kFlagsIndex] & kFlagFirst) != 0;
  if (_numChunks == 0) {
    const unsigned length = chunk[0];
    if (!isFirst || length == 0 || length > kMaxMessageSize) return false;
  } else {
    if (_numChunks >= kMaxChunks || (_chunks[_numChunks - 1][kFlagsIndex] & kFlagLast) != 0) return false;
    // The length in chunk 0 caps the count: for length 20 a third chunk is refused even if no last
    // flag has come.
    if (isFirst || _numChunks >= ChunksForLength(_chunks[0][0])) return false;
  }
  memcpy(_chunks[_numChunks], chunk, kChunkSize);
  ++_numChunks;
  return true;
}

bool BLEMoxetMessage::IsMessageComplete() const {
  return _numChunks > 0 && (_chunks[_numChunks - 1][kFlagsIndex] & kFlagLast) != 0;
}

}  // namespace Moxet
}  // namespace Drel
