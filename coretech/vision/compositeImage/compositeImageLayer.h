// One named layer of a composite image: where each sprite box is and how it
// is drawn (the layout), and what each box shows (the entries). Every box
// with an entry also has a layout; a box with a layout only is laid out but
// not drawn.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include <json/value.h>

#include "coretech/vision/compositeImage/compositeImageLayoutModifier.h"
#include "coretech/vision/image/geometry.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spriteSequenceContainer.h"
#include "voro/compositeImageTypes.h"
#include "voro/enums.h"

namespace Drel {
namespace Vision {

using LayerName = Zorvel::LayerName;
using SpriteBoxName = Zorvel::SpriteBoxName;
using SpriteRenderMethod = Zorvel::SpriteRenderMethod;

// The fourth byte stays 0.
SpriteRenderConfig MakeSpriteRenderConfig(SpriteRenderMethod method, uint8_t hue = 0, uint8_t saturation = 0);

class CompositeImageLayer {
 public:
  // Where a box is and how it is drawn. Copies own their own layout modifier.
  class SpriteBox {
   public:
    SpriteBox(SpriteBoxName name, const SpriteRenderConfig& renderConfig, const Point2i& topLeftCorner, int width,
              int height);
    // From the box part of the engine's chunk and update messages. The
    // positions in use become a hold modifier; a length beyond the 250
    // values of the message is read as 250 (with a warning).
    explicit SpriteBox(const SpriteBoxChunk& chunk);
    SpriteBox(const SpriteBox& other);
    SpriteBox& operator=(const SpriteBox& other);
    virtual ~SpriteBox() = default;

    // False (with an error) for a render method the drawing does not know;
    // the box keeps its values either way.
    bool ValidateRenderConfig() const;
    // The modifier's position for the frame when the box has a modifier (the
    // point is left alone when the modifier has none), else the box's own.
    void GetPositionForFrame(uint32_t frameIndex, Point2i& topLeft, int& outWidth, int& outHeight) const;

    SpriteBoxName name;
    SpriteRenderConfig renderConfig;
    std::unique_ptr<CompositeImageLayoutModifier> layoutModifier;
    Point2i topLeftCorner;
    int width;
    int height;
  };

  // What a box shows: a sequence whose frames start at frameStartOffset (a
  // single sprite is a one-frame sequence that holds).
  class SpriteEntry {
   public:
    // Built from an asset id: a registered sequence or sprite, else no frames
    // (the box is then drawn as a red cross).
    SpriteEntry(SpriteCache* cache, const SpriteSequenceContainer* sequences, AssetID assetID,
                uint32_t frameStartOffset);
    explicit SpriteEntry(const SpriteSequence& sequence);
    explicit SpriteEntry(const SpriteHandle& sprite);
    virtual ~SpriteEntry() = default;

    // False below the start offset; otherwise the sequence's frame.
    bool GetFrame(uint32_t index, SpriteHandle& frame) const;

    uint32_t frameStartOffset = 0;
    SpriteSequence spriteSequence;
    AssetID assetID;
    bool builtFromAssetID = false;
  };

  using LayoutMap = std::map<SpriteBoxName, SpriteBox>;
  using ImageMap = std::unordered_map<SpriteBoxName, SpriteEntry>;

  // From a layer's JSON ("layerName", "spriteBoxLayout"); entries come later.
  explicit CompositeImageLayer(const Json::Value& layoutJson);
  explicit CompositeImageLayer(LayerName layerName);
  virtual ~CompositeImageLayer() = default;

  LayerName GetLayerName() const { return _layerName; }
  const LayoutMap& GetLayoutMap() const { return _layoutMap; }
  const ImageMap& GetImageMap() const { return _imageMap; }

  void AddOrUpdateSpriteBox(SpriteBoxName boxName, const SpriteBox& box);
  void SetSpriteEntry(SpriteBoxName boxName, const SpriteEntry& entry);
  void SetSpriteEntryByAssetID(SpriteCache* cache, const SpriteSequenceContainer* sequences, SpriteBoxName boxName,
                               AssetID assetID);
  void AddToLayer(const SpriteBox& box, const SpriteEntry& entry);
  // The other's boxes and entries over this layer's; boxes it lacks stay.
  void MergeInLayer(const CompositeImageLayer& other);
  // Stops the box from being drawn; its layout stays.
  void ClearSpriteBoxByName(SpriteBoxName boxName);

  // Calls visitor(box, entry) for every entry, in the entry map's order. An
  // entry without a layout ends the walk at once: false.
  template <typename Visitor>
  bool ForEachSpriteBox(Visitor&& visitor) const {
    return Walk(*this, visitor);
  }
  template <typename Visitor>
  bool ForEachSpriteBox(Visitor&& visitor) {
    return Walk(*this, visitor);
  }

 private:
  LayerName _layerName;
  LayoutMap _layoutMap;
  ImageMap _imageMap;

  template <typename Layer, typename Visitor>
  static bool Walk(Layer& layer, Visitor& visitor) {
    for (auto& entry : layer._imageMap) {
      const auto box = layer._layoutMap.find(entry.first);
      if (box == layer._layoutMap.end()) {
        return false;
      }
      visitor(box->second, entry.second);
    }
    return true;
  }
};

// The text of a layer or box name for logs ("" for a value without a name).
const char* NameOf(LayerName layerName);
const char* NameOf(SpriteBoxName boxName);

}  // namespace Vision
}  // namespace Drel
