// One composed face frame (the procedural face under the display mode, laid
// as the eyes layer over a sprite box, drawn onto the canvas and converted,
// then gamma and the system overlays) against the drawer alone, on the same
// faces in the same run: the composition's own cost is the difference,
// which the composed frame's benchmark reports from both timed back to back.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "animProcess/animation/faceFrame/faceFrameCompositor.h"
#include "animProcess/animation/faceFrame/faceGamma.h"
#include "animProcess/animation/faceFrame/faceSystemOverlays.h"
#include "animProcess/animation/faceFrame/proceduralFaceRenderer.h"
#include "bench/floorRatio.h"
#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "coretech/vision/sprites/spriteWrapper.h"
#include "drel/util/random/randomGenerator.h"

using namespace Drel;
using namespace Drel::Zorvel;
using namespace Drel::Zorvel::Anim;
using P = ProceduralEyeParameter;

namespace {

ProceduralFace BenchFace() {
  std::vector<float> eye(25, 0.6f);
  for (P zero : {P::EyeCenterX, P::EyeCenterY, P::EyeAngle, P::UpperLidAngle, P::LowerLidAngle, P::HotSpotCenterX,
                 P::HotSpotCenterY}) {
    eye[static_cast<int>(zero)] = 0.f;
  }
  eye[static_cast<int>(P::EyeScaleX)] = 1.f;
  eye[static_cast<int>(P::EyeScaleY)] = 1.f;
  eye[static_cast<int>(P::UpperLidY)] = 0.2f;
  eye[static_cast<int>(P::Lightness)] = 1.f;
  ProceduralFace face;
  face.SetFromValues(eye, eye, 0.f, 0.f, 0.f, 1.f, 1.f);
  return face;
}

// Two faces that alternate, so the drawer redraws every frame in both runs.
struct Faces {
  Faces() : faces{BenchFace(), BenchFace()} {
    faces[1].SetFacePosition(3.f, -2.f);
    faces[1].SetFaceAngle(2.f);
  }
  ProceduralFace faces[2];
};

Vision::CompositeImage SpriteBoxImage(const Vision::SpriteHandle& sprite) {
  Vision::CompositeImage image(nullptr, ProceduralFace::GetHueSatWrapper(), Json::Value(), kFaceWidth, kFaceHeight);
  Vision::CompositeImageLayer layer(Vision::LayerName::Layer_1);
  layer.AddToLayer(Vision::CompositeImageLayer::SpriteBox(Vision::SpriteBoxName::FaceKeyframe,
                                                          Vision::MakeSpriteRenderConfig(Vision::SpriteRenderMethod::RGBA),
                                                          Point2i(20, 10), 40, 30),
                   Vision::CompositeImageLayer::SpriteEntry(sprite));
  image.AddLayer(layer);
  return image;
}

void BM_DrawerAlone(benchmark::State& state) {
  ProceduralFaceDrawer drawer;
  Util::RandomGenerator rng(1);
  Vision::ImageRGB565 frame;
  Faces faces;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(drawer.DrawFace(faces.faces[i], rng, frame));
    i ^= 1;
  }
}
BENCHMARK(BM_DrawerAlone)->Unit(benchmark::kMicrosecond);

void BM_ComposedFrame(benchmark::State& state) {
  ProceduralFaceRenderer renderer;
  FaceFrameCompositor compositor;
  FaceGamma gamma;
  gamma.Update(FaceGammaType::AddGamma, 2.2f);
  Util::RandomGenerator rng(1);
  Vision::ImageRGB565 frame;
  Vision::ImageRGB565 display;
  Vision::ImageRGBA icon(30, 40);
  icon.FillWith(Vision::PixelRGBA(200, 120, 40, 255));
  const Vision::SpriteHandle sprite = std::make_shared<Vision::SpriteWrapper>(icon);
  FaceOverlayFacts facts;
  facts.showMemory = true;
  facts.memoryPressureLevel = 1;
  facts.availableMemory_kB = 80 * 1024;
  Faces faces;
  int i = 0;
  auto composed = [&] {
    renderer.Render(faces.faces[i], rng, frame);
    Vision::CompositeImage image = SpriteBoxImage(sprite);
    compositor.Compose(image, 0, &frame, frame);
    gamma.ApplyInto(frame, display);
    DrawSystemOverlays(display, facts);
    benchmark::DoNotOptimize(display.GetDataPointer());
    i ^= 1;
  };
  for (auto _ : state) {
    composed();
  }
  // The drawer alone, timed back to back with the whole frame: the
  // difference is what the composition costs around it.
  ProceduralFaceDrawer drawer;
  Util::RandomGenerator drawerRng(1);
  Vision::ImageRGB565 drawn;
  int j = 0;
  auto drawerAlone = [&] {
    benchmark::DoNotOptimize(drawer.DrawFace(faces.faces[j], drawerRng, drawn));
    j ^= 1;
  };
  const double ratio = Drel::Bench::ReportTimesFloor(state, composed, drawerAlone, 1000);
  state.counters["around_drawer_us"] = (state.counters["work_ns"] - state.counters["floor_ns"]) / 1000.0;
  benchmark::DoNotOptimize(ratio);
}
BENCHMARK(BM_ComposedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
