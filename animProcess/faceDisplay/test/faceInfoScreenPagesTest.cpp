// The info screens' pages drawn by the manager in this process, read back
// from its scratch image: the two text layouts, the sensor, network, camera
// test, Alexa, time-of-flight and microphone pages, the recording countdown
// and the "micdata" visualisation over a real websocket. Golden PNGs of every
// page (test/golden) let a person see them; DREL_UPDATE_GOLDENS=1 rewrites them.
#include <sys/timex.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include <json/reader.h>

#include "animProcess/faceDisplay/connectionFlow.h"
#include "animProcess/faceDisplay/test/infoScreensFixture.h"
#include "coretech/common/data/dataPlatform.h"
#include "webServerProcess/testing/webSocketClient.h"

namespace {

using Drel::ColorRGBA;
using Drel::Point2f;
using Drel::Vision::ImageRGB565;
using Drel::Vision::PixelRGB565;
using Drel::Zorvel::ProcessLink::InfoScreenCustomText;
using Drel::Zorvel::ProcessLink::InfoScreenToFData;
using Drel::Zorvel::ProcessLink::MicData;
using Drel::Zorvel::ProcessLink::MicDirectionData;
namespace NamedColors = Drel::NamedColors;

// The first byte of a drained message, which tells the commands apart. The payload follows it
// directly, so the first float of a command sits at offset 1.
constexpr uint8_t kHeadAngle = 21, kLiftHeight = 20, kDriveWheels = 16;

// Reduces a named colour to the image's 16-bit format. Comparing at full depth would fail wherever
// the format drops low bits, so each colour check in these tests goes through this value or
// compares two 565 images.
uint16_t Value(const ColorRGBA& color) { return PixelRGB565(color.r(), color.g(), color.b()).GetValue(); }

// Pixels of one colour inside [x0, x1) x [y0, y1).
int Count(const ImageRGB565& image, const ColorRGBA& color, int x0, int y0, int x1, int y1) {
  // The rectangle is clamped to the image, so one that reaches past an edge counts just its
  // visible part and an empty or inverted one gives 0.
  int count = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, image.GetNumRows()); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, image.GetNumCols()); ++x) {
      // The comparison yields 0 or 1 and is added directly. A pixel blended between text and
      // background has another value and does not count.
      count += image(y, x).GetValue() == Value(color);
    }
  }
  return count;
}

// The columns where a colour shows in rows [y0, y1): first and last, or -1.
std::pair<int, int> Columns(const ImageRGB565& image, const ColorRGBA& color, int y0, int y1) {
  // Each column is tested as a rectangle one pixel wide. Both ends stay -1 when the colour is
  // absent, so callers must check first before using the range.
  int first = -1, last = -1;
  for (int x = 0; x < image.GetNumCols(); ++x) {
    if (Count(image, color, x, y0, x + 1, y1) == 0) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

// Line i of the standard page stands on baseline 10 + 11 i.
int Baseline(int line) { return 10 + 11 * line; }
// Compares raw 565 values over the full width of a. Nothing is clamped here: both images must hold
// rows up to y1, and b must be at least as wide as a.
bool SameRows(const ImageRGB565& a, const ImageRGB565& b, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < a.GetNumCols(); ++x) {
      if (a(y, x).GetValue() != b(y, x).GetValue()) return false;
    }
  }
  return true;
}
// The rows of a line that no neighbour's ascenders or descenders reach.
int BandTop(int line) { return Baseline(line) - 6; }
int BandBottom(int line) { return Baseline(line) + 1; }
bool SameBand(const ImageRGB565& a, const ImageRGB565& b, int line) {
  return SameRows(a, b, BandTop(line), BandBottom(line));
}

// What one standard line of text looks like on its own.
ImageRGB565 StandardLine(const std::string& text, int line) {
  ImageRGB565 image(96, 184);
  image.FillWith(PixelRGB565(0));
  image.DrawText(Point2f(0.0f, static_cast<float>(Baseline(line))), text, NamedColors::WHITE, 0.4f, true, 1, false);
  return image;
}

// Copies the bytes because a float behind a one-byte tag is not aligned for a direct read. The
// offset is not checked, so the message must hold four bytes from there.
float FloatAt(const Bytes& bytes, size_t offset) {
  float value;
  std::memcpy(&value, &bytes[offset], sizeof(value));
  return value;
}

// Builds a reading in which one direction has all the confidence. Directions 0 to 11 get their own
// entry, while 12 leaves all 13 values at zero, which the tests use for a page without a marker.
// The confidence must fit in 16 signed bits because it is also stored as an integer.
MicDirectionData Direction(uint16_t direction, float confidence = 0.0f) {
  MicDirectionData data{};
  data.direction = direction;
  data.selectedDirection = direction;
  data.confidence = static_cast<int16_t>(confidence);
  for (int i = 0; i < 13; ++i) data.values[i] = 0.0f;
  if (direction < 12) data.values[direction] = confidence;
  return data;
}

// Builds a block as the sender would, with text and length set together by AssignText. A refused
// text fails the test but does not stop it, and the block is still returned.
InfoScreenCustomText CustomText(const std::string& text, ColorRGBA color, ColorRGBA background) {
  InfoScreenCustomText block{};
  block.show = 1;
  block.textColor[0] = color.r();
  block.textColor[1] = color.g();
  block.textColor[2] = color.b();
  block.backgroundColor[0] = background.r();
  block.backgroundColor[1] = background.g();
  block.backgroundColor[2] = background.b();
  EXPECT_TRUE(block.AssignText(text));
  return block;
}

