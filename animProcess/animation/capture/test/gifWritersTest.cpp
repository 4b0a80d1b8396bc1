/*
 * Checks two GIF writers at three levels: the exact bytes at known offsets, what Pillow shows for
 * each frame, and, for transparency, the raw palette indices giflib decodes. Each test drives a
 * writer through Begin, WriteFrame and End, and reads the file after End has succeeded. The
 * fixture supplies a temporary root for the files and a new work folder for each Pillow run. Input
 * frames come from a generator, so the expected picture can be made again by frame number.
 */
#include "animProcess/animation/capture/gifWriters.h"

#include <gif_lib.h>

#include <cstring>

#include <gtest/gtest.h>

#include "animProcess/animation/capture/test/gifReadBack.h"
#include "drel/testing/captureLogger.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace {

using Testing::MakeTestFrame;
using Testing::ReadBytes;

constexpr int kWidth = 184;
constexpr int kHeight = 96;
// Width and height as the file stores them, 16 bits each with the low byte first: 184 is 0xB8 and
// 96 is 0x60.
const std::vector<uint8_t> kScreenSize = {0xB8, 0x00, 0x60, 0x00};

// A range that runs past the end gives an empty vector, so a file that is too short fails the
// comparison instead of being read out of bounds.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  if (offset + count > bytes.size()) return {};
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

// The 19 bytes that make a GIF loop: 3 to introduce the block, 11 of name, then a 3-byte sub-block
// with its length and a terminator. The two zeros after the 1 are the repeat count, where 0 means
// forever.
std::vector<uint8_t> LoopExtension() {
  std::vector<uint8_t> out = Bytes({0x21, 0xFF, 11});
  const std::vector<uint8_t> name = Text("NETSCAPE2.0");
  out.insert(out.end(), name.begin(), name.end());
  const std::vector<uint8_t> tail = Bytes({3, 1, 0, 0, 0});
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class GifWriters : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return _root.Root() + "/" + name; }
  // The counter gives each read its own folder, so frames left by an earlier read in the same test
  // cannot pass for this one's.
  Testing::GifReadBack ReadBack(const std::string& path) {
    return Testing::ReadGifWithPillow(path, Testing::MakeTempFolder(_root.Root(), "read" + std::to_string(_reads++)));
  }

  Drel::Testing::ScopedSysRoot _root;
  int _reads = 0;
};

TEST_F(GifWriters, NeuQuantWritesALoopingGifOfOnePaletteThatPillowReadsFrameByFrame) {
  const std::string path = Path("loop.gif");
  NeuQuantGifWriter writer;
  ASSERT_TRUE(writer.Begin(path, kWidth, kHeight, 0, 256));
  // Delays are in hundredths of a second, as the format stores them, so 4 comes back from Pillow
  // as 40 ms.
  for (int n = 0; n < 30; ++n) ASSERT_TRUE(writer.WriteFrame(MakeTestFrame(n), 4));
  ASSERT_TRUE(writer.End());

  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(Slice(bytes, 0, 6), Text("GIF89a"));
  EXPECT_EQ(Slice(bytes, 6, 4), kScreenSize);
  // 255 colours: p = 7, so a global palette of 2^8 entries follows.
  EXPECT_EQ(Slice(bytes, 10, 3), Bytes({0xF7, 0, 0}));
  // The 6-byte signature and the 7-byte screen descriptor make 13 bytes, and 256 entries of 3
  // bytes follow, so the next block starts at 781.
  const size_t afterPalette = 13 + 3 * 256;
  EXPECT_EQ(Slice(bytes, afterPalette, 19), LoopExtension());
  // The zero flags byte means no transparent index; the 4 after it is the low byte of the delay.
  EXPECT_EQ(Slice(bytes, afterPalette + 19, 8), Bytes({0x21, 0xF9, 0x04, 0x00, 4, 0, 0, 0}));
  // The image sits at 0,0 and covers the whole screen. Its 0x00 flags mean no local palette, so
  // the global one applies, and the final 8 is the LZW code size for 256 entries.
  EXPECT_EQ(Slice(bytes, afterPalette + 27, 11), Bytes({0x2C, 0, 0, 0, 0, 0xB8, 0, 0x60, 0, 0x00, 8}));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0x3B);

  const Testing::GifReadBack gif = ReadBack(path);
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.version, "GIF89a");
  EXPECT_EQ(gif.width, kWidth);
  EXPECT_EQ(gif.height, kHeight);
  EXPECT_EQ(gif.frames, 30);
  EXPECT_TRUE(gif.hasLoop);
  EXPECT_EQ(gif.loop, 0);
  EXPECT_EQ(gif.durations_ms, std::vector<int>(30, 40));
  for (int n = 0; n < gif.frames; ++n) {
    // The bound is in channel levels out of 255, averaged over the frame, which leaves room for
    // the loss from squeezing the picture into one palette.
    EXPECT_LT(Testing::MeanAbsoluteError(gif.frameRGB[n], MakeTestFrame(n)), 8.0) << "frame " << n;
  }
}

