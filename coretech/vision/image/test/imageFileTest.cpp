/*
 * Tests loading and saving of images through real files, and the thread count set for OpenCV. The
 * PNG tests write with Save and read back with Load, while the bitmap tests build their bytes with
 * MakeBmp, store them with WriteBytes and read them through ReadBMP or Load. Failures are judged
 * by the return value, by whether the image ends up empty and by the events a CaptureLogger
 * collects, so the logger must exist before the call it watches. The thread test changes
 * process-wide state and puts the former count back at its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "coretech/vision/image/image.h"
#include "coretech/vision/image/openCvThreads.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Vision {
namespace {

// Binary mode keeps newline bytes as they are. The stream closes on return, so the file is
// complete before a test reads it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores the value low byte first, as bitmap headers need: 54 becomes 0x36, 0, 0, 0. All four
// bytes from at onwards must already exist in the vector.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// An uncompressed bitmap; rows are given top row first and stored in the
// file's order (bottom-up for a positive height).
std::vector<uint8_t> MakeBmp(int width, int height, int bitsPerPixel,
                             const std::vector<std::vector<uint8_t>>& topFirstRows) {
  const int bytesPerPixel = bitsPerPixel / 8;
  // Each row is padded to a multiple of 4 bytes: two 24-bit pixels are 48 bits, (48 + 31) / 32 = 1
  // word before rounding down is 2 words, so 8 bytes instead of 6.
  const size_t rowBytes = ((static_cast<size_t>(bitsPerPixel) * width + 31) / 32) * 4;
  // The most negative int has no positive counterpart, so such a height must be patched into
  // finished bytes instead of being passed in here.
  const int rows = height < 0 ? -height : height;
  std::vector<uint8_t> bytes(54 + rowBytes * rows, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  PutU32(bytes, 2, static_cast<uint32_t>(bytes.size()));
  // Pixels start at 54, after the 14-byte file header and the 40-byte info header whose size is
  // stored next.
  PutU32(bytes, 10, 54);
  PutU32(bytes, 14, 40);
  PutU32(bytes, 18, static_cast<uint32_t>(width));
  PutU32(bytes, 22, static_cast<uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = static_cast<uint8_t>(bitsPerPixel);
  // Rows that are not given stay zero, so an empty list still yields a full-sized black bitmap.
  for (int i = 0; i < rows && i < static_cast<int>(topFirstRows.size()); ++i) {
    // With two rows and a positive height, top row 0 goes to file row 1.
    const int fileRow = height > 0 ? rows - 1 - i : i;
    // Copies at most the pixel bytes of a row, so the padding stays zero even if a given row is
    // too long.
    std::memcpy(&bytes[54 + rowBytes * fileRow], topFirstRows[i].data(),
                std::min<size_t>(topFirstRows[i].size(), static_cast<size_t>(width * bytesPerPixel)));
  }
  return bytes;
}

// GoogleTest builds a new fixture object for each test, so each test has its own _root, and PathOf
// places every name below it.
class ImageFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return _root.Root() + "/" + name; }
  Testing::ScopedSysRoot _root;
};

// --- PNG -------------------------------------------------------------------

TEST_F(ImageFileTest, PngRoundTripsForEveryClass) {
  ImageRGB565 frame(96, 184);
  for (int r = 0; r < 96; ++r)
    for (int c = 0; c < 184; ++c) frame(r, c) = PixelRGB565(static_cast<uint8_t>(r * 2), static_cast<uint8_t>(c), static_cast<uint8_t>(r + c));
  // The folder is created with mode 0770.
  const std::string framePath = PathOf("frames/today/face.png");
  ASSERT_EQ(frame.Save(framePath, 90), RESULT_OK);
  struct stat folder {};
  ASSERT_EQ(stat(PathOf("frames/today").c_str(), &folder), 0);
  // The mask removes the file type bits. All of 0770 must be there; a plain mkdir with that mode
  // under a umask of 022 would give 0750.
  EXPECT_EQ(folder.st_mode & 0777, 0770u);

  ImageRGB loaded;
  ASSERT_EQ(loaded.Load(framePath), RESULT_OK);
  ASSERT_EQ(loaded.GetNumRows(), 96);
  ASSERT_EQ(loaded.GetNumCols(), 184);
  ImageRGB565 reloaded;
  ASSERT_EQ(reloaded.Load(framePath), RESULT_OK);
  // Counting gives one failure at the end instead of one for each of the 17664 pixels.
  int mismatches = 0;
  for (int r = 0; r < 96; ++r) {
    for (int c = 0; c < 184; ++c) {
      const PixelRGB565 p = frame(r, c);
      // PNG is lossless, so the RGB image must hold exactly the channel values the RGB565 pixel
      // expands to, and loading into RGB565 must give back the same pixel.
      mismatches += loaded(r, c) != PixelRGB(p.r(), p.g(), p.b());
      mismatches += reloaded(r, c) != p;
    }
  }
  EXPECT_EQ(mismatches, 0);

  Image gray(5, 7);
  // The largest value is 34 * 7 = 238, so every pixel gets a different byte without wrapping.
  for (int i = 0; i < 35; ++i) gray(i / 7, i % 7) = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(gray.Save(PathOf("gray.png"), 90), RESULT_OK);
  Image grayBack;
  ASSERT_EQ(grayBack.Load(PathOf("gray.png")), RESULT_OK);
  EXPECT_EQ(cv::countNonZero(grayBack.get_CvMat_() != gray.get_CvMat_()), 0);

  // A PNG's alpha is dropped on loading: RGBA images come back opaque.
  ImageRGBA rgba(2, 2);
  rgba.FillWith(PixelRGBA(10, 20, 30, 40));
  ASSERT_EQ(rgba.Save(PathOf("rgba.png"), 90), RESULT_OK);
  ImageRGBA rgbaBack;
  ASSERT_EQ(rgbaBack.Load(PathOf("rgba.png")), RESULT_OK);
  EXPECT_EQ(rgbaBack(1, 1), PixelRGBA(10, 20, 30, 255));
  // ... and a gray load of a colour file uses OpenCV's gray conversion.
  Image grayOfColour;
  ASSERT_EQ(grayOfColour.Load(PathOf("rgba.png")), RESULT_OK);
  EXPECT_EQ(grayOfColour.GetNumChannels(), 1);
}

TEST_F(ImageFileTest, MissingOrCorruptPngFailsWithoutTouchingPixels) {
  Testing::CaptureLogger logs;
  Image empty;
  EXPECT_EQ(empty.Load(PathOf("missing.png")), RESULT_FAIL);
  // A missing file is reported by the result alone, without a log.
  EXPECT_TRUE(logs.Logs().empty());

  // An image that already holds pixels keeps them and reports success.
  Image held(2, 2, 42);
  EXPECT_EQ(held.Load(PathOf("missing.png")), RESULT_OK);
  EXPECT_EQ(held(1, 1), 42);

  // The first file has a valid PNG signature but ends two bytes into its 13-byte header chunk; the
  // second has no known signature at all.
  WriteBytes(PathOf("corrupt.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2});
  WriteBytes(PathOf("garbage.png"), std::vector<uint8_t>(300, 0xAB));
  for (const char* name : {"corrupt.png", "garbage.png"}) {
    SCOPED_TRACE(name);
    // Starts empty on purpose, since an image already holding pixels can report success after a
    // failed read, as above.
    ImageRGBA image;
    EXPECT_EQ(image.Load(PathOf(name)), RESULT_FAIL);
    EXPECT_TRUE(image.IsEmpty());
  }
}

TEST_F(ImageFileTest, SaveFailuresAreWarnings) {
  Testing::CaptureLogger logs;
  // An empty image cannot be written.
  EXPECT_EQ(ImageRGB565().Save(PathOf("empty.png"), 90), RESULT_FAIL);
  // A file stands where the folder would be.
  WriteBytes(PathOf("notAFolder"), {1});
  ImageRGBA image(2, 2);
  image.FillWith(PixelRGBA(1, 2, 3, 4));
  EXPECT_EQ(image.Save(PathOf("notAFolder/face.png"), 90), RESULT_FAIL);
  // An extension no writer knows.
  EXPECT_EQ(image.Save(PathOf("face.unknownformat"), 90), RESULT_FAIL);
  size_t warnings = 0;
  for (const auto& log : logs.Logs()) {
    EXPECT_EQ(log.level, Util::LogLevel::Warning) << log.eventName;
    // OpenCV may refuse a write by returning false or by throwing, so either event counts, one for
    // each of the three failed saves.
    warnings += log.eventName == "ImageBase.Save.ImwriteFailed" || log.eventName == "ImageBase.Save.ImwriteException";
  }
  EXPECT_EQ(warnings, 3u);
  // The message with size and path belongs to the returned-false case, so it is not required when
  // all three writes threw.
  EXPECT_TRUE(logs.HasText("ImageBase.Save.ImwriteFailed", "Failed writing 2x2 image to " + PathOf("notAFolder/face.png")) ||
              logs.Count("ImageBase.Save.ImwriteException") == 3u);
}

// --- BMP -------------------------------------------------------------------

TEST_F(ImageFileTest, BmpBottomUpAndTopDownRows) {
  // Top row: red, green; bottom row: blue, white. File bytes are B, G, R.
  const std::vector<std::vector<uint8_t>> rows = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}};
  WriteBytes(PathOf("bottomUp.bmp"), MakeBmp(2, 2, 24, rows));
  // The negative height marks the rows as top-down. The upper-case suffix has to reach the same
  // reader.
  WriteBytes(PathOf("topDown.BMP"), MakeBmp(2, -2, 24, rows));
  for (const char* name : {"bottomUp.bmp", "topDown.BMP"}) {
    SCOPED_TRACE(name);
    ImageRGB image;
    ASSERT_EQ(image.Load(PathOf(name)), RESULT_OK);
    ASSERT_EQ(image.GetNumRows(), 2);
    EXPECT_EQ(image(0, 0), PixelRGB(255, 0, 0));
    EXPECT_EQ(image(0, 1), PixelRGB(0, 255, 0));
    EXPECT_EQ(image(1, 0), PixelRGB(0, 0, 255));
    EXPECT_EQ(image(1, 1), PixelRGB(255, 255, 255));
  }
  // A file written top-down but read as bottom-up swaps the rows: the file's
  // last row is output row 0 when the height is positive.
  std::vector<uint8_t> flipped = MakeBmp(2, -2, 24, rows);
  // Changes only the sign of the stored height and leaves the rows where they are.
  PutU32(flipped, 22, 2);
  WriteBytes(PathOf("flipped.bmp"), flipped);
  const cv::Mat read = ReadBMP(PathOf("flipped.bmp"));
  ASSERT_EQ(read.rows, 2);
  // ReadBMP returns red first, unlike OpenCV's usual order: the last file row starts with bytes
  // 255, 0, 0, which is blue, and comes out as 0, 0, 255.
  EXPECT_EQ(read.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));

  // Rows of three 24-bit pixels are padded to 12 bytes.
  const std::vector<std::vector<uint8_t>> padded = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
  WriteBytes(PathOf("padded.bmp"), MakeBmp(3, 2, 24, padded));
  ImageRGB paddedImage;
  ASSERT_EQ(paddedImage.Load(PathOf("padded.bmp")), RESULT_OK);
  EXPECT_EQ(paddedImage(0, 2), PixelRGB(9, 8, 7));
  // Row 1 starts after 9 pixel bytes and 3 padding bytes; a reader that ignored the padding would
  // be wrong from here on.
  EXPECT_EQ(paddedImage(1, 0), PixelRGB(12, 11, 10));
}

TEST_F(ImageFileTest, BmpPixelSizesAndClasses) {
  Testing::CaptureLogger logs;
  WriteBytes(PathOf("rgba.bmp"), MakeBmp(1, 1, 32, {{1, 2, 3, 4}}));
  const cv::Mat rgba = ReadBMP(PathOf("rgba.bmp"));
  ASSERT_EQ(rgba.type(), CV_8UC4);
  // Blue and red change places while the fourth byte stays last.
  EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(3, 2, 1, 4));

  WriteBytes(PathOf("gray.bmp"), MakeBmp(5, 1, 8, {{9, 8, 7, 6, 5}}));
  const cv::Mat gray = ReadBMP(PathOf("gray.bmp"));
  ASSERT_EQ(gray.type(), CV_8UC1);
  // MakeBmp writes no palette, and the stored bytes come back directly as gray values.
  EXPECT_EQ(gray.at<uint8_t>(0, 4), 5);

  // Only three-channel images take bitmaps.
  Image grayImage;
  // Refused although the file has one channel, just like the image.
  EXPECT_EQ(grayImage.Load(PathOf("gray.bmp")), RESULT_FAIL);
  ImageRGBA rgbaImage;
  EXPECT_EQ(rgbaImage.Load(PathOf("rgba.bmp")), RESULT_FAIL);
  EXPECT_EQ(logs.Count("ImageBase.Load.BMPNotSupportedWithSingleChannel"), 2u);
  EXPECT_TRUE(logs.HasText("ImageBase.Load.BMPNotSupportedWithSingleChannel",
                           "Bitmap images must be loaded into 3-channel images."));
  // ... and of those only 24-bit files fit.
  ImageRGB rgbImage(1, 1);
  EXPECT_EQ(rgbImage.Load(PathOf("rgba.bmp")), RESULT_FAIL);
  // The image held a pixel before; a failed bitmap load empties it, whereas the failed PNG load
  // above left the pixels in place.
  EXPECT_TRUE(rgbImage.IsEmpty());

  // A mixed-case suffix goes to OpenCV's reader, which also reads bitmaps.
  WriteBytes(PathOf("mixed.Bmp"), MakeBmp(2, 2, 24, {{0, 0, 255, 0, 0, 255}, {0, 0, 255, 0, 0, 255}}));
  // Drops the two earlier refusals, so the zero count below speaks for this load alone.
  logs.Clear();
  Image mixed;
  EXPECT_EQ(mixed.Load(PathOf("mixed.Bmp")), RESULT_OK);
  EXPECT_EQ(logs.Count("ImageBase.Load.BMPNotSupportedWithSingleChannel"), 0u);

  // 16-bit files are refused with their pixel size.
  WriteBytes(PathOf("sixteen.bmp"), MakeBmp(2, 2, 16, {}));
  ImageRGB sixteen(3, 3);
  EXPECT_EQ(sixteen.Load(PathOf("sixteen.bmp")), RESULT_FAIL);
  EXPECT_TRUE(sixteen.IsEmpty());
  // The logged number is bytes per pixel: 16 / 8 = 2.
  EXPECT_EQ(logs.TextOf("ReadBMP.UnexpectedNumChannels"), "2");

  EXPECT_TRUE(ReadBMP(PathOf("absent.bmp")).empty());
  EXPECT_EQ(logs.Count("ReadBMP.FileNotFound", Util::LogLevel::Error), 1u);
}

TEST_F(ImageFileTest, TruncatedOrLyingBmpHeadersAreRefused) {
  // Four 24-bit pixels fill 12 bytes with no padding, so the file has 54 + 3 * 12 = 90 bytes and
  // losing its last byte cuts into a pixel.
  const std::vector<uint8_t> good = MakeBmp(4, 3, 24, {});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Overwrites one 32-bit field in a copy of the good file: 10 is the pixel offset, 18 the width,
  // 22 the height. At 28 it spans the 16-bit bit count and the low half of the compression field,
  // so 24 | (1 << 16) keeps 24 bits and sets compression to 1.
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    PutU32(bytes, at, value);
    return bytes;
  };
  auto truncated = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  // Some cases sit right at a limit: an offset of 55 needs 55 + 36 = 91 bytes where 90 exist.
  // Others aim at arithmetic: 40000 * 40000 is 1.6 billion pixels, which fits an int, but three
  // bytes each exceed 32 bits, and 0x80000000 cannot be negated as an int.
  const Case cases[] = {
      {"empty file", {}},
      {"only the file header", truncated(14)},
      {"one byte short of the header", truncated(53)},
      {"header without pixels", truncated(54)},
      {"last row one byte short", truncated(good.size() - 1)},
      {"zero width", with(18, 0)},
      {"zero height", with(22, 0)},
      {"negative width", with(18, static_cast<uint32_t>(-4))},
      {"most negative width", with(18, 0x80000000u)},
      {"most negative height", with(22, 0x80000000u)},
      {"huge width", with(18, 0x7FFFFFFFu)},
      {"huge top-down height", with(22, static_cast<uint32_t>(-0x7FFFFFFF))},
      {"pixel count over the bound", [&] { auto b = with(18, 40000); PutU32(b, 22, 40000); return b; }()},
      {"pixel offset past the end", with(10, 0xFFFFFFFFu)},
      {"pixel offset one byte too far", with(10, 55)},
      {"compressed", with(28, 24 | (1u << 16))},
      {"zero bit count", with(28, 0)},
      {"16-bit", with(28, 16)},
      {"64-bit", with(28, 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new logger for each case starts the counts at zero.
    Testing::CaptureLogger logs;
    const std::string path = PathOf("lying.bmp");
    WriteBytes(path, c.bytes);
    EXPECT_TRUE(ReadBMP(path).empty());
    // Either event will do, but there must be exactly one error per read. Load comes after this
    // check because it reads the same file and could log again.
    EXPECT_EQ(logs.Count("ReadBMP.InvalidHeader", Util::LogLevel::Error) +
                  logs.Count("ReadBMP.UnexpectedNumChannels", Util::LogLevel::Error),
              1u);
    ImageRGB image(2, 2);
    EXPECT_EQ(image.Load(path), RESULT_FAIL);
    EXPECT_TRUE(image.IsEmpty());
  }
  // The untouched file reads.
  WriteBytes(PathOf("good.bmp"), good);
  // Shows that the refusals above come from the changed bytes and not from the base file.
  EXPECT_EQ(ReadBMP(PathOf("good.bmp")).rows, 3);
}

// --- OpenCV threads ----------------------------------------------------------

TEST(OpenCvThreads, SetAndReadBack) {
  // The thread count is shared by the whole process, so it is kept here and restored at the end.
  const int initial = cv::getNumThreads();
  Testing::CaptureLogger logs;
  EXPECT_EQ(SetNumOpencvThreads(0, "AnimEngine.Init"), RESULT_OK);
  // OpenCV reports 1 after being given 0, and the function must still count that as success.
  EXPECT_EQ(cv::getNumThreads(), 1);
  // Parallel loops now run on the calling thread only.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  // Asks for 64 stripes, so work would be likely to spread if more threads were in use; the mutex
  // guards the set in that case.
  cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range&) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  }, 64);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  ASSERT_EQ(logs.Logs().size(), 1u);
  EXPECT_EQ(logs.Logs()[0].eventName, "AnimEngine.Init.SetOpenCvThreading");
  EXPECT_EQ(logs.Logs()[0].channel, "AnimEngine.Init.SetOpenCvThreading");
  EXPECT_EQ(logs.Logs()[0].level, Util::LogLevel::Info);
  // The text names the requested count, 0, not the 1 that OpenCV reports.
  EXPECT_EQ(logs.Logs()[0].text, "Setting 0 threads for OpenCV");

  EXPECT_EQ(SetNumOpencvThreads(2, "Tool"), RESULT_OK);
  EXPECT_EQ(cv::getNumThreads(), 2);

  // A negative count asks OpenCV for its default, which is never -1.
  Util::sClearErrG();
  EXPECT_EQ(SetNumOpencvThreads(-1, "Tool"), RESULT_FAIL);
  EXPECT_EQ(logs.Count("Tool.SetOpenCvThreadingError", Util::LogLevel::Error), 1u);
  // rfind with position 0 tests for a prefix; the number after it depends on the machine.
  EXPECT_EQ(logs.TextOf("Tool.SetOpenCvThreadingError").rfind("Expected -1 but got ", 0), 0u);
  // The flag was cleared just before the call, so it can only have been set by it. It is cleared
  // again so that later tests do not see it.
  EXPECT_TRUE(Util::sGetErrG());
  Util::sClearErrG();
  cv::setNumThreads(initial);
}

}  // namespace
}  // namespace Vision
}  // namespace Drel
