/*
 * Assembles a face picture from named layers and draws one frame of it into an RGBA image supplied
 * by the caller. Constructors and the adding, merging and replacing methods fill the layer map,
 * and one shared walk, ForEachSpriteBox, then serves drawing, loop length, render-method changes
 * and caching. While drawing, DrawBox looks up the box's frame, finds its position and colour,
 * chooses the form of the pixels and copies them in. The eye colour sits behind a shared pointer
 * and is read at draw time, not stored in the boxes.
 */
#include "coretech/vision/compositeImage/compositeImage.h"

#include <algorithm>

#include "coretech/common/colors/colorRGBA.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

using SpriteBox = CompositeImageLayer::SpriteBox;
using SpriteEntry = CompositeImageLayer::SpriteEntry;

namespace {

// Black with full alpha is the pixel value DrawBox passes as blank, so that later boxes let the
// base show through there.
constexpr PixelRGBA kBlankPixel(0, 0, 0, 255);

// The one layer of a one-sprite or one-sequence image.
CompositeImageLayer SingleBoxLayer(const SpriteEntry& entry, const Image& firstFrame, bool renderAsRGBA,
                                   const Point2i& topLeftCorner) {
  // The box takes the first frame's size, so a later frame of another size is reported by
  // VerifyDrawnSize when it is drawn.
  const SpriteBox box(SpriteBoxName::StaticBackground,
                      MakeSpriteRenderConfig(renderAsRGBA ? SpriteRenderMethod::RGBA : SpriteRenderMethod::EyeColor),
                      topLeftCorner, firstFrame.GetNumCols(), firstFrame.GetNumRows());
  CompositeImageLayer layer(LayerName::EmptyBoxLayer);
  layer.AddToLayer(box, entry);
  return layer;
}

}  // namespace

CompositeImage::CompositeImage(SpriteCache* cache, std::shared_ptr<HueSatWrapper> hueSat,
                               const Json::Value& layersJson, int width, int height)
    : _spriteCache(cache), _hueSat(std::move(hueSat)), _width(width), _height(height) {
  // Null is a normal input: CompositeImageTransfer starts from an image without layers and fills
  // it through ReplaceLayers.
  if (layersJson.isNull()) {
    return;
  }
  if (!layersJson.isArray()) {
    LOG_ERROR("CompositeImage.Constructor.LayersNotAnArray", "The layers of a composite image must be an array");
    return;
  }
  for (const Json::Value& layerJson : layersJson) {
    // When two elements name the same layer, AddLayer lets the later one replace the earlier;
    // their boxes are not combined.
    AddLayer(CompositeImageLayer(layerJson));
  }
}

CompositeImage::CompositeImage(std::shared_ptr<HueSatWrapper> hueSat, const SpriteHandle& sprite, bool renderAsRGBA,
                               const Point2i& topLeftCorner)
    : _hueSat(std::move(hueSat)) {
  // Returning here leaves an image without layers and with width and height still 0.
  if (!sprite) {
    LOG_ERROR("CompositeImage.Constructor.NullSprite", "A one-sprite composite image needs a sprite");
    return;
  }
  const Image contents = sprite->GetSpriteContents();
  _width = contents.GetNumCols();
  _height = contents.GetNumRows();
  // The corner moves the box but does not enlarge the image: a sprite 100 columns wide placed at x
  // = 10 still gives a width of 100.
  AddLayer(SingleBoxLayer(SpriteEntry(sprite), contents, renderAsRGBA, topLeftCorner));
}

CompositeImage::CompositeImage(std::shared_ptr<HueSatWrapper> hueSat, const SpriteSequence* sequence,
                               bool renderAsRGBA, const Point2i& topLeftCorner)
    : _hueSat(std::move(hueSat)) {
  const SpriteSequence* spriteSeq = sequence;
  // The null test must come first, because the frame count is read through the same pointer.
  if (!DREL_VERIFY((spriteSeq != nullptr) && (spriteSeq->GetNumFrames() > 0),
                   "CompositeImage.Constructor.InvalideSpriteSeq", "Sequence is null or length zero",
                   "(spriteSeq != nullptr) && (spriteSeq->GetNumFrames() > 0)")) {
    return;
  }
  SpriteHandle firstFrame;
  if (!spriteSeq->GetFrame(0, firstFrame) || !firstFrame) {
    LOG_ERROR("CompositeImage.Constructor.FailedToGetFrameZero", "%s", "");
    return;
  }
  const Image contents = firstFrame->GetSpriteContents();
  _width = contents.GetNumCols();
  _height = contents.GetNumRows();
  // The entry holds its own sequence object, so the caller's pointer is not kept after
  // construction.
  AddLayer(SingleBoxLayer(SpriteEntry(*spriteSeq), contents, renderAsRGBA, topLeftCorner));
}