// Stands in for the kernel's clock query. It returns 0, the value for success, so the status bit
// alone has to make the page treat the clock as unsynchronised.
int UnsyncedClock(struct timex* request) {
  request->status = STA_UNSYNC;
  return 0;
}

// Adds to the base fixture a view of the drawn face and a checked way to switch screens. The page
// tests below either use it directly or build on it.
class InfoPages : public InfoScreens {
 protected:
  void TearDown() override {
    // The query is set on the class and not on an object the fixture owns, so a stub left
    // installed would carry over into later tests of the same process.
    Drel::Zorvel::SysState::SetKernelClockQuery(nullptr);
    InfoScreens::TearDown();
  }
  // This is the live scratch image, not a snapshot: the next draw changes what the reference
  // shows. A test that compares two faces has to copy the first.
  const ImageRGB565& Face() const { return screens->GetScratchImage(); }
  // A failed assertion here returns from this helper alone and the calling test runs on, so later
  // failures in a test may merely follow from a screen that was never entered.
  void Show(ScreenName screen) {
    screens->SetScreen(screen);
    ASSERT_EQ(Current(), screen);
  }
};

// ---- Layouts ----

TEST_F(InfoPages, ColoredSegmentsGoLeftToRightOrFromTheRightEdgeLessTheWidthsPlaced) {
  // The expected places come from the same scale and thickness as the drawing, so the test holds
  // whatever the font's actual widths are.
  const float wLeft = ImageRGB565::GetTextSize("LEFT", 0.4f, 1).x;
  const float wRed = ImageRGB565::GetTextSize("ABC", 0.4f, 1).x;
  const float wGreen = ImageRGB565::GetTextSize("XYZ", 0.4f, 1).x;
  // The false in a segment anchors it to the right edge. The two sides are mixed here to show that
  // each keeps its own running width: "left" follows "LEFT" although "ABC" stands between them in
  // the list, and "XYZ" lands to the left of "ABC".
  screens->DrawColoredTextOnScreen({{{"LEFT", NamedColors::WHITE},
                                     {"ABC", NamedColors::RED, false},
                                     {"left", NamedColors::BLUE},
                                     {"XYZ", NamedColors::GREEN, false}}},
                                   NamedColors::BLACK, Point2f(0.0f, 10.0f), 11.0f, 0.4f);
  const struct {
    ColorRGBA color;
    float start, width;
  } segments[] = {
      {NamedColors::WHITE, 0.0f, wLeft},
      {NamedColors::BLUE, wLeft, ImageRGB565::GetTextSize("left", 0.4f, 1).x},
      {NamedColors::RED, 184.0f - wRed, wRed},
      {NamedColors::GREEN, 184.0f - wRed - wGreen, wGreen},
  };
  // Each segment has its own colour, so its columns can be found without knowing where the others
  // ended. Rows 0 to 13 cover the text on baseline 10 and its descenders.
  for (const auto& segment : segments) {
    const auto [first, last] = Columns(Face(), segment.color, 0, 14);
    // Stops before the position checks when the colour is missing, as -1 would otherwise pass the
    // lower bound of the segment that starts at 0.
    ASSERT_GE(first, 0);
    // Glyphs keep a pixel or two of side bearing inside their advance.
    EXPECT_GE(first, static_cast<int>(segment.start) - 1) << segment.color.AsRGBA();
    EXPECT_LE(first, static_cast<int>(segment.start) + 3) << segment.color.AsRGBA();
    EXPECT_LE(last, static_cast<int>(segment.start + segment.width)) << segment.color.AsRGBA();
    EXPECT_GE(last, static_cast<int>(segment.start + segment.width) - 4) << segment.color.AsRGBA();
  }
}

TEST_F(InfoPages, CustomTextIsDrawnFromItsLengthAndClippedByTheImage) {
  // The length is 2, but the rest of the buffer is filled with letters and has no terminator. A
  // page that read the text as a C string would draw them after "Hi" and differ from the expected
  // picture.
  InfoScreenCustomText block = CustomText("Hi", NamedColors::BLUE, NamedColors::RED);
  std::memset(block.text + 2, 'W', sizeof(block.text) - 2);  // bytes past the length
  screens->SetCustomText(block);
  ASSERT_EQ(Current(), ScreenName::CustomText);
  ImageRGB565 expected(96, 184);
  expected.FillWith(PixelRGB565(255, 0, 0));
  expected.DrawText(Point2f(0.0f, 86.0f), "Hi", NamedColors::BLUE, 3.0f, true, 1, false);
  EXPECT_TRUE(SameRows(Face(), expected, 0, 96));

  // 255 wide letters at this scale are far longer than 184 pixels. White in the last 14 columns
  // shows that the text is cut by the image edge and not dropped or shortened earlier.
  screens->SetCustomText(CustomText(std::string(255, 'W'), NamedColors::WHITE, NamedColors::BLACK));
  Send(State());  // shown already: redrawn with the next robot state
  EXPECT_GT(Count(Face(), NamedColors::WHITE, 170, 0, 184, 96), 0) << "runs to the right edge";
}

