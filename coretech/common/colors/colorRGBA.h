// The colour value of the system: four 8-bit channels r, g, b, a (255 is
// opaque), in that order in memory. Packed into 32 bits a colour is
// 0xRRGGBBAA.
//
// Both constructors take four values, so plain integer or double literals are
// ambiguous: write channel bytes as uint8_t and fractions with an f suffix.
#pragma once

#include <cstdint>
#include <string>

namespace Drel {

class ColorRGBA {
 public:
  // The default colour (255, 204, 0, 255).
  constexpr ColorRGBA() : ColorRGBA(uint8_t(255), uint8_t(204), uint8_t(0), uint8_t(255)) {}
  constexpr ColorRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : _r(r), _g(g), _b(b), _a(a) {}
  // Each value is meant to lie in [0, 1]; others are clipped with a warning.
  ColorRGBA(float r, float g, float b, float a);
  // From 0xRRGGBBAA.
  static constexpr ColorRGBA FromRGBA(uint32_t rgba) {
    return ColorRGBA(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba));
  }

  constexpr uint8_t r() const { return _r; }
  constexpr uint8_t g() const { return _g; }
  constexpr uint8_t b() const { return _b; }
  constexpr uint8_t alpha() const { return _a; }
  uint8_t& r() { return _r; }
  uint8_t& g() { return _g; }
  uint8_t& b() { return _b; }
  uint8_t& alpha() { return _a; }

  // 0xRRGGBBAA.
  constexpr uint32_t AsRGBA() const {
    return (uint32_t(_r) << 24) | (uint32_t(_g) << 16) | (uint32_t(_b) << 8) | uint32_t(_a);
  }

  constexpr bool operator==(const ColorRGBA& other) const { return AsRGBA() == other.AsRGBA(); }
  constexpr bool operator!=(const ColorRGBA& other) const { return !(*this == other); }

  // A fraction to a channel: outside [0, 1] (or NaN) warns and clips, then
  // value x 255 truncated (1.0 gives 255, 0.5 gives 127).
  static uint8_t GetU8(float value);

 private:
  uint8_t _r, _g, _b, _a;
};

// The fixed colours that configuration files may name instead of listing channels.
namespace NamedColors {
constexpr ColorRGBA RED(uint8_t(255), uint8_t(0), uint8_t(0), uint8_t(255));
constexpr ColorRGBA GREEN(uint8_t(0), uint8_t(255), uint8_t(0), uint8_t(255));
constexpr ColorRGBA BLUE(uint8_t(0), uint8_t(0), uint8_t(255), uint8_t(255));
constexpr ColorRGBA YELLOW(uint8_t(255), uint8_t(255), uint8_t(0), uint8_t(255));
constexpr ColorRGBA CYAN(uint8_t(0), uint8_t(255), uint8_t(255), uint8_t(255));
constexpr ColorRGBA ORANGE(uint8_t(255), uint8_t(127), uint8_t(0), uint8_t(255));
constexpr ColorRGBA MAGENTA(uint8_t(255), uint8_t(0), uint8_t(255), uint8_t(255));
constexpr ColorRGBA WHITE(uint8_t(255), uint8_t(255), uint8_t(255), uint8_t(255));
constexpr ColorRGBA BLACK(uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(255));
constexpr ColorRGBA DEFAULT(uint8_t(255), uint8_t(204), uint8_t(0), uint8_t(255));
constexpr ColorRGBA DARKGRAY(uint8_t(76), uint8_t(76), uint8_t(76), uint8_t(255));
constexpr ColorRGBA DARKGREEN(uint8_t(0), uint8_t(127), uint8_t(0), uint8_t(255));
constexpr ColorRGBA OFFWHITE(uint8_t(204), uint8_t(204), uint8_t(204), uint8_t(255));

// The colour whose key ("RED", ... case-sensitive) equals name; any other
// name warns and gives DEFAULT.
const ColorRGBA& GetByString(const std::string& name);
}  // namespace NamedColors

}  // namespace Drel
