// A 256-entry palette whose entries 1..255 are the leaves of a k-d tree over
// the colour cube (entry 0 is left for transparency). Each node splits its
// pixels on the channel with the largest range, in proportion to the entries
// on either side; a leaf is the average of its pixels. The same tree finds
// a colour's nearest entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "coretech/vision/image/pixelTypes.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class KdTreePalette {
 public:
  static constexpr int kNumEntries = 256;
  static constexpr uint8_t kTransparentIndex = 0;

  // Reorders the pixels (alpha is not looked at). Entries whose leaf gets no
  // pixel are black.
  void Build(Vision::PixelRGBA* pixels, size_t numPixels);

  // The entry (1..255) nearest the colour by the sum of absolute channel
  // differences, as far as the tree's search reaches.
  uint8_t FindNearest(uint8_t r, uint8_t g, uint8_t b) const;

  // Entry 0 is black.
  const std::array<Vision::PixelRGB, kNumEntries>& Entries() const { return _entries; }

 private:
  void Split(Vision::PixelRGBA* pixels, size_t numPixels, int first, int last, int split, int distance, int node);
  void Search(int node, int first, int last, int split, int distance, const int color[3], int& bestIndex,
              int& bestDifference) const;

  std::array<Vision::PixelRGB, kNumEntries> _entries{};
  // Internal nodes numbered from 1 at the root, children of n at 2n and 2n+1.
  std::array<uint8_t, kNumEntries> _splitChannel{};
  std::array<uint8_t, kNumEntries> _splitValue{};
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