TEST_F(InfoPages, TheKernelCommandLineSerialStopsAtEightCharactersOrWhereItsValueEnds) {
  // The rows cover each way a value can end: after eight characters ("00e1a2b3c4" loses its last
  // two), at a space, at the end of the file without a newline, and at a newline. An empty value
  // does not run on into the next line, and the key is also found when it is not on the first
  // line.
  const struct {
    const char* cmdline;
    const char* serial;
  } cases[] = {
      {"console=ttyMSM0 androidboot.serialno=00e1a2b3c4 quiet\n", "00e1a2b3"},
      {"androidboot.serialno=0a1b rootwait\n", "0a1b"},
      {"quiet androidboot.serialno=abc", "abc"},
      {"androidboot.serialno=\nsecond line\n", ""},
      {"first line\nandroidboot.serialno=1234\n5678\n", "1234"},
      {"no serial here\n", ""},
  };
  for (const auto& c : cases) {
    root->WriteFile("/proc/cmdline", c.cmdline);
    EXPECT_EQ(FaceInfoScreenManager::SerialFromKernelCommandLine(), c.serial) << c.cmdline;
  }
  // With the file gone the result is the same empty string as for a command line without the key,
  // so callers cannot tell the two apart.
  std::remove(root->Path("/proc/cmdline").c_str());
  EXPECT_EQ(FaceInfoScreenManager::SerialFromKernelCommandLine(), "");
}

// ---- Robot-state pages ----

TEST_F(InfoPages, SensorInfoHasTheSystemAndDistanceLinesOnlyUpToHardwareSix) {
  const struct {
    uint32_t hardware;
    int lines;
    const char* firstLine;
  } cases[] = {{6, 8, "SYS: body-1.2"}, {7, 5, "CLF:   10   20   30   40"}};
  for (const auto& c : cases) {
    // The hardware version is an option of Start, so each case needs a fresh start. The body text
    // is set in both cases and must not appear on hardware 7.
    Options options;
    options.hardwareVersion = c.hardware;
    Start(options);
    screens->SetRobotBodyText("body-1.2");
    Show(ScreenName::SensorInfo);
    RobotState state = State();
    state.cliffData[0] = 10;
    state.cliffData[1] = 20;
    state.cliffData[2] = 30;
    state.cliffData[3] = 40;
    state.distance_mm = 123;
    Send(state);
    // All eight lines are visited, not just the expected ones, so a line too many fails as surely
    // as one missing.
    for (int line = 0; line < 8; ++line) {
      const int white = Count(Face(), NamedColors::WHITE, 0, BandTop(line), 184, BandBottom(line));
      EXPECT_EQ(white > 0, line < c.lines) << "hardware " << c.hardware << " line " << line;
    }
    EXPECT_TRUE(SameBand(Face(), StandardLine(c.firstLine, 0), 0)) << c.hardware;
    if (c.hardware == 6) EXPECT_TRUE(SameBand(Face(), StandardLine("DIST:   123mm", 2), 2));
  }
}

// The five letters have fixed places behind the voltage, in the order D, C, H, L, S, and a cleared
// bit leaves a blank so the others do not shift. Trailing blanks draw nothing, so the comparison
// cannot tell whether they were printed.
TEST_F(InfoPages, TheBatteryLineShowsALetterOrABlankForEachStatusBit) {
  Options options;
  options.hardwareVersion = 7;
  Start(options);
  Show(ScreenName::SensorInfo);
  const struct {
    uint32_t bits;
    const char* line;
  } cases[] = {
      {1u << 11 | 1u << 25, "BATT:  3.70V   D   S"},
      {1u << 13 | 1u << 18 | 1u << 24, "BATT:  3.70V    CHL "},
      {0, "BATT:  3.70V        "},
  };
  for (const auto& c : cases) {
    RobotState state = State(c.bits);
    state.batteryVoltage = 3.7f;
    Send(state);
    EXPECT_TRUE(SameBand(Face(), StandardLine(c.line, 2), 2)) << c.line;
  }
}

TEST_F(InfoPages, NetworkShowsTheStatusInItsColourAndNoClockWhenUnsynchronised) {
  Drel::Zorvel::SysState::SetKernelClockQuery(UnsyncedClock);
  // Status 0 is green and 2 is red, while 9 stands for a value without a colour of its own and
  // comes out blue.
  const struct {
    uint8_t status;
    ColorRGBA color;
  } cases[] = {{0, NamedColors::GREEN}, {2, NamedColors::RED}, {9, NamedColors::BLUE}};
  for (const auto& c : cases) {
    // Leaving the page first means that Show enters it again and draws it with the new status. The
    // status is set while the page is hidden.
    screens->SetScreen(ScreenName::None);
    screens->SetNetworkStatus(c.status);
    Show(ScreenName::Network);
    for (const ColorRGBA& color : {NamedColors::GREEN, NamedColors::RED, NamedColors::BLUE}) {
      const int count = Count(Face(), color, 0, BandTop(6), 184, BandBottom(6));
      EXPECT_EQ(count > 0, color == c.color) << int{c.status} << " " << color.AsRGBA();
    }
    EXPECT_TRUE(SameBand(Face(), StandardLine("NO CLOCK", 5), 5));
  }
  if (Drel::Zorvel::SysState::getInstance()->GetIPAddress(true).empty()) {
    EXPECT_GT(Count(Face(), NamedColors::RED, 0, BandTop(3), 184, BandBottom(3)), 0);
    EXPECT_EQ(Count(Face(), NamedColors::GREEN, 0, BandTop(3), 184, BandBottom(3)), 0);
  }
}

