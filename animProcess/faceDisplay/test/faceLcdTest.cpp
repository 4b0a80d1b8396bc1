// The face LCD driver against stand-in devices in a temporary root.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "animProcess/faceDisplay/faceLcd.h"
#include "animProcess/faceDisplay/gpio.h"
#include "animProcess/faceDisplay/testing/fakeFaceLcd.h"
#include "coretech/vision/image/image.h"

using Drel::Testing::FakeFaceLcd;
using Drel::Testing::FakeFaceLcdLayout;
using Drel::Testing::LcdDeviceRecorder;
using Drel::Testing::ReadFileText;
using Drel::Testing::ScopedSysRoot;
namespace PanelStream = Drel::Testing::PanelStream;

namespace {
// Runs the LCD driver inside the test process on files under a temporary root and compares its
// writes with expected panel streams. The tests lay out a FakeFaceLcd, call the driver's C
// functions, then read back the recorder, the backlight and GPIO files and captured standard
// output. The driver's functions take no handle, so its state is shared by the whole process and
// must be shut down between tests. The driver reports a failed bring-up through lcd_error_hook,
// which counts it here; the fixture zeroes the count before each test.
int gHookCalls = 0;
}

// Like qnr-anim's: a failed bring-up releases what it took.
void lcd_error_hook() {
  ++gHookCalls;
  // This runs while lcd_init is still in progress, so lcd_shutdown must cope with a driver that
  // has taken only some of its files. After a failed framebuffer query the same lcd_init even goes
  // on to open SPI.
  lcd_shutdown();
}

namespace {

std::vector<std::string> OpenPaths() {
  std::vector<std::string> paths;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, so the returned size bounds the string. The entries . and ..
    // are not links, give -1 and are skipped.
    const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
    if (size > 0) paths.emplace_back(target, static_cast<size_t>(size));
  }
  closedir(folder);
  return paths;
}

// Compares with the target text the kernel reports, so the path must be spelled in full. One that
// goes through a symlink would never match, and an EXPECT_FALSE on it would pass without proving
// anything.
bool HoldsOpen(const std::string& path) {
  for (const std::string& open : OpenPaths()) {
    if (open == path) return true;
  }
  return false;
}

// A frame whose every pixel differs from its neighbours, row by row.
Drel::Vision::ImageRGB565 TestPattern() {
  Drel::Vision::ImageRGB565 frame(96, 184);
  for (int row = 0; row < 96; ++row) {
    for (int col = 0; col < 184; ++col) {
      // The divisors make the first two values reach exactly 255 at the last column and the last
      // row. The third wraps: row 95, column 183 gives 665 + 549 = 1214, masked to 190.
      frame(row, col) = Drel::Vision::PixelRGB565(static_cast<uint8_t>(col * 255 / 183),
                                                  static_cast<uint8_t>(row * 255 / 95),
                                                  static_cast<uint8_t>((row * 7 + col * 3) & 0xFF));
    }
  }
  return frame;
}

std::string Bytes(const Drel::Vision::ImageRGB565& frame) {
  // The length is the panel's, not the frame's, so the image must be full size with its pixels in
  // one contiguous run.
  return std::string(reinterpret_cast<const char*>(frame.GetDataPointer()), kLcdFrameBytes);
}

cv::Mat ToBgr(const Drel::Vision::ImageRGB565& frame) {
  cv::Mat bgr(frame.GetNumRows(), frame.GetNumCols(), CV_8UC3);
  for (int row = 0; row < frame.GetNumRows(); ++row) {
    for (int col = 0; col < frame.GetNumCols(); ++col) {
      const Drel::Vision::PixelRGB565 pixel = frame(row, col);
      // OpenCV reads and writes colour images as blue, green, red, hence the reversed order.
      bgr.at<cv::Vec3b>(row, col) = cv::Vec3b(pixel.b(), pixel.g(), pixel.r());
    }
  }
  return bgr;
}

