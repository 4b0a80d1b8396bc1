// Rebuilds a composite image that the engine sends in chunks, one sprite box
// per chunk: chunks are collected until every layer and box the chunks
// announce is there, then the layers go to a CompositeImage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "coretech/vision/compositeImage/compositeImage.h"
#include "voro/engineToRobot.h"

namespace Drel {
namespace Vision {

class CompositeImageBuilder {
 public:
  // The layer count and the size come from this first chunk.
  CompositeImageBuilder(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                        const CompositeImageChunk& chunk);
  virtual ~CompositeImageBuilder() = default;

  // A box already set on its layer, a layer beyond the announced layer count
  // or a box beyond its layer's announced box count is dropped with a warning.
  void AddImageChunk(SpriteCache* cache, const SpriteSequenceContainer* sequences, const CompositeImageChunk& chunk);
  bool CanBuildImage() const;
  // False, with the image untouched, until every announced box is there.
  bool GetCompositeImage(CompositeImage& image) const;

 private:
  uint8_t _expectedLayerCount = 0;
  std::map<LayerName, uint8_t> _expectedBoxCount;
  int32_t _width = 0;
  int32_t _height = 0;
  CompositeImage::LayerMap _layers;
};

// The receiving end of the engine's composite-image chunks: the chunks of one
// image id go to one builder; a chunk of another id starts over.
class CompositeImageTransfer {
 public:
  // The cache and sequences are not owned; faceHueSat is the eye colour the
  // finished images are drawn with.
  CompositeImageTransfer(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                         std::shared_ptr<HueSatWrapper> faceHueSat);

  // The finished image once this chunk completes it, else null.
  std::unique_ptr<CompositeImage> HandleChunk(const Zorvel::ProcessLink::DisplayCompositeImageChunk& message);

 private:
  SpriteCache* const _cache;
  const SpriteSequenceContainer* const _sequences;
  const std::shared_ptr<HueSatWrapper> _faceHueSat;
  uint32_t _imageID = 0;
  std::unique_ptr<CompositeImageBuilder> _builder;
};

}  // namespace Vision
}  // namespace Drel