TEST_F(InfoPages, CameraMotorTestAlternatesEveryTwoSecondsAndRestartsOnAnEarlierTime) {
  Show(ScreenName::CameraMotorTest);
  // Discards what the body queue already holds, so the first step is judged by its own messages
  // alone.
  Drain(Body());
  struct Step {
    uint32_t timestamp;
    bool sends;
    bool forward;
  };
  // The interval has to be exceeded, not merely reached: from 1000, time 3000 is exactly 2000 ms
  // later and sends nothing, while 3001 sends. The next interval counts from 3001, so 5001 is
  // silent and 5002 sends. Time 100 lies before 5002 and sends at once, then becomes the new
  // start, so 2101 is due again. The forward value means nothing in rows that do not send.
  const Step steps[] = {{1000, false, false}, {3000, false, false}, {3001, true, false}, {5001, false, false},
                        {5002, true, true},   {100, true, false},  {2101, true, true}};
  for (const Step& step : steps) {
    RobotState state = State();
    state.timestamp = step.timestamp;
    Send(state);
    std::vector<Bytes> sent;
    for (const Bytes& bytes : Drain(Body())) {
      // Other messages may share the queue, so the three motor commands are picked out, in the
      // order they were sent.
      if (bytes[0] == kHeadAngle || bytes[0] == kLiftHeight || bytes[0] == kDriveWheels) sent.push_back(bytes);
    }
    if (!step.sends) {
      EXPECT_TRUE(sent.empty()) << step.timestamp;
      continue;
    }
    // Each turn is exactly one head, one lift and one wheel command. The size must be asserted
    // before the elements are indexed.
    ASSERT_EQ(sent.size(), 3u) << step.timestamp;
    EXPECT_EQ(sent[0][0], kHeadAngle);
    // The two head angles are in radians, 45 degrees up and 22 degrees down.
    EXPECT_FLOAT_EQ(FloatAt(sent[0], 1), step.forward ? 0.7853982f : -0.3839724f);
    EXPECT_FLOAT_EQ(FloatAt(sent[0], 5), 1000.0f);
    EXPECT_FLOAT_EQ(FloatAt(sent[0], 9), 10000.0f);
    EXPECT_FLOAT_EQ(FloatAt(sent[0], 13), 2.0f);
    EXPECT_EQ(sent[1][0], kLiftHeight);
    EXPECT_FLOAT_EQ(FloatAt(sent[1], 1), step.forward ? 92.0f : 50.0f);
    EXPECT_EQ(sent[2][0], kDriveWheels);
    EXPECT_FLOAT_EQ(FloatAt(sent[2], 1), step.forward ? 60.0f : -60.0f);
    EXPECT_FLOAT_EQ(FloatAt(sent[2], 5), step.forward ? 60.0f : -60.0f);
    EXPECT_FLOAT_EQ(FloatAt(sent[2], 9), 10000.0f);
    EXPECT_FLOAT_EQ(FloatAt(sent[2], 13), 10000.0f);
  }
}

TEST_F(InfoPages, MicInfoShowsFourSamplesOnlyWhileShown) {
  MicData data{};
  // The page reads the samples at 0, 160, 320 and 480, so values anywhere else in the buffer would
  // not show. The last one is the lowest 16-bit number, which is also the longest text the line
  // has to hold.
  data.data[0] = -5;
  data.data[160] = 7;
  data.data[320] = 300;
  data.data[480] = -32768;
  // A draw that arrives while another screen is up must leave the face alone. The same data is
  // sent again after the switch, since the first call is not kept for later.
  screens->DrawMicInfo(data);
  EXPECT_EQ(Count(Face(), NamedColors::WHITE, 0, 0, 184, 96), 0) << "not shown";
  Show(ScreenName::MicInfo);
  screens->DrawMicInfo(data);
  const char* lines[] = {"MICS", "-5", "7", "300", "-32768"};
  for (int line = 0; line < 5; ++line) EXPECT_TRUE(SameBand(Face(), StandardLine(lines[line], line), line)) << line;
}

// ---- Alexa faces ----

TEST_F(InfoPages, AlexaPairingWithoutAnAddressShowsTheConfiguredDefault) {
  Options options;
  options.resources = DREL_RESOURCE_TREE;
  Start(options);
  Json::Value settings;
  ASSERT_TRUE(Drel::Util::Data::DataPlatform::readAsJson(std::string(DREL_RESOURCE_TREE) +
                                                             "/config/engine/faceScreens.json",
                                                         settings));
  // The default is read from the same configuration the manager gets, so changing it there does
  // not break the test. It must not be empty, or the comparison of no address with the default
  // would compare two identical calls.
  const std::string fallback = settings["defaultCodeEntryAddress"].asString();
  ASSERT_FALSE(fallback.empty());

  // Goes through None first so that each call enters the pairing screen anew, and returns a copy
  // because the next call draws over the scratch image.
  auto face = [&](const std::string& address) {
    screens->EnableAlexaScreen(ScreenName::None, "", "");
    screens->EnableAlexaScreen(ScreenName::AlexaPairing, "K7Q2", address);
    EXPECT_EQ(Current(), ScreenName::AlexaPairing);
    ImageRGB565 copy(96, 184);
    Face().CopyTo(copy);
    return copy;
  };
  // Drained here and read back after a single face, so the count below covers one entry into the
  // pairing screen, including the passage through None.
  Drain(Body());
  const ImageRGB565 withoutAddress = face("");
  const std::vector<Bytes> head = Tagged(Body(), kHeadAngle);
  ASSERT_EQ(head.size(), 1u) << "the head goes up";
  EXPECT_FLOAT_EQ(FloatAt(head[0], 1), 0.7853982f);
  EXPECT_FLOAT_EQ(FloatAt(head[0], 13), 1.0f);
  EXPECT_TRUE(SameRows(withoutAddress, face(fallback), 0, 96));
  // Shows that the address does reach the picture. Without this check the equality above would
  // also hold for a page that ignored the address.
  EXPECT_FALSE(SameRows(withoutAddress, face("elsewhere.example"), 0, 96));
  EXPECT_GT(Count(withoutAddress, NamedColors::WHITE, 70, 0, 114, 40), 0) << "the icon on top";
}

// ---- Time of flight ----

