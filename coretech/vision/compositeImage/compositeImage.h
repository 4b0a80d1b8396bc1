// A face picture assembled from sprites: named layers of named sprite boxes,
// each box showing one sprite or one frame of a sequence, in the sprite's own
// colours or coloured with a hue and saturation (its own, or the eye colour).
// Layers are drawn in ascending name order.
#pragma once

#include <map>
#include <memory>
#include <set>

#include <json/value.h>

#include "coretech/vision/compositeImage/compositeImageLayer.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Vision {

class CompositeImage {
 public:
  using LayerMap = std::map<LayerName, CompositeImageLayer>;

  // One layer from each element of the layers array (an array; null or empty
  // gives no layers). The cache is not owned and may be null.
  CompositeImage(SpriteCache* cache, std::shared_ptr<HueSatWrapper> hueSat, const Json::Value& layersJson, int width,
                 int height);
  // One box "StaticBackground" on layer "EmptyBoxLayer", sized to the sprite,
  // drawn as RGBA or in the eye colour.
  CompositeImage(std::shared_ptr<HueSatWrapper> hueSat, const SpriteHandle& sprite, bool renderAsRGBA,
                 const Point2i& topLeftCorner);
  // The same for a whole sequence, sized by its first frame. A missing or
  // empty sequence gives an image without layers and of size 0.
  CompositeImage(std::shared_ptr<HueSatWrapper> hueSat, const SpriteSequence* sequence, bool renderAsRGBA,
                 const Point2i& topLeftCorner);
  virtual ~CompositeImage() = default;

  int GetWidth() const { return _width; }
  int GetHeight() const { return _height; }
  const LayerMap& GetLayers() const { return _layers; }

  // A new layer is added; an existing layer of the name takes the given
  // layer's boxes and entries.
  void AddLayer(const CompositeImageLayer& layer);
  // Each of the other's layers is merged into the one of its name, or added.
  void MergeInImage(const CompositeImage& other);
  void ReplaceLayers(const LayerMap& layers, int width, int height);
  CompositeImageLayer* GetLayerByName(LayerName layerName);
  const CompositeImageLayer* GetLayerByName(LayerName layerName) const;
  void ClearLayerByName(LayerName layerName);
  // Lays out the box on the layer (created when missing) and shows the sprite in it.
  void AddImageToLayer(const SpriteHandle& sprite, SpriteBoxName boxName, LayerName layerName,
                       SpriteRenderMethod method, int x, int y, int width, int height);

  // Draws frame frameIndex over baseImage. The first box drawn covers its
  // whole rectangle; later boxes leave the base visible where their sprite is
  // opaque black. A box with nothing to show is drawn as a red cross.
  void OverlayImageWithFrame(ImageRGBA& baseImage, uint32_t frameIndex,
                             const std::set<LayerName>& layersToIgnore = {}) const;
  // The largest start offset plus frame count of any entry; 0 for none.
  uint32_t GetFullLoopLength() const;
  // Every box keeps its hue and saturation.
  void OverrideRenderMethod(SpriteRenderMethod method);
  // Keeps every frame the image can show decoded for holdTime_ms.
  void CacheInternalSprites(SpriteCache* cache, uint32_t holdTime_ms) const;

 private:
  // visitor(layerName, box, entry) for every box with an entry, layer by
  // layer; an entry without a layout ends the whole walk.
  template <typename Visitor>
  void ForEachSpriteBox(Visitor&& visitor) const;
  template <typename Visitor>
  void ForEachSpriteBox(Visitor&& visitor);

  void DrawBox(ImageRGBA& baseImage, uint32_t frameIndex, LayerName layerName,
               const CompositeImageLayer::SpriteBox& box, const CompositeImageLayer::SpriteEntry& entry,
               bool& firstBox) const;
  // Reports a frame whose size is not the box's (it was drawn clipped or short).
  static void VerifyDrawnSize(const CompositeImageLayer::SpriteBox& box, int width, int height, int drawnCols,
                              int drawnRows);
  // The colour of a coloured box: its own hue and saturation, else (both 0)
  // the image's eye colour.
  void GetBoxColour(const CompositeImageLayer::SpriteBox& box, uint8_t& hue, uint8_t& saturation) const;

  SpriteCache* _spriteCache = nullptr;
  std::shared_ptr<HueSatWrapper> _hueSat;
  int _width = 0;
  int _height = 0;
  LayerMap _layers;
};

}  // namespace Vision
}  // namespace Drel
