// A 1280 x 720 RAW10 frame through each debayer operator at every scale,
// beside OpenCV's demosaicing of the same frame unpacked to 8 bits (the
// floor), in the same run.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "coretech/vision/engine/debayer.h"

using Drel::Vision::Debayer;
using Drel::Vision::OutputFormat;

namespace {

// Times the debayer operators on one packed random frame and, for comparison, OpenCV on the same
// frame unpacked beforehand. Both benchmarks take their input from Frame(), and buffers they fill
// themselves are set up before the timed loop. OpenCV's figure is for a full-size RGB result, so
// it compares directly only with RGB24 runs at a step of 1.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    // RAW10 packs four pixels into five bytes: 1280 * 720 * 5 / 4 = 1,152,000 bytes. The fixed
    // seed below gives the same bytes in every run.
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 5 / 4);
    std::mt19937 random(1);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
  }();
  return frame;
}

void BM_Debayer(benchmark::State& state) {
  const auto method = static_cast<Debayer::Method>(state.range(0));
  const auto scale = static_cast<Debayer::Scale>(state.range(1));
  const auto format = static_cast<OutputFormat>(state.range(2));
  const int step = Debayer::Step(scale);
  const int rows = kHeight / step, cols = kWidth / step;
  // Three bytes a pixel for RGB24, otherwise one. A step of 2, for example, gives 360 rows of 640
  // pixels, 691,200 bytes as RGB24.
  std::vector<uint8_t> pixels(static_cast<size_t>(rows) * cols * (format == OutputFormat::RGB24 ? 3 : 1));
  const Debayer debayer;
  Debayer::InArgs in;
  in.data = Frame().data();
  in.size = Frame().size();
  in.height = kHeight;
  in.width = kWidth;
  Debayer::OutArgs out;
  out.data = pixels.data();
  out.rows = rows;
  out.cols = cols;
  out.scale = scale;
  out.format = format;
  for (auto _ : state) {
    if (debayer.Invoke(method, in, out) != 0) state.SkipWithError("the operator refused the frame");
    benchmark::DoNotOptimize(pixels.data());
  }
}
// The lists follow the order of state.range(0) to (2), and their product is 2 * 4 * 2 = 16 runs.
// The numbers are cast straight to the enums, so renumbering an enum changes what is measured.
BENCHMARK(BM_Debayer)
    ->ArgNames({"method", "scale", "format"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The floor: the same frame's upper eight bits as an 8-bit Bayer image, to RGB.
void BM_OpenCvDemosaicing(benchmark::State& state) {
  cv::Mat bayer(kHeight, kWidth, CV_8UC1);
  const size_t stride = static_cast<size_t>(kWidth) * 5 / 4;
  for (int row = 0; row < kHeight; ++row) {
    const uint8_t* packed = Frame().data() + row * stride;
    uint8_t* unpacked = bayer.ptr<uint8_t>(row);
    for (int group = 0; group < kWidth / 4; ++group) {
      // Bytes 0 to 3 of a group are its pixels' upper eight bits; byte 4 holds their low two bits
      // and is skipped. Group 1 thus fills pixels 4 to 7 from bytes 5 to 8.
      for (int i = 0; i < 4; ++i) unpacked[4 * group + i] = packed[5 * group + i];
    }
  }
  cv::Mat rgb;
  for (auto _ : state) {
    cv::demosaicing(bayer, rgb, cv::COLOR_BayerBG2RGB);
    benchmark::DoNotOptimize(rgb.data);
  }
}
BENCHMARK(BM_OpenCvDemosaicing)->Unit(benchmark::kMicrosecond);

}  // namespace