TEST_F(InfoPages, ToFCellsTakeTheirColourFromDistanceAndStatus) {
  Options options;
  options.hardwareVersion = 7;
  Start(options);
  Show(ScreenName::ToF);
  // The rows pair each fill with a text colour that can be read on it: black cells carry white
  // text, bright ones black. A non-zero status gives red even at a plausible 500 mm. NaN,
  // infinity, a negative distance and 5e9, which is too large for a 32-bit integer, must also end
  // as red cells and not as a number.
  const struct Zone {
    uint8_t index;
    float distance;
    uint8_t status;
    ColorRGBA fill;
    ColorRGBA text;  // a colour the text shows in
  } zones[] = {
      {0, 2000.0f, 0, NamedColors::BLACK, NamedColors::WHITE},
      {5, 0.0f, 0, NamedColors::GREEN, NamedColors::BLACK},
      {10, 500.0f, 1, NamedColors::RED, NamedColors::BLACK},
      {15, std::numeric_limits<float>::quiet_NaN(), 0, NamedColors::RED, NamedColors::BLACK},
      {12, std::numeric_limits<float>::infinity(), 0, NamedColors::RED, NamedColors::BLACK},
      {3, -4.0f, 0, NamedColors::RED, NamedColors::BLACK},
      {7, 5e9f, 0, NamedColors::RED, NamedColors::BLACK},
  };
  InfoScreenToFData data{};
  // Each entry starts with an index outside the grid's 0 to 15. Seven are then overwritten with
  // real zones, which leaves nine to be skipped with a log entry each.
  for (size_t i = 0; i < 16; ++i) {
    data.zones[i].zoneIndex = 200;  // skipped
    data.zones[i].distance_mm = 100.0f;
  }
  for (size_t i = 0; i < sizeof(zones) / sizeof(zones[0]); ++i) {
    data.zones[i].zoneIndex = zones[i].index;
    data.zones[i].distance_mm = zones[i].distance;
    data.zones[i].status = zones[i].status;
    data.zones[i].firstValue = 3.0f;
    data.zones[i].secondValue = 0.0f;
  }
  // Has to exist before the draw, or the entries about bad zones would not be counted.
  Drel::Testing::CaptureLogger log;
  screens->DrawToF(data);
  EXPECT_EQ(log.Count("FaceInfoScreenManager.DrawToF.BadZone"), 16u - sizeof(zones) / sizeof(zones[0]));
  for (const Zone& zone : zones) {
    // The grid is four by four with a pitch of 46 by 24 pixels, filled row by row. Index 10 gives
    // column 2 and row 2, so its corner is at x 92, y 48. The fill is 45 by 23, so its first and
    // last pixels are tested and the row and column after it must stay black.
    const int x = (zone.index % 4) * 46, y = (zone.index / 4) * 24;
    EXPECT_EQ(Face()(y + 22, x + 44).GetValue(), Value(zone.fill)) << int{zone.index};
    EXPECT_EQ(Face()(y, x).GetValue(), Value(zone.fill)) << int{zone.index};
    EXPECT_GT(Count(Face(), zone.text, x, y, x + 45, y + 23), 0) << int{zone.index};
    if (zone.index % 4 != 3) EXPECT_EQ(Face()(y + 10, x + 45).GetValue(), 0) << "the gap after " << int{zone.index};
    EXPECT_EQ(Face()(y + 23, x + 10).GetValue(), 0) << "the gap below " << int{zone.index};
  }
  // Covers zone 5, whose cell starts at x 46, y 24. Its fill is green, and white text would be
  // hard to read there.
  EXPECT_EQ(Count(Face(), NamedColors::WHITE, 46, 24, 91, 47), 0) << "black text on the bright cell";
}

// ---- Microphone direction ----

class MicDirectionPage : public InfoPages {
 protected:
  void SetUp() override {
    InfoPages::SetUp();
    Show(ScreenName::MicDirection);
  }
  // Bar pixels: blue outside the ring of bases and off the circle.
  int BarPixels() const {
    // Distances are taken from the centre at x 92, y 48. Blue up to 7.5 pixels belongs to the
    // bases and blue between 38 and 42 to the circle, so what remains is counted as bars.
    int count = 0;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 184; ++x) {
        const float r = std::hypot(static_cast<float>(x - 92), static_cast<float>(y - 48));
        if (r > 7.5f && (r < 38.0f || r > 42.0f)) count += Face()(y, x).GetValue() == Value(NamedColors::BLUE);
      }
    }
    return count;
  }
};

TEST_F(MicDirectionPage, TheDelayBarGrowsToTheMarkAtOneSecond) {
  // The scale is 52 pixels for one second: half a second gives 26, and 2 seconds stop at 52. Zero,
  // negative and NaN delays all give no bar. The cases share one page, so the zero row also proves
  // that the longer bar before it was erased.
  const struct {
    float delay;
    int width;
  } cases[] = {{0.5f, 26}, {2.0f, 52}, {0.0f, 0}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    // Direction 12 draws no marker, which would be red as well. The bar must fill rows 81 to 90
    // and leave 80 and 91 free, while the mark in columns 52 to 56 stays whole for each delay.
    screens->UpdateMicDirection(Direction(12), c.delay, 0, false);
    for (int y : {81, 90}) EXPECT_EQ(Count(Face(), NamedColors::RED, 0, y, 52, y + 1), c.width) << c.delay;
    EXPECT_EQ(Count(Face(), NamedColors::RED, 0, 80, 52, 81), 0) << c.delay;
    EXPECT_EQ(Count(Face(), NamedColors::RED, 0, 91, 52, 92), 0) << c.delay;
    EXPECT_EQ(Count(Face(), NamedColors::RED, 52, 76, 57, 96), 5 * 20) << "the mark";
  }
}