TEST_F(GifWriters, NeuQuantWithoutRepeatHasNoLoopAndAnEmptyGifIsStillValid) {
  const std::string path = Path("once.gif");
  NeuQuantGifWriter writer;
  // A repeat of -1 leaves the loop extension out, while the 0 in the test above asks for an
  // endless loop.
  ASSERT_TRUE(writer.Begin(path, kWidth, kHeight, -1, 16));
  ASSERT_TRUE(writer.WriteFrame(MakeTestFrame(0), 7));
  ASSERT_TRUE(writer.End());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // 16 colours: p = 4, 32 palette entries, then straight to the frame.
  EXPECT_EQ(Slice(bytes, 10, 1), Bytes({0xF4}));
  EXPECT_EQ(Slice(bytes, 13 + 3 * 32, 4), Bytes({0x21, 0xF9, 0x04, 0x00}));
  const Testing::GifReadBack gif = ReadBack(path);
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_FALSE(gif.hasLoop);
  EXPECT_EQ(gif.durations_ms, std::vector<int>{70});

  const std::string emptyPath = Path("empty.gif");
  NeuQuantGifWriter empty;
  ASSERT_TRUE(empty.Begin(emptyPath, kWidth, kHeight, 0, 256));
  ASSERT_TRUE(empty.End());
  const std::vector<uint8_t> emptyBytes = ReadBytes(emptyPath);
  // Without any frame the file still holds 13 bytes of header, 768 of palette, 19 of loop
  // extension and 1 trailer byte, 801 in all.
  EXPECT_EQ(emptyBytes.size(), 13u + 768 + 19 + 1);
}

TEST_F(GifWriters, NeuQuantThatCannotCreateItsFilePrintsTheError) {
  const std::string path = Path("missing/folder.gif");
  NeuQuantGifWriter writer;
  ::testing::internal::CaptureStdout();
  // The folder "missing" is not created by this test, so opening the file fails. The calls after
  // it check that a writer whose Begin failed keeps refusing work.
  EXPECT_FALSE(writer.Begin(path, kWidth, kHeight, 0, 256));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Could not WriteGif to " + path + "\n");
  EXPECT_FALSE(writer.WriteFrame(MakeTestFrame(0), 4));
  EXPECT_FALSE(writer.End());
}

