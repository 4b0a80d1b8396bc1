// Turns packed RAW10 Bayer frames (MIPI CSI-2 packing: four 10-bit pixels in
// five bytes, the low bits in the fifth) into 8-bit RGB or grey images, at
// full size or subsampled by 2, 4 or 8, through a table of operators keyed
// by the input and output formats. Each 2 x 2 Bayer quad gives its red and
// blue to all four output pixels and its row's green to the two pixels of
// that row; no interpolation across quads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

namespace Drel {
namespace Vision {

enum class OutputFormat : int { RGB24 = 0, Y8 = 1 };

class Debayer {
 public:
  enum class Layout : int { RAW10 = 0 };
  enum class Pattern : int { RGGB = 0, BGGR = 1, GRBG = 2, GBRG = 3 };
  // PHOTO: full 10-bit gamma. PERCEPTION: 7-bit gamma, 16 columns per step.
  enum class Method : int { PHOTO = 0, PERCEPTION = 1 };
  enum class Scale : int { FULL = 0, HALF = 1, QUARTER = 2, EIGHTH = 3 };

  struct InArgs {
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes readable at data
    int height = 0;   // rows
    int width = 0;    // columns, a multiple of 4
    Layout layout = Layout::RAW10;
    Pattern pattern = Pattern::RGGB;
  };

  // rows x cols x bytes per pixel bytes at data, rows top to bottom.
  struct OutArgs {
    uint8_t* data = nullptr;
    int rows = 0;
    int cols = 0;
    Scale scale = Scale::FULL;
    OutputFormat format = OutputFormat::RGB24;
  };

  // layout, pattern, method, scale, output format.
  using OpKey = std::tuple<int, int, int, int, int>;

  class Op {
   public:
    virtual ~Op() = default;
    // 0 on success, 1 on failure (with an error event).
    virtual int Invoke(const InArgs& in, const OutArgs& out) const = 0;
  };

  Debayer();
  virtual ~Debayer() = default;

  // 1 with an error event when no operator converts these formats.
  int Invoke(Method method, const InArgs& in, const OutArgs& out) const;

  // Subsampling step of a scale (1, 2, 4, 8); 0 for a value outside it.
  static int Step(Scale scale);

 private:
  std::map<OpKey, std::shared_ptr<Op>> _ops;
};

// The operators, each with its own gamma table (output = 255 x (v / N)^(1/2.2)).
class RAW10toRGB24 : public Debayer::Op {
 public:
  RAW10toRGB24();
  int Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const override;

 private:
  uint8_t _gamma[1024];
};

class RAW10toY8 : public Debayer::Op {
 public:
  RAW10toY8();
  int Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const override;

 private:
  uint8_t _gamma[1024];
};

// The perception operators index their table by the pixel's upper seven
// bits, small enough to stay in SIMD registers; where the processor has no
// NEON they run as plain code with the same results.
namespace Neon {

class RAW10toRGB24 : public Debayer::Op {
 public:
  RAW10toRGB24();
  int Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const override;

 private:
  uint8_t _gamma[128];
};

class RAW10toY8 : public Debayer::Op {
 public:
  RAW10toY8();
  int Invoke(const Debayer::InArgs& in, const Debayer::OutArgs& out) const override;

 private:
  uint8_t _gamma[128];
};

}  // namespace Neon

}  // namespace Vision
}  // namespace Drel
