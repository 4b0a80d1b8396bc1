#include "animProcess/animation/faceFrame/faceFrameCompositor.h"

#include <memory>

#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/vision/sprites/rgb565SpriteWrapper.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {
const Vision::PixelRGBA kOpaqueBlack(0, 0, 0, 255);
}  // namespace

void FaceFrameCompositor::Compose(Vision::CompositeImage& image, uint32_t frameIndex,
                                  const Vision::ImageRGB565* proceduralEyes, Vision::ImageRGB565& out) {
  if (proceduralEyes != nullptr) {
    // The eyes are drawn onto the canvas straight from their RGB565 pixels,
    // which the sprite shares; out is given pixels of its own below, so that
    // writing it (often it is the eyes' own image) leaves the sprite's alone.
    const Vision::SpriteHandle sprite = std::make_shared<Vision::RGB565SpriteWrapper>(*proceduralEyes);
    Vision::CompositeImageLayer layer(Vision::LayerName::Procedural_Eyes);
    layer.AddToLayer(Vision::CompositeImageLayer::SpriteBox(Vision::SpriteBoxName::FaceKeyframe,
                                                            Vision::MakeSpriteRenderConfig(Vision::SpriteRenderMethod::EyeColor),
                                                            Point2i(0, 0), kFaceWidth, kFaceHeight),
                     Vision::CompositeImageLayer::SpriteEntry(sprite));
    image.AddLayer(layer);
  }

  // Filled every time, also when the first box claims the whole face: a box
  // whose frame is missing, or that a layout moves, would otherwise leave
  // whatever the canvas held the tick before.
  _canvas.Allocate(kFaceHeight, kFaceWidth);
  _canvas.FillWith(kOpaqueBlack);
  image.OverlayImageWithFrame(_canvas, frameIndex);

  if (proceduralEyes != nullptr) {
    Vision::ImageRGB565 ownPixels(kFaceHeight, kFaceWidth);
    ownPixels.SetTimestamp(out.GetTimestamp());
    ownPixels.SetImageId(out.GetImageId());
    out = ownPixels;
  } else {
    out.Allocate(kFaceHeight, kFaceWidth);
  }
  out.SetFromImageRGBA(_canvas);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