void CompositeImage::AddLayer(const CompositeImageLayer& layer) {
  const auto found = _layers.find(layer.GetLayerName());
  if (found == _layers.end()) {
    _layers.emplace(layer.GetLayerName(), layer);
  } else {
    // This is an assignment, not a merge. MergeInImage is the method that keeps boxes which only
    // the existing layer has.
    found->second = layer;
  }
}

// Width, height and eye colour stay those of this image, even when the other image is larger.
void CompositeImage::MergeInImage(const CompositeImage& other) {
  for (const auto& layer : other._layers) {
    const auto found = _layers.find(layer.first);
    if (found == _layers.end()) {
      _layers.emplace(layer.first, layer.second);
    } else {
      found->second.MergeInLayer(layer.second);
    }
  }
}

// The eye colour and sprite cache pointer are left alone, so an image can be created empty with
// its eye colour and receive its layers later.
void CompositeImage::ReplaceLayers(const LayerMap& layers, int width, int height) {
  _width = width;
  _height = height;
  _layers = layers;
}

// The pointer leads into the map. Adding or erasing other layers does not disturb it, but it must
// not be used after this layer is cleared or the layers are replaced.
CompositeImageLayer* CompositeImage::GetLayerByName(LayerName layerName) {
  const auto found = _layers.find(layerName);
  return found != _layers.end() ? &found->second : nullptr;
}

const CompositeImageLayer* CompositeImage::GetLayerByName(LayerName layerName) const {
  const auto found = _layers.find(layerName);
  return found != _layers.end() ? &found->second : nullptr;
}

void CompositeImage::ClearLayerByName(LayerName layerName) {
  if (_layers.erase(layerName) == 0) {
    LOG_WARNING("CompositeImage.ClearLayerByName.LayerNotFound", "Layer %s not found in composite image",
                NameOf(layerName));
  }
}

void CompositeImage::AddImageToLayer(const SpriteHandle& sprite, SpriteBoxName boxName, LayerName layerName,
                                     SpriteRenderMethod method, int x, int y, int width, int height) {
  auto layer = _layers.find(layerName);
  if (layer == _layers.end()) {
    layer = _layers.emplace(layerName, CompositeImageLayer(layerName)).first;
  }
  // The whole box is replaced, so an earlier hue, saturation or per-frame layout under this name
  // is lost. Layout and entry are written under the same name because an entry without a layout
  // would stop the walk.
  layer->second.AddOrUpdateSpriteBox(boxName, SpriteBox(boxName, MakeSpriteRenderConfig(method), Point2i(x, y), width, height));
  layer->second.SetSpriteEntry(boxName, SpriteEntry(sprite));
}

template <typename Visitor>
void CompositeImage::ForEachSpriteBox(Visitor&& visitor) const {
  for (const auto& layer : _layers) {
    const LayerName layerName = layer.first;
    const bool complete = layer.second.ForEachSpriteBox(
        [&](const SpriteBox& box, const SpriteEntry& entry) { visitor(layerName, box, entry); });
    // Boxes visited before the stop keep their effect, so drawing or a computed length then covers
    // just the part walked so far.
    if (!complete) {
      return;
    }
  }
}

// Same walk with a changeable box, which OverrideRenderMethod needs; the entry stays read-only.
template <typename Visitor>
void CompositeImage::ForEachSpriteBox(Visitor&& visitor) {
  for (auto& layer : _layers) {
    const LayerName layerName = layer.first;
    const bool complete = layer.second.ForEachSpriteBox(
        [&](SpriteBox& box, const SpriteEntry& entry) { visitor(layerName, box, entry); });
    if (!complete) {
      return;
    }
  }
}

void CompositeImage::OverlayImageWithFrame(ImageRGBA& baseImage, uint32_t frameIndex,
                                           const std::set<LayerName>& layersToIgnore) const {
  // Declared outside the walk because the first box is the first of the whole image, not of each
  // layer.
  bool firstBox = true;
  ForEachSpriteBox([&](LayerName layerName, const SpriteBox& box, const SpriteEntry& entry) {
    // Ignored layers are filtered inside the visitor, so they are still walked, and an entry
    // without a layout in one of them still ends the drawing.
    if (layersToIgnore.count(layerName) == 0) {
      DrawBox(baseImage, frameIndex, layerName, box, entry, firstBox);
    }
  });
}

