/*
 * Runs the info screens from the robot's state messages. Update first lets ProcessMenuNavigation
 * turn button, wheels, lift and head into screen changes, then refreshes the page now showing.
 * Gestures, timeouts and outside requests all change screens through SetScreen, which leaves the
 * old record, tells engine and body, draws and then enters the new one. Menus and camera pictures
 * share one scratch image, which DrawScreen passes to the face display. Update does nothing while
 * no screen is current, so Init must come first. Network results arrive through atomics and are
 * drawn by a later Update on the Network screen.
 */
#include "animProcess/faceDisplay/faceInfoScreenManager.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "animProcess/alexa/alexa.h"
#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/micData/micDataSystem.h"
#include "coretech/common/colors/colorRGBA.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/common/tlm/tlmMsg.h"
#include "drel/util/logging/logging.h"
#include "sysState/sysState.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

CONSOLE_VAR_ENUM(int, kFakeButtonPressType, "FaceInfoScreenManager", 0, "NoOp,singlePressDetected,doublePressDetected");
// Counts only while the button is held on None: at 500, a hold of 501 ms begins the shutdown.
CONSOLE_VAR_RANGED(uint32_t, kButtonPressDurationForShutdown_ms, "FaceInfoScreenManager", 500, 0u, 4294967295u);

namespace {

constexpr const char* kLogChannel = "FaceInfoScreenManager";

constexpr uint32_t kStatusButtonPressed = 1u << 4;
constexpr uint32_t kStatusOnCharger = 1u << 12;
// Measured from press to press, not from the release; a single press is therefore reported only
// once this time has run out.
constexpr uint32_t kDoublePressWindow_ms = 700;
constexpr float kWheelMovingSpeed_mmps = 3.0f;
constexpr int kWheelMessagesPerCursorStep = 10;
constexpr float kLiftSelectRange_rad = 0.7853982f;  // 45 degrees
constexpr float kGestureReturnTolerance_rad = 0.08726646f;  // 5 degrees
constexpr float kPageRefreshPeriod_s = 20.0f;

// Set from the cloud process's connection result, possibly off the main loop.
std::atomic<uint8_t> sNetworkStatus{1};
std::atomic<bool> sNetworkChecking{true};
std::atomic<bool> sNetworkRedraw{false};

// Wider than the name: Pairing, ToggleMute and the Alexa screens count too, so entering them from
// None also reports debug mode to the engine and sets motorsEnabled to 0.
bool IsDebugScreen(ScreenName screen) { return screen != ScreenName::None && screen != ScreenName::CustomText; }

// Relies on the order of the ScreenName values: a new one placed between these two ends joins the
// group.
bool IsAlexaOrMuteScreen(ScreenName screen) {
  return screen >= ScreenName::AlexaNotification && screen <= ScreenName::ToggleMute;
}

bool IsAlexaCodeScreen(ScreenName screen) {
  return screen >= ScreenName::AlexaPairing && screen <= ScreenName::AlexaPairingFailed;
}

// Where a double press toggles the microphones (or, on the charger, asks for pairing).
bool TakesDoublePress(ScreenName screen) {
  return screen == ScreenName::None || screen == ScreenName::Pairing || screen == ScreenName::CustomText ||
         screen == ScreenName::MirrorMode || IsAlexaOrMuteScreen(screen);
}

float Now_s() { return BaseStationTimer::getInstance()->GetCurrentTimeInSeconds(); }

// Another process's floats: a value that is not finite neither arms a
// gesture nor moves its extremes.
void Track(float angle, float& minimum, float& maximum) {
  if (!std::isfinite(angle)) return;
  minimum = std::min(minimum, angle);
  maximum = std::max(maximum, angle);
}

bool IsBackAtMinimum(float angle, float minimum) {
  return std::isfinite(angle) && std::fabs(angle - minimum) < kGestureReturnTolerance_rad;
}

// Word 1 of the factory record; an unreadable record counts as version 0.
uint32_t HardwareVersion() {
  const uint8_t* emr = GetEMR();
  if (emr == nullptr) return 0;
  // Little endian: bytes 7, 0, 0, 0 give 7 and 0, 1, 0, 0 give 256. Widening each byte first keeps
  // the top shift out of a sign bit.
  return static_cast<uint32_t>(emr[4]) | static_cast<uint32_t>(emr[5]) << 8 | static_cast<uint32_t>(emr[6]) << 16 |
         static_cast<uint32_t>(emr[7]) << 24;
}

// Version 0, used when the record cannot be read, falls below this, so BuildScreenTable is then
// called with false.
constexpr uint32_t kFirstHardwareWithToF = 7;

}  // namespace

