// Splits a message of up to 127 bytes into 17-byte BLE chunks (16 data bytes
// and a flags byte) and puts received chunks back together.
#pragma once

#include <cstdint>

namespace Drel {
namespace Moxet {

class BLEMoxetMessage {
 public:
  static constexpr unsigned kChunkSize = 17;
  static constexpr unsigned kChunkDataSize = 16;
  static constexpr unsigned kMaxChunks = 8;
  static constexpr unsigned kMaxMessageSize = 127;

  static constexpr uint8_t kFlagFirst = 1;
  static constexpr uint8_t kFlagLast = 2;
  static constexpr uint8_t kFlagEncrypted = 4;

  // Number of chunks made; 0 for a null message or a size outside 1..127.
  uint8_t ChunkifyMessage(const uint8_t* message, unsigned size, bool encrypted);
  // The message length written to out, or 0 when there is no whole
  // unencrypted message or out is too small.
  uint8_t DechunkifyMessage(uint8_t* out, unsigned outSize) const;
  // False for a chunk that does not belong next: a wrong size, a first chunk
  // that lacks the first-chunk bit or one that has it later, a bad length,
  // or a chunk beyond the last one the message needs.
  bool AppendChunk(const uint8_t* chunk, unsigned size);
  bool IsMessageComplete() const;

  uint8_t GetNumChunks() const { return _numChunks; }
  // The chunk at index (kChunkSize bytes), null past the chunks held.
  const uint8_t* GetChunk(unsigned index) const { return index < _numChunks ? _chunks[index] : nullptr; }

 private:
  static unsigned ChunksForLength(unsigned length);

  uint8_t _chunks[kMaxChunks][kChunkSize] = {};
  uint8_t _numChunks = 0;
};

}  // namespace Moxet
}  // namespace Drel
