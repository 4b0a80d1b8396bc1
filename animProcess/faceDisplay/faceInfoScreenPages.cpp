// The pages of the info screens: what each screen draws into the scratch
// image, from which facts, and the microphone page's web visualisation and
// recording countdown. Every page starts from a filled background and ends
// with DrawScreen, which puts the screen's menu on top.
#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <json/value.h>

#include "animProcess/animContext.h"
#include "animProcess/animProcessMessages.h"
#include "animProcess/faceDisplay/faceDisplay.h"
#include "animProcess/faceDisplay/faceInfoScreenManager.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/time/baseStationTimer.h"
#include "coretech/vision/sprites/spriteCache.h"
#include "coretech/vision/sprites/spritePathMap.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "sysState/sysState.h"
#include "sysState/wallTime.h"
#include "webServerProcess/src/webService.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr float kFaceWidth = static_cast<float>(FaceDisplay::kFaceCols);

// The standard page: white on black from (0, 10), 11 px apart, small text.
const Point2f kPageOrigin(0.0f, 10.0f);
// The y of line i is 10 + 11 * i: on the network page the seventh and last line lands at 76, and
// the eight-line sensor page of early hardware ends at 87.
constexpr float kPageSpacing = 11.0f;
constexpr float kPageScale = 0.4f;

constexpr float kRadiansToDegrees = 57.29578f;
// Compared with "less than", so version 7 itself already leaves out the lines reserved for early
// hardware.
constexpr uint32_t kFirstHardwareWithoutDistance = 7;

// Declared apart from the definition because GCC does not take the attribute on a definition in
// this position. It has the compiler check the arguments from the second on against the format
// string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[128];
  va_list arguments;
  va_start(arguments, format);
  // The size bound cuts a longer result to 127 characters plus the terminator, so a wide value
  // shortens the line instead of overrunning the buffer.
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// Floats from other processes become pixels or printed integers only through
// here: NaN gives 0, the rest is clamped before the (truncating) conversion.
int ToPixel(float value, int low, int high) {
  // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand it
  // through, and converting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, static_cast<float>(low), static_cast<float>(high)));
}
// The limit of 1e15 lies well inside the range of int64_t, so the conversion is defined for
// infinities too, which end up at plus or minus the limit.
int64_t ToWholeNumber(float value) {
  constexpr float kLimit = 1e15f;
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(std::clamp(value, -kLimit, kLimit));
}

// The IP line of Main and Network: the label in white, the address in green
// when it is usable, else red.
FaceInfoScreenManager::ColoredLine IpLine() {
  // The placeholder is put in before the validity check, so a missing address and an unusable one
  // take the same path to their colour.
  std::string address = SysState::getInstance()->GetIPAddress(false);
  if (address.empty()) address = "XXX.XXX.XXX.XXX";
  const ColorRGBA color = SysState::IsValidIPAddress(address) ? NamedColors::GREEN : NamedColors::RED;
  return {{"IP: ", NamedColors::WHITE}, {address, color}};
}

FaceInfoScreenManager::ColoredLine WhiteLine(const std::string& text) { return {{text, NamedColors::WHITE}}; }

// Directions go clockwise on screen from straight down; the base of each bar
// sits on a small ring round the centre.
constexpr int kNumDirections = 12;
// With the radius of 40 the circle covers x 52 to 132 and y 8 to 88. Bars, marker and circle are
// placed relative to this point, while the delay bar and the symbols on the right have coordinates
// of their own.
const Point2i kMicCenter(92, 48);
constexpr int kMicCircleRadius = 40;
// A full bar starts about 5 pixels from the centre and so ends near 36, inside the circle of
// radius 40. The marker distance of 41 puts the red dot's centre just outside that circle.
constexpr float kMicBarLength = 31.0f;
constexpr float kMicMarkerDistance = 41.0f;
// Indexed by the same direction number as DirectionStep, so the two must keep the same order:
// entry 0 lies below the centre, 3 to its left, 6 above it and 9 to its right.
const Point2i kBarBase[kNumDirections] = {{0, 5},   {-2, 4}, {-4, 2}, {-5, 0}, {-4, -2}, {-2, -4},
                                          {0, -5}, {2, -4}, {4, -2}, {5, 0},  {4, 2},   {2, 4}};