class FaceLcd : public ::testing::Test {
 protected:
  void SetUp() override { gHookCalls = 0; }
  // TearDown runs before the fixture's members are destroyed, so the driver closes its files while
  // the root and recorder still exist. Tests that already shut the driver down rely on a repeated
  // call being harmless.
  void TearDown() override { lcd_shutdown(); }

  ScopedSysRoot root;
  LcdDeviceRecorder recorder;
};

TEST_F(FaceLcd, BrightnessIsClampedAndWrittenAsTwoDigitsToBothBacklights) {
  FakeFaceLcd lcd(root);
  // Levels are held to 0 through 20: -3 becomes 00, 25 becomes 20, and 7 is padded to 07. No
  // lcd_init comes first, so setting the brightness must work on its own.
  const struct {
    int level;
    const char* written;
  } cases[] = {{-3, "00\n"}, {7, "07\n"}, {25, "20\n"}, {20, "20\n"}, {0, "00\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(lcd_set_brightness(c.level), 0);
    EXPECT_EQ(lcd.LeftBacklight(), c.written);
    EXPECT_EQ(lcd.RightBacklight(), c.written);
  }
}

TEST_F(FaceLcd, AMissingBacklightIsReportedWithoutShuttingTheScreenDown) {
  FakeFaceLcdLayout layout;
  layout.leftBacklight = false;
  FakeFaceLcd lcd(root, layout);
  // One working backlight is enough for bring-up, which sets it to level 10.
  ASSERT_EQ(lcd_init(), 0);
  EXPECT_EQ(lcd.RightBacklight(), "10\n");

  // Capturing starts after lcd_init, because the whole text is compared and anything printed
  // during bring-up would break the match.
  testing::internal::CaptureStdout();
  EXPECT_EQ(lcd_set_brightness(5), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The 2 at the end of the message is ENOENT, the errno for a file that does not exist.
  EXPECT_EQ(printed, "Error -11: Failed to open backlight " +
                         root.Path("/sys/class/leds/face-backlight-left/brightness", false) + ": 2\n\n\n");
  EXPECT_EQ(lcd.RightBacklight(), "05\n");
  EXPECT_EQ(gHookCalls, 0);

  // The screen is still up.
  recorder.Clear();
  const std::string pixels = Bytes(TestPattern());
  EXPECT_GT(lcd_draw_frame(reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size()), 0);
  EXPECT_EQ(recorder.Stream(), PanelStream::Frame(pixels));
}

TEST_F(FaceLcd, WithoutAnyBacklightInitFailsBeforeTouchingTheDisplay) {
  FakeFaceLcdLayout layout;
  layout.leftBacklight = layout.rightBacklight = false;
  // With the GPIO folders gone, any attempt to take a line would need an export and show up in
  // ExportLog. The empty log below therefore proves that init stopped earlier.
  layout.gpioFoldersExist = false;
  FakeFaceLcd lcd(root, layout);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lcd_init(), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(recorder.Stream(), "");
  EXPECT_EQ(lcd.ExportLog(), "");
  EXPECT_EQ(ReadFileText(lcd.SpiPath()), "");
}

// The spidev buffer size decides the chunks; a size that is not a positive
// number keeps the default.
TEST_F(FaceLcd, SpiBringUpSendsTheInitSequenceABlackFrameAndDisplayOnThenFramesInChunks) {
  // Only the 1000 row shows that the file is really used; the others all end at 4096. The
  // twenty-digit number overflows and counts as unusable, like zero, negative or unreadable text.
  const struct {
    const char* bufsiz;
    size_t chunk;
  } cases[] = {{"4096\n", 4096}, {"1000", 1000}, {"0\n", 4096},  {"garbage", 4096},
               {"", 4096},       {"-5", 4096},   {"99999999999999999999", 4096}};
  const std::string pixels = Bytes(TestPattern());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufsiz);
    // Each case gets its own root, declared before the fake so that it is destroyed after it.
    ScopedSysRoot caseRoot;
    FakeFaceLcdLayout layout;
    layout.bufsiz = c.bufsiz;
    FakeFaceLcd lcd(caseRoot, layout);
    recorder.Clear();
    ASSERT_EQ(lcd_init(), 0);
    EXPECT_EQ(recorder.Stream(), PanelStream::Init() + PanelStream::BlackFrame() + PanelStream::DisplayOn());
    EXPECT_EQ(lcd.LeftBacklight(), "10\n");

    recorder.Clear();
    // The result is the size of the last write, not of the frame. A 96 by 184 frame of two-byte
    // pixels has 35328 bytes: chunks of 4096 leave 2560, chunks of 1000 leave 328. The remainder
    // formula holds only for chunk sizes that do not divide the frame evenly.
    EXPECT_EQ(lcd_draw_frame(reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size()),
              static_cast<int>(kLcdFrameBytes % c.chunk));
    // The command byte goes out in a write of its own, so the list starts with 1. With 4096 there
    // follow eight full chunks and one of 2560.
    std::vector<size_t> expectedSizes{1};
    for (size_t left = kLcdFrameBytes; left > 0; left -= std::min(left, c.chunk)) {
      expectedSizes.push_back(std::min(left, c.chunk));
    }
    EXPECT_EQ(recorder.WriteSizes(), expectedSizes);
    EXPECT_EQ(recorder.Stream(), PanelStream::Frame(pixels));

    recorder.Clear();
    lcd_shutdown();
    EXPECT_EQ(recorder.Stream(), PanelStream::Sleep());
    EXPECT_FALSE(HoldsOpen(lcd.SpiPath()));
    EXPECT_FALSE(HoldsOpen(lcd.GpioFile(110, "value")));
  }
  EXPECT_EQ(gHookCalls, 0);
}

