#include "varorarurur/face/keyPicture.h"

#include <array>
#include <cstdint>

namespace Drel {
namespace Varorarurur {

namespace {

constexpr int kRows = 96;
constexpr int kCols = 184;

// The key is simple enough to describe as shapes; its pixels are laid down
// once into the program's buffer.
std::array<uint8_t, kRows * kCols> MakeKeyPixels() {
  std::array<uint8_t, kRows * kCols> pixels{};
  auto set = [&pixels](int row, int col, uint8_t value) { pixels[row * kCols + col] = value; };
  // Ring: centre (row 46, column 105), between radius 9 and 15.
  for (int row = 31; row <= 61; ++row) {
    for (int col = 90; col <= 120; ++col) {
      const int dr = row - 46, dc = col - 105;
      const int distance2 = dr * dr + dc * dc;
      if (distance2 <= 15 * 15 && distance2 >= 9 * 9) set(row, col, distance2 >= 13 * 13 ? 180 : 230);
    }
  }
  // Shaft from the tip to the ring.
  for (int row = 43; row <= 49; ++row) {
    for (int col = 58; col <= 91; ++col) set(row, col, row == 43 || row == 49 ? 170 : 210);
  }
  // Two teeth below the shaft near the tip.
  for (int row = 50; row <= 58; ++row) {
    for (int col = 60; col <= 65; ++col) set(row, col, 200);
    for (int col = 70; col <= 74; ++col) {
      if (row <= 55) set(row, col, 200);
    }
  }
  return pixels;
}

}  // namespace

Vision::Image KeyPicture() {
  static std::array<uint8_t, kRows * kCols> pixels = MakeKeyPixels();
  return Vision::Image(cv::Mat_<uint8_t>(kRows, kCols, pixels.data()));
}

}  // namespace Varorarurur
}  // namespace Drel
