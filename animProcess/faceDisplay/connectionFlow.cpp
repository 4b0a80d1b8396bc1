/*
 * Turns pairing statuses into what the robot's face shows: its name, a key icon with a PIN, or an
 * icon animation. UpdateConnectionFlow checks the status byte, switches the info screen, for some
 * statuses clears the face and raises the head, and then draws or plays what the status calls for.
 * The support text and PIN it draws are process-wide state that InitConnectionFlow fills, so that
 * has to run first; SetBLEPin may replace the PIN later. A shared flag records that a pairing face
 * was put up, and END_PAIRING uses it to decide whether to stop the streamer.
 */
#include "animProcess/faceDisplay/connectionFlow.h"

#include <sodium.h>

#include <memory>
#include <string>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/faceDisplay/faceScreenSettings.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/image/image.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "coretech/vision/sprites/spriteWrapper.h"
#include "drel/util/logging/logging.h"
#include "sysState/sysState.h"
#include "voro/enums.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr const char* kNewStatusEvent = "ConnectionFlow.UpdateConnectionFlow.NewStatus";
constexpr const char* kKeyIcon = "pairing_icon_key";
constexpr int kRows = FaceDisplay::kFaceRows;
constexpr int kCols = FaceDisplay::kFaceCols;
constexpr int kFont = Vision::ImageRGBA::kDrawFont;
constexpr int kNameBaseline = 15;
constexpr float kNameScale = 0.6f;
constexpr int kKeyTextBaseline = 91;
constexpr float kKeyTextScale = 0.8f;

// Process-wide, as the flow is: it lasts until the process exits.
uint32_t sPin = 0;
// Set by each function that puts up a pairing face, even with no streamer to show it; cleared by
// END_PAIRING.
bool sPairingFaceShown = false;
std::string sSupportText;

ColorRGBA TextColor() { return ColorRGBA(0.9f, 0.9f, 0.9f, 1.0f); }

// Without a streamer nothing is shown. The image is moved into a wrapper held by shared pointer,
// so the caller keeps nothing alive.
void ShowImage(AnimationStreamer* streamer, Vision::ImageRGBA image) {
  if (streamer == nullptr) return;
  streamer->SetFaceImage(std::make_shared<Vision::SpriteWrapper>(std::move(image)), false, 0);
}

// The robot's name over the support address, as large as the face allows.
void ShowNameFace(AnimationStreamer* streamer) {
  const std::string& name = SysState::getInstance()->GetRobotName();
  // Returns before the flag is set: with no name there is no face for END_PAIRING to take down.
  if (name.empty()) return;
  sPairingFaceShown = true;
  Vision::ImageRGBA image(kRows, kCols);
  // Text covers only its own pixels, so the rest is set to transparent black first.
  image.FillWith(Vision::PixelRGBA(0, 0, 0, 0));
  image.DrawCenteredText(name, kFont, kNameScale, 1, TextColor(), kNameBaseline, false);
  Point2i size;
  float scale = 0.0f;
  // Fills size and scale, which the next call needs. Its baseline centres the text by height: 20
  // high on 100 rows gives (20 + 100) / 2 = 60, so the text spans 40 to 60.
  Vision::ImageRGBA::FindTextScaleForWidth(sSupportText, kFont, 1, kCols, size, scale);
  image.DrawCenteredText(sSupportText, kFont, scale, 1, TextColor(), (size.y + kRows) / 2, true);
  ShowImage(streamer, std::move(image));
}

// The key icon in the middle, the name above it and the text below.
void ShowKeyFace(AnimationStreamer* streamer, AnimContext* context, const std::string& text) {
  sPairingFaceShown = true;
  Vision::ImageRGBA image(kRows, kCols);
  image.FillWith(Vision::PixelRGBA(0, 0, 0, 0));
  // The icon is optional. If the context, loader, path map, cache or sprite is missing, the name
  // and the text are still drawn.
  const RobotDataLoader* loader = context != nullptr ? context->GetDataLoader() : nullptr;
  if (loader != nullptr && loader->GetSpritePathMap() != nullptr && loader->GetSpriteCache() != nullptr) {
    const Vision::SpriteHandle icon =
        loader->GetSpriteCache()->GetSpriteHandleForAssetID(loader->GetSpritePathMap()->GetAssetID(kKeyIcon));
    if (icon != nullptr) {
      const Vision::ImageRGBA contents = icon->GetSpriteContentsRGBA(nullptr);
      // Half the space left over on each axis, in whole pixels: an icon 51 wide on 100 columns
      // starts at 49 / 2 = 24.
      const Point2f topLeft(static_cast<float>((kCols - contents.GetNumCols()) / 2),
                            static_cast<float>((kRows - contents.GetNumRows()) / 2));
      image.DrawSubImage(contents, topLeft, Vision::PixelRGBA(0, 0, 0, 0), true);
    }
  }
  // Drawn after the icon, so the text lies on top where they meet. Unlike in ShowNameFace, an
  // empty name does not stop the face, and the PIN still appears.
  image.DrawCenteredText(SysState::getInstance()->GetRobotName(), kFont, kNameScale, 1, TextColor(), kNameBaseline,
                         false);
  image.DrawCenteredText(text, kFont, kKeyTextScale, 1, TextColor(), kKeyTextBaseline, false);
  ShowImage(streamer, std::move(image));
}