TEST_F(GifWriters, KdTreeWritesLocalPalettesAndLeavesUnchangedPixelsTransparent) {
  const std::string path = Path("changes.GIF");
  KdTreeGifWriter writer;
  ASSERT_TRUE(writer.Begin(path, kWidth, kHeight, 0));
  ASSERT_TRUE(writer.WriteFrame(MakeTestFrame(0), 3));
  ASSERT_TRUE(writer.WriteFrame(MakeTestFrame(0), 0));  // nothing changed
  ASSERT_TRUE(writer.WriteFrame(MakeTestFrame(1), 5));  // only the square moved
  ASSERT_TRUE(writer.End());

  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(Slice(bytes, 0, 6), Text("GIF89a"));
  EXPECT_EQ(Slice(bytes, 6, 4), kScreenSize);
  // 0xF0 announces a global palette of 2 entries. Two more descriptor bytes and 6 palette bytes
  // follow, all zero, which puts the first frame at 13 + 6 = 19.
  EXPECT_EQ(Slice(bytes, 10, 9), Bytes({0xF0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // No loop extension: the first frame follows the screen at once.
  EXPECT_EQ(Slice(bytes, 19, 8), Bytes({0x21, 0xF9, 0x04, 0x05, 3, 0, 0, 0}));
  // 0x87 marks a local palette of 256 entries, so its 768 bytes start at 37 and the LZW code size
  // comes right after them.
  EXPECT_EQ(Slice(bytes, 27, 10), Bytes({0x2C, 0, 0, 0, 0, 0xB8, 0, 0x60, 0, 0x87}));
  EXPECT_EQ(Slice(bytes, 37, 3), Bytes({0, 0, 0}));  // entry 0 is black
  EXPECT_EQ(Slice(bytes, 37 + 768, 1), Bytes({8}));
  EXPECT_EQ(bytes.back(), 0x3B);

  const Testing::GifReadBack gif = ReadBack(path);
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.version, "GIF89a");
  EXPECT_EQ(gif.frames, 3);
  EXPECT_FALSE(gif.hasLoop);
  EXPECT_EQ(gif.durations_ms, (std::vector<int>{30, 0, 50}));
  ASSERT_EQ(gif.frameRGB.size(), 3u);
  // The unchanged frame shows exactly what the first one did.
  EXPECT_EQ(gif.frameRGB[1], gif.frameRGB[0]);
  EXPECT_LT(Testing::MeanAbsoluteError(gif.frameRGB[0], MakeTestFrame(0)), 8.0);
  EXPECT_LT(Testing::MeanAbsoluteError(gif.frameRGB[2], MakeTestFrame(1)), 8.0);

  // giflib's view of the same file: every frame keeps index 0 transparent,
  // the repeated frame is transparent throughout, and the third is
  // transparent wherever the square did not pass.
  int error = 0;
  GifFileType* decoded = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(DGifSlurp(decoded), GIF_OK);
  ASSERT_EQ(decoded->ImageCount, 3);
  for (int n = 0; n < 3; ++n) {
    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(decoded, n, &control), GIF_OK);
    EXPECT_EQ(control.TransparentColor, 0);
    EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
  }
  const auto indexAt = [&](int n, int x, int y) { return decoded->SavedImages[n].RasterBits[y * kWidth + x]; };
  int opaqueInRepeat = 0;
  // Counts the pixels of the repeated frame that would draw anything; index 0 lets the first frame
  // show through.
  for (int i = 0; i < kWidth * kHeight; ++i) opaqueInRepeat += decoded->SavedImages[1].RasterBits[i] != 0;
  EXPECT_EQ(opaqueInRepeat, 0);
  // The square covers x 0 to 19 in the first frame and 5 to 24 in the third, rows 30 to 49 in
  // both. So x 2 goes back to gradient, x 22 turns bright, and row 10 lies outside the square.
  EXPECT_EQ(indexAt(2, 100, 10), 0);  // gradient, unchanged
  EXPECT_NE(indexAt(2, 2, 40), 0);    // the square left this pixel
  EXPECT_NE(indexAt(2, 22, 40), 0);   // and moved onto this one
  DGifCloseFile(decoded, &error);
}

TEST_F(GifWriters, KdTreeWithADelayLoopsAndFramesOfAnotherSizeAreRefused) {
  const std::string path = Path("loop.GIF");
  KdTreeGifWriter writer;
  // A nonzero delay in Begin brings the loop extension here, and 0 left it out in the test above.
  // That differs from the NeuQuant writer, where 0 loops.
  ASSERT_TRUE(writer.Begin(path, kWidth, kHeight, 10));
  // A refused frame must leave nothing in the file: the frame count at the end is 1, and the
  // writer still takes the next frame.
  EXPECT_FALSE(writer.WriteFrame(MakeTestFrame(0, 10, 10), 10));
  ASSERT_TRUE(writer.WriteFrame(MakeTestFrame(0), 10));
  ASSERT_TRUE(writer.End());
  EXPECT_EQ(Slice(ReadBytes(path), 19, 19), LoopExtension());
  const Testing::GifReadBack gif = ReadBack(path);
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_TRUE(gif.hasLoop);
  EXPECT_EQ(gif.frames, 1);
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
