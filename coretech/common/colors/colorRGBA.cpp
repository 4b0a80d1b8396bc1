/*
 * Turns float channels into bytes and colour names into colours. Both paths accept bad input: they
 * log a warning and carry on with a clipped channel or the default colour, so callers get no error
 * to check.
 */
#include "coretech/common/colors/colorRGBA.h"

#include <map>

#include "drel/util/logging/logging.h"

namespace Drel {

namespace {
constexpr const char* kClipText = "Float RGBA values should be on the interval [0,1]. Will clip.";

bool InUnitInterval(float value) { return value >= 0.0f && value <= 1.0f; }  // false for NaN
}  // namespace

uint8_t ColorRGBA::GetU8(float value) {
  if (!InUnitInterval(value)) {
    LOG_WARNING("ColorRGBA.GetU8.OutOfRangeValue", "%s", kClipText);
    // NaN has no place in [0, 1]; it is taken as 0 rather than converted.
    value = value > 1.0f ? 1.0f : (value >= 0.0f ? value : 0.0f);
  }
  // The clipping above keeps the product within 0 to 255; converting a float outside the range of
  // uint8_t would be undefined behaviour.
  return static_cast<uint8_t>(value * 255.0f);
}

ColorRGBA::ColorRGBA(float r, float g, float b, float a)
    : _r(GetU8(r)), _g(GetU8(g)), _b(GetU8(b)), _a(GetU8(a)) {
  // GetU8() has already warned once per bad channel, so two bad channels give three warnings in
  // total.
  if (!InUnitInterval(r) || !InUnitInterval(g) || !InUnitInterval(b) || !InUnitInterval(a)) {
    LOG_WARNING("ColorRGBA.OutOfRangeValues", "%s", kClipText);
  }
}

namespace NamedColors {

const ColorRGBA& GetByString(const std::string& name) {
  // Built on the first call and not modified afterwards, so returned references stay valid.
  static const std::map<std::string, ColorRGBA> kByName = {
      {"RED", RED},         {"GREEN", GREEN},         {"BLUE", BLUE},         {"YELLOW", YELLOW},
      {"CYAN", CYAN},       {"ORANGE", ORANGE},       {"MAGENTA", MAGENTA},   {"WHITE", WHITE},
      {"BLACK", BLACK},     {"DEFAULT", DEFAULT},     {"DARKGRAY", DARKGRAY}, {"DARKGREEN", DARKGREEN},
      {"OFFWHITE", OFFWHITE},
  };
  const auto it = kByName.find(name);
  if (it == kByName.end()) {
    LOG_WARNING("NamedColors.GetByString", "Unknown color name '%s', returning default", name.c_str());
    return DEFAULT;
  }
  return it->second;
}

}  // namespace NamedColors
}  // namespace Drel
