// The custom face gamma table: a 256 x 1 picture in the cache folder whose
// pixels give the red, green and blue levels ("LoadFaceGammaLUT"). An 8-bit
// image file that the image reader knows gives one table for all three
// channels; anything else is read as an uncompressed TGA file of 8, 24 or 32
// bits a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "animProcess/animation/faceFrame/faceGamma.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Loads the named file of the folder into the process gamma and selects the
// Custom type. The name must be a bare file name (no folder part, no ".."):
// anything else is refused. Returns the reply of the console function; on
// any refusal the gamma type is left as it was.
std::string LoadFaceGammaLUT(const std::string& folder, const std::string& name);

// The cache folder the console function reads from; set by the streamer's
// face path. While it is empty the function answers with an error.
void SetFaceGammaCacheFolder(const std::string& folder);

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
