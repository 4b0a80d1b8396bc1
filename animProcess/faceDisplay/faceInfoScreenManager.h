// The info and debug screens of the face: full-face pages that take the face
// over from the animations, the navigation between them with the backpack
// button, the wheels, the lift and the head, and the screens that others
// call up (pairing, mirror mode, Alexa, mute, custom text). One per process,
// created on first use and living until the process exits; main loop only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "animProcess/faceDisplay/faceInfoScreen.h"
#include "animProcess/faceDisplay/faceScreenSettings.h"
#include "coretech/common/colors/colorRGBA.h"
#include "coretech/vision/image/geometry.h"
#include "coretech/vision/image/image.h"
#include "drel/util/helpers/dynamicSingleton.h"
#include "voro/engineToRobot.h"
#include "voro/enums.h"
#include "voro/processLinkTypes.h"
#include "voro/robotToEngine.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimContext;
class AnimationStreamer;

class FaceInfoScreenManager : public Util::DynamicSingleton<FaceInfoScreenManager> {
 public:
  // The head's swing, down and back up, that unlocks the debug screens on Main.
  static constexpr float kDebugUnlockHeadRange_rad = 0.8203047f;

  ~FaceInfoScreenManager() override;

  // Builds the screen table and goes to Recovery (recovery mode) or None.
  // Virtual, as is IsActivelyDrawing, only so that the tests of the engine
  // and the display can put a double in its place.
  virtual void Init(AnimContext* context, AnimationStreamer* streamer);
  // False on None, Pairing, SelfTestRunning, AlexaNotification and
  // ToggleMute, where the animations or the engine draw the face.
  virtual bool IsActivelyDrawing() const;

  // One robot-state message: button, menu and gestures, then the page.
  void Update(const ProcessLink::RobotState& state);
  // Nothing happens for the current screen, or before Init.
  void SetScreen(ScreenName screen);
  // None before Init.
  ScreenName GetCurrScreenName() const;
  // The current screen's text and menu over the scratch image, to the face.
  void DrawScreen();

  // The two page layouts. Both fill the scratch image with the background,
  // draw line i at origin.y + i * spacing and end with DrawScreen.
  struct ColoredText {
    std::string text;
    ColorRGBA color;
    bool leftAligned = true;  // else placed from the right edge leftwards
  };
  using ColoredLine = std::vector<ColoredText>;
  void DrawTextOnScreen(const std::vector<std::string>& lines, const ColorRGBA& textColor,
                        const ColorRGBA& backgroundColor, const Point2f& origin, float spacing, float scale);
  void DrawColoredTextOnScreen(const std::vector<ColoredLine>& lines, const ColorRGBA& backgroundColor,
                               const Point2f& origin, float spacing, float scale);

  // Engine messages.
  void SetInfoScreenBodyFlag(uint8_t value) { _engineBodyFlag = value; }
  void SetCustomText(const ProcessLink::InfoScreenCustomText& text);
  void EnableMirrorModeScreen(bool enable);
  void SelfTestEnd();
  void SetEngineLoaded() { _engineLoaded = true; }
  void DrawToF(const ProcessLink::InfoScreenToFData& data);
  // Robot body messages.
  void SetRobotBodyText(const std::string& text) { _robotBodyText = text; }
  void DrawMicInfo(const ProcessLink::MicData& data);

  // Other components.
  void EnablePairingScreen(bool enable);
  // screen: None or AlexaPairing to AlexaPairingFailed; others are refused.
  virtual void EnableAlexaScreen(ScreenName screen, const std::string& code, const std::string& address);
  void ShowAlexaNotification();
  // Through the microphone data system; skipped whole without one.
  virtual void ToggleMute(const std::string& reason);
  // The cloud process's connection result; any thread.
  void SetNetworkStatus(uint8_t status);
  // Only on Camera, CameraMotorTest and MirrorMode.
  void DrawCameraImage(const Vision::ImageRGB565& image);
  virtual void UpdateMicDirection(const ProcessLink::MicDirectionData& direction, float queueFill,
                                  uint32_t countdown_s, bool streaming);