FaceInfoScreenManager::FaceInfoScreenManager()
    : _scratchImage(FaceDisplay::kFaceRows, FaceDisplay::kFaceCols) {
  _scratchImage.FillWith(Vision::PixelRGB565(0));
  ResetGestures();
}

FaceInfoScreenManager::~FaceInfoScreenManager() = default;

void FaceInfoScreenManager::Init(AnimContext* context, AnimationStreamer* streamer) {
  _context = context;
  _streamer = streamer;
  // Forgotten before the table is built, because it points into _screens; with no old screen, the
  // SetScreen call below cannot return early and runs no exit action.
  _currScreen = nullptr;
  _hardwareVersion = HardwareVersion();
  _settings = FaceScreenSettings::Load(context != nullptr ? context->GetDataPlatform() : nullptr);
  BuildScreenTable(_hardwareVersion >= kFirstHardwareWithToF);
  if (SysState::getInstance()->IsInRecoveryMode()) {
    LOG_WARNING("FaceInfoScreenManager.Init.RecoveryModeFileFound", "Going into recovery mode");
    SetScreen(ScreenName::Recovery);
  } else {
    SetScreen(ScreenName::None);
  }
}

// A FaceDisplay given this manager asks for each frame: false lets animation frames through and
// drops the info screens' own, true does the reverse. A new ScreenName falls under default and so
// hides animations until it is listed here.
bool FaceInfoScreenManager::IsActivelyDrawing() const {
  if (_currScreen == nullptr) return false;
  switch (_currScreen->GetName()) {
    case ScreenName::None:
    case ScreenName::Pairing:
    case ScreenName::SelfTestRunning:
    case ScreenName::AlexaNotification:
    case ScreenName::ToggleMute:
      return false;
    default:
      return true;
  }
}

ScreenName FaceInfoScreenManager::GetCurrScreenName() const {
  return _currScreen != nullptr ? _currScreen->GetName() : ScreenName::None;
}

const FaceInfoScreen* FaceInfoScreenManager::GetScreen(ScreenName screen) const {
  const auto found = _screens.find(screen);
  return found != _screens.end() ? &found->second : nullptr;
}

uint8_t FaceInfoScreenManager::GetNetworkStatus() const { return sNetworkStatus.load(); }

bool FaceInfoScreenManager::IsCheckingNetwork() const { return sNetworkChecking.load(); }

void FaceInfoScreenManager::SetScreen(ScreenName screen) {
  // Looked up before anything changes, so an unknown screen leaves the current one running with
  // its timeout and gestures.
  const auto found = _screens.find(screen);
  if (found == _screens.end()) {
    LOG_WARNING("FaceInfoScreenManager.SetScreen.NoSuchScreen", "Screen %hhu is not in the table",
                static_cast<uint8_t>(screen));
    return;
  }
  bool oldWasDebug = false, oldWasAlexaOrMute = false, oldWasToggleMute = false;
  if (_currScreen != nullptr) {
    // Asking for the screen already shown does nothing at all: no exit or enter action, no new
    // deadline. ToggleMute restarts the timeout itself for that reason.
    if (_currScreen->GetName() == screen) return;
    const ScreenName old = _currScreen->GetName();
    oldWasDebug = IsDebugScreen(old);
    oldWasAlexaOrMute = IsAlexaOrMuteScreen(old);
    oldWasToggleMute = old == ScreenName::ToggleMute;
    _currScreen->ExitScreen();
  }
  _currScreen = &found->second;

  const bool isDebug = IsDebugScreen(screen);
  const bool isAlexaOrMute = IsAlexaOrMuteScreen(screen);
  // Sent only when a flag changes: None to Pairing sends it, ToggleMute to AlexaNotification does
  // not, since both flags stay true. wasToggleMute travels only with such a change.
  if (isDebug != oldWasDebug || isAlexaOrMute != oldWasAlexaOrMute) {
    ProcessLink::RobotToEngine mode;
    ProcessLink::DebugScreenMode& fields = mode.Set_debugScreenMode();
    fields.isDebugScreen = isDebug;
    fields.isAlexaOrMuteScreen = isAlexaOrMute;
    fields.wasToggleMute = oldWasToggleMute;
    SendToEngine(mode);
  }

  // The body holds its motors only where the screen drives them.
  ProcessLink::EngineToRobot bodyMode;
  ProcessLink::InfoScreenBodyMode& body = bodyMode.Set_infoScreenBodyMode();
  body.source = 2;
  // The whole && chain is the condition of the ?:. None, CustomText and the two named test screens
  // give 1; MirrorMode, being a debug screen, gives 0.
  body.motorsEnabled =
      isDebug && screen != ScreenName::SelfTestRunning && screen != ScreenName::CameraMotorTest ? 0 : 1;
  SendToRobot(bodyMode);

  // DrawMenu paints over what is there, so without this the old page's text would stay under the
  // new menu.
  _scratchImage.FillWith(Vision::PixelRGB565(0));
  // Drawn before EnterScreen has reset the cursor; it still shows the first item because
  // ExitScreen reset it when the screen was last left.
  DrawScreen();

  LOG_INFO(kLogChannel, "FaceInfoScreenManager.SetScreen.EnteringScreen", "%hhu", static_cast<uint8_t>(screen));
  _currScreen->EnterScreen();

  if (!IsAlexaCodeScreen(screen)) {
    if (Alexa* alexa = _context != nullptr ? _context->GetAlexa() : nullptr) {
      alexa->CancelPendingAlexaAuth("LEFT_CODE_SCREEN");
    }
  }
  // Makes each screen start its gestures afresh: the lift movement that confirmed one menu cannot
  // also confirm the next.
  ResetGestures();
}

