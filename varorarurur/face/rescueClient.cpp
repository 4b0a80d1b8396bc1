/*
 * Turns pairing statuses into finished frames on the face LCD. Init, SetPairingPin and
 * SetFaultCode only store what is to be shown; ShowPairingStatus picks the screen and draws it
 * from those stored values, so they must be set before the status that shows them. Both kinds of
 * screen end in lcd_draw_frame as 16-bit pixels.
 */
#include "varorarurur/face/rescueClient.h"

#include <properties/properties.h>

#include "animProcess/faceDisplay/faceLcd.h"
#include "coretech/common/colors/colorRGBA.h"
#include "varorarurur/face/keyPicture.h"

namespace Drel {
namespace Varorarurur {

namespace {

void WriteToLcd(const Vision::ImageRGB& screen) {
  // The LCD gets a fixed byte count, not one taken from the picture, so the screen passed in must
  // be exactly 96 rows by 184 columns.
  const Vision::ImageRGB565 frame(screen);
  lcd_draw_frame(reinterpret_cast<const uint8_t*>(frame.GetDataPointer()), kLcdFrameBytes);
}

}  // namespace

bool RescueClient::Init() {
  char name[PROPERTY_VALUE_MAX] = {};
  // The empty default makes an unset property and an empty one look alike: both leave the name
  // empty and Init returns false.
  property_get("drel.robot.name", name, "");
  _robotName = name;
  return !_robotName.empty();
}

void RescueClient::RaiseStartMessage() {
  MessageEngineToGame message;
  message.Set_enterPairing(EnterPairing{});
  _engineMessageSignal.emit(message);
}

void RescueClient::ShowPairingStatus(PairingStatus status) {
  switch (status) {
    case PairingStatus::SHOW_PRE_PIN:
      DrawPairingScreen(_robotName, kPinPlaceholder);
      break;
    case PairingStatus::SHOW_PIN:
      DrawPairingScreen(_robotName, _pin.Text());
      break;
    case PairingStatus::SETTING_WIFI:
    case PairingStatus::UPDATING_OS:
    case PairingStatus::UPDATING_OS_ERROR:
    case PairingStatus::WAITING_FOR_APP:
      DrawPairingScreen(_robotName, "RESCUE");
      break;
    case PairingStatus::END_PAIRING:
      DrawFaultCodeScreen(_faultCode);
      break;
    default:
      break;  // the face keeps its last frame
  }
}

void RescueClient::DrawPairingScreen(const std::string& top, const std::string& bottom) {
  // Before SetPairingPin the PIN text is empty, so SHOW_PIN leaves the previous frame standing
  // instead of showing a name without a PIN.
  if (top.empty() || bottom.empty()) return;
  Vision::ImageRGBA key;
  key.Allocate(kScreenHeight, kScreenWidth);
  key.SetFromGray(KeyPicture());

  Vision::ImageRGBA canvas(kScreenHeight, kScreenWidth);
  canvas.FillWith(Vision::PixelRGBA(0, 0, 0, 0));
  // The offsets centre the key; the picture is as large as the canvas, so both come to 0, as in
  // (184 - 184) / 2.
  canvas.DrawSubImage(key,
                      Point2f((kScreenWidth - key.GetNumCols()) / 2, (kScreenHeight - key.GetNumRows()) / 2),
                      Vision::PixelRGBA(0, 0, 0, 0), true);

  const ColorRGBA textColor(0.9f, 0.9f, 0.9f, 1.0f);
  canvas.DrawCenteredText(top, Vision::ImageRGBA::kDrawFont, 0.6f, 1, textColor, 15, false);
  canvas.DrawCenteredText(bottom, Vision::ImageRGBA::kDrawFont, 0.8f, 1, textColor, 91, false);
  WriteToLcd(Vision::ImageRGB(canvas));
}

void RescueClient::DrawFaultCodeScreen(uint16_t code) {
  // The namespace must be spelled out: inside the class the member of the same name hides the free
  // function.
  Varorarurur::DrawFaultCodeScreen(_faultScreen, code, kSupportAddress);
}

}  // namespace Varorarurur
}  // namespace Drel