void PlayPairingIcon(AnimationStreamer* streamer, const char* animation) {
  sPairingFaceShown = true;
  if (streamer != nullptr) streamer->SetStreamingAnimationByName(animation, 0, 0, 0, true, true, false);
}

void RaiseHead() {
  ProcessLink::EngineToRobot message;
  ProcessLink::HeadAngleCommand& head = message.Set_headAngleCommand();
  head.angle_rad = 0.7853982f;     // 45 degrees
  head.maxSpeed = 1.0471976f;      // 60 degrees per second
  head.accel = 6.2831855f;
  head.duration_sec = 0.0f;
  AnimProcessMessages::SendAnimToRobot(message);
}

}  // namespace

bool InitConnectionFlow(AnimationStreamer* /*streamer*/, AnimContext* context) {
  // Without a context the settings are loaded with a null platform, and the function still returns
  // true.
  const FaceScreenSettings settings = FaceScreenSettings::Load(context != nullptr ? context->GetDataPlatform() : nullptr);
  sSupportText = settings.supportText;
  sPin = settings.initialPin;
  return true;
}

// Tested on the raw byte, before the cast, so that the name lookup and the switch see only values
// below COUNT.
bool IsKnownPairingStatus(uint8_t status) {
  if (status < static_cast<uint8_t>(PairingStatus::COUNT)) return true;
  LOG_WARNING("ConnectionFlow.UpdateConnectionFlow.UnknownStatus", "Ignoring pairing status %u", status);
  return false;
}

// Only stores the number. A PIN already on the face stays until the next SHOW_PIN draws again.
void SetBLEPin(uint32_t pin) { sPin = pin; }

void UpdateConnectionFlow(uint8_t value, AnimationStreamer* streamer, AnimContext* context) {
  if (!IsKnownPairingStatus(value)) return;
  const auto status = static_cast<PairingStatus>(value);
  LOG_INFO(kNewStatusEvent, kNewStatusEvent, "%s", EnumToString(status));

  // This range and the one below rest on the order of the enum's values; a status added or moved
  // between their ends changes what they cover.
  const bool pairing = status >= PairingStatus::START_PAIRING && status <= PairingStatus::WAITING_FOR_APP;
  FaceInfoScreenManager::getInstance()->EnablePairingScreen(pairing);

  if (status >= PairingStatus::START_PAIRING && status <= PairingStatus::SHOW_URL_FACE) {
    if (streamer != nullptr) {
      // Has to come before the switch: an abort after it would hit the face just put up.
      streamer->Abort(0, true);
      streamer->EnableKeepFaceAlive(false, 0);
    }
    RaiseHead();
  }

  switch (status) {
    case PairingStatus::START_PAIRING:
    case PairingStatus::SHOW_URL_FACE:
      ShowNameFace(streamer);
      break;
    case PairingStatus::SHOW_PRE_PIN:
      ShowKeyFace(streamer, context, "######");
      break;
    case PairingStatus::SHOW_PIN: {
      std::string pin = std::to_string(sPin);
      ShowKeyFace(streamer, context, pin);
      // Wipes this copy of the digits before the string is freed. A plain fill could be optimised
      // away as a dead store; sodium_memzero is made not to be.
      sodium_memzero(pin.data(), pin.size());
      break;
    }
    case PairingStatus::SETTING_WIFI:
      PlayPairingIcon(streamer, "anim_pairing_icon_wifi");
      break;
    case PairingStatus::UPDATING_OS:
      PlayPairingIcon(streamer, "anim_pairing_icon_update");
      break;
    case PairingStatus::UPDATING_OS_ERROR:
      PlayPairingIcon(streamer, "anim_pairing_icon_update_error");
      break;
    case PairingStatus::WAITING_FOR_APP:
      PlayPairingIcon(streamer, "anim_pairing_icon_awaitingapp");
      break;
    case PairingStatus::END_PAIRING:
      // Stops the streamer only if pairing put something on the face, so an END_PAIRING without
      // one leaves other animations running. With the flag cleared, a repeated END_PAIRING does
      // nothing here.
      if (sPairingFaceShown && streamer != nullptr) streamer->Abort(0, true);
      sPairingFaceShown = false;
      break;
    default:  // NONE
      break;
  }
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