void FaceInfoScreenManager::DrawScreen() {
  if (_currScreen == nullptr) return;
  _currScreen->DrawMenu(_scratchImage);
  if (_debugUnlocked && IsOnScreen(ScreenName::Main)) {
    // A 2 x 2 mark in the top right corner, columns 182 and 183 of 184, shows that the debug
    // screens are unlocked.
    _scratchImage.DrawFilledRect(Rectangle<float>(182.0f, 0.0f, 2.0f, 2.0f), NamedColors::WHITE);
  }
  FaceDisplay::getInstance()->DrawToFaceDebug(_scratchImage);
}

void FaceInfoScreenManager::ResetGestures() {
  // Reversed extremes: the first finite angle replaces both, and until then maximum minus minimum
  // is far below zero, so nothing arms.
  _liftMin_rad = _headMin_rad = std::numeric_limits<float>::max();
  _liftMax_rad = _headMax_rad = std::numeric_limits<float>::lowest();
  _rightWheelCount = _leftWheelCount = 0;
  _liftArmed = _headArmed = false;
}

// Turns the button level into events. Press at 1000 ms and release at 1100: single comes at 1700,
// when the 700 ms have passed. A second press at 1300 instead clears the stored time, and its
// release gives doublePress. released marks each release at once, whatever the other two say.
FaceInfoScreenManager::ButtonEvents FaceInfoScreenManager::CheckForButtonEvent(bool pressed) {
  // 0 means "no press stored": a press in the very first millisecond counts as 1.
  uint32_t now_ms = BaseStationTimer::getInstance()->GetCurrentTimeStamp();
  if (now_ms == 0) now_ms = 1;
  ButtonEvents events;
  const bool pressedEdge = pressed && !_lastButtonPressed;
  events.released = _lastButtonPressed && !pressed;
  _lastButtonPressed = pressed;

  const bool within = _pressTime_ms != 0 && now_ms - _pressTime_ms < kDoublePressWindow_ms;
  if (pressedEdge) {
    if (within) {
      _doublePressPending = true;
      // With no press stored, holding the second press can neither start the shutdown nor become a
      // single.
      _pressTime_ms = 0;
    } else {
      _pressTime_ms = now_ms;
    }
    _singlePressPending = false;
  } else if (events.released) {
    if (_pressTime_ms != 0) {
      _singlePressPending = true;
    } else if (_doublePressPending) {
      _doublePressPending = false;
      events.doublePress = true;
    }
    _longHoldHandled = false;
  } else if (!within && _singlePressPending) {
    _singlePressPending = false;
    _pressTime_ms = 0;
    events.single = true;
  }

  if (_pressTime_ms != 0 && pressed && now_ms - _pressTime_ms > kButtonPressDurationForShutdown_ms &&
      IsOnScreen(ScreenName::None) && !_longHoldHandled) {
    LOG_INFO(kLogChannel, "FaceInfoScreenManager.CheckForButtonEvent.StartShutdownAnim", "%s", "");
    ProcessLink::RobotToEngine shutdown;
    shutdown.Set_startShutdownAnim();
    SendToEngine(shutdown);
    // Forgets the press, so the release that ends the hold gives neither a single nor a double
    // press.
    _singlePressPending = _doublePressPending = false;
    _pressTime_ms = 0;
    events.single = events.doublePress = false;
    _longHoldHandled = true;
  }

  if (kFakeButtonPressType == 1) events.single = true;
  if (kFakeButtonPressType == 2) events.doublePress = true;
  // Cleared after one use, or the fake press would repeat on every message.
  if (kFakeButtonPressType == 1 || kFakeButtonPressType == 2) kFakeButtonPressType = 0;
  return events;
}

