// One 184 x 96 composite frame of six sprite boxes, as the streamer draws it
// every tick: with the sprites cached ahead of playing and without, and
// against a plain copy of the same pixels measured in the same run.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/briefRun.h"
#include "bench/floorRatio.h"
#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/compositeImage/compositeImage.h"

namespace {

using namespace Drel;
using namespace Drel::Vision;

constexpr int kRows = 96;
constexpr int kCols = 184;

// A folder of sprite files that lives as long as the program.
class SpriteFolder {
 public:
  SpriteFolder() {
    char folder[] = "/tmp/compositeImageBench.XXXXXX";
    if (mkdtemp(folder) != nullptr) _path = folder;
    ImageRGBA background(kRows, kCols);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        background(r, c) = PixelRGBA(static_cast<uint8_t>(r * 2), static_cast<uint8_t>(c), 90, 255);
    background.Save(Path("background.png"), 90);
    for (int i = 0; i < 5; ++i) {
      Image glyph(34, 22, 0);
      glyph.DrawText(Point2f(1, 31), std::to_string(i), NamedColors::WHITE, 1.1f, false, 2, false);
      glyph.Save(Path("digit" + std::to_string(i) + ".png"), 90);
    }
  }
  ~SpriteFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  std::string Path(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

const SpriteFolder& Sprites() {
  static const SpriteFolder folder;
  return folder;
}

SpriteRenderConfig Config(SpriteRenderMethod method, uint8_t hue = 0) {
  return MakeSpriteRenderConfig(method, hue, hue == 0 ? 0 : 255);
}

// A full-face RGBA background and five digits: four in their own hues, one
// in the eye colour.
CompositeImage MakeFrame(SpriteCache& cache) {
  CompositeImage image(&cache, std::make_shared<HueSatWrapper>(114, 255), Json::Value(), kCols, kRows);
  CompositeImageLayer background(LayerName::EmptyBoxLayer);
  background.AddToLayer(CompositeImageLayer::SpriteBox(SpriteBoxName::StaticBackground,
                                                       Config(SpriteRenderMethod::RGBA), Point2i(0, 0), kCols, kRows),
                        CompositeImageLayer::SpriteEntry(
                            cache.GetSpriteHandleForSpritePath(Sprites().Path("background.png"))));
  image.AddLayer(background);
  CompositeImageLayer digits(LayerName::Clock_Display);
  for (int i = 0; i < 5; ++i) {
    const SpriteBoxName box = static_cast<SpriteBoxName>(static_cast<int>(SpriteBoxName::SpriteBox_1) + i);
    const SpriteRenderConfig config =
        i == 4 ? Config(SpriteRenderMethod::EyeColor) : Config(SpriteRenderMethod::CustomHue, uint8_t(40 * (i + 1)));
    digits.AddToLayer(CompositeImageLayer::SpriteBox(box, config, Point2i(10 + 34 * i, 30), 22, 34),
                      CompositeImageLayer::SpriteEntry(
                          cache.GetSpriteHandleForSpritePath(Sprites().Path("digit" + std::to_string(i) + ".png"))));
  }
  image.AddLayer(digits);
  return image;
}

// The six boxes' pixels copied row by row into the frame, nothing else.
struct PlainCopy {
  std::vector<std::pair<ImageRGBA, Point2i>> pieces;
  void Into(ImageRGBA& frame) const {
    for (const auto& piece : pieces) {
      for (int r = 0; r < piece.first.GetNumRows(); ++r) {
        const PixelRGBA* source = piece.first.GetRow(r);
        std::copy(source, source + piece.first.GetNumCols(), frame.GetRow(piece.second.y + r) + piece.second.x);
      }
    }
  }
};

PlainCopy SamePixels() {
  PlainCopy copy;
  copy.pieces.emplace_back(ImageRGBA(kRows, kCols), Point2i(0, 0));
  for (int i = 0; i < 5; ++i) copy.pieces.emplace_back(ImageRGBA(34, 22), Point2i(10 + 34 * i, 30));
  for (auto& piece : copy.pieces) piece.first.FillWith(PixelRGBA(1, 2, 3, 255));
  return copy;
}

void BM_CompositeFrameCached(benchmark::State& state) {
  SpritePathMap spriteMap;
  SpriteCache cache(&spriteMap);
  const CompositeImage image = MakeFrame(cache);
  image.CacheInternalSprites(&cache, 0);  // held for good
  ImageRGBA frame(kRows, kCols);
  for (auto _ : state) {
    image.OverlayImageWithFrame(frame, 0);
    benchmark::DoNotOptimize(frame.GetDataPointer());
  }

  // The same frame and a plain copy of its pixels, timed back to back here
  // so that the ratio holds for this machine and this run.
  const PlainCopy copy = SamePixels();
  Bench::ReportTimesFloor(
      state, [&] { image.OverlayImageWithFrame(frame, 0); }, [&] { copy.Into(frame); });
  if (state.counters["work_ns"] >= 1e6 && !DrelBench::IsBriefRun()) {
    state.SkipWithError("a cached composite frame costs 1 ms or more");
  }
}
BENCHMARK(BM_CompositeFrameCached)->Unit(benchmark::kMicrosecond);

void BM_CompositeFrameUncached(benchmark::State& state) {
  SpritePathMap spriteMap;
  SpriteCache cache(&spriteMap);
  const CompositeImage image = MakeFrame(cache);
  ImageRGBA frame(kRows, kCols);
  for (auto _ : state) {
    image.OverlayImageWithFrame(frame, 0);  // every sprite is read from its file
    benchmark::DoNotOptimize(frame.GetDataPointer());
  }
}
BENCHMARK(BM_CompositeFrameUncached)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyOfTheSamePixels(benchmark::State& state) {
  const PlainCopy copy = SamePixels();
  ImageRGBA frame(kRows, kCols);
  for (auto _ : state) {
    copy.Into(frame);
    benchmark::DoNotOptimize(frame.GetDataPointer());
  }
}
BENCHMARK(BM_PlainCopyOfTheSamePixels)->Unit(benchmark::kMicrosecond);

}  // namespace
