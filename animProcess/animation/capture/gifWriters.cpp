/*
 * Turns RGBA frames into GIF images in two ways, both used as Begin, WriteFrame per frame, then
 * End. NeuQuantGifWriter learns one global palette from the first frame, so its header waits until
 * then; frames are dithered to that palette and coded by GifLzwEncode. KdTreeGifWriter writes its
 * header in Begin and gives each frame a local palette built from the pixels that changed, leaving
 * the rest transparent over the previous frame. A frame of another size than Begin was given is
 * refused.
 */
#include "animProcess/animation/capture/gifWriters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "animProcess/animation/capture/gifLzw.h"
#include "animProcess/animation/capture/neuQuant.h"
#include "drel/util/logging/logging.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

// The transparency bit is clear as well, so index 0 is an ordinary colour here.
constexpr uint8_t kDisposeNone = 0x00;
// Leave the frame in place for the next one, and index 0 is transparent.
constexpr uint8_t kKeepAndTransparent = 0x05;

bool FrameHasSize(const Vision::ImageRGBA& frame, int width, int height) {
  // The index arrays are sized from the writer's width and height while rows are read from the
  // frame, so the two must agree.
  if (frame.GetNumCols() == width && frame.GetNumRows() == height) return true;
  LOG_WARNING("FaceCapture.Gif.FrameSize", "Frame is %dx%d, the GIF is %dx%d", frame.GetNumCols(),
              frame.GetNumRows(), width, height);
  return false;
}

std::vector<Vision::PixelRGBA> PixelsOf(const Vision::ImageRGBA& frame) {
  std::vector<Vision::PixelRGBA> pixels;
  pixels.reserve(static_cast<size_t>(frame.GetNumRows()) * frame.GetNumCols());
  for (int row = 0; row < frame.GetNumRows(); ++row) {
    const Vision::PixelRGBA* p = frame.GetRow(row);
    pixels.insert(pixels.end(), p, p + frame.GetNumCols());
  }
  return pixels;
}

// Alpha is ignored, as the GIF palettes hold no alpha.
bool SameColour(const Vision::PixelRGBA& a, const Vision::PixelRGBA& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace

// ---- NeuQuantGifWriter -------------------------------------------------------

bool NeuQuantGifWriter::Begin(const std::string& path, int width, int height, int repeatCount, int numColours) {
  _width = width;
  _height = height;
  _repeatCount = repeatCount;
  // 255 and not 256: the table has 2^(floor(log2(n)) + 1) entries, so 255 gives 256 while 256
  // would give 512, more than a GIF palette can hold.
  _numColours = std::clamp(numColours, 2, 255);
  _colours.clear();
  _screenWritten = false;
  if (!_file.Create(path)) {
    printf("Error: Could not WriteGif to %s\n", path.c_str());
    fflush(stdout);
    return false;
  }
  return true;
}

bool NeuQuantGifWriter::PutScreenAndPalette() {
  // p = floor(log2(colours)); the table holds 2^(p+1) entries.
  const int p = static_cast<int>(std::floor(std::log2(_numColours)));
  // The size is above _numColours, so that many colours fit: 16 gives 32 entries. The ones left
  // over keep their default value.
  std::vector<Vision::PixelRGB> palette(size_t{1} << (p + 1));
  std::copy(_colours.begin(), _colours.end(), palette.begin());
  // Set before writing, so the header is attempted once and End does not add a second one.
  _screenWritten = true;
  if (!_file.PutScreen(_width, _height, palette)) return false;
  // A negative count leaves the extension out. The cap matters because 65536 would wrap to 0,
  // which means endless looping.
  return _repeatCount < 0 || _file.PutLoopExtension(static_cast<uint16_t>(std::min(_repeatCount, 65535)));
}

bool NeuQuantGifWriter::WriteFrame(const Vision::ImageRGBA& frame, uint16_t delay) {
  if (!_file.IsOpen() || !FrameHasSize(frame, _width, _height)) return false;
  if (!_screenWritten) {
    const std::vector<Vision::PixelRGBA> pixels = PixelsOf(frame);
    // Later frames reuse this palette, so colours that first appear in them are mapped to the
    // nearest learned ones.
    _colours = LearnNeuQuantPalette(pixels.data(), pixels.size(), _numColours);
    if (!PutScreenAndPalette()) return false;
  }
  std::vector<uint8_t> indices;
  MapWithDithering(frame, indices);
  // Must match the table size written by PutScreenAndPalette: 255 colours give 8 bits for 256
  // entries, 2 colours give 2 bits for 4.
  const int codeSize = static_cast<int>(std::floor(std::log2(_numColours))) + 1;
  // The graphic control applies to the image that follows it, so it goes first.
  return _file.PutGraphicControl(kDisposeNone, delay, 0) &&
         _file.PutCodedImage(_width, _height, GifLzwEncode(indices.data(), indices.size(), codeSize));
}

uint8_t NeuQuantGifWriter::Nearest(int r, int g, int b) const {
  int best = 0;
  int bestDistance = INT32_MAX;
  for (size_t i = 0; i < _colours.size(); ++i) {
    const int dr = _colours[i].r - r;
    const int dg = _colours[i].g - g;
    const int db = _colours[i].b - b;
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index on a tie. Distances reach at most 3 * 255 * 255
    // = 195075, well within an int.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return static_cast<uint8_t>(best);
}

// Floyd-Steinberg dithering: each pixel takes its nearest colour and passes the error on to
// neighbours not yet visited, so the left-to-right, top-to-bottom order is essential.
void NeuQuantGifWriter::MapWithDithering(const Vision::ImageRGBA& frame, std::vector<uint8_t>& indices) const {
  const size_t width = static_cast<size_t>(_width);
  const size_t height = static_cast<size_t>(_height);
  // Each pixel's colour plus the error pushed onto it so far.
  std::vector<float> values(width * height * 3);
  for (size_t y = 0; y < height; ++y) {
    const Vision::PixelRGBA* row = frame.GetRow(static_cast<int>(y));
    for (size_t x = 0; x < width; ++x) {
      float* v = &values[(y * width + x) * 3];
      v[0] = row[x].r;
      v[1] = row[x].g;
      v[2] = row[x].b;
    }
  }
  indices.assign(width * height, 0);
  auto spread = [&](size_t x, size_t y, const float error[3], float weight) {
    float* v = &values[(y * width + x) * 3];
    for (int c = 0; c < 3; ++c) v[c] += error[c] * weight;
  };
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const float* v = &values[(y * width + x) * 3];
      int wanted[3];
      // Clamped before the error is taken, so pushed-on error beyond 0..255 is dropped and does
      // not build up.
      for (int c = 0; c < 3; ++c) wanted[c] = static_cast<int>(std::lround(std::clamp(v[c], 0.0f, 255.0f)));
      const uint8_t index = Nearest(wanted[0], wanted[1], wanted[2]);
      indices[y * width + x] = index;
      const Vision::PixelRGB& chosen = _colours[index];
      const float error[3] = {static_cast<float>(wanted[0] - chosen.r), static_cast<float>(wanted[1] - chosen.g),
                              static_cast<float>(wanted[2] - chosen.b)};
      // Weights sum to 16/16. If 100 is wanted and 92 chosen, the error 8 sends 3.5 right, 1.5
      // below left, 2.5 below and 0.5 below right. Shares that would fall outside the image are
      // dropped.
      if (x + 1 < width) spread(x + 1, y, error, 7.0f / 16);
      if (y + 1 < height) {
        if (x > 0) spread(x - 1, y + 1, error, 3.0f / 16);
        spread(x, y + 1, error, 5.0f / 16);
        if (x + 1 < width) spread(x + 1, y + 1, error, 1.0f / 16);
      }
    }
  }
}

