// The screen table and the actions its screens run: self test, clearing the
// user data, rebooting, the camera and mirror streams, and the mute and
// notification animations.
#include <unistd.h>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/animation/animationStreamer.h"
#include "animProcess/backpackLights/backpackLightComponent.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "coretech/common/console/consoleVar.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Handed to SetTimeout while BuildScreenTable runs, like the value below it, and not read anywhere
// else in these functions.
CONSOLE_VAR_RANGED(float, kToggleMuteTimeout_s, "FaceInfoScreenManager", 1.2f, 0.001f, 3.0f);
CONSOLE_VAR_RANGED(float, kAlexaNotificationTimeout_s, "FaceInfoScreenManager", 2.0f, 0.001f, 3.0f);

namespace {
constexpr const char* kLogChannel = "FaceInfoScreenManager";
constexpr const char* kSystemctl = "/bin/systemctl";
constexpr const char* kWipeDataMarker = "/run/wipe-data";
constexpr const char* kMicOffAnimation = "anim_micstate_micoff_01";
constexpr const char* kMicOnAnimation = "anim_micstate_micon_01";
constexpr const char* kNotificationAnimation = "anim_avs_notification_loop_01";
constexpr float kClearUserDataFailTimeout_s = 2.0f;
constexpr float kAlexaResultTimeout_s = 5.0f;
constexpr float kCameraMotorTestTimeout_s = 300.0f;
}  // namespace

// Stores the screen under its name, replacing one already there, and returns a reference to the
// stored entry so that the caller sets timeouts, menus and actions in place. BuildScreenTable
// finishes with each such reference before it adds the next screen.
FaceInfoScreen& FaceInfoScreenManager::AddScreen(ScreenName name, ScreenName next, std::vector<std::string> textLines) {
  return _screens.insert_or_assign(name, FaceInfoScreen(name, next, std::move(textLines))).first->second;
}

