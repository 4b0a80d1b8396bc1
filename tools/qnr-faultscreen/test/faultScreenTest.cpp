// qnr-faultscreen run as a process under a temporary root whose face LCD
// is the panel over SPI, the SPI device a regular file: what the panel
// received is in that file, the frame last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "coretech/vision/image/image.h"
#include "drel/testing/captureLogger.h"
#include "drel/testing/runProgram.h"

using Drel::Testing::ReadFileText;

// The driver wants the hook in every program that links it.
void lcd_error_hook() {}
using Drel::Testing::RunProgram;

namespace {

// Rows and columns of the full screen; a picture of any other size is not shown.
constexpr int kRows = 96;
constexpr int kCols = 184;
constexpr const char* kPictureFolder = "/drel/data/assets/moxet_resources/config/sprites/independentSprites/";
constexpr const char* kUsage = "Usage: qnr-faultscreen [-hr] nnn\n";

// Converts to the 16-bit pixels the panel gets. The picture must have the full screen size,
// because kLcdFrameBytes are copied whatever its dimensions are.
std::string FrameBytes(const Drel::Vision::ImageRGB& rgb) {
  const Drel::Vision::ImageRGB565 frame(rgb);
  return std::string(reinterpret_cast<const char*>(frame.GetDataPointer()), kLcdFrameBytes);
}

// A picture no drawing could give: every pixel its own colour.
Drel::Vision::ImageRGB Gradient(int rows, int cols) {
  Drel::Vision::ImageRGB picture(rows, cols);
  for (int r = 0; r < rows; ++r) {
    // With at most 96 rows and 200 columns the values stay within a byte: the column up to 199 and
    // twice the row up to 190.
    for (int c = 0; c < cols; ++c) picture(r, c) = Drel::Vision::PixelRGB(c, r * 2, (r + c) % 256);
  }
  return picture;
}

class FaultScreen : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out, err;
  };

  // Each run starts on an empty panel stream.
  Outcome Start(const std::vector<std::string>& arguments) {
    // Emptying the device file keeps the frame of an earlier run from being taken for this run's.
    root.WriteFile("/dev/spidev1.0", "");
    const std::string outPath = root.Path("/out.txt"), errPath = root.Path("/err.txt");
    const int status = RunProgram(QNR_FAULTSCREEN, arguments, outPath, errPath);
    return {status, ReadFileText(outPath), ReadFileText(errPath)};
  }

  // The last frame the panel received, "" when it got none.
  std::string Screen() const {
    const std::string stream = ReadFileText(lcd.SpiPath());
    const std::string black = Drel::Testing::PanelStream::BlackFrame();
    // A black frame serves as the measure of a whole frame on the wire: one leading byte, then the
    // pixels. A shorter stream cannot hold one.
    if (stream.size() < black.size()) return "";
    const std::string last = stream.substr(stream.size() - black.size());
    // If the leading byte does not match, the end of the stream is not a complete frame. The byte
    // is dropped from the result, so that it compares directly with FrameBytes.
    if (last[0] != black[0]) return "";
    return last.substr(1);
  }
  // Looks only at the amount of data, so it can be true even when Screen finds no whole frame at
  // the end.
  bool DrewAnything() const { return ReadFileText(lcd.SpiPath()).size() >= kLcdFrameBytes; }

  void SavePicture(const std::string& name, const Drel::Vision::ImageRGB& picture) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(picture.Save(root.Path(std::string(kPictureFolder) + name), 100), Drel::Vision::RESULT_OK);
  }

  void ExpectScreenMatchesGolden(const std::string& path) {
    const std::string screen = Screen();
    ASSERT_EQ(screen.size(), kLcdFrameBytes);
    // With DREL_UPDATE_GOLDEN set, the current screen first replaces the golden picture and is
    // then compared with it. Such a run accepts whatever was drawn and proves only that the
    // picture survives saving and loading.
    if (getenv("DREL_UPDATE_GOLDEN") != nullptr) {
      Drel::Vision::ImageRGB565 frame(kRows, kCols);
      memcpy(frame.GetDataPointer(), screen.data(), kLcdFrameBytes);
      Drel::Vision::ImageRGBA rgba(kRows, kCols);
      rgba.SetFromRGB565(frame, 255);
      ASSERT_EQ(Drel::Vision::ImageRGB(rgba).Save(path, 100), Drel::Vision::RESULT_OK);
    }
    Drel::Vision::ImageRGB golden;
    ASSERT_EQ(golden.Load(path), Drel::Vision::RESULT_OK) << path;
    EXPECT_TRUE(FrameBytes(golden) == screen) << "the screen differs from " << path;
  }

  // The root is declared before the LCD because the LCD is built from it. Members are destroyed in
  // reverse order, so the root also outlives the LCD.
  Drel::Testing::ScopedSysRoot root;
  Drel::Testing::FakeFaceLcd lcd{root};
};

