/*
 * Cuts the input into datagrams of a tag byte and a payload, decodes each through EngineToRobot
 * and draws the images that come out. One transfer serves the chunks of a whole call and is new
 * for the next, while a box update gets a layer and image of its own. The sprite map, cache and
 * sprite are static, so they carry over between calls.
 */
#include "coretech/vision/fuzz/compositeChunkFuzzInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "coretech/vision/compositeImage/compositeImageBuilder.h"

namespace Drel {
namespace Vision {

using Zorvel::ProcessLink::EngineToRobot;

namespace {

void Draw(const CompositeImage& image) {
  ImageRGBA face(96, 184);
  face.FillWith(PixelRGBA(0, 0, 0, 255));
  // ImageRGBA takes rows before columns; the CompositeImage below is given 184 before 96 for the
  // same face.
  for (uint32_t frame : {0u, 1u, 200u}) image.OverlayImageWithFrame(face, frame);
  image.GetFullLoopLength();
}

}  // namespace

void FeedCompositeChunkFuzzInput(const uint8_t* data, size_t size) {
  static SpritePathMap spriteMap;
  static SpriteCache cache(&spriteMap);
  static const SpriteHandle sprite = std::make_shared<SpriteWrapper>(ImageRGBA(6, 6));
  CompositeImageTransfer transfer(&cache, nullptr, std::make_shared<HueSatWrapper>(100, 200));

  // Each datagram: one byte choosing the member (even: a chunk, odd: a box
  // update), then its payload, zero-filled when the input runs out.
  size_t at = 0;
  while (at < size) {
    const uint8_t tag = (data[at++] & 1) == 0 ? 99 : 100;
    EngineToRobot probe;
    probe.tag = tag;
    // Size() counts the tag byte too, hence the minus one.
    const size_t payloadSize = probe.Size() - 1;
    std::vector<uint8_t> datagram(payloadSize + 1, 0);
    datagram[0] = tag;
    // With 5 bytes left and a payload of 20, 5 are copied and 15 stay zero. The loop condition and
    // this minimum keep at from passing size, so the subtraction cannot wrap.
    const size_t taken = std::min(payloadSize, size - at);
    std::memcpy(datagram.data() + 1, data + at, taken);
    at += taken;

    EngineToRobot message;
    if (message.SetFromDatagram(datagram.data(), datagram.size()) != Voro::DatagramStatus::Ok) {
      // The refused payload is already consumed, so the loop goes on with the next tag byte.
      continue;
    }
    if (message.GetTag() == 99) {
      if (const auto image = transfer.HandleChunk(message.Get_displayCompositeImageChunk())) {
        Draw(*image);
      }
    } else {
      const auto& update = message.Get_updateCompositeImage();
      const CompositeImageLayer::SpriteBox box(update.spriteBoxChunk);
      CompositeImageLayer layer(update.layerName);
      layer.AddToLayer(box, CompositeImageLayer::SpriteEntry(sprite));
      CompositeImage image(&cache, nullptr, Json::Value(), 184, 96);
      image.AddLayer(layer);
      Draw(image);
    }
  }
  // The raw bytes as one datagram, too.
  EngineToRobot raw;
  // The status is ignored, as only the decoding is exercised; this also runs for empty input,
  // which skips the loop.
  raw.SetFromDatagram(data, size);
}

}  // namespace Vision
}  // namespace Drel
