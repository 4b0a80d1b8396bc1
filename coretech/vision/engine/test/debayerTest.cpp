/*
 * Checks the converter against a plain per-pixel model of the sampling rule. RawFrame keeps the
 * ten-bit values beside their packed bytes: the operators read the packed form, while Reference
 * reads the values, so an unpacking mistake shows up as a difference. Output owns the destination
 * buffer and its arguments. The tests go from small hand-worked frames to a random frame over the
 * methods, formats and scales, then to the sizes, patterns and scales that must be refused.
 */
#include "coretech/vision/engine/debayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "drel/testing/captureLogger.h"

using Drel::Vision::Debayer;
using Drel::Vision::OutputFormat;

namespace {

// A RAW10 frame built from 10-bit pixel values, row by row.
struct RawFrame {
  // The width must be a multiple of 4, since the packing loop makes whole groups only, and there
  // must be width x height values, as At does no range check.
  int width, height;
  std::vector<uint16_t> pixels;
  std::vector<uint8_t> packed;

  RawFrame(int w, int h, std::vector<uint16_t> values) : width(w), height(h), pixels(std::move(values)) {
    for (int row = 0; row < height; ++row) {
      for (int group = 0; group < width / 4; ++group) {
        uint8_t low = 0;
        for (int i = 0; i < 4; ++i) {
          const uint16_t value = At(row, 4 * group + i);
          // Splits a value into its upper eight bits and two low bits. For example, 1023 as pixel
          // 3 gives the byte 255 and adds 3 << 6 = 192 to the fifth byte, which is pushed after
          // its four pixels.
          packed.push_back(static_cast<uint8_t>(value >> 2));
          low |= static_cast<uint8_t>((value & 3) << (2 * i));
        }
        packed.push_back(low);
      }
    }
  }
  uint16_t At(int row, int col) const { return pixels[static_cast<size_t>(row) * width + col]; }

  // The result points into packed, so the frame must outlive the call that uses it.
  Debayer::InArgs In(Debayer::Pattern pattern = Debayer::Pattern::RGGB) const {
    Debayer::InArgs in;
    in.data = packed.data();
    in.size = packed.size();
    in.height = height;
    in.width = width;
    in.pattern = pattern;
    return in;
  }
};

struct Output {
  std::vector<uint8_t> bytes;
  Debayer::OutArgs args;
  // The 0xAB fill lets a test see bytes that were not written. args.data points into this object's
  // own vector, so a copied Output would still direct writes to the original's buffer.
  Output(int rows, int cols, Debayer::Scale scale, OutputFormat format)
      : bytes(static_cast<size_t>(rows) * cols * (format == OutputFormat::RGB24 ? 3 : 1), 0xAB) {
    args.data = bytes.data();
    args.rows = rows;
    args.cols = cols;
    args.scale = scale;
    args.format = format;
  }
};

// What an output pixel is, straight from the sampling rule: block (k, j)
// reads group j * step of rows 2k * step and 2k * step + 2 step - 1.
std::vector<uint8_t> Reference(const RawFrame& raw, int rows, int cols, int step, OutputFormat format,
                               Debayer::Method method) {
  // Uses the same float expression and truncation as the tables, so results can be compared
  // exactly, without a tolerance. In the perception case 1023 becomes index 127 and 4 becomes
  // index 0.
  const auto gamma = [method](uint16_t value) {
    const bool photo = method == Debayer::Method::PHOTO;
    const float n = photo ? 1023.0f : 127.0f;
    const int index = photo ? value : (value >> 2) >> 1;
    return static_cast<uint8_t>(std::pow(static_cast<float>(index) / n, 0.45454544f) * 255.0f);
  };
  std::vector<uint8_t> out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // For step 2, r = 1 and c = 6, this gives k = 0 and j = 1, rows 0 and 3, and first = 8 + 2 =
      // 10. The pixel takes red from row 0 column 10, blue from row 3 column 11 and, being in a
      // lower row, green from row 3 column 10.
      const int k = r / 2, j = c / 4;
      const int evenRow = 2 * k * step, oddRow = evenRow + 2 * step - 1;
      const int first = 4 * j * step + ((c % 4) < 2 ? 0 : 2);  // the quad's left column
      const uint8_t red = gamma(raw.At(evenRow, first));
      const uint8_t greenEven = gamma(raw.At(evenRow, first + 1));
      const uint8_t greenOdd = gamma(raw.At(oddRow, first));
      const uint8_t blue = gamma(raw.At(oddRow, first + 1));
      const uint8_t green = r % 2 == 0 ? greenEven : greenOdd;
      if (format == OutputFormat::RGB24) {
        out.insert(out.end(), {red, green, blue});
      } else {
        out.push_back(green);
      }
    }
  }
  return out;
}

