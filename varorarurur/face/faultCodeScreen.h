// The fault-code screen: the code in large digits with one line of text
// below it, white on black. Drawn by the recovery daemon at the end of
// pairing and by qnr-faultscreen, so both show a code the same way.
#pragma once

#include <cstdint>
#include <string>

#include "coretech/vision/image/image.h"

namespace Drel {
namespace Varorarurur {

constexpr int kFaceScreenWidth = 184;
constexpr int kFaceScreenHeight = 96;
// The product's support page, written without a scheme.
constexpr const char* kSupportAddress = "drel.example/help";

// Draws code and secondLine into screen (made 96 x 184 on first use and
// kept by the caller) and writes the frame to the face LCD.
void DrawFaultCodeScreen(Vision::ImageRGB& screen, uint16_t code, const std::string& secondLine);

}  // namespace Varorarurur
}  // namespace Drel