// Bars of these directions stand upright enough to widen along x.
bool WidensAlongX(int direction) {
  // The other six directions (2, 3, 4, 8, 9, 10) widen along y. Direction 3 points straight left,
  // so widening it along x would stretch it along its own axis and leave it without thickness.
  return direction == 0 || direction == 1 || direction == 5 || direction == 6 || direction == 7 || direction == 11;
}
void DirectionStep(int direction, float& ux, float& uy) {
  // Steps of 30 degrees, with y growing downwards on the image. Direction 0 gives (0, 1), straight
  // down; direction 1 about (-0.5, 0.87); direction 3 (-1, 0), straight left.
  const float angle = static_cast<float>(direction) * 30.0f / kRadiansToDegrees;
  ux = -std::sin(angle);
  uy = std::cos(angle);
}

// A confidence that can stand in a ratio: not finite or negative counts as 0.
float UsableConfidence(float value) { return std::isfinite(value) && value > 0.0f ? value : 0.0f; }

}  // namespace

// The 8 characters after "androidboot.serialno=", or fewer where the value
// ends first (at a blank or the end of its line).
std::string FaceInfoScreenManager::SerialFromKernelCommandLine() {
  static constexpr const char kKey[] = "androidboot.serialno=";
  static constexpr size_t kSerialLength = 8;
  // A file that cannot be opened makes the first getline fail, so the caller gets the empty
  // string, the same as when the key is absent.
  std::ifstream file(Util::SystemPath("/proc/cmdline"));
  std::string line;
  while (std::getline(file, line)) {
    const size_t found = line.find(kKey);
    if (found == std::string::npos) continue;
    // sizeof counts the terminating zero of the key, hence the minus 1: the value begins 21
    // characters after the start of the match.
    const size_t begin = found + sizeof(kKey) - 1;
    size_t end = begin;
    while (end < line.size() && end - begin < kSerialLength && line[end] != ' ' && line[end] != '\t') ++end;
    // A value of "0123456789" followed by a blank gives "01234567". A key with nothing behind it
    // returns an empty string here, without looking at later lines.
    return line.substr(begin, end - begin);
  }
  return {};
}

// ---- Layouts ----

void FaceInfoScreenManager::DrawTextOnScreen(const std::vector<std::string>& lines, const ColorRGBA& textColor,
                                             const ColorRGBA& backgroundColor, const Point2f& origin, float spacing,
                                             float scale) {
  _scratchImage.FillWith(Vision::PixelRGB565(backgroundColor.r(), backgroundColor.g(), backgroundColor.b()));
  for (size_t i = 0; i < lines.size(); ++i) {
    const Point2f at(origin.x, origin.y + static_cast<float>(i) * spacing);
    _scratchImage.DrawText(at, lines[i], textColor, scale, true, 1, false);
  }
  DrawScreen();
}

// Keeps two independent positions per line: left-aligned segments advance from origin.x,
// right-aligned ones grow inwards from the right edge of the face. The order in the list therefore
// matters only among segments of the same alignment.
void FaceInfoScreenManager::DrawColoredTextOnScreen(const std::vector<ColoredLine>& lines,
                                                    const ColorRGBA& backgroundColor, const Point2f& origin,
                                                    float spacing, float scale) {
  _scratchImage.FillWith(Vision::PixelRGB565(backgroundColor.r(), backgroundColor.g(), backgroundColor.b()));
  for (size_t i = 0; i < lines.size(); ++i) {
    const float y = origin.y + static_cast<float>(i) * spacing;
    float leftX = origin.x;
    float rightWidth = 0.0f;
    for (const ColoredText& segment : lines[i]) {
      const float width = Vision::ImageRGB565::GetTextSize(segment.text, scale, 1).x;
      float x;
      if (segment.leftAligned) {
        x = leftX;
        leftX += width;
      } else {
        // The first right-aligned segment touches the edge and the next is placed to its left:
        // widths of 20 and then 30 start at 20 and 50 pixels from the right edge.
        x = kFaceWidth - width - rightWidth;
        rightWidth += width;
      }
      _scratchImage.DrawText(Point2f(x, y), segment.text, segment.color, scale, true, 1, false);
    }
  }
  DrawScreen();
}

// ---- Main and Network ----

const std::string& FaceInfoScreenManager::SerialNumber() {
  // The system's own record wins; the kernel command line is only the fallback. Both ways return a
  // reference, so the fallback value is kept in a member that outlives the call.
  const std::string& fromRecord = SysState::getInstance()->GetSerialNumberAsString();
  if (!fromRecord.empty()) return fromRecord;
  // Read once and then reused, since DrawMain asks again at each redraw. While the result is empty
  // the file is read again on the next call.
  if (_serialFromCmdline.empty()) _serialFromCmdline = SerialFromKernelCommandLine();
  return _serialFromCmdline;
}

