#include "animProcess/animation/faceFrame/fuzz/gammaTgaFuzzInput.h"

#include <cstdlib>

#include "animProcess/animation/faceFrame/gammaTga.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

void FeedGammaTgaFuzzInput(const uint8_t* data, size_t size) {
  GammaTables tables;
  const GammaTgaResult result = ParseGammaTga(data, size, tables);
  // A file taken must at least hold its header and 256 pixels of one byte.
  if (result == GammaTgaResult::Ok && size < 18 + 256) {
    std::abort();
  }
  if (GammaTgaRefusal(result) == nullptr) {
    std::abort();
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
