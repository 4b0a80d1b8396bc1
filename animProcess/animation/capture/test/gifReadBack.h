// Reads a GIF back with Pillow (a separate program) for the capture tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coretech/vision/image/image.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace Testing {

struct GifReadBack {
  bool ok = false;  // Pillow opened the file and read every frame
  std::string error;  // the reader's complaint when not ok
  std::string format;
  std::string version;
  int width = 0;
  int height = 0;
  int frames = 0;
  bool hasLoop = false;
  int loop = -1;
  std::vector<int> durations_ms;
  std::vector<std::vector<uint8_t>> frameRGB;  // composited, as shown
};

// workFolder must exist; the reader's files are left in it.
GifReadBack ReadGifWithPillow(const std::string& gifPath, const std::string& workFolder);

// Mean absolute channel difference between shown RGB bytes and a frame.
double MeanAbsoluteError(const std::vector<uint8_t>& rgb, const Vision::ImageRGBA& expected);

// A face-sized test frame that moves with n: gradients and a moving square.
Vision::ImageRGBA MakeTestFrame(int n, int width = 184, int height = 96);

std::vector<uint8_t> ReadBytes(const std::string& path);

// A fresh folder under the test's system root.
std::string MakeTempFolder(const std::string& root, const std::string& name);

}  // namespace Testing
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