void FaceInfoScreenManager::DrawMain() {
  SysState& sys = *SysState::getInstance();
  const std::string os = sys.GetOSBuildVersion() + (sys.IsInRecoveryMode() ? " U" : "");
  // The serial number and the hardware version share the first line: the trailing false sends the
  // version to the right edge, so its place does not depend on the length of the serial number.
  DrawColoredTextOnScreen({{{"ESN: " + SerialNumber(), NamedColors::WHITE},
                            {"HW: " + std::to_string(_hardwareVersion), NamedColors::WHITE, false}},
                           WhiteLine("OS: " + os),
                           WhiteLine("SSID: " + sys.GetSSID(true)),
                           IpLine(),
                           WhiteLine("SHA: " + sys.GetBuildSha())},
                          NamedColors::BLACK, kPageOrigin, kPageSpacing, kPageScale);
}

void FaceInfoScreenManager::DrawNetwork() {
  SysState& sys = *SysState::getInstance();
  std::string clock = "NO CLOCK";
  struct tm utc {};
  if (WallTime::getInstance()->GetUTCTime(utc)) {
    char text[32];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so "NO CLOCK" stays. A four-digit year gives 20 characters, well within the 32.
    if (strftime(text, sizeof(text), "%F %R UTC", &utc) > 0) clock = text;
  }
  ColoredLine network = WhiteLine("NETWORK: ");
  // While a check is running only the label is drawn, without a result behind it.
  if (!IsCheckingNetwork()) {
    // The position in the table is the status code: 0 is AVAILABLE and the only green entry, 2 is
    // TLS. A new code must be added at its own index.
    static const struct {
      const char* text;
      ColorRGBA color;
    } kStatus[] = {{"AVAILABLE", NamedColors::GREEN}, {"CONNECTIVITY", NamedColors::RED},
                   {"TLS", NamedColors::RED},         {"AUTH", NamedColors::RED},
                   {"BANDWIDTH", NamedColors::RED}};
    // Taken once into a local because another thread may set the status: the bounds check and both
    // table accesses then see the same value.
    const uint8_t status = GetNetworkStatus();
    if (status < sizeof(kStatus) / sizeof(kStatus[0])) {
      network.push_back({kStatus[status].text, kStatus[status].color});
    } else {
      // Reached for a status of 5 or more, which has no table entry.
      network.push_back({"CHECKING...", NamedColors::BLUE});
    }
  }
  DrawColoredTextOnScreen({WhiteLine("BLE ID: " + sys.GetRobotName()), WhiteLine("MAC: " + sys.GetMACAddress()),
                           WhiteLine("SSID: " + sys.GetSSID(false)), IpLine(), WhiteLine(""), WhiteLine(clock),
                           network},
                          NamedColors::BLACK, kPageOrigin, kPageSpacing, kPageScale);
}

// ---- The robot-state pages ----

void FaceInfoScreenManager::DrawSensorInfo(const ProcessLink::RobotState& state) {
  // A clear bit gives a blank rather than nothing, so each letter keeps its column: with bits 11
  // and 24 set, the five places read "D", blank, blank, "L", blank.
  auto flag = [&state](int bit, const char* letter) { return (state.status & (1u << bit)) != 0 ? letter : " "; };
  std::vector<std::string> lines;
  // Decides the length of the page: eight lines on early hardware, with the robot body text and
  // the two distance lines, and five on later versions. The lines below move up accordingly, as
  // their place follows from their index.
  const bool early = _hardwareVersion < kFirstHardwareWithoutDistance;
  if (early) lines.push_back("SYS: " + _robotBodyText);
  lines.push_back(Format("CLF: %4u %4u %4u %4u", state.cliffData[0], state.cliffData[1], state.cliffData[2],
                         state.cliffData[3]));
  if (early) {
    lines.push_back(Format("DIST:   %3umm", state.distance_mm));
    lines.push_back(Format("        (%2.1f %2.1f %3.f)", state.proximity[0], state.proximity[1], state.proximity[2]));
  }
  lines.push_back(Format("TOUCH: %u", state.touch));
  lines.push_back(Format("BATT:  %0.2fV   %s%s%s%s%s", state.batteryVoltage, flag(11, "D"), flag(13, "C"),
                         flag(18, "H"), flag(24, "L"), flag(25, "S")));
  lines.push_back(Format("CHGR:  %0.2fV", state.chargerVoltage));
  // The two temperatures have different sources: the first is asked of SysState while drawing, the
  // second arrives in the robot-state message.
  lines.push_back(Format("TEMP:  %uC (H) / %uC (B)", SysState::getInstance()->GetTemperature_C(),
                         state.batteryTemp_degC));
  DrawTextOnScreen(lines, NamedColors::WHITE, NamedColors::BLACK, kPageOrigin, kPageSpacing, kPageScale);
}