TEST_F(FaceLcd, TheCapturedSpiStreamOfAFrameDecodesBackToThePicture) {
  FakeFaceLcd lcd(root);
  ASSERT_EQ(lcd_init(), 0);
  recorder.Clear();
  const Drel::Vision::ImageRGB565 frame = TestPattern();
  lcd_draw_frame(reinterpret_cast<const uint8_t*>(frame.GetDataPointer()), kLcdFrameBytes);

  const std::string stream = recorder.Stream();
  // Must stop the test on a mismatch, since the memcpy below reads a full frame after the first
  // byte.
  ASSERT_EQ(stream.size(), 1 + kLcdFrameBytes);
  ASSERT_EQ(stream[0], '\x2C');
  Drel::Vision::ImageRGB565 decoded(96, 184);
  // Copied without swapping bytes, so the driver has to send the image memory exactly as it lies.
  std::memcpy(decoded.GetDataPointer(), stream.data() + 1, kLcdFrameBytes);
  const std::string png = root.Path("/decoded.png");
  ASSERT_TRUE(cv::imwrite(png, ToBgr(decoded)));
  const cv::Mat reread = cv::imread(png, cv::IMREAD_COLOR);
  ASSERT_EQ(reread.rows, 96);
  ASSERT_EQ(reread.cols, 184);
  // PNG is lossless, and the infinity norm is the largest difference in any channel, so 0 means
  // that every pixel survived.
  EXPECT_EQ(cv::norm(reread, ToBgr(frame), cv::NORM_INF), 0.0);
}

TEST_F(FaceLcd, TheResetLineIsReleasedAsAnInputAndNeverDrivenHigh) {
  FakeFaceLcd lcd(root);
  ASSERT_EQ(lcd_init(), 0);
  EXPECT_EQ(ReadFileText(lcd.GpioFile(55, "value")), "0");
  EXPECT_EQ(ReadFileText(lcd.GpioFile(55, "direction")), "in");
  EXPECT_EQ(ReadFileText(lcd.GpioFile(110, "direction")), "out");
  // D/C starts high, then goes low and high again around every command.
  const std::string dataCommand = ReadFileText(lcd.GpioFile(110, "value"));
  ASSERT_FALSE(dataCommand.empty());
  // The first 1 is the starting level, the 0 marks the first command and the next 1 the return to
  // data.
  EXPECT_EQ(dataCommand.substr(0, 3), "101");
  EXPECT_EQ(dataCommand.back(), '1');
}

