// The two animated GIF writers of the face capture. Both take RGBA frames of
// the size they were started with (alpha is not looked at).
//
// NeuQuantGifWriter learns one global palette from the first frame and
// dithers every frame onto it (Floyd-Steinberg), optionally looping.
// KdTreeGifWriter builds a local k-d tree palette per frame from the pixels
// that changed and writes unchanged pixels as transparent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "animProcess/animation/capture/gifFile.h"
#include "animProcess/animation/capture/kdTreePalette.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class NeuQuantGifWriter {
 public:
  // repeatCount 0 or more adds the loop extension (0 loops for ever);
  // numColours is clamped to 2..255. False, after printing
  // "Error: Could not WriteGif to <path>", when the file cannot be created.
  bool Begin(const std::string& path, int width, int height, int repeatCount, int numColours);
  // delay in hundredths of a second.
  bool WriteFrame(const Vision::ImageRGBA& frame, uint16_t delay);
  // The trailer; a file without frames still gets its screen and palette.
  bool End();

 private:
  bool PutScreenAndPalette();
  void MapWithDithering(const Vision::ImageRGBA& frame, std::vector<uint8_t>& indices) const;
  uint8_t Nearest(int r, int g, int b) const;

  GifFile _file;
  int _width = 0;
  int _height = 0;
  int _repeatCount = -1;
  int _numColours = 0;
  // The learned colours (_numColours of them) and the palette as written.
  std::vector<Vision::PixelRGB> _colours;
  bool _screenWritten = false;
};

class KdTreeGifWriter {
 public:
  // A non-zero delay adds the loop extension (loop for ever). False when
  // the file cannot be created.
  bool Begin(const std::string& path, int width, int height, uint16_t delay);
  bool WriteFrame(const Vision::ImageRGBA& frame, uint16_t delay);
  bool End();

 private:
  GifFile _file;
  int _width = 0;
  int _height = 0;
  KdTreePalette _palette;
  std::vector<Vision::PixelRGBA> _previous;  // empty before the first frame
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