// Starts from an empty table, so a rebuild without ToF leaves no ToF entry behind. The second name
// given to AddScreen is the screen that follows; a screen that names itself there stays put. The
// actions capture the manager's pointer and run later, so the manager must outlive the table.
void FaceInfoScreenManager::BuildScreenTable(bool hasToF) {
  _screens.clear();
  // The target is the screen's own name, so even the timeout's destination leads nowhere else.
  auto neverTimesOut = [](FaceInfoScreen& screen) { screen.SetTimeout(0.0f, screen.GetName()); };

  FaceInfoScreen& none = AddScreen(ScreenName::None, ScreenName::None);
  neverTimesOut(none);
  // The flag is read when the screen is entered, not when the table is built, so a value the
  // engine set in between is the one sent. The exit action sends 0, which keeps the engine's flag
  // in force only while None is up.
  none.SetEnterAction([this] {
    ProcessLink::EngineToRobot flag;
    flag.Set_infoScreenBodyFlag().value = _engineBodyFlag;
    SendToRobot(flag);
  });
  none.SetExitAction([this] {
    ProcessLink::EngineToRobot flag;
    flag.Set_infoScreenBodyFlag().value = 0;
    SendToRobot(flag);
  });

  // Follows itself and has no timeout, so within this table only the menu leads out: EXIT reboots,
  // CONTINUE goes on to None.
  FaceInfoScreen& recovery = AddScreen(ScreenName::Recovery, ScreenName::Recovery, {"RECOVERY MODE"});
  neverTimesOut(recovery);
  recovery.AppendMenuItem("EXIT", [this] { return RebootFromRecovery(); });
  recovery.AppendMenuItem("CONTINUE", ScreenName::None);

  neverTimesOut(AddScreen(ScreenName::Pairing, ScreenName::Pairing));

  // Main opens a ring that runs through Network, SensorInfo, IMUInfo, MotorInfo, MicInfo,
  // MicDirection and Camera, then ToF if fitted, and back to Main. A new info screen needs both
  // its own entry and a changed successor on the screen before it.
  FaceInfoScreen& main = AddScreen(ScreenName::Main, ScreenName::Network);
  main.SetEnterAction([this] { DrawMain(); });
  main.AppendMenuItem("EXIT", ScreenName::None);
  main.AppendMenuItem("RUN DA TESSST", ScreenName::SelfTest);
  main.AppendMenuItem("CLEAR USER DATA", ScreenName::ClearUserData);

  FaceInfoScreen& clear = AddScreen(ScreenName::ClearUserData, ScreenName::Main, {"CLEAR USER DATA?"});
  clear.AppendMenuItem("EXIT", ScreenName::Main);
  // The action's return value is the next screen: Rebooting once the marker is written,
  // ClearUserDataFail otherwise. Items with a plain screen name go to that screen and do nothing
  // more.
  clear.AppendMenuItem("CONFIRM", [this] { return ClearUserData(); });

  AddScreen(ScreenName::ClearUserDataFail, ScreenName::Main, {"CLEAR USER DATA FAILED"})
      .SetTimeout(kClearUserDataFailTimeout_s, ScreenName::Main);
  AddScreen(ScreenName::Rebooting, ScreenName::Rebooting, {"REBOOTING..."});

  FaceInfoScreen& selfTest = AddScreen(ScreenName::SelfTest, ScreenName::Main, {"START SELF TEST?"});
  selfTest.AppendMenuItem("EXIT", ScreenName::Main);
  selfTest.AppendMenuItem("CONFIRM", [this] { return StartSelfTest(); });
  // With no menu, no timeout and itself as successor, this screen is not left through the table;
  // something else has to set another screen.
  neverTimesOut(AddScreen(ScreenName::SelfTestRunning, ScreenName::SelfTestRunning));

  AddScreen(ScreenName::Network, ScreenName::SensorInfo).SetEnterAction([this] { DrawNetwork(); });
  AddScreen(ScreenName::SensorInfo, ScreenName::IMUInfo);
  AddScreen(ScreenName::IMUInfo, ScreenName::MotorInfo);
  AddScreen(ScreenName::MotorInfo, ScreenName::MicInfo);
  AddScreen(ScreenName::MicInfo, ScreenName::MicDirection);
  AddScreen(ScreenName::MicDirection, ScreenName::Camera);

  // The successor depends on the same flag that decides whether ToF is added below. Naming ToF
  // without it would point at a screen the table does not hold.
  FaceInfoScreen& camera = AddScreen(ScreenName::Camera, hasToF ? ScreenName::ToF : ScreenName::Main);
  camera.SetEnterAction([this] { SetCameraStreaming(true); });
  camera.SetExitAction([this] { SetCameraStreaming(false); });
  camera.AppendMenuItem("TEST MODE", ScreenName::CameraMotorTest);

  // Its successor is Camera, but after 300 seconds (five minutes) it goes to None instead, so a
  // forgotten test does not fall back into the camera stream.
  FaceInfoScreen& motorTest = AddScreen(ScreenName::CameraMotorTest, ScreenName::Camera);
  motorTest.SetTimeout(kCameraMotorTestTimeout_s, ScreenName::None);
  // Turns streaming on for itself, because leaving Camera to get here runs that screen's exit
  // action, which turns it off.
  motorTest.SetEnterAction([this] { SetCameraStreaming(true); });
  // Besides ending the stream, leaving the test by whatever route tells the robot process to reset
  // the body, so the message belongs here and not in a menu item.
  motorTest.SetExitAction([this] {
    SetCameraStreaming(false);
    ProcessLink::EngineToRobot reset;
    reset.Set_infoScreenBodyReset();
    SendToRobot(reset);
  });

  FaceInfoScreen& customText = AddScreen(ScreenName::CustomText, ScreenName::None);
  customText.SetEnterAction([this] { DrawCustomText(); });
  // A recording countdown may have shortened it.
  customText.SetExitAction([this] {
    // Looked up by name when the action runs. Capturing the local reference by value would copy
    // the screen, and the timeout would be restored on the copy.
    _screens.at(ScreenName::CustomText).SetTimeout(FaceInfoScreen::kDefaultTimeout_s, ScreenName::None);
  });

  FaceInfoScreen& mirror = AddScreen(ScreenName::MirrorMode, ScreenName::MirrorMode);
  neverTimesOut(mirror);
  // Only redirects the face images. Unlike the camera screens it sends the engine no
  // cameraScreenShown message.
  mirror.SetEnterAction([this] { SetFaceImagesRedirected(true); });
  mirror.SetExitAction([this] { SetFaceImagesRedirected(false); });

  // Follows itself, so the timeout to None is what ends it in this table.
  FaceInfoScreen& notification = AddScreen(ScreenName::AlexaNotification, ScreenName::AlexaNotification);
  notification.SetTimeout(kAlexaNotificationTimeout_s, ScreenName::None);
  notification.SetEnterAction([this] { PlayNotificationAnimation(); });

  FaceInfoScreen& alexaPairing = AddScreen(ScreenName::AlexaPairing, ScreenName::AlexaPairing);
  neverTimesOut(alexaPairing);
  alexaPairing.SetEnterAction([this] { DrawAlexaFace(); });
  // The three results differ from AlexaPairing only in closing by themselves after 5 seconds; one
  // draw action serves all four.
  for (ScreenName result :
       {ScreenName::AlexaPairingSuccess, ScreenName::AlexaPairingExpired, ScreenName::AlexaPairingFailed}) {
    FaceInfoScreen& screen = AddScreen(result, result);
    screen.SetTimeout(kAlexaResultTimeout_s, ScreenName::None);
    screen.SetEnterAction([this] { DrawAlexaFace(); });
  }

  FaceInfoScreen& mute = AddScreen(ScreenName::ToggleMute, ScreenName::ToggleMute);
  mute.SetTimeout(kToggleMuteTimeout_s, ScreenName::None);
  mute.SetEnterAction([this] { PlayMuteAnimation(); });

  if (hasToF) {
    FaceInfoScreen& tof = AddScreen(ScreenName::ToF, ScreenName::Main);
    // Both actions below take a copy of this lambda. Capturing it by reference would leave them
    // pointing at a local that is gone once the table is built.
    auto report = [this](bool shown) {
      ProcessLink::RobotToEngine message;
      message.Set_toFScreenShown().shown = shown ? 1 : 0;
      SendToEngine(message);
    };
    tof.SetEnterAction([report] { report(true); });
    tof.SetExitAction([report] { report(false); });
  }
}

