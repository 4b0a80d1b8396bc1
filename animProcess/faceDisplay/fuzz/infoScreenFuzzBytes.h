// What the info-screen fuzz inputs share: reading typed values off the
// input, and the manager's invariant after every step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"

namespace Drel {
namespace Zorvel {
namespace InfoScreenFuzz {

// Takes up to sizeof(T) bytes into a zeroed T.
template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t count = std::min(size, sizeof(T));
  std::memcpy(&value, data, count);
  data += count;
  size -= count;
  return value;
}

// The current screen exists and the scratch image keeps the face's size.
inline void Check(const Anim::FaceInfoScreenManager& screens) {
  const Vision::ImageRGB565& image = screens.GetScratchImage();
  if (screens.GetScreen(screens.GetCurrScreenName()) == nullptr || image.GetNumRows() != FaceDisplay::kFaceRows ||
      image.GetNumCols() != FaceDisplay::kFaceCols) {
    std::abort();
  }
}

}  // namespace InfoScreenFuzz
}  // namespace Zorvel
}  // namespace Drel