void FaceInfoScreenManager::DrawIMUInfo(const ProcessLink::RobotState& state) {
  // The star takes the field width from the arguments, here 8, so the columns line up: 1.5 with
  // two decimals is printed as four blanks and "1.50".
  DrawTextOnScreen({"ACC        GYRO", Format("%*.0f %*.2f", 8, state.accel[0], 8, state.gyro[0]),
                    Format("%*.2f %*.2f", 8, state.accel[1], 8, state.gyro[1]),
                    Format("%*.2f %*.2f", 8, state.accel[2], 8, state.gyro[2])},
                   NamedColors::WHITE, NamedColors::BLACK, kPageOrigin, kPageSpacing, kPageScale);
}

void FaceInfoScreenManager::DrawMotorInfo(const ProcessLink::RobotState& state) {
  // The message carries angles in radians: 0.7853982 becomes 45.0 degrees. The speeds are printed
  // in the unit they arrive in.
  DrawTextOnScreen({Format("HEAD:   %3.1f deg", state.headAngle * kRadiansToDegrees),
                    Format("LIFT:   %3.1f deg", state.liftAngle * kRadiansToDegrees),
                    Format("LSPEED: %3.1f mm/s", state.leftWheelSpeed_mmps),
                    Format("RSPEED: %3.1f mm/s", state.rightWheelSpeed_mmps)},
                   NamedColors::WHITE, NamedColors::BLACK, kPageOrigin, kPageSpacing, kPageScale);
}

void FaceInfoScreenManager::DrawMicInfo(const ProcessLink::MicData& data) {
  // Body messages arrive whichever screen is up; without this check they would draw over another
  // page.
  if (!IsOnScreen(ScreenName::MicInfo)) return;
  // Shows four single samples, 160 entries apart, rather than a level or an average.
  DrawTextOnScreen({"MICS", std::to_string(data.data[0]), std::to_string(data.data[160]),
                    std::to_string(data.data[320]), std::to_string(data.data[480])},
                   NamedColors::WHITE, NamedColors::BLACK, kPageOrigin, kPageSpacing, kPageScale);
}

void FaceInfoScreenManager::DrawCustomText() {
  // Draws whatever block is stored at the moment, so a change of the text shows only after another
  // call, as ShowRecordingCountdown does for a running countdown.
  const ProcessLink::InfoScreenCustomText& block = _customText;
  const ColorRGBA text(block.textColor[0], block.textColor[1], block.textColor[2], uint8_t(255));
  const ColorRGBA background(block.backgroundColor[0], block.backgroundColor[1], block.backgroundColor[2],
                             uint8_t(255));
  // The image clips a text too long for the face.
  DrawTextOnScreen({std::string(block.GetText())}, text, background, Point2f(0.0f, 86.0f), 10.0f, 3.0f);
}

// ---- Camera test motion ----