  // The serial number the kernel command line carries ("androidboot.serialno="):
  // 8 characters, or fewer where the value ends first. Empty without one.
  static std::string SerialFromKernelCommandLine();

  // Read access for the pages and tests.
  const Vision::ImageRGB565& GetScratchImage() const { return _scratchImage; }
  const FaceInfoScreen* GetScreen(ScreenName screen) const;
  bool IsDebugUnlocked() const { return _debugUnlocked; }
  uint8_t GetNetworkStatus() const;
  bool IsCheckingNetwork() const;
  const std::string& GetRobotBodyText() const { return _robotBodyText; }

 protected:
  FaceInfoScreenManager();

 private:
  friend class Util::DynamicSingleton<FaceInfoScreenManager>;

  struct ButtonEvents {
    bool single = false;
    bool released = false;
    bool doublePress = false;
  };

  // The table and its actions (faceInfoScreenTable.cpp).
  void BuildScreenTable(bool hasToF);
  FaceInfoScreen& AddScreen(ScreenName name, ScreenName next, std::vector<std::string> textLines = {});
  ScreenName StartSelfTest();
  ScreenName ClearUserData();
  ScreenName RebootFromRecovery();
  void Reboot();
  void SetCameraStreaming(bool on);
  void SetFaceImagesRedirected(bool on);
  void PlayMuteAnimation();
  void PlayNotificationAnimation();

  // The pages, drawn by the enter actions and updates (faceInfoScreenPages.cpp).
  void DrawMain();
  void DrawNetwork();
  void DrawSensorInfo(const ProcessLink::RobotState& state);
  void DrawIMUInfo(const ProcessLink::RobotState& state);
  void DrawMotorInfo(const ProcessLink::RobotState& state);
  void DrawCustomText();
  void DrawAlexaFace();
  void UpdateCameraMotorTest(uint32_t timestamp_ms);
  void DrawMicDirection(const ProcessLink::MicDirectionData& direction, float queueFill, float maxConfidence,
                        bool streaming);
  void SendMicDirectionToWebViz(const ProcessLink::MicDirectionData& direction, float queueFill, float maxConfidence,
                                bool streaming);
  void ShowRecordingCountdown(uint32_t countdown_s);
  const std::string& SerialNumber();

  ButtonEvents CheckForButtonEvent(bool pressed);
  void ProcessMenuNavigation(const ProcessLink::RobotState& state);
  void ResetGestures();
  bool IsOnScreen(ScreenName screen) const { return _currScreen != nullptr && _currScreen->GetName() == screen; }

  void SendToRobot(const ProcessLink::EngineToRobot& message) const;
  void SendToEngine(const ProcessLink::RobotToEngine& message) const;

  AnimContext* _context = nullptr;
  AnimationStreamer* _streamer = nullptr;
  Vision::ImageRGB565 _scratchImage;
  int _rightWheelCount = 0;
  int _leftWheelCount = 0;
  bool _liftArmed = false;
  bool _headArmed = false;
  float _liftMin_rad, _liftMax_rad, _headMin_rad, _headMax_rad;
  bool _debugUnlocked = false;
  uint8_t _engineBodyFlag = 0;
  std::unordered_map<ScreenName, FaceInfoScreen> _screens;
  FaceInfoScreen* _currScreen = nullptr;
  ProcessLink::InfoScreenCustomText _customText{};
  std::string _alexaCode;
  std::string _alexaAddress;
  bool _engineLoaded = false;
  std::string _robotBodyText;

  // The button detector.
  bool _lastButtonPressed = false;
  uint32_t _pressTime_ms = 0;  // 0: none
  bool _singlePressPending = false;
  bool _doublePressPending = false;
  bool _longHoldHandled = false;

  float _lastMainRedraw_s = 0.0f;
  uint32_t _hardwareVersion = 0;
  FaceScreenSettings _settings;

  // The pages' own state.
  float _micConfidenceAverage = 1000.0f;
  double _nextMicWebVizTime_s = 0.0;
  std::string _serialFromCmdline;
  bool _motorTestStarted = false;
  uint32_t _motorTestStepTime_ms = 0;
  bool _motorTestForward = false;
  float _lastNetworkCheck_s = 0.0f;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