void FaceInfoScreenManager::ProcessMenuNavigation(const ProcessLink::RobotState& state) {
  // Kept from before any change: button events belong to the screen they were made on, and the
  // head check at the end wants Main both here and there.
  const ScreenName start = GetCurrScreenName();
  const ButtonEvents button = CheckForButtonEvent((state.status & kStatusButtonPressed) != 0);
  MicData::MicDataSystem* mic = _context != nullptr ? _context->GetMicDataSystem() : nullptr;

  if (button.single && _engineLoaded) {
    if (IsAlexaCodeScreen(start)) {
      if (Alexa* alexa = _context != nullptr ? _context->GetAlexa() : nullptr) {
        alexa->CancelPendingAlexaAuth("BUTTON_PRESS");
      }
      EnableAlexaScreen(ScreenName::None, "", "");
    } else if (start == ScreenName::None) {
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.ProcessMenuNavigation.GotSinglePress", "Triggering wake word");
      if (mic != nullptr) mic->FakeTriggerWordDetection();
    }
  }

  if (button.doublePress && TakesDoublePress(start)) {
    // On the charger, pairing is requested without looking at _engineLoaded; muting waits for it.
    if ((state.status & kStatusOnCharger) != 0) {
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.ProcessMenuNavigation.GotDoublePress", "Entering pairing");
      ProcessLink::RobotToEngine pairing;
      pairing.Set_enterPairing();
      SendToEngine(pairing);
    } else if (_engineLoaded) {
      ToggleMute("DOUBLE_PRESS");
    }
  }

  // Acts on the raw release, without the 700 ms wait for a single press, and only once the head
  // gesture has unlocked it.
  if (button.released && start > ScreenName::Pairing && _debugUnlocked && _currScreen != nullptr) {
    SetScreen(_currScreen->GetNextScreen());
  }

  if (_currScreen != nullptr && _currScreen->IsTimedOut()) {
    SetScreen(_currScreen->GetTimeoutScreen());
  }
  if (_currScreen == nullptr) return;

  if (_currScreen->HasMenu()) {
    if (std::fabs(state.rightWheelSpeed_mmps) > kWheelMovingSpeed_mmps) {
      _leftWheelCount = 0;
      // Equality gives one step per spin: the count runs past 10, and the wheel must stop, or the
      // other one take over, before the next step.
      if (++_rightWheelCount == kWheelMessagesPerCursorStep) {
        _currScreen->MoveMenuCursorUp();
        DrawScreen();
      }
    } else if (std::fabs(state.leftWheelSpeed_mmps) > kWheelMovingSpeed_mmps) {
      _rightWheelCount = 0;
      if (++_leftWheelCount == kWheelMessagesPerCursorStep) {
        _currScreen->MoveMenuCursorDown();
        DrawScreen();
      }
    } else {
      _rightWheelCount = _leftWheelCount = 0;
    }
  }

  if (start == ScreenName::Pairing || _currScreen->HasMenu()) {
    Track(state.liftAngle, _liftMin_rad, _liftMax_rad);
    // Arming and firing take separate messages. Going from 0.0 up to 0.9 rad exceeds 0.785 and
    // arms; coming down to 0.08 is within 0.087 of the minimum and fires.
    if (!_liftArmed && _liftMax_rad - _liftMin_rad > kLiftSelectRange_rad) {
      _liftArmed = true;
    } else if (_liftArmed && IsBackAtMinimum(state.liftAngle, _liftMin_rad)) {
      _liftArmed = false;
      if (_currScreen->HasMenu()) {
        SetScreen(_currScreen->ConfirmMenuItem());
      } else if (IsOnScreen(ScreenName::Pairing)) {
        LOG_INFO(kLogChannel, "FaceInfoScreenManager.ProcessMenuNavigation.ExitPairing",
                 "Going to Customer Service Main from Pairing");
        ProcessLink::RobotToEngine exitPairing;
        exitPairing.Set_exitPairing();
        SendToEngine(exitPairing);
        SetScreen(ScreenName::Main);
        Util::TlmMsg enter("robot.cc_screen_enter");
        enter.s1 = _debugUnlocked ? "1" : "0";
        Util::sLogInfo(enter);
      }
    }
  } else {
    _liftArmed = false;
  }

  // Requires Main before and after the steps above, so the message that enters or leaves it does
  // not feed the head gesture.
  if (start == ScreenName::Main && IsOnScreen(ScreenName::Main)) {
    Track(state.headAngle, _headMin_rad, _headMax_rad);
    if (!_headArmed && _headMax_rad - _headMin_rad > kDebugUnlockHeadRange_rad) {
      _headArmed = true;
    } else if (_headArmed && IsBackAtMinimum(state.headAngle, _headMin_rad)) {
      _headArmed = false;
      _debugUnlocked = true;
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.ProcessMenuNavigation.DebugScreensUnlocked", "%s", "");
      DrawScreen();
    }
  }
}