void CompositeImage::DrawBox(ImageRGBA& baseImage, uint32_t frameIndex, LayerName layerName, const SpriteBox& box,
                             const SpriteEntry& entry, bool& firstBox) const {
  SpriteHandle frame;
  // A frame index below the entry's start offset also fails here: with offset 5, index 3 gives no
  // frame and the box is drawn as a cross.
  if (entry.spriteSequence.GetNumFrames() == 0 || !entry.GetFrame(frameIndex, frame) || !frame) {
    // The cross is placed at the box's fixed corner and does not follow a per-frame layout.
    const float x = static_cast<float>(box.topLeftCorner.x);
    const float y = static_cast<float>(box.topLeftCorner.y);
    const float width = static_cast<float>(box.width);
    const float height = static_cast<float>(box.height);
    baseImage.DrawRect(Rectangle<float>(x, y, width, height), NamedColors::RED, 1);
    baseImage.DrawLine(Point2f(x, y), Point2f(x + width, y + height), NamedColors::RED, 1);
    baseImage.DrawLine(Point2f(x, y + height), Point2f(x + width, y), NamedColors::RED, 1);
    LOG_ERROR("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox",
              "Sprite Box %s will not be rendered - no valid image found", NameOf(box.name));
    return;
  }

  Point2i topLeft(0, 0);
  int width = 0;
  int height = 0;
  box.GetPositionForFrame(frameIndex, topLeft, width, height);
  const Point2f position(static_cast<float>(topLeft.x), static_cast<float>(topLeft.y));
  // The flag is read and then cleared only after a frame was found, so a box drawn as a cross does
  // not use up the turn to cover its whole rectangle.
  const bool drawAll = firstBox;
  firstBox = false;

  bool coloured = false;
  uint8_t hue = 0;
  uint8_t saturation = 0;
  // CustomHue and EyeColor are handled alike; which colour applies is decided by the stored values
  // in GetBoxColour, not by the method. RGBA leaves the colour pointer null.
  switch (box.renderConfig.renderMethod) {
    case SpriteRenderMethod::RGBA:
      break;
    case SpriteRenderMethod::CustomHue:
    case SpriteRenderMethod::EyeColor:
      coloured = true;
      GetBoxColour(box, hue, saturation);
      break;
    // The SpriteBox constructor merely logs a bad method, so such a box can get this far; nothing
    // is drawn for it.
    default:
      LOG_ERROR("CompositeImage.OverlayImageWithFrame.InvalidRenderMethod",
                "Layer %s Sprite Box %s does not have a valid render method", NameOf(layerName), NameOf(box.name));
      return;
  }

  // Drawn as they are, like held RGBA contents, without converting them first.
  if (const ImageRGB565* pixels = frame->HeldRGB565()) {
    // Coloured boxes also end here, so hue and saturation have no effect on pixels held as RGB565.
    baseImage.DrawSubImageRGB565(*pixels, position, drawAll);
    VerifyDrawnSize(box, width, height, pixels->GetNumCols(), pixels->GetNumRows());
    return;
  }

  std::shared_ptr<HueSatWrapper> colour = coloured ? std::make_shared<HueSatWrapper>(hue, saturation) : nullptr;
  // Must outlive the branch below, since contents may point at it until the drawing is done.
  ImageRGBA decoded;
  const ImageRGBA* contents = nullptr;
  // The cache is asked with a colour that carries no image size, so a hit needs no hue and
  // saturation images.
  if (frame->IsContentCached(colour).rgba) {
    contents = &frame->GetCachedSpriteContentsRGBA(colour);
  } else {
    // Colouring needs hue and saturation images; ones of the box's size are
    // used when the sprite has that size. A box larger than the face it is
    // drawn on (a peer's bad numbers) gets none, so nothing huge is allocated.
    // Nor does a sprite that holds its RGBA (the procedural eyes, every
    // frame): it is drawn as it is.
    if (coloured && !frame->HoldsRGBA() && width > 0 && height > 0 && width <= baseImage.GetNumCols() &&
        height <= baseImage.GetNumRows()) {
      // Height goes before width. On a base of 184 columns, a box 200 wide fails the test above
      // and keeps the colour without a size.
      colour = std::make_shared<HueSatWrapper>(hue, saturation, ImageSize{height, width});
    }
    decoded = frame->GetSpriteContentsRGBA(colour);
    contents = &decoded;
  }

  baseImage.DrawSubImage(*contents, position, kBlankPixel, drawAll);
  VerifyDrawnSize(box, width, height, contents->GetNumCols(), contents->GetNumRows());
}

