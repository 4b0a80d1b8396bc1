// DrawFace against the 33 ms tick: a face that changes every frame is drawn
// in full; an unchanged face with noise only runs the noise and colouring.
#include <benchmark/benchmark.h>

#include "cannedAnimLib/proceduralFace/proceduralFaceDrawer.h"
#include "drel/util/random/randomGenerator.h"

using namespace Drel::Zorvel;
using P = ProceduralEyeParameter;

namespace {

ProceduralFace BenchFace() {
  // Entries not overwritten below keep 0.6. The enum values serve as indices, so each one used
  // here must be below 25.
  std::vector<float> eye(25, 0.6f);
  eye[static_cast<int>(P::EyeCenterX)] = 0.f;
  eye[static_cast<int>(P::EyeCenterY)] = 0.f;
  eye[static_cast<int>(P::EyeScaleX)] = 1.f;
  eye[static_cast<int>(P::EyeScaleY)] = 1.f;
  eye[static_cast<int>(P::EyeAngle)] = 0.f;
  eye[static_cast<int>(P::UpperLidY)] = 0.2f;
  eye[static_cast<int>(P::UpperLidAngle)] = -8.f;
  eye[static_cast<int>(P::UpperLidBend)] = 0.1f;
  eye[static_cast<int>(P::LowerLidY)] = 0.1f;
  eye[static_cast<int>(P::LowerLidAngle)] = 0.f;
  eye[static_cast<int>(P::LowerLidBend)] = 0.f;
  eye[static_cast<int>(P::Lightness)] = 1.f;
  eye[static_cast<int>(P::HotSpotCenterX)] = 0.f;
  eye[static_cast<int>(P::HotSpotCenterY)] = 0.f;
  ProceduralFace face;
  // The same vector goes in twice, giving both eyes equal parameters.
  face.SetFromValues(eye, eye, 0.f, 0.f, 0.f, 1.f, 1.f);
  return face;
}

void BM_DrawFaceChanged(benchmark::State& state) {
  // Declared outside the loop so that one drawer sees successive frames; a fresh one each time
  // would have no previous face to compare with.
  ProceduralFaceDrawer drawer;
  Drel::Util::RandomGenerator rng(1);
  Drel::Vision::ImageRGB565 frame;
  // Both start out equal; only the second is then moved and turned, so the eye parameters stay the
  // same and just the face transform differs.
  ProceduralFace faces[2] = {BenchFace(), BenchFace()};
  faces[1].SetFacePosition(3.f, -2.f);  // a small move each frame: the face transform path
  faces[1].SetFaceAngle(2.f);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(drawer.DrawFace(faces[i], rng, frame));
    // Flips between 0 and 1, so each call gets the other face than the call before; repeating one
    // would measure the unchanged case instead.
    i ^= 1;
  }
}
BENCHMARK(BM_DrawFaceChanged)->Unit(benchmark::kMicrosecond);

void BM_DrawFaceUnchangedWithNoise(benchmark::State& state) {
  ProceduralFaceDrawer drawer;
  Drel::Util::RandomGenerator rng(1);
  Drel::Vision::ImageRGB565 frame;
  const ProceduralFace face = BenchFace();
  // Untimed first draw, so that even the first timed iteration repeats a face the drawer has
  // already seen and the full draw stays out of the figure.
  drawer.DrawFace(face, rng, frame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(drawer.DrawFace(face, rng, frame));
  }
}
BENCHMARK(BM_DrawFaceUnchangedWithNoise)->Unit(benchmark::kMicrosecond);

}  // namespace