void FaceInfoScreenManager::Update(const ProcessLink::RobotState& state) {
  if (_currScreen == nullptr) return;
  ProcessMenuNavigation(state);
  const float now_s = Now_s();
  switch (GetCurrScreenName()) {
    case ScreenName::Main:
      if (now_s - _lastMainRedraw_s > kPageRefreshPeriod_s) {
        _lastMainRedraw_s = now_s;
        DrawMain();
      }
      break;
    case ScreenName::Network:
      // Reads and clears in one step, so a result arriving during the redraw sets the flag again
      // and is drawn with the next message.
      if (sNetworkRedraw.exchange(false)) DrawNetwork();
      if (now_s - _lastNetworkCheck_s > kPageRefreshPeriod_s) {
        _lastNetworkCheck_s = now_s;
        LOG_INFO(kLogChannel, "FaceInfoScreenManager.Update.CheckingConnectivity", "%s", "");
        if (MicData::MicDataSystem* mic = _context != nullptr ? _context->GetMicDataSystem() : nullptr) {
          mic->RequestConnectionStatus();
        }
        sNetworkChecking = true;
      }
      break;
    case ScreenName::SensorInfo:
      DrawSensorInfo(state);
      break;
    case ScreenName::IMUInfo:
      DrawIMUInfo(state);
      break;
    case ScreenName::MotorInfo:
      DrawMotorInfo(state);
      break;
    case ScreenName::CameraMotorTest:
      UpdateCameraMotorTest(state.timestamp);
      break;
    case ScreenName::CustomText:
      DrawCustomText();
      break;
    default:
      break;
  }
}

void FaceInfoScreenManager::SetCustomText(const ProcessLink::InfoScreenCustomText& text) {
  _customText = text;
  // Bytes past the text are whatever an earlier, longer message left.
  std::fill(std::begin(_customText.text) + _customText.text_length, std::end(_customText.text), 0);
  // With show at 0 the text is only stored. When CustomText is already up SetScreen does nothing,
  // and Update draws the new text with the next message.
  if (_customText.show != 0) SetScreen(ScreenName::CustomText);
}

void FaceInfoScreenManager::EnableMirrorModeScreen(bool enable) {
  if (IsOnScreen(ScreenName::Pairing) || IsOnScreen(ScreenName::Camera) || IsOnScreen(ScreenName::CameraMotorTest)) {
    return;
  }
  if (enable && !IsOnScreen(ScreenName::MirrorMode)) {
    LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableMirrorModeScreen.Enable", "%s", "");
    SetScreen(ScreenName::MirrorMode);
  } else if (!enable && IsOnScreen(ScreenName::MirrorMode)) {
    LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableMirrorModeScreen.Disable", "%s", "");
    SetScreen(ScreenName::None);
  }
}

void FaceInfoScreenManager::SelfTestEnd() {
  // A second or late end finds another screen and changes nothing, so it cannot pull the user back
  // to Main.
  if (!IsOnScreen(ScreenName::SelfTestRunning)) return;
  if (_streamer != nullptr) _streamer->EnableKeepFaceAlive(true, 0);
  if (BackpackLightComponent* lights = _context != nullptr ? _context->GetBackpackLightComponent() : nullptr) {
    lights->SetSelfTest(false);
  }
  SetScreen(ScreenName::Main);
}