TEST_F(MicDirectionPage, ZeroConfidencesDrawNoBarsAndDirectionTwelveNoMarker) {
  MicDirectionData silent = Direction(12);
  screens->UpdateMicDirection(silent, 0.0f, 0, false);
  EXPECT_EQ(BarPixels(), 0);
  // Stops at row 76 because the delay mark, also red, begins there.
  EXPECT_EQ(Count(Face(), NamedColors::RED, 0, 0, 184, 76), 0) << "no marker";

  // The bad values sit in directions other than the selected one, so a bar drawn for any of them
  // would be counted while the marker can still be checked.
  MicDirectionData bad = Direction(3);
  bad.values[4] = std::numeric_limits<float>::quiet_NaN();
  bad.values[5] = -std::numeric_limits<float>::infinity();
  bad.values[6] = std::numeric_limits<float>::infinity();
  screens->UpdateMicDirection(bad, 0.0f, 0, false);
  EXPECT_EQ(BarPixels(), 0) << "values that are no confidence draw nothing";
  // The point lies 41 pixels left of the centre. Direction 0 points down and 3 points left, so the
  // directions run clockwise on the face, 30 degrees apart.
  EXPECT_EQ(Face()(48, 92 - 41).GetValue(), Value(NamedColors::RED)) << "direction 3 points left";

  // 1000 against the maximum of 1000 (the running average starts there):
  // a full 31 px bar straight down.
  Start(Options{});
  // The restart gives a fresh running average, free of the values drawn above, so the bar length
  // can be worked out exactly.
  Show(ScreenName::MicDirection);
  screens->UpdateMicDirection(Direction(0, 1000.0f), 0.0f, 0, false);
  EXPECT_GT(BarPixels(), 0);
  // Integer arithmetic gives 31 * 1000 / 2000 = 15, so reach is 68. Row 67 must still be blue and
  // row 70 must not, which leaves a small margin for rounding at the tip.
  const int reach = 48 + 5 + 31 * 1000 / 2000;  // 2 x the average of 1000
  EXPECT_EQ(Face()(reach - 1, 92).GetValue(), Value(NamedColors::BLUE));
  EXPECT_NE(Face()(reach + 2, 92).GetValue(), Value(NamedColors::BLUE));
}

TEST_F(MicDirectionPage, TheCountdownShowsOnCustomTextAndEndsASecondAfterItsFirstValue) {
  // Compares the entire face as well as the current screen, so remains of the direction page or of
  // the previous number would fail too.
  auto shows = [&](const std::string& text) {
    ImageRGB565 expected(96, 184);
    expected.FillWith(PixelRGB565(0));
    expected.DrawText(Point2f(0.0f, 86.0f), text, NamedColors::WHITE, 3.0f, true, 1, false);
    return Current() == ScreenName::CustomText && SameRows(Face(), expected, 0, 96);
  };
  const double start = now_s;
  for (uint32_t left : {3u, 2u, 1u}) {
    // One step of the test clock per value: 3 at the start, 2 one second later, 1 after two.
    At(start + (3 - left));
    screens->UpdateMicDirection(Direction(2, 500.0f), 0.1f, left, false);
    EXPECT_TRUE(shows(" " + std::to_string(left))) << left;
  }
  // The end is fixed by the first value: 3 seconds left plus one gives 4 seconds from the start.
  // If each later value restarted the time, the screen would still be up at 4.05.
  At(start + 3.95);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::CustomText);
  At(start + 4.05);
  screens->Update(State());
  EXPECT_EQ(Current(), ScreenName::None);
  // The countdown borrows the custom text screen for a time of its own. Were that time stored as
  // the screen's timeout, later custom text would close too early.
  EXPECT_FLOAT_EQ(screens->GetScreen(ScreenName::CustomText)->GetTimeout_s(), FaceInfoScreen::kDefaultTimeout_s)
      << "the engine's custom text keeps its own timeout";
}

