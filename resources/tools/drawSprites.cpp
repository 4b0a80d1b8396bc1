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

// A ring with a speech tail: the voice assistant's face icon (48 x 48).
Image VoiceIcon() {
  Image image(48, 48, 0);
  image.DrawCircle(Point2f(24.f, 22.f), kWhite, 18, 5);
  for (int row = 36; row < 46; ++row) {
    for (int col = 10; col < 10 + (46 - row); ++col) image(row, col) = 255;
  }
  return image;
}

// A key lying on its side (72 x 40): round bow, shaft and two teeth.
Image KeyIcon() {
  Image image(40, 72, 0);
  image.DrawCircle(Point2f(16.f, 20.f), kWhite, 12, 5);
  for (int row = 18; row <= 22; ++row) {
    for (int col = 30; col < 70; ++col) image(row, col) = 255;
  }
  for (const int left : {52, 62}) {
    for (int row = 23; row < 32; ++row) {
      for (int col = left; col < left + 5; ++col) image(row, col) = 255;
    }
  }
  return image;
}

// The pairing icons' frames, full face: a shape that pulses over the frames.
// kind 0 wifi arcs, 1 update arrow, 2 update error cross, 3 waiting dots.
Image PairingIconFrame(int kind, int frame) {
  Image image(kFaceRows, kFaceCols, 0);
  const uint8_t level = static_cast<uint8_t>(120 + 45 * frame);
  const ColorRGBA shade(level, level, level, uint8_t(255));
  switch (kind) {
    case 0:
      for (int arc = 0; arc <= frame; ++arc) image.DrawCircle(Point2f(92.f, 78.f), shade, 14 + 16 * arc, 4);
      for (int row = 78; row < kFaceRows; ++row) {
        for (int col = 0; col < kFaceCols; ++col) image(row, col) = 0;
      }
      image.DrawFilledCircle(Point2f(92.f, 74.f), kWhite, 5);
      break;
    case 1:
      for (int row = 20; row < 60; ++row) {
        for (int col = 86; col < 98; ++col) image(row, col) = level;
      }
      for (int row = 60; row < 80; ++row) {
        const int half = 80 - row;
        for (int col = 92 - half; col <= 92 + half; ++col) image(row, col) = level;
      }
      break;
    case 2:
      image.DrawLine(Point2f(62.f, 18.f), Point2f(122.f, 78.f), shade, 8);
      image.DrawLine(Point2f(122.f, 18.f), Point2f(62.f, 78.f), shade, 8);
      break;
    default:
      for (int dot = 0; dot < 3; ++dot) {
        const uint8_t dotLevel = dot == frame % 3 ? 255 : 80;
        image.DrawFilledCircle(Point2f(62.f + 30.f * dot, 48.f), ColorRGBA(dotLevel, dotLevel, dotLevel, uint8_t(255)),
                               9);
      }
      break;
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
  ok = ok && Save(VoiceIcon(), sprites, "face_alexa_icon") && Save(KeyIcon(), sprites, "pairing_icon_key");
  const char* const pairingIcons[] = {"pairing_icon_wifi", "pairing_icon_update", "pairing_icon_update_error",
                                      "pairing_icon_awaitingapp"};
  for (int kind = 0; ok && kind < 4; ++kind) {
    for (int frame = 0; ok && frame < 3; ++frame) {
      ok = Save(PairingIconFrame(kind, frame), sequences + "/" + pairingIcons[kind],
                std::string(pairingIcons[kind]) + "_" + std::to_string(frame));
    }
  }
  return ok ? 0 : 1;
}
