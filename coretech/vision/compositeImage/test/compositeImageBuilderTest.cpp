/*
 * Checks how a composite image is gathered from messages that carry one sprite box each. The first
 * cases pin the byte layout of the messages and the decoding of a box's moving positions; the
 * later ones feed chunks to a builder, then to the transfer that picks the builder by image id.
 * Chunk() makes the input throughout. A refused chunk shows up only in the log and in what the
 * image lacks, so the cases read both through a CaptureLogger.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coretech/vision/compositeImage/compositeImageBuilder.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

using Zorvel::ProcessLink::EngineToRobot;

// A chunk of one box, built with the generated message code.
CompositeImageChunk Chunk(LayerName layer, SpriteBoxName box, uint8_t layerCount, uint8_t boxCount,
                          AssetID asset = SpritePathMap::kEmptySpriteBoxID) {
  CompositeImageChunk chunk;
  // Has to come before the assignments. It leaves layoutModifierLength at 0, so a box made from
  // this chunk has no modifier unless a test sets one.
  std::memset(&chunk, 0, sizeof(chunk));
  chunk.imageWidth = 184;
  chunk.imageHeight = 96;
  chunk.assetID = asset;
  chunk.layerMax = layerCount;
  chunk.spriteBoxMax = boxCount;
  chunk.layerName = layer;
  chunk.spriteBox.x = 4;
  chunk.spriteBox.y = 5;
  chunk.spriteBox.width = 20;
  chunk.spriteBox.height = 10;
  chunk.spriteBox.renderConfig = MakeSpriteRenderConfig(SpriteRenderMethod::CustomHue, 7, 8);
  chunk.spriteBox.name = box;
  return chunk;
}

TEST(CompositeImageChunk, TheGeneratedMessagesLieAsOnTheWire) {
  EngineToRobot message;
  auto& chunkMessage = message.Set_displayCompositeImageChunk();
  chunkMessage.compositeImageID = 0x01020304;
  chunkMessage.compositeImageChunk = Chunk(LayerName::Layer_2, SpriteBoxName::Colon, 3, 9, 0xBEEF);
  chunkMessage.compositeImageChunk.spriteBox.x = -1;
  chunkMessage.compositeImageChunk.spriteBox.layoutModifierLength = 2;
  chunkMessage.compositeImageChunk.spriteBox.layoutModifier[1] = -2;
  // One tag byte, 12 bytes up to the chunk and 1033 bytes of chunk make 1046. The chunk's last
  // byte, at its offset 1032, is the layer name.
  ASSERT_EQ(message.Size(), 1046u);
  const uint8_t* bytes = message.GetBuffer();
  // The image id fills the first 4 of these 12 bytes, low byte first: 0x01020304 lies as 4, 3, 2,
  // 1 right after the tag 99.
  const size_t chunkAt = 1 + 12;
  const size_t boxAt = chunkAt + 16;
  const struct {
    size_t offset;
    std::vector<uint8_t> bytes;
  } expected[] = {
      {0, {99, 4, 3, 2, 1}},
      {chunkAt, {184, 0, 0, 0, 96, 0, 0, 0, 0xEF, 0xBE}},
      {chunkAt + 11, {3}},
      {chunkAt + 13, {9}},
      {boxAt, {0xFF, 0xFF, 5, 0, 20, 0, 10, 0, 7, 8, 2, 0, 4}},  // CustomHue is 2
      {boxAt + 15, {2, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {chunkAt + 1032, {2}},  // Layer_2
  };
  // Each row is compared only over its own length, so bytes that no row mentions are not checked.
  // Negative values show the field widths: x = -1 takes two bytes of 0xFF, a modifier value of -2
  // takes four bytes, 0xFE first.
  for (const auto& field : expected) {
    EXPECT_EQ(std::vector<uint8_t>(bytes + field.offset, bytes + field.offset + field.bytes.size()), field.bytes)
        << "at " << field.offset;
  }

  EngineToRobot update;
  update.Set_updateCompositeImage().assetID = 0x1234;
  update.Get_updateCompositeImage().layerName = LayerName::Layer_10;
  // One tag byte and 1023 bytes of message. The layer name at offset 1022 is again the last byte,
  // and Layer_10 travels as its enum value 24, not as 10.
  ASSERT_EQ(update.Size(), 1024u);
  EXPECT_EQ(update.GetBuffer()[1 + 1020], 0x34);
  EXPECT_EQ(update.GetBuffer()[1 + 1022], 24);
}

TEST(CompositeImageChunk, LayoutModifierLengthsGivePositionsAndAreClampedToTheArray) {
  // Two values make one position, so an odd value at the end is dropped: length 3 gives one
  // position. Lengths 251 and 255 are cut to 250, which gives 125 positions and the warning.
  const struct {
    uint8_t length;
    size_t positions;
    bool clamped;
  } cases[] = {{0, 0, false}, {3, 1, false}, {4, 2, false}, {250, 125, false}, {251, 125, true}, {255, 125, true}};
  for (const auto& c : cases) {
    Testing::CaptureLogger logs;
    SpriteBoxChunk part = Chunk(LayerName::Layer_1, SpriteBoxName::Colon, 1, 1).spriteBox;
    // The values run 10, 20, 30 and so on, so the n-th position is (20n - 10, 20n). With all 250
    // values in use the last one is (2490, 2500).
    for (int i = 0; i < 250; ++i) part.layoutModifier[i] = (i + 1) * 10;
    part.layoutModifierLength = c.length;
    const CompositeImageLayer::SpriteBox box(part);
    EXPECT_EQ(box.topLeftCorner, Point2i(4, 5));
    EXPECT_EQ(box.renderConfig.hue, 7);
    EXPECT_EQ(logs.Count("CompositeImageLayer.SpriteBox.LayoutModifierTooLong", Util::LogLevel::Warning) == 1,
              c.clamped);
    if (c.positions == 0) {
      EXPECT_EQ(box.layoutModifier, nullptr);
      continue;
    }
    ASSERT_NE(box.layoutModifier, nullptr) << int(c.length);
    EXPECT_EQ(box.layoutModifier->GetPositions().size(), c.positions);
    EXPECT_EQ(box.layoutModifier->GetPositions().back(),
              Point2i(static_cast<int>(c.positions) * 20 - 10, static_cast<int>(c.positions) * 20));
  }

  // Values (10, 20, 30, 40): frame 0 at (10, 20), frame 1 and later at (30, 40).
  SpriteBoxChunk part = Chunk(LayerName::Layer_1, SpriteBoxName::Colon, 1, 1).spriteBox;
  part.layoutModifierLength = 4;
  for (int i = 0; i < 4; ++i) part.layoutModifier[i] = (i + 1) * 10;
  const CompositeImageLayer::SpriteBox box(part);
  // Frame 9 is past the two positions and gets the last, because a box read from a chunk holds.
  // The width stays the box's own 20, since a modifier carries corners only.
  for (const auto& frame : {std::make_pair(0u, Point2i(10, 20)), std::make_pair(1u, Point2i(30, 40)),
                            std::make_pair(9u, Point2i(30, 40))}) {
    Point2i position;
    int width = 0, height = 0;
    box.GetPositionForFrame(frame.first, position, width, height);
    EXPECT_EQ(position, frame.second) << frame.first;
    EXPECT_EQ(width, 20);
  }
}

class CompositeImageBuilderTest : public ::testing::Test {
 protected:
  // Declared before the cache, which keeps a pointer to it: members are built in this order and
  // destroyed in reverse, so the map outlives its user.
  SpritePathMap _spriteMap;
  SpriteCache _cache{&_spriteMap};
};

TEST_F(CompositeImageBuilderTest, AnImageIsCompleteWhenEveryAnnouncedBoxIsThere) {
  Testing::CaptureLogger logs;
  // The constructor takes in the box of the chunk it is given, so one of the two announced boxes
  // is already there.
  CompositeImageBuilder builder(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_1, 1, 2));
  EXPECT_FALSE(builder.CanBuildImage());
  CompositeImage image(&_cache, nullptr, Json::Value(), 0, 0);
  EXPECT_FALSE(builder.GetCompositeImage(image));
  // A refused GetCompositeImage leaves the caller's image as it was, here at width 0.
  EXPECT_EQ(image.GetWidth(), 0);

  // This chunk announces seven layers and five boxes, yet the image is complete with one layer and
  // two boxes: the counts from the first chunk stay in force.
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_2, 7, 5));
  ASSERT_TRUE(builder.CanBuildImage());
  ASSERT_TRUE(builder.GetCompositeImage(image));
  EXPECT_EQ(image.GetWidth(), 184);
  EXPECT_EQ(image.GetHeight(), 96);
  const CompositeImageLayer* layer = image.GetLayerByName(LayerName::Layer_1);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->GetLayoutMap().size(), 2u);
  EXPECT_TRUE(layer->GetImageMap().empty());  // empty boxes are laid out only
  EXPECT_TRUE(logs.Logs().empty());
}

TEST_F(CompositeImageBuilderTest, RepeatedAndSurplusChunksAreDropped) {
  Testing::CaptureLogger logs;
  // Two layers announced, but every chunk names the same one: never complete,
  // and boxes beyond the announced two are refused.
  CompositeImageBuilder builder(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_1, 2, 2));
  // The constructor has placed SpriteBox_1 already, so this repeat is the one that gets refused.
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_1, 2, 2));
  EXPECT_EQ(logs.Count("CompositeImageBuilder.AddImageChunk.SpriteBoxAlreadySet"), 1u);
  EXPECT_TRUE(logs.HasText("CompositeImageBuilder.AddImageChunk.SpriteBoxAlreadySet",
                           "VERIFY(layout.find(chunk.spriteBox.name) == layout.end()): Sprite box SpriteBox_1 "
                           "already set for image Layer_1"));
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_2, 2, 2));
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_3, 2, 2));
  EXPECT_EQ(logs.Count("CompositeImageBuilder.AddImageChunk.TooManySpriteBoxes"), 1u);
  EXPECT_FALSE(builder.CanBuildImage());

  // A third layer of a two-layer image, and a layer announcing no boxes.
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_2, SpriteBoxName::SpriteBox_1, 2, 0));
  EXPECT_EQ(logs.Count("CompositeImageBuilder.AddImageChunk.TooManySpriteBoxes"), 2u);
  // The layer's chunk that announced no boxes was refused and must not fix its count at zero:
  // announced again with one box, the layer is accepted and completes the image.
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_2, SpriteBoxName::SpriteBox_1, 2, 1));
  EXPECT_TRUE(builder.CanBuildImage());
  builder.AddImageChunk(&_cache, nullptr, Chunk(LayerName::Layer_3, SpriteBoxName::SpriteBox_1, 2, 1));
  // The surplus layer is dropped without spoiling the finished image, which still has its two
  // layers below.
  EXPECT_EQ(logs.Count("CompositeImageBuilder.AddImageChunk.TooManyLayers"), 1u);
  CompositeImage image(&_cache, nullptr, Json::Value(), 0, 0);
  ASSERT_TRUE(builder.GetCompositeImage(image));
  EXPECT_EQ(image.GetLayers().size(), 2u);
  EXPECT_EQ(image.GetLayerByName(LayerName::Layer_1)->GetLayoutMap().size(), 2u);

  // An image announcing no layers never completes.
  const CompositeImageBuilder noLayers(&_cache, nullptr, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_1, 0, 1));
  EXPECT_FALSE(noLayers.CanBuildImage());
}

TEST_F(CompositeImageBuilderTest, TheTransferFollowsImageIdsAndDrawsUnknownAssetsAsCrosses) {
  Testing::CaptureLogger logs;
  CompositeImageTransfer transfer(&_cache, nullptr, std::make_shared<HueSatWrapper>(114, 255));
  // Gives the finished image when the chunk completes one, otherwise null.
  auto send = [&](uint32_t imageID, const CompositeImageChunk& chunk) {
    EngineToRobot message;
    auto& chunkMessage = message.Set_displayCompositeImageChunk();
    chunkMessage.compositeImageID = imageID;
    chunkMessage.compositeImageChunk = chunk;
    // Through the bytes, as the datagram arrives.
    EngineToRobot received;
    EXPECT_EQ(received.SetFromDatagram(message.GetBuffer(), message.Size()), Voro::DatagramStatus::Ok);
    return transfer.HandleChunk(received.Get_displayCompositeImageChunk());
  };
  const AssetID unknown = AssetIDOfName("builder_test_unknown_sprite");
  EXPECT_EQ(send(1, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_1, 1, 2, unknown)), nullptr);
  // Another image's chunk starts over; the first image's box is gone.
  EXPECT_EQ(send(2, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_2, 1, 2)), nullptr);
  EXPECT_EQ(send(2, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_2, 1, 2)), nullptr);  // repeated
  // The second distinct box of image 2 completes it; the repeated SpriteBox_2 did not count
  // towards the two.
  const auto image = send(2, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_3, 1, 2, unknown));
  ASSERT_NE(image, nullptr);
  const CompositeImageLayer* layer = image->GetLayerByName(LayerName::Layer_1);
  EXPECT_EQ(layer->GetLayoutMap().count(SpriteBoxName::SpriteBox_1), 0u);
  EXPECT_EQ(layer->GetImageMap().at(SpriteBoxName::SpriteBox_3).assetID, SpritePathMap::kInvalidSpriteBoxID);
  // One warning for the unknown sprite of the abandoned image 1 and one for SpriteBox_3. The
  // chunks with the empty id get no entry and so raise none.
  EXPECT_EQ(logs.Count("SpriteEntry.Ctor.InvalidAssetID"), 2u);

  // Images take rows before columns, so the 184 x 96 face is built as (96, 184), and face(5, 4)
  // below is y = 5, x = 4.
  ImageRGBA face(96, 184);
  face.FillWith(PixelRGBA(0, 0, 0, 255));
  image->OverlayImageWithFrame(face, 0);
  EXPECT_EQ(face(5, 4).r, 255);  // the cross at the box's corner
  // SpriteBox_2 has a layout but no entry, so it is neither drawn nor reported; the single report
  // is for SpriteBox_3.
  EXPECT_EQ(logs.Count("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox"), 1u);
  // The next chunk of the finished id starts a new image.
  EXPECT_EQ(send(2, Chunk(LayerName::Layer_1, SpriteBoxName::SpriteBox_1, 1, 2)), nullptr);
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
