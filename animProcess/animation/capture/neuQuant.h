// A colour palette learned by a self-organising network (Dekker's NeuQuant):
// a ring of colour neurons is pulled towards a sample of the image's pixels
// while the learning rate and the neighbourhood shrink.
#pragma once

#include <cstddef>
#include <vector>

#include "coretech/vision/image/pixelTypes.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// numColours entries (at least 1) learned from the pixels' red, green and
// blue; alpha is not looked at. No pixels gives a grey ramp.
std::vector<Vision::PixelRGB> LearnNeuQuantPalette(const Vision::PixelRGBA* pixels, size_t numPixels,
                                                   int numColours);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
