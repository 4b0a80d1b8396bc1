// Sprite handles: a sprite file that is decoded on demand, coloured with a
// hue and saturation when asked, and whose decoded contents may be cached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "coretech/vision/image/image.h"
#include "coretech/vision/sprites/hueSatWrapper.h"

namespace Drel {
namespace Vision {

// Which contents to cache, or which are cached.
struct CacheSpec {
  bool grayscale = false;
  bool rgba = false;
};

class ISpriteWrapper {
 public:
  // grayscale: gray contents held; rgba: RGBA contents held and made with the
  // key of hueSat (0 when none).
  virtual CacheSpec IsContentCached(const std::shared_ptr<HueSatWrapper>& hueSat) const = 0;
  // The cached RGBA contents (shared pixels) when present, else decoded now.
  virtual ImageRGBA GetSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) = 0;
  // RGBA contents are held, of whatever key: GetSpriteContentsRGBA returns
  // them and colours nothing.
  virtual bool HoldsRGBA() const = 0;
  virtual Image GetSpriteContents() = 0;
  // References to the cached contents; contents that are not cached are
  // reported and cached first.
  virtual const ImageRGBA& GetCachedSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) = 0;
  virtual const Image& GetCachedSpriteContentsGrayscale() = 0;
  // False (with an error) for a handle over an image made in memory.
  virtual bool GetFullSpritePath(std::string& fullSpritePath) const = 0;
  // RGB565 pixels the sprite is made of, when it is held that way: drawn
  // onto RGBA straight from them, as ImageRGBA::DrawSubImageRGB565 does.
  virtual const ImageRGB565* HeldRGB565() const { return nullptr; }
  virtual ~ISpriteWrapper() = default;
};

using SpriteHandle = std::shared_ptr<ISpriteWrapper>;

class SpriteWrapper : public ISpriteWrapper {
 public:
  explicit SpriteWrapper(const std::string& fullSpritePath);
  // Holds the image as its cached RGBA contents (key 0), with no file behind it.
  explicit SpriteWrapper(ImageRGBA image);

  CacheSpec IsContentCached(const std::shared_ptr<HueSatWrapper>& hueSat) const override;
  ImageRGBA GetSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) override;
  bool HoldsRGBA() const override { return _cachedRGBA != nullptr; }
  Image GetSpriteContents() override;
  const ImageRGBA& GetCachedSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) override;
  const Image& GetCachedSpriteContentsGrayscale() override;
  bool GetFullSpritePath(std::string& fullSpritePath) const override;

  void CacheSprite(const CacheSpec& forms, const std::shared_ptr<HueSatWrapper>& hueSat);
  void ClearCachedSprite();

  // The file as RGBA, coloured through its gray values when hueSat has a
  // non-zero key.
  void LoadSprite(ImageRGBA* out, const std::shared_ptr<HueSatWrapper>& hueSat) const;
  void LoadSprite(Image* out) const;
  // Colours gray into out (which must already have gray's size) with alpha 255.
  static void ApplyHS(const Image& gray, const std::shared_ptr<HueSatWrapper>& hueSat, ImageRGBA* out);

 private:
  bool IsRGBACurrent(uint16_t key) const { return _cachedRGBA && _cachedRGBAKey == key; }
  // gray coloured by hueSat into a new image of gray's size.
  static ImageRGBA Colour(const Image& gray, const std::shared_ptr<HueSatWrapper>& hueSat);

  const std::string _fullSpritePath;
  uint16_t _cachedRGBAKey = 0;
  std::unique_ptr<ImageRGBA> _cachedRGBA;
  std::unique_ptr<Image> _cachedGray;
};

}  // namespace Vision
}  // namespace Drel