TEST_F(InfoPages, MicDataGoesToASubscribedWebsocketAtMostEveryTenthOfASecond) {
  Options options;
  options.resources = DREL_RESOURCE_TREE;
  options.withWeb = true;
  Start(options);
  Drel::Zorvel::WebService::WebService* web = context->GetWebService();
  ASSERT_NE(web, nullptr);
  Json::Value config;
  // Port 0 asks the system for a free one, so parallel runs do not collide. The actual port must
  // be read back before the client can connect.
  config["port"] = "0";
  web->Start(platform.get(), config);
  ASSERT_NE(web->GetListeningPort(), 0);
  Drel::Testing::WebSocketClient client(web->GetListeningPort());
  ASSERT_TRUE(client.IsConnected()) << client.Error();
  client.SendText(R"({"type": "subscribe", "module": "micdata"})");
  // The request travels over a real socket and is handled in Update, so the test keeps calling it
  // until the subscription is known. Starting the ticks earlier could lose the first messages.
  ASSERT_TRUE(PollUntil([&] {
    web->Update();
    return web->IsWebVizClientSubscribed("micdata");
  }));

  constexpr int kTicks = 45;  // 1.5 s
  MicDirectionData direction = Direction(4, 700.0f);
  direction.activeState = 1;
  direction.latestPowerValue = 2.5f;
  direction.latestNoiseFloor = 0.5f;
  for (int tick = 0; tick < kTicks; ++tick) {
    // Moves the test clock and does not wait. Three ticks are 0.099 s and not yet enough for
    // another message, four are 0.132 s, so about 12 messages are expected from 45 ticks. The
    // bounds of 8 and 15 below leave room around that.
    At(now_s + 0.033);
    screens->UpdateMicDirection(direction, 0.25f, 0, true);
    web->Update();
  }
  std::vector<Json::Value> messages;
  std::string text;
  // Reads until the socket has been quiet for half a second of real time. Messages of other
  // modules are parsed but not counted.
  while (client.Receive(text, std::chrono::milliseconds(500))) {
    Json::Value message;
    ASSERT_TRUE(Json::Reader().parse(text, message)) << text;
    if (message["module"].asString() == "micdata") messages.push_back(message["data"]);
  }
  // Stopped before the assertions on the count, since a failing one returns from the test at once.
  web->Stop();
  ASSERT_GE(messages.size(), 8u);
  ASSERT_LE(messages.size(), 15u);
  for (size_t i = 1; i < messages.size(); ++i) {
    EXPECT_GE(messages[i]["time"].asDouble() - messages[i - 1]["time"].asDouble(), 0.1) << i;
  }
  const Json::Value& first = messages[0];
  for (const char* key : {"time", "confidence", "activeState", "direction", "selectedDirection", "maxConfidence",
                          "triggerDetected", "delayTime", "latestPowerValue", "latestNoiseFloor", "directions",
                          "beatDetector"}) {
    EXPECT_TRUE(first.isMember(key)) << key;
  }
  EXPECT_EQ(first["direction"].asInt(), 4);
  // The delay is given in seconds and leaves as whole milliseconds, so 0.25 becomes 250.
  EXPECT_EQ(first["delayTime"].asInt(), 250);
  EXPECT_TRUE(first["triggerDetected"].asBool());
  EXPECT_EQ(first["directions"].size(), 13u);
  EXPECT_FLOAT_EQ(first["directions"][4].asFloat(), 700.0f);
  EXPECT_TRUE(first["beatDetector"].isMember("confidence"));
  EXPECT_TRUE(first["beatDetector"].isMember("tempo_bpm"));
}

// ---- The connection flow's hold on the face ----

TEST_F(InfoPages, ConnectionStatusesHoldPairingAndSwitchKeepAliveOffAsTheyShould) {
  // Statuses 1 to 7 bring up pairing and switch keep-alive off. Status 8 has the same effect on
  // keep-alive and the head but leaves the pairing screen down. 0, 9, 10 and the highest value 255
  // change nothing.
  const struct {
    uint8_t status;
    bool pairing;        // the Pairing screen afterwards
    bool keepAliveOff;   // aborted, keep-alive off, head up
  } cases[] = {{0, false, false}, {1, true, true},   {2, true, true},  {3, true, true},
               {4, true, true},   {5, true, true},   {6, true, true},  {7, true, true},
               {8, false, true},  {9, false, false}, {10, false, false}, {255, false, false}};
  for (const auto& c : cases) {
    // Each row needs the same starting point: no screen, keep-alive on and an empty queue.
    // Keep-alive is a static setting, so without this reset one status would decide the result of
    // the next.
    screens->SetScreen(ScreenName::None);
    AnimationStreamer::SetKeepFaceAliveEnabled(true);
    Drain(Body());
    Drel::Zorvel::Anim::UpdateConnectionFlow(c.status, streamer.get(), context.get());
    EXPECT_EQ(Current() == ScreenName::Pairing, c.pairing) << int{c.status};
    EXPECT_EQ(AnimationStreamer::IsKeepFaceAliveEnabled(), !c.keepAliveOff) << int{c.status};
    EXPECT_EQ(Tagged(Body(), kHeadAngle).size(), c.keepAliveOff ? 1u : 0u) << int{c.status};
  }
}

// ---- Golden pictures of every page ----

