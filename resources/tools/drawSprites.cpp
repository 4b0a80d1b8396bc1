// Draws the sprites and sprite-sequence frames of the bundled resources into
// a resources tree, so that the repository holds no image files:
//   drawSprites <resources folder>
// Sprites are grey (the face colours them); sizes stay small.
#include <cmath>
#include <cstdio>
#include <string>

#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/image/image.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace {

using Drel::ColorRGBA;
using Drel::Vision::Image;
using Drel::Point2f;
using Drel::Util::FileUtils;

constexpr int kFaceRows = 96;
constexpr int kFaceCols = 184;
const ColorRGBA kWhite(uint8_t(255), uint8_t(255), uint8_t(255), uint8_t(255));

bool Save(const Image& image, const std::string& folder, const std::string& name) {
  if (!FileUtils::CreateDirectory(folder, false, true)) {
    std::fprintf(stderr, "drawSprites: cannot create %s\n", folder.c_str());
    return false;
  }
  const std::string path = folder + "/" + name + ".png";
  if (image.Save(path, 90) != Drel::Vision::RESULT_OK) {
    std::fprintf(stderr, "drawSprites: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A grey checkerboard: plainly not a real asset wherever it shows.
Image Placeholder() {
  Image image(16, 16, 0);
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 16; ++col) {
      image(row, col) = ((row / 4 + col / 4) % 2 == 0) ? 255 : 64;
    }
  }
  return image;
}

Image Heart() {
  Image image(24, 24, 0);
  image.DrawFilledCircle(Point2f(7.f, 8.f), kWhite, 6);
  image.DrawFilledCircle(Point2f(16.f, 8.f), kWhite, 6);
  for (int row = 8; row < 22; ++row) {
    const int half = (22 - row) * 11 / 14;
    for (int col = 12 - half; col <= 11 + half; ++col) image(row, col) = 255;
  }
  return image;
}

// Two eyes closing and opening again over the frames.
Image BlinkFrame(int frame, int numFrames) {
  Image image(kFaceRows, kFaceCols, 0);
  const float phase = std::fabs(static_cast<float>(frame) - (numFrames - 1) / 2.f) / ((numFrames - 1) / 2.f);
  const int halfHeight = 2 + static_cast<int>(phase * 20.f);
  for (const int centerCol : {56, 128}) {
    for (int row = 48 - halfHeight; row <= 48 + halfHeight; ++row) {
      for (int col = centerCol - 18; col <= centerCol + 18; ++col) image(row, col) = 255;
    }
  }
  return image;
}

// Three dots, one of them lit per frame.
Image DotsFrame(int frame) {
  Image image(16, 48, 0);
  for (int dot = 0; dot < 3; ++dot) {
    const uint8_t level = dot == frame % 3 ? 255 : 80;
    image.DrawFilledCircle(Point2f(8.f + 16.f * dot, 8.f), ColorRGBA(level, level, level, uint8_t(255)), 5);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: drawSprites <resources folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string sprites = root + "/assets/sprites/independentSprites";
  const std::string sequences = root + "/assets/sprites/spriteSequences";
  bool ok = Save(Placeholder(), sprites, "missing_asset_placeholder") && Save(Heart(), sprites, "heart_small");
  constexpr int kBlinkFrames = 7;
  for (int frame = 0; ok && frame < kBlinkFrames; ++frame) {
    ok = Save(BlinkFrame(frame, kBlinkFrames), sequences + "/anim_blink_eyes", "anim_blink_eyes_" + std::to_string(frame));
  }
  for (int frame = 0; ok && frame < 3; ++frame) {
    ok = Save(DotsFrame(frame), sequences + "/loading_dots", "loading_dots_" + std::to_string(frame));
  }
  return ok ? 0 : 1;
}
