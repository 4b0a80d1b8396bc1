/*
 * Turns a pixel buffer into a 255-colour palette and answers nearest-colour lookups on it.
 * Building partitions the buffer in place from the root down, storing the cut channel and value at
 * inner nodes and the average colour at leaves. Lookup walks the same tree from the same starting
 * range and step, so the two recursions have to change together. A new build replaces the whole
 * tree.
 */
#include "animProcess/animation/capture/kdTreePalette.h"

#include <algorithm>
#include <cstdlib>

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

// Ranges are half-open, so 1 to 256 covers entries 1..255. The split starts at 128 and moves by
// 64, then 32, down to 1: [1, 128) is cut at 64 and [128, 256) at 192.
constexpr int kRootFirst = 1;
constexpr int kRootLast = KdTreePalette::kNumEntries;
constexpr int kRootSplit = 128;
constexpr int kRootDistance = 64;

uint8_t Channel(const Vision::PixelRGBA& p, int channel) { return channel == 0 ? p.r : channel == 1 ? p.g : p.b; }

}  // namespace

void KdTreePalette::Build(Vision::PixelRGBA* pixels, size_t numPixels) {
  // A leaf without pixels writes nothing, so without this reset it would keep its colour from the
  // previous build.
  _entries.fill(Vision::PixelRGB());
  _splitChannel.fill(0);
  _splitValue.fill(0);
  Split(pixels, numPixels, kRootFirst, kRootLast, kRootSplit, kRootDistance, 1);
}

void KdTreePalette::Split(Vision::PixelRGBA* pixels, size_t numPixels, int first, int last, int split,
                          int distance, int node) {
  if (last - first == 1) {
    if (numPixels == 0) return;
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < numPixels; ++i) {
      sum[0] += pixels[i].r;
      sum[1] += pixels[i].g;
      sum[2] += pixels[i].b;
    }
    // Half the count rounds the average to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2 =
    // 4.
    const uint64_t half = numPixels / 2;
    _entries[first] = {static_cast<uint8_t>((sum[0] + half) / numPixels),
                       static_cast<uint8_t>((sum[1] + half) / numPixels),
                       static_cast<uint8_t>((sum[2] + half) / numPixels)};
    return;
  }

  int channel = 0;
  if (numPixels > 0) {
    int low[3] = {255, 255, 255};
    int high[3] = {0, 0, 0};
    for (size_t i = 0; i < numPixels; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int v = Channel(pixels[i], c);
        low[c] = std::min(low[c], v);
        high[c] = std::max(high[c], v);
      }
    }
    const int range[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    if (range[1] > range[0] || range[2] > range[0]) {
      channel = range[2] > range[1] ? 2 : 1;
    }
  }

  // Pixels are shared out by leaf count. At the root 127 of the 255 leaves are on the left, so
  // 1000 pixels split into 498 and 502.
  const size_t leftCount = numPixels * static_cast<size_t>(split - first) / static_cast<size_t>(last - first);
  uint8_t value = 0;
  if (leftCount < numPixels) {
    // Afterwards no left pixel is above the cut value and no right pixel below it, which is what
    // lets Search skip a side.
    std::nth_element(pixels, pixels + leftCount, pixels + numPixels,
                     [channel](const Vision::PixelRGBA& a, const Vision::PixelRGBA& b) {
                       return Channel(a, channel) < Channel(b, channel);
                     });
    value = Channel(pixels[leftCount], channel);
  }
  _splitChannel[node] = static_cast<uint8_t>(channel);
  _splitValue[node] = value;

  Split(pixels, leftCount, first, split, split - distance, distance / 2, node * 2);
  Split(pixels + leftCount, numPixels - leftCount, split, last, split + distance, distance / 2, node * 2 + 1);
}

uint8_t KdTreePalette::FindNearest(uint8_t r, uint8_t g, uint8_t b) const {
  const int color[3] = {r, g, b};
  int bestIndex = kRootFirst;
  int bestDifference = 1 << 30;
  Search(1, kRootFirst, kRootLast, kRootSplit, kRootDistance, color, bestIndex, bestDifference);
  return static_cast<uint8_t>(bestIndex);
}

void KdTreePalette::Search(int node, int first, int last, int split, int distance, const int color[3],
                           int& bestIndex, int& bestDifference) const {
  if (last - first == 1) {
    const Vision::PixelRGB& e = _entries[first];
    const int difference = std::abs(e.r - color[0]) + std::abs(e.g - color[1]) + std::abs(e.b - color[2]);
    if (difference < bestDifference) {
      bestDifference = difference;
      bestIndex = first;
    }
    return;
  }
  const int value = color[_splitChannel[node]];
  const int splitValue = _splitValue[node];
  const int half = distance / 2;
  if (splitValue > value) {
    Search(node * 2, first, split, split - distance, half, color, bestIndex, bestDifference);
    // A filled leaf across the cut differs by at least the gap on this channel alone. With a cut
    // at 100 and a value of 90, the right side is searched only while the best difference exceeds
    // 10.
    if (bestDifference > splitValue - value) {
      Search(node * 2 + 1, split, last, split + distance, half, color, bestIndex, bestDifference);
    }
  } else {
    Search(node * 2 + 1, split, last, split + distance, half, color, bestIndex, bestDifference);
    if (bestDifference > value - splitValue) {
      Search(node * 2, first, split, split - distance, half, color, bestIndex, bestDifference);
    }
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