TEST(Debayer, AQuadGivesItsRedAndBlueToEveryPixel) {
  // Even row R = 1023, G = 0; odd row G = 0, B = 1023.
  const RawFrame raw(4, 2, {1023, 0, 1023, 0, 0, 1023, 0, 1023});
  const Debayer debayer;
  Output rgb(2, 4, Debayer::Scale::FULL, OutputFormat::RGB24);
  ASSERT_EQ(debayer.Invoke(Debayer::Method::PHOTO, raw.In(), rgb.args), 0);
  for (size_t i = 0; i < rgb.bytes.size(); i += 3) {
    EXPECT_EQ(std::vector<uint8_t>(rgb.bytes.begin() + i, rgb.bytes.begin() + i + 3),
              (std::vector<uint8_t>{255, 0, 255}));
  }
  // Grey takes green alone, which is 0 in both rows, so the bright red and blue must leave no
  // trace in the eight bytes.
  Output grey(2, 4, Debayer::Scale::FULL, OutputFormat::Y8);
  ASSERT_EQ(debayer.Invoke(Debayer::Method::PHOTO, raw.In(), grey.args), 0);
  EXPECT_EQ(grey.bytes, std::vector<uint8_t>(8, 0));
}

// The value 4 is the largest power of two lost by the three-bit shift: 4 >> 3 = 0, and gamma of 0
// is 0. The ten-bit table still has an entry for it, about 20. Sixteen columns are the narrowest
// block the perception operators take.
TEST(Debayer, ThePerceptionTableDropsTheLowThreeBits) {
  const RawFrame raw(16, 2, std::vector<uint16_t>(32, 4));
  const Debayer debayer;
  Output photo(2, 16, Debayer::Scale::FULL, OutputFormat::Y8);
  Output perception(2, 16, Debayer::Scale::FULL, OutputFormat::Y8);
  ASSERT_EQ(debayer.Invoke(Debayer::Method::PHOTO, raw.In(), photo.args), 0);
  ASSERT_EQ(debayer.Invoke(Debayer::Method::PERCEPTION, raw.In(), perception.args), 0);
  EXPECT_GT(photo.bytes[0], 0);
  EXPECT_EQ(perception.bytes, std::vector<uint8_t>(32, 0));
}

TEST(Debayer, HalfScaleReadsEveryOtherGroupOfTheBandsOuterRows) {
  // Each pixel's value tells its row and column.
  std::vector<uint16_t> values;
  for (int row = 0; row < 4; ++row) {
    // The values stay distinct because a row adds at most 4 x 15 = 60, less than the 64 between
    // rows; the largest is 252.
    for (int col = 0; col < 16; ++col) values.push_back(static_cast<uint16_t>(64 * row + 4 * col));
  }
  const RawFrame raw(16, 4, values);
  Output half(2, 8, Debayer::Scale::HALF, OutputFormat::RGB24);
  ASSERT_EQ(Debayer().Invoke(Debayer::Method::PHOTO, raw.In(), half.args), 0);
  // Groups 0 and 2 (columns 0-3 and 8-11) of rows 0 and 3.
  EXPECT_EQ(half.bytes, Reference(raw, 2, 8, 2, OutputFormat::RGB24, Debayer::Method::PHOTO));
  // Second half of the check: overwrite samples that half scale should skip and expect the same
  // output. Any read from those places would bring in 1023.
  RawFrame moved = raw;
  for (int col : {4, 5, 6, 7, 12, 13, 14, 15}) moved.pixels[col] = 1023;  // groups 1 and 3 of row 0
  for (int col = 0; col < 16; ++col) moved.pixels[16 + col] = moved.pixels[32 + col] = 1023;  // rows 1 and 2
  Output unchanged(2, 8, Debayer::Scale::HALF, OutputFormat::RGB24);
  // The frame is built anew because changing pixels does not repack the bytes. The temporary lives
  // until the whole expression ends, so the pointer from In stays valid during Invoke.
  ASSERT_EQ(Debayer().Invoke(Debayer::Method::PHOTO, RawFrame(16, 4, moved.pixels).In(), unchanged.args), 0);
  EXPECT_EQ(unchanged.bytes, half.bytes);
}