void FaceInfoScreenManager::UpdateCameraMotorTest(uint32_t timestamp_ms) {
  // One millisecond longer than the 2 seconds given to the head and lift commands, so a motion has
  // its full time before the opposite one is sent.
  constexpr uint32_t kStepPeriod_ms = 2001;
  // The first call only notes the time; the first motion follows a full period later.
  if (!_motorTestStarted) {
    _motorTestStarted = true;
    _motorTestStepTime_ms = timestamp_ms;
    return;
  }
  // With the last step at 1000, a timestamp of 3000 still returns and 3001 moves. A timestamp
  // earlier than the last step counts as due, so a clock that starts over cannot stall the test.
  if (timestamp_ms >= _motorTestStepTime_ms && timestamp_ms - _motorTestStepTime_ms < kStepPeriod_ms) return;
  _motorTestStepTime_ms = timestamp_ms;
  // One flag drives all three motions. False lowers the head to -22 degrees and the lift to 50 mm
  // and drives backwards; true raises them to 45 degrees and 92 mm and drives forwards.
  const bool forward = _motorTestForward;

  ProcessLink::EngineToRobot head;
  ProcessLink::HeadAngleCommand& headCommand = head.Set_headAngleCommand();
  headCommand.angle_rad = forward ? 0.7853982f : -0.3839724f;
  headCommand.maxSpeed = 1000.0f;
  headCommand.accel = 10000.0f;
  headCommand.duration_sec = 2.0f;
  SendToRobot(head);

  ProcessLink::EngineToRobot lift;
  ProcessLink::LiftHeightCommand& liftCommand = lift.Set_liftHeightCommand();
  liftCommand.height_mm = forward ? 92.0f : 50.0f;
  liftCommand.maxSpeed = 1000.0f;
  liftCommand.accel = 10000.0f;
  liftCommand.duration_sec = 2.0f;
  SendToRobot(lift);

  ProcessLink::EngineToRobot wheels;
  ProcessLink::DriveWheelsCommand& wheelCommand = wheels.Set_driveWheelsCommand();
  // The wheel command is given no duration, unlike the other two. At 60 mm/s one step covers about
  // 120 mm, which the next step drives back.
  wheelCommand.leftWheelSpeed_mmps = wheelCommand.rightWheelSpeed_mmps = forward ? 60.0f : -60.0f;
  wheelCommand.leftWheelAccel_mmps2 = wheelCommand.rightWheelAccel_mmps2 = 10000.0f;
  SendToRobot(wheels);

  _motorTestForward = !forward;
}

// ---- Alexa faces ----

void FaceInfoScreenManager::DrawAlexaFace() {
  _scratchImage.FillWith(Vision::PixelRGB565(0));
  // Stays 0 when there is no context, loader, sprite map, cache or icon: the text then starts at
  // the top and the page is still drawn.
  int iconHeight = 0;
  const RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  if (loader != nullptr && loader->GetSpritePathMap() != nullptr && loader->GetSpriteCache() != nullptr) {
    const Vision::SpriteHandle icon = loader->GetSpriteCache()->GetSpriteHandleForAssetID(
        loader->GetSpritePathMap()->GetAssetID("face_alexa_icon"));
    if (icon != nullptr) {
      const Vision::ImageRGB565 icon565(Vision::ImageRGB(icon->GetSpriteContentsRGBA(nullptr)));
      // Half of the free width on either side, cut to a whole pixel.
      const int x = static_cast<int>((FaceDisplay::kFaceCols - icon565.GetNumCols()) * 0.5f);
      _scratchImage.DrawSubImage(icon565, Point2f(static_cast<float>(x), 0.0f), Vision::PixelRGB565(0), true);
      iconHeight = icon565.GetNumRows();
    }
  }

  // Each entry pairs a text with a factor that scales both its font and its line height.
  std::vector<std::pair<std::string, float>> lines;
  switch (GetCurrScreenName()) {
    case ScreenName::AlexaPairing:
      // An address sent with the request goes before the default from the settings. The code gets
      // the factor 1.5 to stand out.
      lines = {{"Go to " + (_alexaAddress.empty() ? _settings.defaultCodeEntryAddress : _alexaAddress), 1.0f},
               {_alexaCode, 1.5f}};
      break;
    case ScreenName::AlexaPairingSuccess:
      lines = {{"You're ready to use Alexa.", 1.0f}, {"Check out the Alexa App", 1.0f}, {"for things to try.", 1.0f}};
      break;
    case ScreenName::AlexaPairingExpired:
      lines = {{"The code has expired.", 1.0f}, {"Retry to generate", 1.0f}, {"a new code.", 1.0f}};
      break;
    case ScreenName::AlexaPairingFailed:
      lines = {{"Something's gone WRONG.", 1.0f}, {"Please try again.", 1.0f}};
      break;
    default:
      // No lines are filled in here, so if execution goes on the page holds the icon alone.
      DREL_VERIFY(false, "FaceInfoScreenManager.DrawAlexaFace.Unexpected", "", "false && \"Unexpected alexa face\"");
      break;
  }
  float y = static_cast<float>(iconHeight);
  for (const auto& [text, scale] : lines) {
    // The advance comes before the drawing, so a line makes room for its own height. With an icon
    // of height h, the pairing page puts its address at h + 14 and the code at h + 35.
    y += 14.0f * scale;
    _scratchImage.DrawCenteredText(text, Vision::ImageRGB565::kDrawFont, 0.4f * scale, 1, NamedColors::WHITE,
                                   static_cast<int>(y), false);
  }
  DrawScreen();

  // Sent on each draw, not just on entering the screen: drawing the page again also commands the
  // head back up to 45 degrees.
  ProcessLink::EngineToRobot headUp;
  ProcessLink::HeadAngleCommand& command = headUp.Set_headAngleCommand();
  command.angle_rad = 0.7853982f;
  command.maxSpeed = 1000.0f;
  command.accel = 10000.0f;
  command.duration_sec = 1.0f;
  SendToRobot(headUp);
}

