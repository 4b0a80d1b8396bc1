/*
 * Lets the capture tests judge a written GIF by what an independent decoder shows. The GIF goes to
 * a Python script run as a child process, which leaves info.json and one raw RGB file per frame in
 * a work folder, and these are then loaded into one result struct. The frame generator and the
 * error measure belong together: a test writes generated frames, reads them back, and compares the
 * shown bytes with the same frame generated again.
 */
#include "animProcess/animation/capture/test/gifReadBack.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <json/json.h>

#include "drel/testing/runProgram.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace Testing {

// A file that cannot be opened gives an empty vector and no error, so a missing file shows up in a
// later size or content check.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeTempFolder(const std::string& root, const std::string& name) {
  const std::string folder = root + "/" + name;
  Util::FileUtils::CreateDirectory(folder, false, true, 0770);
  return folder;
}

GifReadBack ReadGifWithPillow(const std::string& gifPath, const std::string& workFolder) {
  GifReadBack result;
  const int status = Drel::Testing::RunProgram(DREL_PYTHON3, {READ_GIF_SCRIPT, gifPath, workFolder},
                                               workFolder + "/reader.out", workFolder + "/reader.err");
  // The script's error output becomes part of the message, so a failing test prints the reason.
  // The result keeps ok false on this path.
  if (status != 0) {
    result.error = "reader exited with " + std::to_string(status) + ": " +
                   Util::FileUtils::ReadFile(workFolder + "/reader.err");
    return result;
  }
  Json::Value info;
  std::ifstream in(workFolder + "/info.json");
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &info, &errors)) {
    result.error = "info.json: " + errors;
    return result;
  }
  result.format = info["format"].asString();
  result.version = info["version"].asString();
  result.width = info["size"][0].asInt();
  result.height = info["size"][1].asInt();
  result.frames = info["frames"].asInt();
  result.hasLoop = !info["loop"].isNull();
  result.loop = result.hasLoop ? info["loop"].asInt() : -1;
  // A null duration becomes -1, which keeps a frame without a delay apart from one whose delay is
  // 0.
  for (const Json::Value& d : info["durations"]) result.durations_ms.push_back(d.isNull() ? -1 : d.asInt());
  for (int n = 0; n < result.frames; ++n) {
    result.frameRGB.push_back(ReadBytes(workFolder + "/frame_" + std::to_string(n) + ".rgb"));
  }
  result.ok = true;
  return result;
}

double MeanAbsoluteError(const std::vector<uint8_t>& rgb, const Vision::ImageRGBA& expected) {
  const size_t count = static_cast<size_t>(expected.GetNumRows()) * expected.GetNumCols();
  // A size mismatch returns a huge error, so an upper bound in a test fails and the loop below
  // cannot read past the end of rgb.
  if (rgb.size() != count * 3) return 1e9;
  double sum = 0;
  size_t i = 0;
  for (int row = 0; row < expected.GetNumRows(); ++row) {
    const Vision::PixelRGBA* p = expected.GetRow(row);
    for (int col = 0; col < expected.GetNumCols(); ++col, i += 3) {
      sum += std::abs(rgb[i] - p[col].r) + std::abs(rgb[i + 1] - p[col].g) + std::abs(rgb[i + 2] - p[col].b);
    }
  }
  return sum / static_cast<double>(count * 3);
}

// The divisors rule out a width of 1 or 20 and a height of 1. At the default width the square
// starts at n * 5 modulo 164: frame 1 at 5, frame 33 back at 1.
Vision::ImageRGBA MakeTestFrame(int n, int width, int height) {
  Vision::ImageRGBA frame(height, width);
  for (int y = 0; y < height; ++y) {
    Vision::PixelRGBA* row = frame.GetRow(y);
    for (int x = 0; x < width; ++x) {
      row[x] = Vision::PixelRGBA(static_cast<uint8_t>(x * 255 / (width - 1)),
                                 static_cast<uint8_t>(y * 255 / (height - 1)), 64, 255);
      // A bright square that steps to the right each frame.
      const int left = (n * 5) % (width - 20);
      if (x >= left && x < left + 20 && y >= 30 && y < 50) row[x] = Vision::PixelRGBA(250, 250, 250, 255);
    }
  }
  return frame;
}

}  // namespace Testing
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