TEST(Debayer, EveryOperatorFollowsTheSamplingRuleOnARandomFrame) {
  // A fixed seed gives the same frame on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<uint16_t> values(64 * 16);
  for (uint16_t& value : values) value = static_cast<uint16_t>(random() % 1024);
  const RawFrame raw(64, 16, values);
  const Debayer debayer;
  for (const Debayer::Method method : {Debayer::Method::PHOTO, Debayer::Method::PERCEPTION}) {
    for (const OutputFormat format : {OutputFormat::RGB24, OutputFormat::Y8}) {
      for (const Debayer::Scale scale :
           {Debayer::Scale::FULL, Debayer::Scale::HALF, Debayer::Scale::QUARTER, Debayer::Scale::EIGHTH}) {
        const int step = Debayer::Step(scale);
        // The output covers the whole frame at each scale, from 16 x 64 down to 2 rows of 8
        // columns at step 8. That last size suits the four-column PHOTO loop but not the
        // perception block.
        const int rows = 16 / step, cols = 64 / step;
        SCOPED_TRACE(testing::Message() << "method " << int(method) << " format " << int(format) << " step " << step);
        Output out(rows, cols, scale, format);
        const int result = debayer.Invoke(method, raw.In(), out.args);
        if (method == Debayer::Method::PERCEPTION && cols % 16 != 0) {
          EXPECT_EQ(result, 1);  // the 16-column block does not fit 8 columns
          continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(out.bytes, Reference(raw, rows, cols, step, format, method));
      }
    }
  }
}

TEST(Debayer, SizesTheOperatorsCannotWalkAreRefused) {
  const RawFrame raw(32, 8, std::vector<uint16_t>(32 * 8, 512));
  struct Case {
    const char* name;
    Debayer::Method method;
    int rows, cols;
    Debayer::Scale scale;
    size_t inputSize;
    int result;
  };
  // 8 rows of 40 bytes, 320 in all. One byte less must fail for 8 rows, while half of it is
  // exactly what 4 full-scale rows need.
  const size_t whole = raw.packed.size();
  // Refusals depend on the scale as well as the size: 32 columns fit at full scale, but at half
  // scale they would need 64 input columns. Eight perception columns at quarter scale do cover the
  // 32-column width, so it is the 16-column rule that refuses them.
  const std::vector<Case> cases = {
      {"fits", Debayer::Method::PHOTO, 8, 32, Debayer::Scale::FULL, whole, 0},
      {"fewer rows than the input", Debayer::Method::PHOTO, 4, 32, Debayer::Scale::FULL, whole, 0},
      {"no rows", Debayer::Method::PHOTO, 0, 32, Debayer::Scale::FULL, whole, 0},
      {"odd rows", Debayer::Method::PHOTO, 3, 32, Debayer::Scale::FULL, whole, 1},
      {"columns not a multiple of 4", Debayer::Method::PHOTO, 2, 30, Debayer::Scale::FULL, whole, 1},
      {"perception at half size", Debayer::Method::PERCEPTION, 4, 16, Debayer::Scale::HALF, whole, 0},
      {"perception with 8 columns", Debayer::Method::PERCEPTION, 2, 8, Debayer::Scale::QUARTER, whole, 1},
      {"columns short of the width", Debayer::Method::PHOTO, 8, 28, Debayer::Scale::FULL, whole, 1},
      {"columns past the width", Debayer::Method::PHOTO, 4, 32, Debayer::Scale::HALF, whole, 1},
      {"rows past the height", Debayer::Method::PHOTO, 10, 32, Debayer::Scale::FULL, whole, 1},
      {"input too short", Debayer::Method::PHOTO, 8, 32, Debayer::Scale::FULL, whole - 1, 1},
      {"input short of unused rows", Debayer::Method::PHOTO, 4, 32, Debayer::Scale::FULL, whole / 2, 0},
  };
  const Debayer debayer;
  for (const Case& c : cases) {
    // A new logger for each case keeps the counts apart: one event for a refusal, none for a
    // success, including the case with no rows.
    Drel::Testing::CaptureLogger log;
    Output out(std::max(c.rows, 0), std::max(c.cols, 0), c.scale, OutputFormat::RGB24);
    Debayer::InArgs in = raw.In();
    // Just the stated size changes; the buffer behind it stays whole.
    in.size = c.inputSize;
    EXPECT_EQ(debayer.Invoke(c.method, in, out.args), c.result) << c.name;
    EXPECT_EQ(log.Count("Debayer.Operator.SizeCheckFail"), c.result == 1 ? 1u : 0u) << c.name;
  }
}

TEST(Debayer, OnlyTheRggbPatternAndKnownScalesHaveOperators) {
  const RawFrame raw(4, 2, std::vector<uint16_t>(8, 100));
  const Debayer debayer;
  Drel::Testing::CaptureLogger log;
  Output out(2, 4, Debayer::Scale::FULL, OutputFormat::RGB24);
  for (const auto pattern : {Debayer::Pattern::BGGR, Debayer::Pattern::GRBG, Debayer::Pattern::GBRG}) {
    EXPECT_EQ(debayer.Invoke(Debayer::Method::PHOTO, raw.In(pattern), out.args), 1);
  }
  EXPECT_EQ(log.Count("Debayer.Operator.NoOperatorFail"), 3u);
  // The lookup fails before any operator runs, so the 2 x 4 x 3 = 24 bytes keep their fill.
  EXPECT_EQ(out.bytes, std::vector<uint8_t>(24, 0xAB));  // untouched

  // One past EIGHTH. Debayer has no table entry for it, while the direct operator call below skips
  // the table and fails because Step returns 0.
  out.args.scale = static_cast<Debayer::Scale>(4);
  EXPECT_EQ(debayer.Invoke(Debayer::Method::PHOTO, raw.In(), out.args), 1);
  EXPECT_EQ(Drel::Vision::RAW10toRGB24().Invoke(raw.In(), out.args), 1);
}

}  // namespace