TEST_F(FaultScreen, ACodeWithItsPictureShowsThePictureUnchanged) {
  const Drel::Vision::ImageRGB picture = Gradient(kRows, kCols);
  SavePicture("battery_overheated.png", picture);
  const Outcome run = Start({"705"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Any scaling, shift or drawing on top would change some pixel of the gradient.
  EXPECT_TRUE(Screen() == FrameBytes(picture));
}

TEST_F(FaultScreen, WithoutAUsablePictureTheCodeIsDrawn) {
  // The rescue face draws the same screen for the same code.
  EXPECT_EQ(Start({"4464"}).status, 0);
  ExpectScreenMatchesGolden(std::string(RESCUE_FACE_GOLDEN) + "/fault4464.png");

  // 702 has a picture assigned, but its file does not exist yet, so the drawn screen appears and
  // serves as the reference for the next step.
  EXPECT_EQ(Start({"702"}).status, 0);
  const std::string drawn702 = Screen();
  ASSERT_EQ(drawn702.size(), kLcdFrameBytes);

  SavePicture("battery_low.png", Gradient(kRows, 200));  // wrong size: not shown
  EXPECT_EQ(Start({"702"}).status, 0);
  EXPECT_TRUE(Screen() == drawn702);

  SavePicture("battery_low.png", Gradient(kRows, kCols));
  EXPECT_EQ(Start({"702"}).status, 0);
  // The right size under the same name changes the screen, which shows that the earlier refusal
  // was due to the 200 columns and not to a wrong path.
  EXPECT_FALSE(Screen() == drawn702);
}

// With -r the restart line takes the place of the support address, while the code is passed on
// unchanged.
TEST_F(FaultScreen, RestartNamesTheRestartOnTheSecondLine) {
  EXPECT_EQ(Start({"-r", "4464"}).status, 0);
  ExpectScreenMatchesGolden(std::string(FAULTSCREEN_GOLDEN) + "/restart4464.png");
}

TEST_F(FaultScreen, CommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    bool usageOnStdout, usageOnStderr, draws;
  };
  // The program returns -1 for a usage error, which the caller sees as 255. "abc" reads as 0 and
  // falls below the range, 65536 lies above it, and "-5" is taken by getopt as an unknown option.
  // Help goes to standard output, errors to standard error.
  const std::vector<Case> cases = {
      {{"65535"}, 0, false, false, true},
      {{"12abc"}, 0, false, false, true},
      {{"0"}, 255, false, true, false},
      {{"65536"}, 255, false, true, false},
      {{"abc"}, 255, false, true, false},
      {{"-5"}, 255, false, true, false},
      {{}, 255, false, true, false},
      {{"705", "702"}, 255, false, true, false},
      {{"-x", "705"}, 255, false, true, false},
      {{"-h", "705"}, 0, true, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0] + (c.arguments.size() > 1 ? " ..." : "");
    const Outcome run = Start(c.arguments);
    EXPECT_EQ(run.status, c.status) << name;
    EXPECT_EQ(run.out, c.usageOnStdout ? kUsage : "") << name;
    EXPECT_EQ(run.err, c.usageOnStderr ? kUsage : "") << name;
    // Usage errors and help return before the LCD is started, so the panel stream has to stay
    // short of a frame.
    EXPECT_EQ(DrewAnything(), c.draws) << name;
  }
}

// The program does not look at the outcome of lcd_init and its error hook is empty, so a missing
// panel must not change the exit status.
TEST(FaultScreenWithoutLcd, StillExitsZero) {
  Drel::Testing::ScopedSysRoot root;  // no panel, no backlights
  EXPECT_EQ(RunProgram(QNR_FAULTSCREEN, {"705"}, root.Path("/out.txt"), root.Path("/err.txt")), 0);
}

}  // namespace
