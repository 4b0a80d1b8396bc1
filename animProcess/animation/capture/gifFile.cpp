/*
 * Wraps giflib's encoder so that its output goes through a descriptor this class owns. Create
 * opens the file and registers Write as giflib's output callback; the Put methods then emit
 * blocks, and Check merges giflib's result with the write-failure flag that Write sets. The order
 * of calls shapes the file: Create, PutScreen, an optional loop extension, then a graphic control
 * and an image for each frame, and Close last. Outside Create and Close, _gif and _fd are either
 * both set or both cleared.
 */
#include "animProcess/animation/capture/gifFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <gif_lib.h>

#include <algorithm>

#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr int kColorResolution = 8;
// The length of a sub-block is stored in one byte.
constexpr int kMaxSubBlock = 255;

// Holds a giflib colour map for the length of one Put call. An empty palette gives a null map,
// which giflib takes as "no palette here".
class ColorMap {
 public:
  explicit ColorMap(const std::vector<Vision::PixelRGB>& palette) {
    if (palette.empty()) return;
    std::vector<GifColorType> colors(palette.size());
    for (size_t i = 0; i < palette.size(); ++i) {
      colors[i] = {palette[i].r, palette[i].g, palette[i].b};
    }
    // Returns null unless the size is a power of two from 2 to 256, so a palette of 3 would be
    // treated like an empty one.
    _map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  }
  ~ColorMap() { GifFreeMapObject(_map); }
  ColorMap(const ColorMap&) = delete;
  ColorMap& operator=(const ColorMap&) = delete;
  ColorMapObject* get() const { return _map; }

 private:
  ColorMapObject* _map = nullptr;
};

}  // namespace

int GifPaletteSize(int numColours) {
  // Doubles from 2 and stops at 256: 5 gives 8, 0 gives 2, and 300 gives 256.
  int size = 2;
  while (size < numColours && size < 256) size *= 2;
  return size;
}

GifFile::~GifFile() {
  // The result is lost here; callers who need to know whether the file is complete call Close
  // themselves.
  if (_gif != nullptr) Close();
}

bool GifFile::Create(const std::string& path) {
  // Expects no file to be open in this object, as the old descriptor would be overwritten.
  _fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (_fd < 0) {
    LOG_WARNING("GifFile.Create.OpenFailed", "Cannot create %s (errno %d)", path.c_str(), errno);
    return false;
  }
  int error = 0;
  // Passing this makes it the UserData from which the static Write finds its object.
  _gif = EGifOpen(this, &GifFile::Write, &error);
  if (_gif == nullptr) {
    LOG_WARNING("GifFile.Create.GifOpenFailed", "giflib: %s", GifErrorString(error));
    close(_fd);
    _fd = -1;
    return false;
  }
  // Must precede PutScreen, which writes the version signature; the extension blocks belong to
  // GIF89a.
  EGifSetGifVersion(_gif, true);
  _writeFailed = false;
  return true;
}

int GifFile::Write(GifFileType* gif, const uint8_t* data, int length) {
  auto* self = static_cast<GifFile*>(gif->UserData);
  if (length <= 0) return 0;
  if (!Util::FileUtils::WriteAll(self->_fd, data, static_cast<size_t>(length))) {
    // Stays set until the next Create, so a lost write is still reported by later Checks and by
    // Close even where giflib returns GIF_OK.
    self->_writeFailed = true;
    return 0;
  }
  return length;
}

bool GifFile::Check(int result, const char* what) {
  if (result == GIF_OK && !_writeFailed) return true;
  LOG_WARNING("GifFile.WriteFailed", "%s failed: %s", what,
              _writeFailed ? "write error" : GifErrorString(_gif->Error));
  return false;
}

bool GifFile::PutScreen(int width, int height, const std::vector<Vision::PixelRGB>& globalPalette) {
  if (_gif == nullptr) return false;
  ColorMap map(globalPalette);
  return Check(EGifPutScreenDesc(_gif, width, height, kColorResolution, 0, map.get()), "screen descriptor");
}

bool GifFile::PutLoopExtension(uint16_t repeatCount) {
  if (_gif == nullptr) return false;
  static const uint8_t kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block id 1, then the count low byte first: 500 becomes 244, 1. The chain below stops at
  // the first part that fails.
  const uint8_t loop[] = {1, static_cast<uint8_t>(repeatCount & 0xFF), static_cast<uint8_t>(repeatCount >> 8)};
  return Check(EGifPutExtensionLeader(_gif, APPLICATION_EXT_FUNC_CODE), "loop extension") &&
         Check(EGifPutExtensionBlock(_gif, sizeof(kApplication), kApplication), "loop extension") &&
         Check(EGifPutExtensionBlock(_gif, sizeof(loop), loop), "loop extension") &&
         Check(EGifPutExtensionTrailer(_gif), "loop extension");
}

bool GifFile::PutGraphicControl(uint8_t flags, uint16_t delay, uint8_t transparentIndex) {
  if (_gif == nullptr) return false;
  const uint8_t block[] = {flags, static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8),
                           transparentIndex};
  return Check(EGifPutExtension(_gif, GRAPHICS_EXT_FUNC_CODE, sizeof(block), block), "graphic control");
}

bool GifFile::PutImage(int width, int height, const std::vector<Vision::PixelRGB>& localPalette,
                       const uint8_t* indices) {
  if (_gif == nullptr) return false;
  ColorMap map(localPalette);
  if (!Check(EGifPutImageDesc(_gif, 0, 0, width, height, false, map.get()), "image descriptor")) return false;
  // giflib takes the rows as writable, although it does not change them.
  std::vector<GifPixelType> pixels(indices, indices + static_cast<size_t>(width) * height);
  // One call covers the whole image, since giflib counts pixels and not rows.
  return Check(EGifPutLine(_gif, pixels.data(), static_cast<int>(pixels.size())), "image data");
}

bool GifFile::PutCodedImage(int width, int height, const std::vector<uint8_t>& lzwData) {
  if (_gif == nullptr) return false;
  // With no local map giflib derives the code size byte from the global palette, so lzwData must
  // be coded to match: 8 for 256 entries.
  if (!Check(EGifPutImageDesc(_gif, 0, 0, width, height, false, nullptr), "image descriptor")) return false;
  uint8_t block[kMaxSubBlock + 1];
  for (size_t offset = 0; offset < lzwData.size(); offset += kMaxSubBlock) {
    // 600 bytes go out as blocks of 255, 255 and 90, each behind its length byte.
    const size_t length = std::min<size_t>(kMaxSubBlock, lzwData.size() - offset);
    block[0] = static_cast<uint8_t>(length);
    std::copy_n(lzwData.data() + offset, length, block + 1);
    if (!Check(EGifPutCodeNext(_gif, block), "image data")) return false;
  }
  // Null writes the empty block that ends the image data.
  return Check(EGifPutCodeNext(_gif, nullptr), "image data");
}

bool GifFile::Close() {
  if (_gif == nullptr) return false;
  int error = 0;
  // This still writes the trailer through Write, so _fd must stay open until afterwards.
  const bool closed = EGifCloseFile(_gif, &error) == GIF_OK;
  // Cleared on failure too, which makes a second Close or the destructor do nothing.
  _gif = nullptr;
  bool ok = closed && !_writeFailed;
  if (!closed) {
    LOG_WARNING("GifFile.Close.Failed", "giflib: %s", GifErrorString(error));
  }
  // Some write errors surface only at close, so its result counts.
  if (close(_fd) != 0) ok = false;
  _fd = -1;
  return ok;
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