TEST_F(InfoPages, EveryPageMatchesItsGoldenPicture) {
  // A synchronised clock would put the current time on the network page, and its picture could
  // never match twice.
  Drel::Zorvel::SysState::SetKernelClockQuery(UnsyncedClock);
  RobotState state = State(1u << 11 | 1u << 25);
  state.timestamp = 1234;
  state.leftWheelSpeed_mmps = 12.5f;
  state.rightWheelSpeed_mmps = -3.0f;
  state.headAngle = 0.3f;
  state.liftAngle = 0.1f;
  state.accel[0] = 9810.0f;
  state.gyro[2] = 0.25f;
  state.batteryVoltage = 3.91f;
  state.chargerVoltage = 5.02f;
  state.cliffData[0] = 812;
  state.proximity[0] = 1.5f;
  state.distance_mm = 240;
  state.touch = 4300;
  state.batteryTemp_degC = 31;

  // A page without a skip range keeps 0 and 0, which excludes no row. The draw functions hold
  // references to state and the fixture, so they have to run inside this test.
  const struct Page {
    const char* name;
    uint32_t hardware;
    std::function<void()> draw;
    // Rows [skipFrom, skipTo) hold what changes from build to build; draw checks them.
    int skipFrom = 0, skipTo = 0;
  } pages[] = {
      {"main", 6,
       [&] {
         Show(ScreenName::Main);
         const std::string sha = Drel::Zorvel::SysState::getInstance()->GetBuildSha();
         EXPECT_TRUE(SameRows(Face(), StandardLine("SHA: " + sha, 4), Baseline(4) - 10, Baseline(4) + 4));
       },
       Baseline(4) - 10, Baseline(4) + 4},
      {"network", 6, [&] { screens->SetNetworkStatus(0); Show(ScreenName::Network); }},
      {"sensorInfo_hw6", 6, [&] { Show(ScreenName::SensorInfo); Send(state); }},
      {"sensorInfo_hw7", 7, [&] { Show(ScreenName::SensorInfo); Send(state); }},
      {"imuInfo", 6, [&] { Show(ScreenName::IMUInfo); Send(state); }},
      {"motorInfo", 6, [&] { Show(ScreenName::MotorInfo); Send(state); }},
      {"micInfo", 6, [&] {
         Show(ScreenName::MicInfo);
         MicData data{};
         data.data[0] = 120;
         data.data[480] = -7;
         screens->DrawMicInfo(data);
       }},
      {"micDirection", 6, [&] {
         Show(ScreenName::MicDirection);
         MicDirectionData direction = Direction(2, 900.0f);
         direction.values[1] = 400.0f;
         direction.values[3] = 600.0f;
         direction.activeState = 1;
         screens->UpdateMicDirection(direction, 0.4f, 0, true);
       }},
      {"customText", 6, [&] { screens->SetCustomText(CustomText("Hello", NamedColors::WHITE, NamedColors::BLUE)); }},
      {"tof", 7, [&] {
         Show(ScreenName::ToF);
         InfoScreenToFData data{};
         // The distances run from 0 to 1050 mm in steps of 70, so the picture shows how the colour
         // changes with distance. Zone 6 has a non-zero status and interrupts the row with an
         // error cell.
         for (uint8_t i = 0; i < 16; ++i) {
           data.zones[i].zoneIndex = i;
           data.zones[i].distance_mm = 70.0f * i;
           data.zones[i].status = i == 6 ? 4 : 0;
           data.zones[i].firstValue = 2.0f * i;
           data.zones[i].secondValue = 4.0f;
         }
         screens->DrawToF(data);
       }},
      {"alexaPairing", 6, [&] { screens->EnableAlexaScreen(ScreenName::AlexaPairing, "K7Q2XZ", ""); }},
      {"alexaPairingSuccess", 6, [&] { screens->EnableAlexaScreen(ScreenName::AlexaPairingSuccess, "", ""); }},
      {"alexaPairingExpired", 6, [&] { screens->EnableAlexaScreen(ScreenName::AlexaPairingExpired, "", ""); }},
      {"alexaPairingFailed", 6, [&] { screens->EnableAlexaScreen(ScreenName::AlexaPairingFailed, "", ""); }},
  };
  // The variable just has to exist: an empty value or 0 also switches to rewriting.
  const bool update = getenv("DREL_UPDATE_GOLDENS") != nullptr;
  for (const Page& page : pages) {
    // A fresh start for each page sets its hardware version and keeps the screens and averages of
    // the previous page out of the picture.
    Options options;
    options.hardwareVersion = page.hardware;
    options.resources = DREL_RESOURCE_TREE;
    Start(options);
    // Fixed facts: the root's, read afresh.
    root->WriteFile("/data/property/ro.build.display.id", "v1.8.0.4200");
    root->WriteFile("/data/property/drel.robot.name", "Drel Q7A2");
    root->WriteFile("/sys/class/net/wlan0/address", "00:11:22:33:44:55\n");
    // The facts are held by a single shared instance. It is dropped after the files are written
    // and before the page is drawn, so the next access reads the values above and not those of an
    // earlier page.
    Drel::Zorvel::SysState::removeInstance();
    page.draw();
    const std::string golden = std::string(INFO_PAGE_GOLDENS) + "/" + page.name + ".png";
    // Main and Network print the host's own Wi-Fi address and network, which
    // the pictures were drawn without; a host on Wi-Fi cannot match them.
    Drel::Zorvel::SysState* const facts = Drel::Zorvel::SysState::getInstance();
    const bool showsHostWifi = std::string(page.name) == "main" || std::string(page.name) == "network";
    // The page has been drawn by now, so the check of the hash line on the main page still runs on
    // a host whose picture is not compared.
    if (!update && showsHostWifi && (!facts->GetIPAddress(true).empty() || !facts->GetSSID(true).empty())) {
      std::printf("%s: not compared, this host is on Wi-Fi\n", page.name);
      continue;
    }
    if (update) {
      ASSERT_EQ(Face().Save(golden, 100), Drel::Vision::RESULT_OK) << golden;
      continue;
    }
    Drel::Vision::ImageRGB expected;
    // A picture that is missing or cannot be read ends the test here, and the pages after it are
    // not looked at.
    ASSERT_EQ(expected.Load(golden), Drel::Vision::RESULT_OK) << golden;
    // The face is widened to eight bits per channel to match the stored picture. The comparison
    // that follows is exact and has no tolerance.
    Drel::Vision::ImageRGBA drawn(96, 184);
    drawn.SetFromRGB565(Face(), 255);
    const Drel::Vision::ImageRGB drawnRGB(drawn);
    // The loops below use fixed bounds, so a picture of another size must be turned away before
    // its pixels are indexed.
    ASSERT_EQ(expected.GetNumRows(), 96);
    ASSERT_EQ(expected.GetNumCols(), 184);
    int differing = 0;
    for (int y = 0; y < 96; ++y) {
      if (y >= page.skipFrom && y < page.skipTo) continue;
      for (int x = 0; x < 184; ++x) {
        const auto& a = expected(y, x);
        const auto& b = drawnRGB(y, x);
        // Adds one for a pixel however many of its channels differ, so the total is a number of
        // pixels.
        differing += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    }
    if (differing != 0) {
      // The drawn face goes to the temporary directory, where it can be held against the stored
      // one without overwriting it. The failure does not end the loop, so one run reports each
      // page that differs.
      const std::string actual = ::testing::TempDir() + page.name + ".actual.png";
      Face().Save(actual, 100);
      ADD_FAILURE() << page.name << ": " << differing << " pixels differ; drawn: " << actual
                    << " (DREL_UPDATE_GOLDENS=1 rewrites the goldens after checking the pictures)";
    }
  }
}

}  // namespace
