/*
 * Reads the same bytes twice: split at newlines as file names for LoadSequenceLegacy, then parsed
 * as JSON for LoadSequenceFromDescription and two composite images. The names come first because
 * text that does not parse as JSON ends the call. The map, cache, loader and sprite are static and
 * shared between calls; sequences and images are built anew.
 */
#include "coretech/vision/fuzz/spriteJsonFuzzInput.h"

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "coretech/vision/compositeImage/compositeImage.h"
#include "coretech/vision/sprites/spriteSequenceLoader.h"

namespace Drel {
namespace Vision {

void FeedSpriteJsonFuzzInput(const uint8_t* data, size_t size) {
  static SpritePathMap spriteMap;
  static SpriteCache cache(&spriteMap);
  static const Zorvel::SpriteSequenceLoader loader(nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further newline, find returns npos and the minimum makes it the text's end. "a\nb"
    // gives "a" and "b"; empty text, or a newline at the end, gives an empty last name.
    const size_t end = std::min(text.find('\n', start), text.size());
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  SpriteSequence numbered;
  loader.LoadSequenceLegacy(&cache, "/fuzz", names, numbered);

  Json::Value value;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    return;
  }
  SpriteSequence listed;
  loader.LoadSequenceFromDescription(&cache, "/fuzz", value, {"a.png", "b.png", "a_0.png"}, listed);

  Json::Value oneLayer(Json::arrayValue);
  // Wrapped in an array, a lone layer object can also be tried as a list of layers.
  oneLayer.append(value);
  // Every laid-out box is given something to show, alternately a small
  // sprite and nothing (a red cross), so the drawing sees the read numbers.
  static const SpriteHandle sprite = std::make_shared<SpriteWrapper>(ImageRGBA(4, 5));
  const auto faceColour = std::make_shared<HueSatWrapper>(100, 200);
  for (const Json::Value* layers : {&value, &oneLayer}) {
    CompositeImage image(&cache, faceColour, *layers, 184, 96);
    bool showSprite = true;
    for (const auto& layer : image.GetLayers()) {
      // A copy is filled, because the loop below walks the original's layout map.
      CompositeImage::LayerMap::mapped_type filled = layer.second;
      for (const auto& box : layer.second.GetLayoutMap()) {
        filled.SetSpriteEntry(box.first, showSprite ? CompositeImageLayer::SpriteEntry(sprite)
                                                    : CompositeImageLayer::SpriteEntry(SpriteSequence()));
        // The switch carries over between layers: after three boxes (sprite, nothing, sprite) the
        // next layer starts with nothing.
        showSprite = !showSprite;
      }
      image.AddLayer(filled);
    }
    ImageRGBA face(96, 184);
    face.FillWith(PixelRGBA(0, 0, 0, 255));
    image.OverlayImageWithFrame(face, 0);
    image.GetFullLoopLength();
  }
}

}  // namespace Vision
}  // namespace Drel
