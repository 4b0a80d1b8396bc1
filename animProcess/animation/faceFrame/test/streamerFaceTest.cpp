// The streamer's face path end to end: layers, display modes and the lock of
// the face track, through AnimationStreamer::Update.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/faceFrame/proceduralFaceRenderer.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/compositeImage/compositeImage.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/testing/captureLogger.h"

using namespace Drel;
using namespace Drel::Zorvel;
using namespace Drel::Zorvel::Anim;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;

namespace {

constexpr uint16_t kMarker = 0x1234;

int CountOf(const ImageRGB565& frame, uint16_t value) {
  int count = 0;
  for (int r = 0; r < frame.GetNumRows(); ++r) {
    for (int c = 0; c < frame.GetNumCols(); ++c) {
      count += frame(r, c).GetValue() == value;
    }
  }
  return count;
}

class StreamerFace : public ::testing::Test {
 protected:
  void SetUp() override {
    streamer = std::make_unique<AnimationStreamer>(nullptr);
    streamer->Init(nullptr);
  }
  void TearDown() override {
    streamer.reset();
    ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::Normal);
  }
  void Tick() {
    now_ns += 33'000'000ull;
    BaseStationTimer::getInstance()->UpdateTime(now_ns);
    streamer->Update();
  }

  Testing::ScopedSysRoot root;  // the display's fault code goes under it
  Testing::CaptureLogger logs;
  uint64_t now_ns = 0;
  std::unique_ptr<AnimationStreamer> streamer;
};

}  // namespace

TEST_F(StreamerFace, LockedFaceTrackDrawsNothing) {
  streamer->SetLockedTracks(static_cast<uint8_t>(AnimTrackFlag::FACE_TRACK));
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::FullWhite);
  for (int i = 0; i < 40; ++i) {  // past the keep-alive delay: blinks and darts run as layers
    streamer->GetFaceDrawBuf().FillWith(PixelRGB565(kMarker));
    Tick();
    ASSERT_EQ(CountOf(streamer->GetFaceDrawBuf(), kMarker), 96 * 184) << "tick " << i;
  }

  streamer->SetLockedTracks(0);
  bool drawn = false;
  for (int i = 0; i < 40 && !drawn; ++i) {
    Tick();
    drawn = CountOf(streamer->GetFaceDrawBuf(), 0xFFFF) == 96 * 184;
  }
  EXPECT_TRUE(drawn) << "unlocked, the layers' face is drawn (here as the full white frame)";
}

// A face image whose composite holds a "Procedural_Eyes" layer shows the
// procedural face as that layer on every tick, also once the image itself
// has nothing new; with the face track locked it is not drawn at all.
TEST_F(StreamerFace, ProceduralEyesLayerOfAFaceImageIsDrawnEveryTick) {
  ProceduralFaceRenderer::SetConsoleMode(FaceDisplayMode::FullWhite);
  auto image = std::make_unique<Vision::CompositeImage>(nullptr, ProceduralFace::GetHueSatWrapper(), Json::Value(),
                                                        184, 96);
  image->AddLayer(Vision::CompositeImageLayer(Vision::LayerName::Procedural_Eyes));
  ASSERT_EQ(streamer->SetCompositeImage(std::move(image), 33, 0), Vision::RESULT_OK);

  for (int i = 0; i < 6; ++i) {
    streamer->GetFaceDrawBuf().FillWith(PixelRGB565(kMarker));
    Tick();
    const ImageRGB565& frame = streamer->GetFaceDrawBuf();
    ASSERT_EQ(CountOf(frame, kMarker), 0) << "tick " << i;
    EXPECT_EQ(CountOf(frame, 0), 0) << "tick " << i << ": the eyes layer covers the face";
  }

  streamer->SetLockedTracks(static_cast<uint8_t>(AnimTrackFlag::FACE_TRACK));
  for (int i = 0; i < 3; ++i) {
    streamer->GetFaceDrawBuf().FillWith(PixelRGB565(kMarker));
    Tick();
    ASSERT_EQ(CountOf(streamer->GetFaceDrawBuf(), kMarker), 96 * 184) << "locked, tick " << i;
  }
}

namespace {

// An open, lit pair of eyes: the face the idle golden frames start from.
ProceduralFace IdleFace() {
  using P = ProceduralEyeParameter;
  std::vector<float> eye(25, 0.6f);
  for (P zero : {P::EyeCenterX, P::EyeCenterY, P::EyeAngle, P::UpperLidAngle, P::LowerLidAngle, P::LowerLidBend,
                 P::HotSpotCenterX, P::HotSpotCenterY}) {
    eye[static_cast<int>(zero)] = 0.f;
  }
  eye[static_cast<int>(P::EyeScaleX)] = 1.f;
  eye[static_cast<int>(P::EyeScaleY)] = 1.f;
  eye[static_cast<int>(P::UpperLidY)] = 0.1f;
  eye[static_cast<int>(P::UpperLidBend)] = 0.1f;
  eye[static_cast<int>(P::LowerLidY)] = 0.05f;
  eye[static_cast<int>(P::Lightness)] = 1.f;
  ProceduralFace face;
  face.SetFromValues(eye, eye, 0.f, 0.f, 0.f, 1.f, 1.f);
  return face;
}

int DifferingPixels(const ImageRGB565& a, const ImageRGB565& b) {
  cv::Mat diff;
  cv::compare(a.get_CvMat_().reshape(1), b.get_CvMat_().reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff);
}

}  // namespace

// An idle face: after an engine face and the keep-alive delay the layers
// blink and dart the eyes on their own. Every 15th tick of 3 s is compared
// with test/golden/idle_NNN.png (open them to see the face move); set
// DREL_UPDATE_GOLDEN=1 to write them anew.
TEST_F(StreamerFace, IdleFaceGoldenFrames) {
  streamer.reset();
  ProceduralFace::SetDefaultFace(IdleFace());
  streamer = std::make_unique<AnimationStreamer>(nullptr);
  streamer->Init(nullptr);
  // The engine shows a face for a moment; then nothing streams and the
  // layers alone drive the face.
  ASSERT_EQ(streamer->SetProceduralFace(IdleFace(), 200), Vision::RESULT_OK);

  const bool update = std::getenv("DREL_UPDATE_GOLDEN") != nullptr;
  int distinctFrames = 0;
  ImageRGB565 previous;
  for (int tick = 1; tick <= 90; ++tick) {
    Tick();
    if (tick % 15 != 0) {
      continue;
    }
    const ImageRGB565& frame = streamer->GetFaceDrawBuf();
    char name[64];
    std::snprintf(name, sizeof(name), "/golden/idle_%03d.png", tick);
    const std::string path = std::string(FACE_FRAME_TEST_DIR) + name;
    SCOPED_TRACE(path);
    if (update) {
      ASSERT_EQ(frame.Save(path, 90), Vision::RESULT_OK);
    }
    ImageRGB565 golden;
    ASSERT_EQ(golden.Load(path), Vision::RESULT_OK);
    ASSERT_EQ(golden.GetNumRows(), 96);
    ASSERT_EQ(golden.GetNumCols(), 184);
    // A few edge pixels may round differently between optimisation levels.
    EXPECT_LE(DifferingPixels(frame, golden), 96 * 184 / 200);
    EXPECT_GT(96 * 184 - CountOf(frame, 0), 800) << "the eyes are lit";
    if (previous.IsEmpty() || DifferingPixels(frame, previous) > 0) {
      ++distinctFrames;
    }
    frame.CopyTo(previous);
  }
  EXPECT_GE(distinctFrames, 3) << "blinks and darts move the face";
}
