// The last step of a face that holds sprites: the composite image of the
// tick (the animation's sprite boxes and its face image keyframe) with, when
// the procedural face was drawn, that face as the layer "Procedural_Eyes",
// drawn at one frame index onto an opaque black 184 x 96 canvas and turned
// into the RGB565 face frame.
#pragma once

#include <cstdint>

#include "coretech/vision/compositeImage/compositeImage.h"
#include "coretech/vision/image/image.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class FaceFrameCompositor {
 public:
  // proceduralEyes, when given, is put into the image as the single box
  // "FaceKeyframe" (0, 0, 184 x 96, eye colour) of layer "Procedural_Eyes".
  // It may be the same image as out. The canvas is filled with opaque black
  // before every draw, so pixels no box covers are always black.
  void Compose(Vision::CompositeImage& image, uint32_t frameIndex, const Vision::ImageRGB565* proceduralEyes,
               Vision::ImageRGB565& out);

 private:
  Vision::ImageRGBA _canvas;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
