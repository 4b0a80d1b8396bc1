// A sprite made in memory from RGB565 pixels (the procedural eyes of a
// composed face): drawn from them directly, and as opaque RGBA, made when
// asked, for every other use.
#pragma once

#include <memory>
#include <string>

#include "coretech/vision/sprites/spriteWrapper.h"

namespace Drel {
namespace Vision {

class RGB565SpriteWrapper : public ISpriteWrapper {
 public:
  // Shares the image's pixels: the caller does not write them while the
  // handle is in use.
  explicit RGB565SpriteWrapper(ImageRGB565 pixels);

  const ImageRGB565* HeldRGB565() const override { return &_pixels; }
  // Nothing is cached: the RGBA and gray forms are made from the pixels.
  CacheSpec IsContentCached(const std::shared_ptr<HueSatWrapper>& hueSat) const override;
  ImageRGBA GetSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) override;
  bool HoldsRGBA() const override { return true; }
  Image GetSpriteContents() override;
  // Made on the first call and kept.
  const ImageRGBA& GetCachedSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) override;
  const Image& GetCachedSpriteContentsGrayscale() override;
  bool GetFullSpritePath(std::string& fullSpritePath) const override;

 private:
  const ImageRGB565 _pixels;
  std::unique_ptr<ImageRGBA> _rgba;
  std::unique_ptr<Image> _gray;
};

}  // namespace Vision
}  // namespace Drel
