/*
 * Checks how the compositor fills the 96 x 184 face frame from a composite image and an optional
 * picture of the eyes. One test passes eyes alone and expects the same pixels back, the other
 * reuses a compositor and its output after a white frame to see that nothing is left over.
 */
#include <gtest/gtest.h>

#include <memory>

#include "animProcess/animation/faceFrame/faceFrameCompositor.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "drel/testing/captureLogger.h"

using namespace Drel;
using namespace Drel::Zorvel::Anim;
using Drel::Vision::CompositeImage;
using Drel::Vision::CompositeImageLayer;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;

namespace {

// Width comes before height here, while ImageRGB565 takes rows before columns.
CompositeImage EmptyImage() {
  return CompositeImage(nullptr, Zorvel::ProceduralFace::GetHueSatWrapper(), Json::Value(), 184, 96);
}

ImageRGB565 Pattern() {
  ImageRGB565 frame(96, 184);
  for (int r = 0; r < 96; ++r) {
    for (int c = 0; c < 184; ++c) {
      // The product wraps at 65536, yet all 17664 pixels differ because 37 is odd; a shifted or
      // swapped pixel therefore shows up.
      frame(r, c) = PixelRGB565(static_cast<uint16_t>((r * 184 + c) * 37));
    }
  }
  return frame;
}

bool Same(const ImageRGB565& a, const ImageRGB565& b) {
  // The largest difference of any channel is zero only when all pixels match.
  return cv::norm(a.get_CvMat_(), b.get_CvMat_(), cv::NORM_INF) == 0.0;
}

}  // namespace

TEST(FaceFrameCompositor, ProceduralEyesAloneComeThroughUnchanged) {
  FaceFrameCompositor compositor;
  CompositeImage image = EmptyImage();
  const ImageRGB565 eyes = Pattern();
  ImageRGB565 out;
  compositor.Compose(image, 0, &eyes, out);
  ASSERT_EQ(out.GetNumRows(), 96);
  ASSERT_EQ(out.GetNumCols(), 184);
  EXPECT_TRUE(Same(out, eyes));
  ASSERT_NE(image.GetLayerByName(Vision::LayerName::Procedural_Eyes), nullptr);

  // The eyes may be drawn from the frame that receives the result.
  ImageRGB565 inPlace;
  eyes.CopyTo(inPlace);
  CompositeImage again = EmptyImage();
  // Source and destination are one object, so the eyes must be read before the frame is cleared.
  compositor.Compose(again, 0, &inPlace, inPlace);
  EXPECT_TRUE(Same(inPlace, eyes));
}

TEST(FaceFrameCompositor, CanvasIsBlackWhereNoBoxDrawsEvenAfterAFullFrame) {
  Testing::CaptureLogger logs;
  FaceFrameCompositor compositor;
  ImageRGB565 out;
  ImageRGB565 white(96, 184);
  white.FillWith(PixelRGB565(0xFFFF));
  CompositeImage first = EmptyImage();
  compositor.Compose(first, 0, &white, out);

  // A full-size first box whose sprite is missing draws only a red cross;
  // nothing of the white frame before may show through.
  CompositeImage image = EmptyImage();
  CompositeImageLayer layer(Vision::LayerName::Layer_1);
  layer.AddToLayer(CompositeImageLayer::SpriteBox(Vision::SpriteBoxName::FaceKeyframe,
                                                  Vision::MakeSpriteRenderConfig(Vision::SpriteRenderMethod::RGBA),
                                                  Point2i(0, 0), 184, 96),
                   CompositeImageLayer::SpriteEntry(Vision::SpriteSequence()));
  image.AddLayer(layer);
  compositor.Compose(image, 0, nullptr, out);
  int black = 0;
  for (int r = 0; r < 96; ++r) {
    for (int c = 0; c < 184; ++c) {
      const uint16_t v = out(r, c).GetValue();
      // 0xF800 is pure red, the cross; white left from the first frame would be 0xFFFF.
      ASSERT_TRUE(v == 0 || v == 0xF800) << r << "," << c << " holds " << v;
      black += v == 0;
    }
  }
  // A loose bound of 8832 pixels, so the cross may change its thickness.
  EXPECT_GT(black, 96 * 184 / 2);
  EXPECT_GE(logs.Count("CompositeImage.OverlayImageWithFrame.NoImageForSpriteBox"), 1u);
}
