/*
 * Pairs a hue and a saturation with images filled with them. Over borrowed images, the getters
 * first copy pixel (0, 0) of each image into the mutable value fields, so even a const wrapper
 * follows later writes to those images. A wrapper built from fixed values skips that step. The key
 * and the image functions take their values through the same refresh.
 */
#include "coretech/vision/sprites/hueSatWrapper.h"

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

namespace {

// The empty deleter leaves the image with its owner. Copies handed out by GetCachedImages are just
// as non-owning, so they too must not outlive the borrowed image.
std::shared_ptr<Image> Borrow(Image* image) { return std::shared_ptr<Image>(image, [](Image*) {}); }

std::shared_ptr<Image> Filled(const ImageSize& size, uint8_t value) {
  return std::make_shared<Image>(size.numRows, size.numCols, value);
}

bool HasPixel(const std::shared_ptr<Image>& image) {
  return image && image->GetNumRows() > 0 && image->GetNumCols() > 0;
}

}  // namespace

HueSatWrapper::HueSatWrapper(Image* hueImage, Image* saturationImage) : _overImages(true) {
  const bool hueEmpty = hueImage == nullptr || hueImage->IsEmpty();
  const bool saturationEmpty = saturationImage == nullptr || saturationImage->IsEmpty();
  // When the check fails both pointers stay null and both values stay 0, so the key reads as no
  // colouring.
  if (DREL_VERIFY(!hueEmpty && !saturationEmpty, "HueSatWrapper.Constructor.InvalidImages",
                  "Is Hue image empty: %s, Is saturation image empty: %s",
                  "!hueImg->IsEmpty() && !saturationImg->IsEmpty()", hueEmpty ? "Yes" : "No",
                  saturationEmpty ? "Yes" : "No")) {
    _hueImage = Borrow(hueImage);
    _saturationImage = Borrow(saturationImage);
    RefreshFromImages();
  }
}

HueSatWrapper::HueSatWrapper(uint8_t hue, uint8_t saturation, const ImageSize& imageSize)
    : _hue(hue), _saturation(saturation), _overImages(false) {
  if (imageSize.numCols != 0) {
    _hueImage = Filled(imageSize, hue);
    _saturationImage = Filled(imageSize, saturation);
  }
}

void HueSatWrapper::RefreshFromImages() const {
  if (!_overImages) {
    return;
  }
  // Pixel (0, 0) exists only in a non-empty image; otherwise the last known value stays.
  if (HasPixel(_hueImage)) {
    _hue = (*_hueImage)(0, 0);
  }
  if (HasPixel(_saturationImage)) {
    _saturation = (*_saturationImage)(0, 0);
  }
}

uint16_t HueSatWrapper::GetHueSatKey() const {
  RefreshFromImages();
  // Hue 0x12 and saturation 0x34 give 0x1234.
  return static_cast<uint16_t>((_hue << 8) | _saturation);
}

uint8_t HueSatWrapper::GetHue() const {
  RefreshFromImages();
  return _hue;
}

uint8_t HueSatWrapper::GetSaturation() const {
  RefreshFromImages();
  return _saturation;
}

bool HueSatWrapper::AreImagesCached(const ImageSize& imageSize) const {
  return _hueImage && _hueImage->GetNumRows() == imageSize.numRows && _hueImage->GetNumCols() == imageSize.numCols;
}

void HueSatWrapper::AllocateImages(std::shared_ptr<Image>& hueImage, std::shared_ptr<Image>& saturationImage,
                                   const ImageSize& imageSize) const {
  // A match only warns. New images are made either way, so writing to them leaves the wrapper's
  // own untouched.
  if (AreImagesCached(imageSize)) {
    LOG_WARNING("HueSatWrapper.AllocateImages.AllocatingMemoryUnnecessarily",
                "Hue and saturation images are cached for hue %d and saturation %d, but new allocation requested",
                GetHue(), GetSaturation());
  }
  hueImage = Filled(imageSize, GetHue());
  saturationImage = Filled(imageSize, GetSaturation());
}

void HueSatWrapper::GetCachedImages(std::shared_ptr<Image>& hueImage, std::shared_ptr<Image>& saturationImage,
                                    const ImageSize& imageSize) {
  if (!AreImagesCached(imageSize)) {
    LOG_ERROR("HueSatWrapper.GetCachedImages.ImagesNotCached",
              "Called get cached images on a wrapper that doesn't have cached images");
    // Both values are read before either image is replaced, while the getters still see the old
    // pixels.
    const uint8_t hue = GetHue();
    const uint8_t saturation = GetSaturation();
    _hueImage = Filled(imageSize, hue);
    _saturationImage = Filled(imageSize, saturation);
  }
  hueImage = _hueImage;
  saturationImage = _saturationImage;
}

}  // namespace Vision
}  // namespace Drel
