#include "varorarurur/face/faultCodeScreen.h"

#include "animProcess/faceDisplay/faceLcd.h"
#include "coretech/common/colors/colorRGBA.h"

namespace Drel {
namespace Varorarurur {

void DrawFaultCodeScreen(Vision::ImageRGB& screen, uint16_t code, const std::string& secondLine) {
  if (screen.IsEmpty()) screen.Allocate(kFaceScreenHeight, kFaceScreenWidth);
  screen.FillWith(Vision::PixelRGB(0, 0, 0));
  const ColorRGBA white(uint8_t(255), uint8_t(255), uint8_t(255), uint8_t(255));

  // Each line is measured at thickness 1 and drawn at its own thickness, so
  // the baselines do not move with the stroke width.
  const std::string digits = std::to_string(code);
  const float codeHeight = Vision::ImageRGB::GetTextSize(digits, 1.5f, 1).y;
  screen.DrawCenteredText(digits, Vision::ImageRGB::kDrawFont, 1.5f, 2, white,
                          static_cast<int>(48.0f + codeHeight / 4.0f), false);

  const float lineHeight = Vision::ImageRGB::GetTextSize(secondLine, 0.5f, 1).y;
  screen.DrawCenteredText(secondLine, Vision::ImageRGB::kDrawFont, 0.5f, 1, white,
                          static_cast<int>(kFaceScreenHeight - lineHeight), false);

  const Vision::ImageRGB565 frame(screen);
  lcd_draw_frame(reinterpret_cast<const uint8_t*>(frame.GetDataPointer()), kLcdFrameBytes);
}

}  // namespace Varorarurur
}  // namespace Drel