TEST_F(FaceLcd, LinesAreExportedOnlyWhenTheirFolderIsMissing) {
  const struct {
    const char* name;
    bool foldersExist;
    int exportStatus;
    int initResult;
    const char* exportLog;
    const char* printed;  // expected part of standard output, "" for none
  } cases[] = {
      {"present", true, 0, 0, "", ""},
      {"exported", false, 0, 0, "1110\n1055\n", ""},
      {"export fails", false, 1, -10, "1110\n",
       "ERROR -11: /sbin/export-gpio 1110 failed. rc = 1, errno = "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysRoot caseRoot;
    FakeFaceLcdLayout layout;
    layout.gpioFoldersExist = c.foldersExist;
    layout.exportExitStatus = c.exportStatus;
    FakeFaceLcd lcd(caseRoot, layout);
    gHookCalls = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lcd_init(), c.initResult);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lcd.ExportLog(), c.exportLog);
    // An empty expected text is found in any string, so those rows check nothing about the output.
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    if (c.initResult != 0) {
      // The GPIO layer's -11 is reported inside the LCD layer's own -10, which is what lcd_init
      // returns.
      EXPECT_NE(printed.find("Error -10: Failed to create GPIO 110: -11\n\n\n"), std::string::npos) << printed;
      EXPECT_EQ(gHookCalls, 1);
    } else {
      EXPECT_EQ(ReadFileText(lcd.GpioFile(110, "direction")), "out");
    }
    lcd_shutdown();
  }
}

TEST_F(FaceLcd, ExportIsRefusedWhenTheFolderStillDoesNotExist) {
  FakeFaceLcdLayout layout;
  layout.gpioFoldersExist = false;
  FakeFaceLcd lcd(root, layout);
  // An export program that says yes but makes nothing.
  std::ofstream(root.Path("/sbin/export-gpio")) << "#!/bin/sh\nexit 0\n";
  testing::internal::CaptureStdout();
  // Starts as a non-null dummy so that the nullptr below proves gpio_create cleared it on failure.
  gpio_handle* handle = reinterpret_cast<gpio_handle*>(1);
  EXPECT_EQ(gpio_create(110, true, 1, &handle), -11);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, nullptr);
  // The exit status was 0, so the refusal comes from the folder still being absent, not from the
  // program's result.
  EXPECT_NE(printed.find("ERROR -11: /sbin/export-gpio 1110 failed. rc = 0"), std::string::npos) << printed;
}

TEST_F(FaceLcd, AnAnsweringFramebufferTakesEveryFrameAtOffsetZero) {
  FakeFaceLcdLayout layout;
  // Neither GPIO folders nor an SPI device exist, so bring-up can succeed only through the
  // framebuffer.
  layout.gpioFoldersExist = false;
  layout.spiDevice = false;
  FakeFaceLcd lcd(root, layout);
  root.WriteFile("/dev/fb0", "");
  recorder.AnswerFramebufferQuery(true);
  ASSERT_EQ(lcd_init(), 0);
  EXPECT_EQ(lcd.ExportLog(), "");
  EXPECT_EQ(recorder.Stream(), "");

  const std::string first(kLcdFrameBytes, '\x11');
  const std::string second = Bytes(TestPattern());
  EXPECT_EQ(lcd_draw_frame(reinterpret_cast<const uint8_t*>(first.data()), first.size()),
            static_cast<int>(kLcdFrameBytes));
  EXPECT_EQ(lcd_draw_frame(reinterpret_cast<const uint8_t*>(second.data()), second.size()),
            static_cast<int>(kLcdFrameBytes));
  // Both frames have the same length, so the second replaces the first only if it is written from
  // offset zero; otherwise the file would hold both.
  EXPECT_EQ(ReadFileText(root.Path("/dev/fb0", false)), second);
  // The framebuffer takes a frame in one write, without the command byte or chunks used on SPI.
  EXPECT_EQ(recorder.WriteSizes(), (std::vector<size_t>{kLcdFrameBytes, kLcdFrameBytes}));
  lcd_shutdown();
  EXPECT_FALSE(HoldsOpen(root.Path("/dev/fb0", false)));
}