// Called after the pixels are drawn, so a mismatch is reported but does not prevent drawing. Width
// and height are checked separately, and both can be reported for one box.
void CompositeImage::VerifyDrawnSize(const SpriteBox& box, int width, int height, int drawnCols, int drawnRows) {
  DREL_VERIFY(width == drawnCols, "CompositeImage.DrawSubImage.InvalidWidth",
              "Quadrant Name:%s Expected Width:%d, Image Width:%d", "width == image.GetNumCols()", NameOf(box.name),
              width, drawnCols);
  DREL_VERIFY(height == drawnRows, "CompositeImage.DrawSubImage.InvalidHeight",
              "Quadrant Name:%s Expected Height:%d, Image Height:%d", "height == image.GetNumRows()",
              NameOf(box.name), height, drawnRows);
}

void CompositeImage::GetBoxColour(const SpriteBox& box, uint8_t& hue, uint8_t& saturation) const {
  hue = box.renderConfig.hue;
  saturation = box.renderConfig.saturation;
  // The pair 0,0 means that the box has no colour of its own. Hue 0 with saturation 200 still
  // counts as its own colour, because one non-zero value is enough.
  if (hue != 0 || saturation != 0) {
    return;
  }
  if (_hueSat) {
    hue = _hueSat->GetHue();
    saturation = _hueSat->GetSaturation();
  } else {
    // Both values are still 0 here, and the caller goes on drawing with them.
    LOG_ERROR("CompositeImage.OverlayImageWithFrame.ShouldRenderInEyeHueButCant",
              "HS Image handle missing - image will be renderd with 0,0 hue saturation");
  }
}

// Entries run side by side, so the longest decides: 10 frames from offset 0 and 8 frames from
// offset 5 give max(10, 13) = 13.
uint32_t CompositeImage::GetFullLoopLength() const {
  uint32_t length = 0;
  ForEachSpriteBox([&](LayerName, const SpriteBox&, const SpriteEntry& entry) {
    length = std::max(length, entry.frameStartOffset + entry.spriteSequence.GetNumFrames());
  });
  return length;
}

// The walk goes by entries, so a box that has a layout but no sprite yet keeps its old method.
void CompositeImage::OverrideRenderMethod(SpriteRenderMethod method) {
  ForEachSpriteBox([&](LayerName, SpriteBox& box, const SpriteEntry&) { box.renderConfig.renderMethod = method; });
}

void CompositeImage::CacheInternalSprites(SpriteCache* cache, uint32_t holdTime_ms) const {
  if (cache == nullptr) {
    return;
  }
  ForEachSpriteBox([&](LayerName layerName, const SpriteBox& box, const SpriteEntry& entry) {
    // Indices count from the start of the image, not of the entry: offset 2 with 3 frames gives 0
    // to 4. An index without a frame is reported and skipped, and the loop goes on.
    const uint32_t numIndices = entry.frameStartOffset + entry.spriteSequence.GetNumFrames();
    for (uint32_t i = 0; i < numIndices; ++i) {
      SpriteHandle handle;
      if (!DREL_VERIFY(entry.GetFrame(i, handle), "CompositeImage.CacheInternalSprites.FailedToGetFrame",
                       "Get Frame %u failed for layer %s and spriteBoxName %s", "spriteEntry.GetFrame(i, handle)", i,
                       NameOf(layerName), NameOf(box.name))) {
        continue;
      }
      CacheSpec forms;
      // The form follows the render method alone: RGBA boxes are kept in colour, the others in
      // grayscale.
      if (box.renderConfig.renderMethod == SpriteRenderMethod::RGBA) {
        forms.rgba = true;
      } else {
        forms.grayscale = true;
      }
      // The colour passed is the box's stored pair, without GetBoxColour's fallback to the eye
      // colour.
      cache->CacheSprite(handle, forms, static_cast<uint64_t>(holdTime_ms),
                         std::make_shared<HueSatWrapper>(box.renderConfig.hue, box.renderConfig.saturation));
    }
  });
}

}  // namespace Vision
}  // namespace Drel
