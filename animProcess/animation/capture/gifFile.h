// A GIF89a file written block by block through giflib, on a close-on-exec
// descriptor of our own. Each Put writes its block at once; false means the
// file is unusable (the error is logged) and the caller should give up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coretech/vision/image/pixelTypes.h"

struct GifFileType;

namespace Drel {
namespace Zorvel {
namespace Anim {

class GifFile {
 public:
  GifFile() = default;
  ~GifFile();
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  // Creates (or truncates) the file. False when it cannot be created.
  bool Create(const std::string& path);
  bool IsOpen() const { return _gif != nullptr; }

  // "GIF89a", the logical screen (colour resolution 8, background 0, aspect
  // 0) and the global palette, whose size must be a power of two (2..256).
  bool PutScreen(int width, int height, const std::vector<Vision::PixelRGB>& globalPalette);
  // The "NETSCAPE2.0" application extension: repeat 0 loops for ever.
  bool PutLoopExtension(uint16_t repeatCount);
  // A graphic control extension: packed flags, delay in hundredths of a
  // second, transparent index.
  bool PutGraphicControl(uint8_t flags, uint16_t delay, uint8_t transparentIndex);
  // An image over the whole screen at (0, 0), with a local palette unless it
  // is empty, coded by giflib.
  bool PutImage(int width, int height, const std::vector<Vision::PixelRGB>& localPalette,
                const uint8_t* indices);
  // The same with the LZW data already coded (the code size byte is that of
  // the palette in use): written in sub-blocks of at most 255 bytes.
  bool PutCodedImage(int width, int height, const std::vector<uint8_t>& lzwData);
  // The trailer ";", then closes. True when every write succeeded.
  bool Close();

 private:
  static int Write(GifFileType* gif, const uint8_t* data, int length);
  bool Check(int result, const char* what);

  GifFileType* _gif = nullptr;
  int _fd = -1;
  bool _writeFailed = false;
};

// The giflib palette size (a power of two) that holds numColours entries.
int GifPaletteSize(int numColours);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