// ---- Time of flight ----

void FaceInfoScreenManager::DrawToF(const ProcessLink::InfoScreenToFData& data) {
  if (!IsOnScreen(ScreenName::ToF)) return;
  // The steps exceed the cell size by one pixel, which leaves a black line between neighbours.
  // Four by four cells take 3 * 46 + 45 = 183 by 3 * 24 + 23 = 95 pixels.
  constexpr int kZones = 16, kColumns = 4, kCellWidth = 45, kCellHeight = 23, kStepX = 46, kStepY = 24;
  constexpr float kFarthest_mm = 1000.0f, kNearest_mm = 0.000001f, kTextScale = 0.3f;
  // Distances are printed through a uint32_t, and converting a float of 2^32 or more to that type
  // is undefined.
  constexpr float kPrintableLimit = 4294967296.0f;  // 2^32
  _scratchImage.FillWith(Vision::PixelRGB565(0));
  for (const ProcessLink::ToFZoneRecord& zone : data.zones) {
    // Checked before the position is worked out, so a bad index costs only its own record; the
    // remaining zones are still drawn.
    if (zone.zoneIndex >= kZones) {
      LOG_WARNING("FaceInfoScreenManager.DrawToF.BadZone", "Skipping zone index %u", zone.zoneIndex);
      continue;
    }
    // Zones fill the grid row by row from the top left: index 6 is column 2 of row 1, at x 92 and
    // y 24.
    const int x = (zone.zoneIndex % kColumns) * kStepX;
    const int y = (zone.zoneIndex / kColumns) * kStepY;
    const float distance = zone.distance_mm;
    // A distance that is not a number of millimetres the cell can show is an error.
    const bool printable = std::isfinite(distance) && distance >= 0.0f && distance < kPrintableLimit;
    // Grows from 0 to 255 with the distance and saturates at 1000 mm. The fill uses 255 - v, so
    // near is bright green and far is black: 250 mm gives v 63 and green 192.
    const uint8_t v =
        printable ? static_cast<uint8_t>(255.0f * std::clamp(distance, kNearest_mm, kFarthest_mm) / kFarthest_mm) : 0;
    // A nonzero status or an unprintable distance overrides the shade with red.
    const ColorRGBA fill = zone.status != 0 || !printable ? NamedColors::RED
                                                          : ColorRGBA(uint8_t(0), uint8_t(255 - v), uint8_t(0), uint8_t(255));
    _scratchImage.DrawFilledRectInt(Rectangle<int>(x, y, kCellWidth, kCellHeight), fill);
    // Switches to white from about 506 mm, where the green has become dark. An unprintable
    // distance has v 0 and so gets black text on its red cell.
    const ColorRGBA text = v > 128 ? NamedColors::WHITE : NamedColors::BLACK;
    const std::string distanceText = printable ? std::to_string(static_cast<uint32_t>(distance)) : "---";
    const float textY = static_cast<float>(y + 8);
    _scratchImage.DrawText(Point2f(static_cast<float>(x), textY), distanceText, text, kTextScale, false, 1, false);
    _scratchImage.DrawText(Point2f(static_cast<float>(x + 30), textY), std::to_string(zone.status), text, kTextScale,
                           false, 1, false);
    // Keeps the division below from having a zero divisor: a firstValue of 5 with a secondValue of
    // 0 is shown as -5.0.
    const float second = zone.secondValue == 0.0f ? -1.0f : zone.secondValue;
    // Placed by the measured height of the distance text plus one pixel, so the ratio sits under
    // it in the same cell.
    const float below = textY + Vision::ImageRGB565::GetTextSize(distanceText, kTextScale, 1).y + 1.0f;
    _scratchImage.DrawText(Point2f(static_cast<float>(x), below), Format("%2.1f", zone.firstValue / second), text,
                           kTextScale, false, 1, false);
  }
  DrawScreen();
}

