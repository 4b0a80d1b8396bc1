/*
 * Serves a sprite from RGB565 pixels held in memory. RGBA is converted from those pixels and gray
 * from that RGBA; the cached getters keep their first result and return references to it. The hue
 * and saturation argument changes nothing in the result, so one kept copy serves every colouring.
 */
#include "coretech/vision/sprites/rgb565SpriteWrapper.h"

#include <utility>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

RGB565SpriteWrapper::RGB565SpriteWrapper(ImageRGB565 pixels) : _pixels(std::move(pixels)) {}

CacheSpec RGB565SpriteWrapper::IsContentCached(const std::shared_ptr<HueSatWrapper>& /*hueSat*/) const {
  return CacheSpec();
}

ImageRGBA RGB565SpriteWrapper::GetSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& /*hueSat*/) {
  ImageRGBA rgba(_pixels.GetNumRows(), _pixels.GetNumCols());
  // RGB565 has no alpha, so 255 makes each pixel opaque.
  rgba.SetFromRGB565(_pixels, 255);
  return rgba;
}

Image RGB565SpriteWrapper::GetSpriteContents() { return Image(GetSpriteContentsRGBA(nullptr)); }

const ImageRGBA& RGB565SpriteWrapper::GetCachedSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) {
  if (!_rgba) {
    // Never reset afterwards, so the returned reference lasts as long as the wrapper.
    _rgba = std::make_unique<ImageRGBA>(GetSpriteContentsRGBA(hueSat));
  }
  return *_rgba;
}

const Image& RGB565SpriteWrapper::GetCachedSpriteContentsGrayscale() {
  if (!_gray) {
    _gray = std::make_unique<Image>(GetSpriteContents());
  }
  return *_gray;
}

bool RGB565SpriteWrapper::GetFullSpritePath(std::string& fullSpritePath) const {
  // Cleared so that a caller's old path does not survive the failure.
  fullSpritePath.clear();
  LOG_ERROR("SpriteWrapper.GetFullSpritePath.PathIsEmpty",
            "The image stored in this wrapper does not reference a sprite saved on disk");
  return false;
}

}  // namespace Vision
}  // namespace Drel
