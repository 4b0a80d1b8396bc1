/*
 * Decodes a sprite file on demand as gray or RGBA pixels and holds at most one copy of each form.
 * Getters that return by value use what is held and otherwise load without storing; CacheSprite
 * fills the two slots after construction, and the getters that return references call it when
 * their slot does not fit. Colouring starts from gray pixels, goes through ApplyHS and is
 * identified by a key kept beside the RGBA slot, where 0 stands for the file's own colours. No
 * lock guards the slots, so callers must order their calls on one wrapper.
 */
#include "coretech/vision/sprites/spriteWrapper.h"

#include <vector>

#include <opencv2/core.hpp>

#include "drel/util/logging/logging.h"

namespace Drel {
namespace Vision {

namespace {

// Gives the reference getters something to return when nothing could be loaded. Being static, it
// outlives every wrapper.
const ImageRGBA& EmptyRGBA() {
  static const ImageRGBA empty;
  return empty;
}

const Image& EmptyGray() {
  static const Image empty;
  return empty;
}

}  // namespace

SpriteWrapper::SpriteWrapper(const std::string& fullSpritePath) : _fullSpritePath(fullSpritePath) {}

SpriteWrapper::SpriteWrapper(ImageRGBA image) : _cachedRGBA(std::make_unique<ImageRGBA>(std::move(image))) {}

CacheSpec SpriteWrapper::IsContentCached(const std::shared_ptr<HueSatWrapper>& hueSat) const {
  CacheSpec cached;
  cached.grayscale = _cachedGray != nullptr;
  cached.rgba = IsRGBACurrent(HueSatKeyOf(hueSat));
  return cached;
}

ImageRGBA SpriteWrapper::GetSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) {
  // The key is not compared here: held pixels win over the requested colour, so an image made in
  // memory comes back unchanged for any hueSat.
  if (_cachedRGBA) {
    return *_cachedRGBA;
  }
  if (_cachedGray && HueSatKeyOf(hueSat) != 0) {
    // Colouring the cached gray gives what loading the file with hueSat gives.
    return Colour(*_cachedGray, hueSat);
  }
  // The result is not stored, so without a cached form each call reads the file again.
  ImageRGBA loaded;
  LoadSprite(&loaded, hueSat);
  return loaded;
}

Image SpriteWrapper::GetSpriteContents() {
  if (_cachedGray) {
    return *_cachedGray;
  }
  // Derives gray from the held colours without a file, which is the way an image made in memory
  // gets its gray contents.
  if (_cachedRGBA) {
    return Image(*_cachedRGBA);
  }
  Image loaded;
  LoadSprite(&loaded);
  return loaded;
}

const ImageRGBA& SpriteWrapper::GetCachedSpriteContentsRGBA(const std::shared_ptr<HueSatWrapper>& hueSat) {
  // Contents of another key count as not cached and are replaced on success. That destroys the old
  // image, so a reference returned earlier for a different colour must no longer be used.
  if (!IsRGBACurrent(HueSatKeyOf(hueSat))) {
    LOG_ERROR("SpriteWrapper.GetCachedGetCachedSpriteContents.InvalidContentAccess",
              "Access to %s was requested as a reference, but sprite is not cached", _fullSpritePath.c_str());
    CacheSpec forms;
    forms.rgba = true;
    CacheSprite(forms, hueSat);
  }
  // A sprite that could not be loaded has nothing cached.
  return _cachedRGBA ? *_cachedRGBA : EmptyRGBA();
}

const Image& SpriteWrapper::GetCachedSpriteContentsGrayscale() {
  if (!_cachedGray) {
    LOG_ERROR("SpriteWrapper.GetCachedGetCachedSpriteContents.InvalidContentAccess",
              "Access to %s was requested as a reference, but sprite is not cached", _fullSpritePath.c_str());
    CacheSpec forms;
    forms.grayscale = true;
    CacheSprite(forms, nullptr);
  }
  return _cachedGray ? *_cachedGray : EmptyGray();
}

bool SpriteWrapper::GetFullSpritePath(std::string& fullSpritePath) const {
  // Assigned before the check, so the caller's string is overwritten on failure as well.
  fullSpritePath = _fullSpritePath;
  if (_fullSpritePath.empty()) {
    LOG_ERROR("SpriteWrapper.GetFullSpritePath.PathIsEmpty",
              "The image stored in this wrapper does not reference a sprite saved on disk");
    return false;
  }
  return true;
}

void SpriteWrapper::CacheSprite(const CacheSpec& forms, const std::shared_ptr<HueSatWrapper>& hueSat) {
  const uint16_t key = HueSatKeyOf(hueSat);
  if (forms.grayscale && _cachedGray) {
    LOG_WARNING("SpriteWrapper.CacheSprite.GrayscaleSpriteAlreadyCached", "CacheSprite called on %s which is already cached",
                _fullSpritePath.c_str());
  }
  if (forms.rgba && IsRGBACurrent(key)) {
    LOG_WARNING("SpriteWrapper.CacheSprite.RGBASpriteAlreadyCached", "CacheSprite called on %s which is already cached",
                _fullSpritePath.c_str());
    return;
  }
  if (forms.grayscale && !_cachedGray) {
    auto gray = std::make_unique<Image>();
    LoadSprite(gray.get());
    // An image that failed to load is not stored; the slot stays null and a later call tries the
    // file again.
    if (!gray->IsEmpty()) {
      _cachedGray = std::move(gray);
    }
  }
  if (!forms.rgba) {
    return;
  }
  // With cached gray and a non-zero key the gray is coloured instead of read
  // again; with key 0 the file's own colours are wanted, so it is loaded.
  auto rgba = std::make_unique<ImageRGBA>();
  if (_cachedGray && key != 0) {
    *rgba = Colour(*_cachedGray, hueSat);
  } else {
    LoadSprite(rgba.get(), hueSat);
  }
  if (!rgba->IsEmpty()) {
    // Pixels and key change together and just on success, so a failed load leaves the previous
    // contents paired with their own key.
    _cachedRGBA = std::move(rgba);
    _cachedRGBAKey = key;
  }
}

void SpriteWrapper::ClearCachedSprite() {
  if (!_cachedRGBA && !_cachedGray) {
    LOG_WARNING("SpriteWrapper.ClearCachedSprite.NoSpritesCached", "ClearCachedSprite called on %s which is not cached",
                _fullSpritePath.c_str());
  } else if (_fullSpritePath.empty()) {
    LOG_WARNING("SpriteWrapper.ClearCachedSprite.NoSprite Path",
                "ClearCachedSprite called on SpriteWrapper which stores image directly - sprite cannot be recovered");
  }
  // The key keeps its old value, which has no effect because IsRGBACurrent also requires an image.
  _cachedRGBA.reset();
  _cachedGray.reset();
}

void SpriteWrapper::LoadSprite(ImageRGBA* out, const std::shared_ptr<HueSatWrapper>& hueSat) const {
  if (_fullSpritePath.empty()) {
    LOG_ERROR("SpriteWrapper.LoadSprite.NoPathToLoadFrom", "%s", "");
    return;
  }
  if (out == nullptr) {
    LOG_ERROR("SpriteWrapper.LoadSprite.OutImageIsNull", "%s", "");
    return;
  }
  // A non-zero key replaces the file's own colours and alpha: the file is read as gray and each
  // pixel becomes a tint of its gray value with alpha 255.
  if (HueSatKeyOf(hueSat) != 0) {
    Image gray;
    LoadSprite(&gray);
    if (gray.IsEmpty()) {
      return;
    }
    // ApplyHS does not resize its output and refuses a different size, so the allocation has to
    // come first.
    out->Allocate(gray.GetNumRows(), gray.GetNumCols());
    ApplyHS(gray, hueSat, out);
    return;
  }
  const Result res = out->Load(_fullSpritePath);
  DREL_VERIFY(RESULT_OK == res, "CompositeImage.SpriteBoxImpl.Constructor.ColorLoadFailed", "Failed to load sprite %s",
              "RESULT_OK == res", _fullSpritePath.c_str());
}

void SpriteWrapper::LoadSprite(Image* out) const {
  if (out == nullptr) {
    LOG_ERROR("SpriteWrapper.LoadSprite.OutImageIsNull", "%s", "");
    return;
  }
  const Result res = out->Load(_fullSpritePath);
  DREL_VERIFY(RESULT_OK == res, "CompositeImage.SpriteBoxImpl.Constructor.GrayLoadFailed", "Failed to load sprite %s",
              "RESULT_OK == res", _fullSpritePath.c_str());
}

void SpriteWrapper::ApplyHS(const Image& gray, const std::shared_ptr<HueSatWrapper>& hueSat, ImageRGBA* out) {
  if (out == nullptr) {
    LOG_WARNING("SpriteWrapper.ApplyHS.OutImgIsNull", "Cannot pass in nullptr");
    return;
  }
  if (out->GetNumRows() != gray.GetNumRows() || out->GetNumCols() != gray.GetNumCols()) {
    LOG_WARNING("SpriteWrapper.ApplyHS.SizeMismatch", "Existing dimensions (%d,%d) did not match grayscale dimensions (%d,%d)",
                out->GetNumCols(), out->GetNumRows(), gray.GetNumCols(), gray.GetNumRows());
    return;
  }
  if (!hueSat) {
    LOG_ERROR("SpriteWrapper.ApplyHS.HSImageNull", "Cannot apply null HS image to grayImg");
    // Copies the gray unpacked, so a value of 100 stays 100 here, whereas the coloured path below
    // rounds through RGB565.
    out->SetFromGray(gray);
    return;
  }
  if (gray.IsEmpty()) {
    return;
  }
  // One hue and one saturation colour the whole sprite (they are what its
  // key names), so each gray value has one colour: 256 colourings instead
  // of one per pixel, with the same packing to RGB565 and back.
  Image ramp(1, 256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int value = 0; value < 256; ++value) ramp(0, value) = static_cast<uint8_t>(value);
  ImageRGB565 packedRamp;
  ramp.ConvertToRGB565WithHS(hueSat->GetHue(), hueSat->GetSaturation(), packedRamp);
  ImageRGBA colours(1, 256);
  colours.SetFromRGB565(packedRamp, 255);
  const PixelRGBA* colourOf = colours.GetRow(0);
  for (int row = 0; row < gray.GetNumRows(); ++row) {
    const uint8_t* in = gray.GetRow(row);
    PixelRGBA* dest = out->GetRow(row);
    // The gray value is the index into the table: a pixel of 100 takes entry 100, the colour made
    // from the ramp's value 100.
    for (int col = 0; col < gray.GetNumCols(); ++col) dest[col] = colourOf[in[col]];
  }
}

ImageRGBA SpriteWrapper::Colour(const Image& gray, const std::shared_ptr<HueSatWrapper>& hueSat) {
  ImageRGBA coloured(gray.GetNumRows(), gray.GetNumCols());
  ApplyHS(gray, hueSat, &coloured);
  return coloured;
}

}  // namespace Vision
}  // namespace Drel