bool NeuQuantGifWriter::End() {
  if (!_file.IsOpen()) return false;
  bool ok = true;
  // Without a frame no header exists yet, so one is written with a placeholder palette before the
  // trailer.
  if (!_screenWritten) {
    _colours.assign(static_cast<size_t>(_numColours), Vision::PixelRGB());
    ok = PutScreenAndPalette();
  }
  // Close stands first so that it runs even when the header failed.
  return _file.Close() && ok;
}

// ---- KdTreeGifWriter ---------------------------------------------------------

bool KdTreeGifWriter::Begin(const std::string& path, int width, int height, uint16_t delay) {
  _width = width;
  _height = height;
  // An empty _previous marks the next frame as the first, which is drawn in full.
  _previous.clear();
  if (!_file.Create(path)) return false;
  // A two-entry black global palette; every frame brings its own.
  if (!_file.PutScreen(width, height, std::vector<Vision::PixelRGB>(2))) return false;
  // The delay only decides whether the loop extension is written; 0 means the GIF plays once.
  return delay == 0 || _file.PutLoopExtension(0);
}

bool KdTreeGifWriter::WriteFrame(const Vision::ImageRGBA& frame, uint16_t delay) {
  if (!_file.IsOpen() || !FrameHasSize(frame, _width, _height)) return false;
  const std::vector<Vision::PixelRGBA> pixels = PixelsOf(frame);
  const bool havePrevious = !_previous.empty();

  std::vector<Vision::PixelRGBA> changed;
  changed.reserve(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Unchanged pixels are left out so that the palette is spent on what is drawn. For a repeated
    // face the list is empty and the indices below all stay transparent.
    if (!havePrevious || !SameColour(pixels[i], _previous[i])) changed.push_back(pixels[i]);
  }
  _palette.Build(changed.data(), changed.size());

  std::vector<uint8_t> indices(pixels.size(), KdTreePalette::kTransparentIndex);
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (havePrevious && SameColour(pixels[i], _previous[i])) continue;
    indices[i] = _palette.FindNearest(pixels[i].r, pixels[i].g, pixels[i].b);
  }
  // Replaced only after both loops have compared with it. It holds source colours, not palette
  // ones, so rounding to a palette does not make a still pixel look changed.
  _previous = pixels;

  const auto& entries = _palette.Entries();
  const std::vector<Vision::PixelRGB> localPalette(entries.begin(), entries.end());
  // Flags 0x05 are 1 << 2, which keeps the frame in place, plus 1 for transparency; without the
  // first, transparent pixels would have no dependable picture beneath them.
  return _file.PutGraphicControl(kKeepAndTransparent, delay, KdTreePalette::kTransparentIndex) &&
         _file.PutImage(_width, _height, localPalette, indices.data());
}

bool KdTreeGifWriter::End() { return _file.IsOpen() && _file.Close(); }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
