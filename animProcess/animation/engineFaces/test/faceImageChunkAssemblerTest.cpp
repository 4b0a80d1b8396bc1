// The assembly of chunked face images alone: order of arrival, an image id
// that changes half way, the short last chunk and chunk indices that have no
// place in the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "animProcess/animation/engineFaces/faceImageChunkAssembler.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using ChunkResult = FaceImageChunkAssembler::ChunkResult;

constexpr size_t kFacePixels = 96 * 184;

TEST(FaceImageChunkAssembler, AOneBitImageArrivingBackwardsCompletesOnceBothChunksAreThere) {
  FaceImageChunkAssembler assembler(2, kFacePixels / 2, kFacePixels, "Binary");
  std::vector<uint8_t> image(kFacePixels, 7);
  const std::vector<uint8_t> second(kFacePixels / 2, 2), first(kFacePixels / 2, 1);

  EXPECT_EQ(assembler.AddChunk(5, 1, second.data(), second.size(), image.data()), ChunkResult::Incomplete);
  EXPECT_EQ(assembler.GetChunksReceived(), 0x2u);
  EXPECT_EQ(assembler.AddChunk(5, 0, first.data(), first.size(), image.data()), ChunkResult::Complete);
  EXPECT_EQ(image.front(), 1);
  EXPECT_EQ(image[kFacePixels / 2 - 1], 1);
  EXPECT_EQ(image[kFacePixels / 2], 2);
  EXPECT_EQ(image.back(), 2);
  // The next image starts afresh: one chunk of it is not an image yet.
  EXPECT_EQ(assembler.GetImageId(), 0u);
  EXPECT_EQ(assembler.GetChunksReceived(), 0u);
  EXPECT_EQ(assembler.AddChunk(5, 1, second.data(), second.size(), image.data()), ChunkResult::Incomplete);
}

TEST(FaceImageChunkAssembler, AChunkOfAnotherIdWhileAnImageIsUnfinishedWarnsAndStartsOver) {
  Testing::CaptureLogger logs;
  FaceImageChunkAssembler assembler(2, kFacePixels / 2, kFacePixels, "AnimationStreamer.Process_displayFaceImageChunk");
  std::vector<uint8_t> image(kFacePixels, 0);
  const std::vector<uint8_t> chunk(kFacePixels / 2, 9);

  ASSERT_EQ(assembler.AddChunk(1, 0, chunk.data(), chunk.size(), image.data()), ChunkResult::Incomplete);
  EXPECT_EQ(assembler.AddChunk(2, 1, chunk.data(), chunk.size(), image.data()), ChunkResult::Incomplete);
  EXPECT_TRUE(logs.HasText("AnimationStreamer.Process_displayFaceImageChunk.UnfinishedFace",
                           "Overwriting ID 1 with ID 2"));
  EXPECT_EQ(assembler.GetImageId(), 2u);
  EXPECT_EQ(assembler.GetChunksReceived(), 0x2u);
  // Chunk 0 of image 1 does not finish image 2.
  EXPECT_EQ(assembler.AddChunk(1, 0, chunk.data(), chunk.size(), image.data()), ChunkResult::Incomplete);
  EXPECT_EQ(assembler.AddChunk(1, 1, chunk.data(), chunk.size(), image.data()), ChunkResult::Complete);
  // Starting the first image of all is not an overwrite.
  logs.Clear();
  FaceImageChunkAssembler fresh(2, kFacePixels / 2, kFacePixels, "Fresh");
  fresh.AddChunk(3, 0, chunk.data(), chunk.size(), image.data());
  EXPECT_EQ(logs.Count("Fresh.UnfinishedFace"), 0u);
}

TEST(FaceImageChunkAssembler, TheLastGreyChunkFillsOnlyTheLast864Bytes) {
  FaceImageChunkAssembler assembler(15, 1200, kFacePixels, "Gray");
  std::vector<uint8_t> image(kFacePixels + 1200, 0);  // room past the end shows an overrun
  const std::vector<uint8_t> chunk(1200, 0xAB);
  for (uint32_t index = 0; index < 14; ++index) {
    ASSERT_EQ(assembler.AddChunk(4, index, chunk.data(), chunk.size(), image.data()), ChunkResult::Incomplete);
  }
  EXPECT_EQ(assembler.AddChunk(4, 14, chunk.data(), chunk.size(), image.data()), ChunkResult::Complete);
  EXPECT_EQ(image[14 * 1200], 0xAB);
  EXPECT_EQ(image[kFacePixels - 1], 0xAB);
  EXPECT_EQ(kFacePixels - 14 * 1200, 864u);
  EXPECT_EQ(image[kFacePixels], 0);
}

TEST(FaceImageChunkAssembler, ACountBeyondTheChunkIsCutToTheChunk) {
  FaceImageChunkAssembler assembler(30, 600, kFacePixels, "RGB");
  std::vector<uint16_t> image(kFacePixels, 0);
  const std::vector<uint16_t> pixels(1200, 0x1234);
  assembler.AddChunk(1, 0, pixels.data(), pixels.size(), image.data());
  EXPECT_EQ(image[599], 0x1234);
  EXPECT_EQ(image[600], 0);
  // A short chunk leaves the rest of its place alone.
  assembler.AddChunk(1, 1, pixels.data(), 10, image.data());
  EXPECT_EQ(image[609], 0x1234);
  EXPECT_EQ(image[610], 0);
}

// Chunk indices without a place in the image: past the image, past the mask
// width and far past it. None counts, none starts an image, none copies.
TEST(FaceImageChunkAssembler, AChunkIndexOutsideTheImageIsDroppedWhole) {
  struct Case {
    uint32_t numChunks;
    size_t perChunk;
    uint32_t index;
  };
  const Case cases[] = {{2, kFacePixels / 2, 2},  {2, kFacePixels / 2, 8},  {2, kFacePixels / 2, 200},
                        {15, 1200, 15},           {15, 1200, 31},           {15, 1200, 32},
                        {15, 1200, 200},          {30, 600, 30},            {30, 600, 33},
                        {30, 600, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numChunks << " chunks, index " << c.index);
    Testing::CaptureLogger logs;
    FaceImageChunkAssembler assembler(c.numChunks, c.perChunk, kFacePixels, "Kind");
    std::vector<uint8_t> image(kFacePixels, 0);
    const std::vector<uint8_t> chunk(c.perChunk, 5);
    ASSERT_EQ(assembler.AddChunk(7, 0, chunk.data(), chunk.size(), image.data()), ChunkResult::Incomplete);
    EXPECT_EQ(assembler.AddChunk(8, c.index, chunk.data(), chunk.size(), image.data()), ChunkResult::Dropped);
    EXPECT_EQ(logs.Count("Kind.InvalidChunkIndex", Util::LogLevel::Warning), 1u);
    EXPECT_EQ(logs.Count("Kind.UnfinishedFace"), 0u);
    EXPECT_EQ(assembler.GetImageId(), 7u);
    EXPECT_EQ(assembler.GetChunksReceived(), 1u);
  }
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