// ---- Microphone direction ----

void FaceInfoScreenManager::UpdateMicDirection(const ProcessLink::MicDirectionData& direction, float queueFill,
                                               uint32_t countdown_s, bool streaming) {
  // The strongest value of this message, the overall confidence included. Filtering matters
  // because the average below feeds on itself: a single NaN would stay in it for good.
  float strongest = UsableConfidence(direction.confidence);
  for (int i = 0; i < kNumDirections; ++i) strongest = std::max(strongest, UsableConfidence(direction.values[i]));
  // A slow average that moves 2 percent per message and is updated whatever screen is up. From
  // 1000, a strongest value of 3000 moves it to 1040.
  _micConfidenceAverage = _micConfidenceAverage * 0.98f + strongest * 0.02f;
  // The value that stands for a full bar. Twice the average steadies the scale, the current peak
  // keeps ratios at or below 1, and the floor of 1000 keeps quiet input small and the divisor
  // above zero. With an average of 1040 and a peak of 3000 the result is 3000.
  const float maxConfidence = std::max({2.0f * _micConfidenceAverage, strongest, 1000.0f});

  SendMicDirectionToWebViz(direction, queueFill, maxConfidence, streaming);
  // A running countdown goes before the direction page and is shown from any screen, whereas the
  // direction page is drawn only while it is selected.
  if (countdown_s != 0) {
    ShowRecordingCountdown(countdown_s);
  } else if (IsOnScreen(ScreenName::MicDirection)) {
    DrawMicDirection(direction, queueFill, maxConfidence, streaming);
  }
}

void FaceInfoScreenManager::SendMicDirectionToWebViz(const ProcessLink::MicDirectionData& direction, float queueFill,
                                                     float maxConfidence, bool streaming) {
  WebService::WebService* web = _context != nullptr ? _context->GetWebService() : nullptr;
  // Checked before the rest so that no JSON is built when nobody is listening.
  if (web == nullptr || !web->IsWebVizClientSubscribed("micdata")) return;
  const double now_s = BaseStationTimer::getInstance()->GetCurrentTimeInSecondsDouble();
  // Limits the stream to one message per 0.1 seconds however often directions arrive. Skipped
  // messages are dropped, not queued.
  if (now_s <= _nextMicWebVizTime_s) return;
  _nextMicWebVizTime_s = now_s + 0.1;

  Json::Value data;
  data["time"] = now_s;
  data["confidence"] = direction.confidence;
  data["activeState"] = direction.activeState;
  data["direction"] = direction.direction;
  data["selectedDirection"] = direction.selectedDirection;
  data["maxConfidence"] = maxConfidence;
  data["triggerDetected"] = streaming;
  // A fill of 0.25 is sent as 250. The cast picks the Json::Value constructor for 64-bit integers
  // without ambiguity.
  data["delayTime"] = static_cast<Json::Int64>(ToWholeNumber(queueFill * 1000.0f));
  data["latestPowerValue"] = direction.latestPowerValue;
  data["latestNoiseFloor"] = direction.latestNoiseFloor;
  Json::Value& confidences = data["directions"] = Json::Value(Json::arrayValue);
  for (float value : direction.values) confidences.append(value);
  Json::Value& beat = data["beatDetector"] = Json::Value(Json::objectValue);
  // The context needs no second null check: the web service above was obtained through it.
  const MicData::MicDataSystem* mic = _context->GetMicDataSystem();
  // Without a microphone data system the beat fields are still sent, with -1 in them, so the
  // message keeps its shape.
  const ProcessLink::BeatInfo info = mic != nullptr ? mic->GetLatestBeatInfo() : ProcessLink::BeatInfo{-1, -1, -1};
  beat["confidence"] = info.confidence;
  beat["tempo_bpm"] = info.tempo_bpm;
  web->SendToWebSockets("micdata", data);
}