// Quiets the face and switches the lights over before the engine is told to start, so the test
// does not begin against a running animation. A missing streamer or light component skips only its
// own step; the start message goes out regardless.
ScreenName FaceInfoScreenManager::StartSelfTest() {
  if (_streamer != nullptr) {
    _streamer->Abort(0, true);
    _streamer->EnableKeepFaceAlive(false, 0);
  }
  if (BackpackLightComponent* lights = _context != nullptr ? _context->GetBackpackLightComponent() : nullptr) {
    lights->SetSelfTest(true);
  }
  ProcessLink::RobotToEngine start;
  start.Set_selfTestStart();
  SendToEngine(start);
  return ScreenName::SelfTestRunning;
}

// The marker has to be written before the reboot. If that fails the robot is not restarted, since
// a boot without the marker would wipe nothing, and the user sees the failure screen.
ScreenName FaceInfoScreenManager::ClearUserData() {
  // The robot's system wipes the user data on the next boot when it finds the marker.
  if (!Util::FileUtils::WriteFile(Util::SystemPath(kWipeDataMarker), "1")) {
    LOG_WARNING("FaceInfoScreenManager.ClearUserData.Failed", "Could not write %s", kWipeDataMarker);
    return ScreenName::ClearUserDataFail;
  }
  LOG_INFO(kLogChannel, "FaceInfoScreenManager.ClearUserData.Rebooting", "%s", "");
  Reboot();
  return ScreenName::Rebooting;
}

// Unlike ClearUserData this writes no marker, so it asks for a restart and not for a wipe.
ScreenName FaceInfoScreenManager::RebootFromRecovery() {
  LOG_INFO(kLogChannel, "FaceInfoScreenManager.Recovery.Rebooting", "%s", "");
  Reboot();
  return ScreenName::Rebooting;
}

// Flushes file system buffers, then starts the reboot in a child process and returns without
// waiting for it. The parent therefore goes on to show Rebooting. A failing exec appears only as
// exit status 127 of the child; the warning below covers a failed fork.
void FaceInfoScreenManager::Reboot() {
  sync();
  // Everything the child needs is made before the fork: after it, in a
  // process with threads, only exec and _exit are safe.
  const std::string program = Util::SystemPath(kSystemctl);
  // Presenting itself as "reboot" makes the system manager act as the reboot command.
  char rebootName[] = "reboot";
  // execv takes pointers to non-const characters, hence the writable array above, and finds the
  // end of the list by the null entry.
  char* const arguments[] = {rebootName, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execv(program.c_str(), arguments);
    _exit(127);
  }
  if (pid < 0) {
    LOG_WARNING("FaceInfoScreenManager.Reboot.Failed", "Could not start %s (errno %d)", program.c_str(), errno);
  } else {
    LOG_INFO(kLogChannel, "FaceInfoScreenManager.Reboot.Rebooting", "%s", "");
  }
}

// The engine's notice and the streamer's redirection change together, so each call with true needs
// a later one with false. Camera and CameraMotorTest do this through their enter and exit actions.
void FaceInfoScreenManager::SetCameraStreaming(bool on) {
  ProcessLink::RobotToEngine message;
  message.Set_cameraScreenShown().shown = on ? 1 : 0;
  SendToEngine(message);
  SetFaceImagesRedirected(on);
}

void FaceInfoScreenManager::SetFaceImagesRedirected(bool on) {
  if (_streamer != nullptr) _streamer->SetRedirectFaceImagesToDebugScreen(on);
}

// Reads the mute state at the moment the screen is entered. Without a context or mic system the
// microphone counts as not muted, so the mic-on animation plays.
void FaceInfoScreenManager::PlayMuteAnimation() {
  if (_streamer == nullptr) return;
  const MicData::MicDataSystem* mic = _context != nullptr ? _context->GetMicDataSystem() : nullptr;
  const bool muted = mic != nullptr && mic->IsMicMuted();
  _streamer->SetStreamingAnimationByName(muted ? kMicOffAnimation : kMicOnAnimation, 0, 1, 1, true, false, true);
}

// Without a streamer nothing plays, but the screen still has its timeout and goes back to None.
void FaceInfoScreenManager::PlayNotificationAnimation() {
  if (_streamer == nullptr) return;
  _streamer->SetStreamingAnimationByName(kNotificationAnimation, 0, 1, 0, true, true, false);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