TEST_F(FaceLcd, AFramebufferFailingItsQueryIsReportedClosedAndSpiIsUsed) {
  FakeFaceLcd lcd(root);
  root.WriteFile("/dev/fb0", "");  // a regular file answers no framebuffer query
  testing::internal::CaptureStdout();
  ASSERT_EQ(lcd_init(), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  // 25 is ENOTTY, the errno for an ioctl that the file does not support.
  EXPECT_NE(printed.find("Error -10: Get screen info failed: 25\n\n\n"), std::string::npos) << printed;
  // The hook ran although lcd_init returned 0: the failure ends the framebuffer attempt, not the
  // bring-up.
  EXPECT_EQ(gHookCalls, 1);
  EXPECT_FALSE(HoldsOpen(root.Path("/dev/fb0", false)));
  EXPECT_EQ(recorder.Stream(), PanelStream::Init() + PanelStream::BlackFrame() + PanelStream::DisplayOn());
}

TEST_F(FaceLcd, AFailedStepReleasesWhatWasTakenBeforeIt) {
  const struct {
    const char* name;
    bool spiDevice;
    bool bufsizFile;
    int result;
    const char* printed;
  } cases[] = {
      {"no SPI device", false, true, -11, "Error -11: Can't open LCD SPI interface: 2\n\n\n"},
      {"no bufsiz parameter", true, false, -11, "Error -11: Can't open SPI bufsiz parameter: 2\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysRoot caseRoot;
    FakeFaceLcdLayout layout;
    layout.spiDevice = c.spiDevice;
    FakeFaceLcd lcd(caseRoot, layout);
    // Removed after the fake has laid it out. A missing file fails bring-up, unlike an empty one,
    // which falls back to 4096.
    if (!c.bufsizFile) unlink(caseRoot.Path("/sys/module/spidev/parameters/bufsiz", false).c_str());
    gHookCalls = 0;
    recorder.Clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(lcd_init(), c.result);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(gHookCalls, 1);
    // The test has not called lcd_shutdown itself, so the files can only have been closed on the
    // failure path.
    EXPECT_FALSE(HoldsOpen(lcd.GpioFile(110, "value")));
    EXPECT_FALSE(HoldsOpen(lcd.GpioFile(55, "value")));
    EXPECT_FALSE(HoldsOpen(lcd.SpiPath()));
    // The hook's shut-down sent the panel to sleep at most; nothing is drawn after it.
    recorder.Clear();
    EXPECT_EQ(lcd_clear(), -1);
    EXPECT_EQ(recorder.Stream(), "");
  }
}

TEST_F(FaceLcd, ASecondShutdownAndLaterFramesTouchNothing) {
  FakeFaceLcd lcd(root);
  ASSERT_EQ(lcd_init(), 0);
  lcd_shutdown();
  // Drops the sleep sequence of the first shutdown, so an empty stream at the end shows that the
  // second one sent nothing.
  recorder.Clear();
  lcd_shutdown();
  EXPECT_EQ(lcd_clear(), -1);
  EXPECT_EQ(recorder.Stream(), "");
}

TEST(FaceLcdParsing, DeviceTextsBecomeNumbersOrTheirFallback) {
  // The two parsers differ: a chunk size must be positive, while a base may be 0 and falls back to
  // -7. A leading blank is accepted for the chunk but not for the base. 2147483647 is the largest
  // value taken; one more overflows an int and gives the fallback.
  const struct {
    const char* text;
    int chunk;  // with fallback 4096
    int base;
  } cases[] = {
      {"4096\n", 4096, 4096}, {"911", 911, 911},   {"0", 4096, 0},       {"", 4096, -7},
      {" 12", 12, -7},        {"x1", 4096, -7},    {"-3", 4096, -7},     {"2147483648", 4096, -7},
      {"2147483647", 2147483647, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lcd_parse_chunk_size(c.text, strlen(c.text), 4096), c.chunk);
    EXPECT_EQ(gpio_parse_base(c.text, strlen(c.text)), c.base);
  }
}

}  // namespace