void FaceInfoScreenManager::DrawMicDirection(const ProcessLink::MicDirectionData& direction, float queueFill,
                                             float maxConfidence, bool streaming) {
  _scratchImage.FillWith(Vision::PixelRGB565(0));
  const Point2f center(static_cast<float>(kMicCenter.x), static_cast<float>(kMicCenter.y));
  _scratchImage.DrawCircle(center, NamedColors::BLUE, kMicCircleRadius, 1);

  for (int i = 0; i < kNumDirections; ++i) {
    float ux, uy;
    DirectionStep(i, ux, uy);
    // The bar's share of the full 31 pixels: a value of 1500 against a maximum of 3000 gives 15.5.
    // Unusable confidences give length 0.
    const float length = kMicBarLength * std::min(UsableConfidence(direction.values[i]) / maxConfidence, 1.0f);
    const Point2i base(kMicCenter.x + kBarBase[i].x, kMicCenter.y + kBarBase[i].y);
    const Point2i widen = WidensAlongX(i) ? Point2i(1, 0) : Point2i(0, 1);
    const Point2i reach(static_cast<int>(ux * length), static_cast<int>(uy * length));
    const Point2i a(base.x - widen.x, base.y - widen.y), b(base.x + widen.x, base.y + widen.y);
    // The corners run round the outline, since swapping the last two would cross the sides.
    // Direction 3 at length 15.5 has its base at (87, 48), so the bar covers x 72 to 87 and y 47
    // to 49.
    _scratchImage.DrawFilledConvexPoly({a, b, Point2i(b.x + reach.x, b.y + reach.y), Point2i(a.x + reach.x, a.y + reach.y)},
                                       NamedColors::BLUE);
  }

  // A direction of 12 or more has no place on the ring and gets no marker. Direction 0 puts it at
  // (92, 89).
  if (direction.direction < kNumDirections) {
    float ux, uy;
    DirectionStep(direction.direction, ux, uy);
    const Point2f marker(static_cast<float>(kMicCenter.x + static_cast<int>(kMicMarkerDistance * ux)),
                         static_cast<float>(kMicCenter.y + static_cast<int>(kMicMarkerDistance * uy)));
    _scratchImage.DrawFilledCircle(marker, NamedColors::RED, 5);
  }
  if (direction.activeState != 0) _scratchImage.DrawFilledCircle(Point2f(174.0f, 86.0f), NamedColors::BLUE, 10);
  if (streaming) {
    _scratchImage.DrawFilledConvexPoly({Point2i(169, 56), Point2i(169, 72), Point2i(184, 64)}, NamedColors::GREEN);
  }

  // The queue's delay: a full second reaches the mark at x 52.
  constexpr int kDelayMarkX = 52;
  _scratchImage.DrawFilledRectInt(Rectangle<int>(kDelayMarkX, 76, 5, 20), NamedColors::RED);
  // Half a second of delay gives 26 pixels and anything from one second on the full 52. std::min
  // passes a NaN through, and ToPixel then turns it into 0.
  const int delayWidth = ToPixel(kDelayMarkX * std::min(queueFill, 1.0f), 0, kDelayMarkX);
  if (delayWidth > 0) _scratchImage.DrawFilledRectInt(Rectangle<int>(0, 81, delayWidth, 10), NamedColors::RED);

  _scratchImage.DrawText(Point2f(0.0f, 10.0f), std::to_string(direction.confidence), NamedColors::WHITE, 0.5f, false,
                         1, false);
  // The number is not capped as the bar is: a fill of 2.5 reads 2500 while the bar stays at the
  // mark.
  _scratchImage.DrawText(Point2f(0.0f, 76.0f), std::to_string(ToWholeNumber(queueFill * 1000.0f)), NamedColors::WHITE,
                         0.5f, false, 1, false);
  DrawScreen();
}

void FaceInfoScreenManager::ShowRecordingCountdown(uint32_t countdown_s) {
  // Builds on the custom text screen, so a countdown replaces the text set there before. The block
  // starts zeroed, which leaves the background black behind the white digits.
  ProcessLink::InfoScreenCustomText block{};
  block.show = 1;
  block.textColor[0] = block.textColor[1] = block.textColor[2] = 255;
  block.AssignText(" " + std::to_string(countdown_s));
  const auto customText = _screens.find(ScreenName::CustomText);
  // Without a table entry there is no screen to carry the countdown, so the stored custom text is
  // left alone too.
  if (customText == _screens.end()) return;
  // Takes effect when the screen is entered: later values only change the text.
  customText->second.SetTimeout(static_cast<float>(countdown_s) + 1.0f, ScreenName::None);
  // Asked before SetCustomText so that it tells whether the screen was already up. SetScreen does
  // nothing for the current screen, so in that case the new number has to be drawn here.
  const bool shown = IsOnScreen(ScreenName::CustomText);
  SetCustomText(block);
  if (shown) DrawCustomText();
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
