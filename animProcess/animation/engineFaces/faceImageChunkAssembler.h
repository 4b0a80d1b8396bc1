// Putting together a face image that the engine sends in numbered chunks:
// which image id is being assembled, which of its chunks arrived, and where
// each chunk's pixels go in the 96 x 184 buffer. A chunk of another id starts
// the image over; a chunk whose place lies outside the image is dropped
// whole, and any part of a chunk beyond the image's end is cut off.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Drel {
namespace Zorvel {
namespace Anim {

class FaceImageChunkAssembler {
 public:
  enum class ChunkResult { Dropped, Incomplete, Complete };

  // numChunks chunks make one image (at most 32, one bit each); a full chunk
  // carries pixelsPerChunk pixels. eventPrefix names the handler in the logs
  // ("<prefix>.UnfinishedFace", "<prefix>.InvalidChunkIndex").
  FaceImageChunkAssembler(uint32_t numChunks, size_t pixelsPerChunk, size_t pixelsPerImage, std::string eventPrefix);

  // Copies count pixels of the chunk to their place in image (pixelsPerImage
  // long). Complete when this chunk was the last one missing; the assembly
  // is then reset for the next image.
  template <typename Pixel>
  ChunkResult AddChunk(uint32_t imageId, uint32_t chunkIndex, const Pixel* pixels, size_t count, Pixel* image);

  uint32_t GetImageId() const { return _imageId; }
  uint32_t GetChunksReceived() const { return _chunksReceived; }
  uint32_t GetChunksExpected() const { return _chunksExpected; }

 private:
  // Records the chunk; false when it is dropped.
  bool MarkChunk(uint32_t imageId, uint32_t chunkIndex);
  bool IsComplete() const { return _chunksReceived == _chunksExpected; }
  void Reset();

  const uint32_t _numChunks;
  const uint32_t _chunksExpected;
  const size_t _pixelsPerChunk;
  const size_t _pixelsPerImage;
  const std::string _eventPrefix;
  uint32_t _imageId = 0;
  uint32_t _chunksReceived = 0;
};

template <typename Pixel>
FaceImageChunkAssembler::ChunkResult FaceImageChunkAssembler::AddChunk(uint32_t imageId, uint32_t chunkIndex,
                                                                       const Pixel* pixels, size_t count,
                                                                       Pixel* image) {
  if (!MarkChunk(imageId, chunkIndex)) {
    return ChunkResult::Dropped;
  }
  const size_t offset = static_cast<size_t>(chunkIndex) * _pixelsPerChunk;
  const size_t fits = std::min({count, _pixelsPerChunk, _pixelsPerImage - std::min(offset, _pixelsPerImage)});
  std::copy(pixels, pixels + fits, image + offset);
  if (!IsComplete()) {
    return ChunkResult::Incomplete;
  }
  Reset();
  return ChunkResult::Complete;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
