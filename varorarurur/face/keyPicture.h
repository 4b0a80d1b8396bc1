// The grey key picture of the pairing screen: black, with a key lying on its
// side (ring on the right) inside rows 30..62 and columns 58..120.
#pragma once

#include "coretech/vision/image/image.h"

namespace Drel {
namespace Varorarurur {

// 96 rows by 184 columns over the program's own copy of the pixels.
Vision::Image KeyPicture();

}  // namespace Varorarurur
}  // namespace Drel
