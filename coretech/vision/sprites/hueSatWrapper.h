// A hue and a saturation with hue and saturation images of one size, used to
// colour gray sprites. Built over someone else's images (the face's shared
// eye colour), the values are re-read from those images whenever asked for.
#pragma once

#include <cstdint>
#include <memory>

#include "coretech/vision/image/image.h"

namespace Drel {
namespace Vision {

struct ImageSize {
  int numRows = 0;
  int numCols = 0;
};

class HueSatWrapper {
 public:
  // Over two images owned elsewhere; both must be non-empty. The images are
  // never freed by the wrapper and must outlive it.
  HueSatWrapper(Image* hueImage, Image* saturationImage);
  // Fixed values; with a non-zero column count, owned images of that size.
  HueSatWrapper(uint8_t hue, uint8_t saturation, const ImageSize& imageSize = ImageSize());
  virtual ~HueSatWrapper() = default;

  // (hue << 8) | saturation; 0 means no colouring.
  uint16_t GetHueSatKey() const;
  uint8_t GetHue() const;
  uint8_t GetSaturation() const;

  // True when the hue image exists with exactly this size.
  bool AreImagesCached(const ImageSize& imageSize) const;
  // New images of the size filled with hue and saturation, owned by the caller.
  void AllocateImages(std::shared_ptr<Image>& hueImage, std::shared_ptr<Image>& saturationImage,
                      const ImageSize& imageSize) const;
  // The wrapper's own images, replaced by owned ones of the size (with an
  // error) when it holds none of that size.
  void GetCachedImages(std::shared_ptr<Image>& hueImage, std::shared_ptr<Image>& saturationImage,
                       const ImageSize& imageSize);

 private:
  void RefreshFromImages() const;

  mutable uint8_t _hue = 0;
  mutable uint8_t _saturation = 0;
  const bool _overImages;
  // Borrowed images are held with a deleter that does nothing.
  std::shared_ptr<Image> _hueImage;
  std::shared_ptr<Image> _saturationImage;
};

// The key of a possibly absent wrapper: no wrapper means no colouring (key 0).
inline uint16_t HueSatKeyOf(const std::shared_ptr<HueSatWrapper>& hueSat) {
  return hueSat ? hueSat->GetHueSatKey() : 0;
}

}  // namespace Vision
}  // namespace Drel
