// Per-frame costs of the face path: one 184 x 96 frame per 33 ms tick.
#include <benchmark/benchmark.h>

#include <random>

#include <opencv2/imgproc.hpp>

#include "bench/floorRatio.h"
#include "coretech/vision/image/image.h"

namespace {

using namespace Drel::Vision;

// Times single pixel conversions and a box filter on a face-sized frame, with OpenCV doing the
// same job for two of them. Inputs are made before the timed loop from fixed seeds or a constant
// colour, so runs see the same pixels, and output images are reused between rounds. Throughput is
// given in pixels, 96 * 184 = 17,664 a round.
constexpr int kRows = 96;
constexpr int kCols = 184;

// Starts its generator afresh on each call, so the box filter and its OpenCV floor work on
// identical images.
Image RandomGray() {
  std::mt19937 random(1);
  Image image(kRows, kCols);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) image(r, c) = static_cast<uint8_t>(random());
  return image;
}

void BM_RGBToRGB565(benchmark::State& state) {
  std::mt19937 random(2);
  ImageRGB rgb(kRows, kCols);
  // Three draws a pixel. C++ leaves the order of constructor arguments open, so which draw becomes
  // which channel can differ between compilers; the amount of work does not.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      rgb(r, c) = PixelRGB(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
  ImageRGB565 out(kRows, kCols);
  for (auto _ : state) {
    out.SetFromImageRGB(rgb);
    benchmark::DoNotOptimize(out.GetDataPointer());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_RGBToRGB565);

void BM_RGB565ToRGBA(benchmark::State& state) {
  ImageRGB565 frame(kRows, kCols);
  // The OpenCV floor below must hold this same value, or the two would no longer convert the same
  // frame.
  frame.FillWith(PixelRGB565(0x1234));
  ImageRGBA out(kRows, kCols);
  for (auto _ : state) {
    out.SetFromRGB565(frame, 255);
    benchmark::DoNotOptimize(out.GetDataPointer());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_RGB565ToRGBA);

// Floor: OpenCV's own conversion of the same frame.
void BM_RGB565ToRGBA_OpenCvFloor(benchmark::State& state) {
  // OpenCV takes 565 pixels as two 8-bit channels, low byte first, so 0x34, 0x12 is the pixel
  // 0x1234.
  cv::Mat frame(kRows, kCols, CV_8UC2, cv::Scalar(0x34, 0x12));
  cv::Mat out(kRows, kCols, CV_8UC4);
  for (auto _ : state) {
    cv::cvtColor(frame, out, cv::COLOR_BGR5652RGBA);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_RGB565ToRGBA_OpenCvFloor);

void BM_GrayToRGB565WithHueSaturation(benchmark::State& state) {
  const Image gray = RandomGray();
  ImageRGB565 out(kRows, kCols);
  for (auto _ : state) {
    // Both numbers hold for the whole frame; only the gray value changes from pixel to pixel.
    gray.ConvertToRGB565WithHS(115, 255, out);
    benchmark::DoNotOptimize(out.GetDataPointer());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_GrayToRGB565WithHueSaturation);

void BM_BoxFilter3x3(benchmark::State& state) {
  const Image gray = RandomGray();
  Image filtered(kRows, kCols);
  for (auto _ : state) {
    gray.BoxFilter(filtered, 3);
    benchmark::DoNotOptimize(filtered.GetDataPointer());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
  cv::Mat floor(kRows, kCols, CV_8UC1);
  // Runs after the timed loop, so the comparison adds nothing to the benchmark's own time. The
  // second function must keep the same arguments as the separate floor benchmark below for the two
  // to agree.
  Drel::Bench::ReportTimesFloor(
      state, [&] { gray.BoxFilter(filtered, 3); },
      [&] { cv::boxFilter(gray.get_CvMat_(), floor, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101); });
}
BENCHMARK(BM_BoxFilter3x3);

// The floor: OpenCV's normalised 3 x 3 box filter with the same border
// (it rounds where ours truncates, so only its speed is comparable).
void BM_BoxFilter3x3_OpenCvFloor(benchmark::State& state) {
  const Image gray = RandomGray();
  cv::Mat filtered(kRows, kCols, CV_8UC1);
  for (auto _ : state) {
    // Depth -1 keeps the source's 8 bits, anchor (-1, -1) is the kernel's centre, and true divides
    // the sum by 9. The border mirrors without repeating the edge: the pixel left of column 0 is
    // column 1.
    cv::boxFilter(gray.get_CvMat_(), filtered, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(filtered.data);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_BoxFilter3x3_OpenCvFloor);

}  // namespace
