#include "animProcess/animation/engineFaces/faceImageChunkAssembler.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

uint32_t AllChunksMask(uint32_t numChunks) {
  return numChunks >= 32 ? 0xFFFFFFFFu : (1u << numChunks) - 1u;
}

}  // namespace

FaceImageChunkAssembler::FaceImageChunkAssembler(uint32_t numChunks, size_t pixelsPerChunk, size_t pixelsPerImage,
                                                 std::string eventPrefix)
    : _numChunks(std::min<uint32_t>(numChunks, 32)),
      _chunksExpected(AllChunksMask(numChunks)),
      _pixelsPerChunk(pixelsPerChunk),
      _pixelsPerImage(pixelsPerImage),
      _eventPrefix(std::move(eventPrefix)) {}

bool FaceImageChunkAssembler::MarkChunk(uint32_t imageId, uint32_t chunkIndex) {
  // A chunk past the last one has no place in the image, and its bit would
  // not fit the mask either: it neither counts nor starts a new image.
  if (chunkIndex >= _numChunks || static_cast<size_t>(chunkIndex) * _pixelsPerChunk >= _pixelsPerImage) {
    LOG_WARNING((_eventPrefix + ".InvalidChunkIndex").c_str(), "Chunk %u of image %u dropped: an image has %u chunks",
                chunkIndex, imageId, _numChunks);
    return false;
  }
  const uint32_t chunkBit = 1u << chunkIndex;
  if (imageId == _imageId) {
    _chunksReceived |= chunkBit;
    return true;
  }
  if (_chunksReceived != 0) {
    LOG_WARNING((_eventPrefix + ".UnfinishedFace").c_str(), "Overwriting ID %d with ID %d", static_cast<int>(_imageId),
                static_cast<int>(imageId));
  }
  _imageId = imageId;
  _chunksReceived = chunkBit;
  return true;
}

void FaceImageChunkAssembler::Reset() {
  _imageId = 0;
  _chunksReceived = 0;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
