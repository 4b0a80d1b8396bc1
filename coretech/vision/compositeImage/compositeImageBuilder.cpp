/*
 * Gathers sprite boxes that arrive one per chunk into a layer map and releases the map once the
 * announced counts are reached. CompositeImageTransfer chooses the builder by image id, feeds it
 * the chunk and then asks whether the image is complete; if so, it fills a new image and drops the
 * builder. A layer and its expected box count are stored together, and completeness is judged by
 * counts, so chunks that agree on the counts may come in any order.
 */
#include "coretech/vision/compositeImage/compositeImageBuilder.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

// The first chunk passes the same checks as later ones; with an announced layer count of 0 it is
// dropped and the builder stays empty.
CompositeImageBuilder::CompositeImageBuilder(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                                             const CompositeImageChunk& chunk)
    : _expectedLayerCount(chunk.layerMax), _width(chunk.imageWidth), _height(chunk.imageHeight) {
  AddImageChunk(cache, sequences, chunk);
}

void CompositeImageBuilder::AddImageChunk(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                                          const CompositeImageChunk& chunk) {
  const LayerName layerName = chunk.layerName;
  const SpriteBoxName boxName = chunk.spriteBox.name;
  auto layer = _layers.find(layerName);
  if (layer != _layers.end()) {
    const CompositeImageLayer::LayoutMap& layout = layer->second.GetLayoutMap();
    if (!DREL_VERIFY(layout.find(boxName) == layout.end(), "CompositeImageBuilder.AddImageChunk.SpriteBoxAlreadySet",
                     "Sprite box %s already set for image %s", "layout.find(chunk.spriteBox.name) == layout.end()",
                     NameOf(boxName), NameOf(layerName))) {
      return;
    }
  } else if (_layers.size() >= _expectedLayerCount) {
    LOG_WARNING("CompositeImageBuilder.AddImageChunk.TooManyLayers",
                "Layer %s would be layer %zu of an image of %u layers; chunk dropped", NameOf(layerName),
                _layers.size() + 1, static_cast<unsigned>(_expectedLayerCount));
    return;
  }
  // The first chunk of a layer announces its box count, and that count stays.
  const size_t boxesSet = layer != _layers.end() ? layer->second.GetLayoutMap().size() : 0;
  // The lookup with [] does not insert here, because a layer and its count are added together
  // below. A new layer announcing 0 boxes is dropped by the next test.
  const uint8_t boxesExpected = layer != _layers.end() ? _expectedBoxCount[layerName] : chunk.spriteBoxMax;
  if (boxesSet >= boxesExpected) {
    LOG_WARNING("CompositeImageBuilder.AddImageChunk.TooManySpriteBoxes",
                "Sprite box %s would be box %zu of layer %s of %u boxes; chunk dropped", NameOf(boxName),
                boxesSet + 1, NameOf(layerName), static_cast<unsigned>(boxesExpected));
    return;
  }
  // The layer is created only after all checks have passed; otherwise a dropped chunk would leave
  // an empty layer that counts towards the expected number.
  if (layer == _layers.end()) {
    layer = _layers.emplace(layerName, CompositeImageLayer(layerName)).first;
    _expectedBoxCount.emplace(layerName, chunk.spriteBoxMax);
  }

  layer->second.AddOrUpdateSpriteBox(boxName, CompositeImageLayer::SpriteBox(chunk.spriteBox));
  // A box with the empty id gets a layout but no entry. It still counts towards completeness,
  // though the drawing walk passes it by.
  if (chunk.assetID != SpritePathMap::kEmptySpriteBoxID) {
    layer->second.SetSpriteEntryByAssetID(cache, sequences, boxName, chunk.assetID);
  }
}

bool CompositeImageBuilder::CanBuildImage() const {
  // An image that announces no layers never completes: every chunk adds one.
  if (_layers.empty() || _layers.size() != _expectedLayerCount) {
    return false;
  }
  for (const auto& layer : _layers) {
    const auto expected = _expectedBoxCount.find(layer.first);
    if (expected == _expectedBoxCount.end() || expected->second != layer.second.GetLayoutMap().size()) {
      return false;
    }
  }
  return true;
}

bool CompositeImageBuilder::GetCompositeImage(CompositeImage& image) const {
  if (!CanBuildImage()) {
    return false;
  }
  // The layers are copied, so the builder remains usable afterwards.
  image.ReplaceLayers(_layers, _width, _height);
  return true;
}

CompositeImageTransfer::CompositeImageTransfer(SpriteCache* cache, const SpriteSequenceContainer* sequences,
                                               std::shared_ptr<HueSatWrapper> faceHueSat)
    : _cache(cache), _sequences(sequences), _faceHueSat(std::move(faceHueSat)) {}

std::unique_ptr<CompositeImage> CompositeImageTransfer::HandleChunk(
    const Zorvel::ProcessLink::DisplayCompositeImageChunk& message) {
  // The builder is tested as well as the id, because the id starts at 0 and is kept after an image
  // completes, when no builder exists.
  if (_builder && message.compositeImageID == _imageID) {
    _builder->AddImageChunk(_cache, _sequences, message.compositeImageChunk);
  } else {
    _imageID = message.compositeImageID;
    // A half-collected image with another id is discarded here.
    _builder = std::make_unique<CompositeImageBuilder>(_cache, _sequences, message.compositeImageChunk);
  }
  if (!_builder->CanBuildImage()) {
    return nullptr;
  }
  // The zero size is temporary; GetCompositeImage sets the announced one. It cannot fail here, as
  // completeness was just checked.
  auto image = std::make_unique<CompositeImage>(_cache, _faceHueSat, Json::Value(), 0, 0);
  _builder->GetCompositeImage(*image);
  _builder.reset();
  return image;
}

}  // namespace Vision
}  // namespace Drel