// Disabling closes Pairing alone: after the lift has led from Pairing to Main, a late disable
// leaves Main standing.
void FaceInfoScreenManager::EnablePairingScreen(bool enable) {
  if (enable && !IsOnScreen(ScreenName::Pairing)) {
    LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnablePairingScreen.Enable", "%s", "");
    SetScreen(ScreenName::Pairing);
  } else if (!enable && IsOnScreen(ScreenName::Pairing)) {
    LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnablePairingScreen.Disable", "%s", "");
    SetScreen(ScreenName::None);
  }
}

void FaceInfoScreenManager::EnableAlexaScreen(ScreenName screen, const std::string& code,
                                              const std::string& address) {
  const bool validNewScreen = screen == ScreenName::None || IsAlexaCodeScreen(screen);
  if (!DREL_VERIFY(validNewScreen, "FaceInfoScreenManager.EnableAlexaPairingScreen.Invalid", "Screen %d is invalid",
                   "validNewScreen", static_cast<int>(screen))) {
    return;
  }
  if (IsOnScreen(screen)) return;
  switch (screen) {
    case ScreenName::AlexaPairing:
      _alexaCode = code;
      _alexaAddress = address;
      // The code signs the robot in: it is shown, never logged.
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableAlexaPairingScreen.Code", "Showing a sign-in code");
      Util::sLogInfo(Util::TlmMsg("alexa.pairing_code_displayed"));
      SetScreen(screen);
      break;
    case ScreenName::AlexaPairingSuccess:
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableAlexaPairingScreen.Success", "%s", "");
      SetScreen(screen);
      break;
    case ScreenName::AlexaPairingFailed:
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableAlexaPairingScreen.Failed", "%s", "");
      SetScreen(screen);
      break;
    case ScreenName::AlexaPairingExpired:
      LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableAlexaPairingScreen.Expired", "%s", "");
      SetScreen(screen);
      break;
    default:  // None
      // None takes down a code screen only; any other screen that has come up meanwhile stays.
      if (IsAlexaCodeScreen(GetCurrScreenName())) {
        LOG_INFO(kLogChannel, "FaceInfoScreenManager.EnableAlexaPairingScreen.Done", "%s", "");
        SetScreen(ScreenName::None);
      }
      break;
  }
}

void FaceInfoScreenManager::ShowAlexaNotification() { SetScreen(ScreenName::AlexaNotification); }

void FaceInfoScreenManager::ToggleMute(const std::string& reason) {
  MicData::MicDataSystem* mic = _context != nullptr ? _context->GetMicDataSystem() : nullptr;
  if (mic == nullptr) return;
  mic->ToggleMicMute();
  Util::TlmMsg event(mic->IsMicMuted() ? "robot.microphone_off" : "robot.microphone_on");
  event.s1 = reason;
  Util::sLogInfo(event);
  // SetScreen would return at once here, so the animation and the deadline are renewed by hand.
  if (IsOnScreen(ScreenName::ToggleMute)) {
    PlayMuteAnimation();
    _currScreen->RestartTimeout();
  } else {
    SetScreen(ScreenName::ToggleMute);
  }
}

void FaceInfoScreenManager::SetNetworkStatus(uint8_t status) {
  sNetworkStatus = status;
  sNetworkChecking = false;
  // Set last: a main loop that sees this flag also reads the new status and the finished check.
  sNetworkRedraw = true;
}

void FaceInfoScreenManager::DrawCameraImage(const Vision::ImageRGB565& image) {
  if (!IsOnScreen(ScreenName::Camera) && !IsOnScreen(ScreenName::CameraMotorTest) &&
      !IsOnScreen(ScreenName::MirrorMode)) {
    return;
  }
  if (image.GetNumRows() != _scratchImage.GetNumRows() || image.GetNumCols() != _scratchImage.GetNumCols()) {
    LOG_WARNING("FaceInfoScreenManager.DrawCameraImage.WrongSize", "Refusing a %d x %d image", image.GetNumCols(),
                image.GetNumRows());
    return;
  }
  // Covers the whole page, menu included, so DrawScreen has to paint the menu on top again.
  image.CopyTo(_scratchImage);
  DrawScreen();
}

void FaceInfoScreenManager::SendToRobot(const ProcessLink::EngineToRobot& message) const {
  AnimProcessMessages::SendAnimToRobot(message);
}

void FaceInfoScreenManager::SendToEngine(const ProcessLink::RobotToEngine& message) const {
  AnimProcessMessages::SendAnimToEngine(message);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
