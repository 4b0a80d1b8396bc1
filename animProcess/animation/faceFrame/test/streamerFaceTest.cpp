// The streamer's face path end to end: layers, display modes and the lock of
// the face track, through AnimationStreamer::Update.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "animProcess/animation/animationStreamer.h"
#include "animProcess/animation/faceFrame/proceduralFaceRenderer.h"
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
