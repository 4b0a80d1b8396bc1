/*
 * Feeds seeded Gaussian noise to a NotchDetector in blocks of 160 samples and checks when it
 * starts to answer, what it answers for quiet and loud noise, and what it writes when saving is
 * switched on. AddSamples gathers data only while its last argument is true, and HasNotch stays
 * false until the 21st such call. The saving test turns on a global console variable around a
 * single HasNotch call and then parses the CSV file it leaves.
 */
#include "animProcess/micData/notchDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "coretech/common/console/consoleVar.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"

CONSOLE_VAR_EXTERN(bool, kSaveNotches);

namespace Drel {
namespace Zorvel {
namespace {

constexpr size_t kBlock = 160;

// The generator is passed by reference so that successive blocks differ while the fixed seed keeps
// a run repeatable.
std::vector<int16_t> NoiseBlock(std::mt19937& generator, double deviation) {
  std::normal_distribution<double> noise(0.0, deviation);
  std::vector<int16_t> block(kBlock);
  // Clamped before the cast because converting a double outside the int16_t range is undefined.
  for (int16_t& sample : block) sample = static_cast<int16_t>(std::clamp(noise(generator), -32767.0, 32767.0));
  return block;
}

// Quiet noise has much less energy low in the voice band, on the log scale
// the detector uses, than loud noise: the first reads as a notch.
struct NotchCase {
  double deviation;
  bool notch;
};

class NotchDetectorTest : public ::testing::TestWithParam<NotchCase> {};

TEST_P(NotchDetectorTest, AnswersFalseUntilTheTenthSpectrumOnTheTwentyFirstCall) {
  NotchDetector detector;
  std::mt19937 generator(11);
  // HasNotch is asked after every block, so an answer that came too early would be caught at the
  // exact call.
  for (int call = 1; call <= 20; ++call) {
    const auto block = NoiseBlock(generator, GetParam().deviation);
    detector.AddSamples(block.data(), block.size(), true);
    EXPECT_FALSE(detector.HasNotch()) << "call " << call;
  }
  const auto block = NoiseBlock(generator, GetParam().deviation);
  detector.AddSamples(block.data(), block.size(), true);
  EXPECT_EQ(detector.HasNotch(), GetParam().notch);
  // No new spectrum: the same answer again.
  EXPECT_EQ(detector.HasNotch(), GetParam().notch);
}

// At deviation 8000 the clamp at 32767 lies about 4.1 deviations out, so the loud noise is hardly
// clipped.
INSTANTIATE_TEST_SUITE_P(Levels, NotchDetectorTest, ::testing::Values(NotchCase{3.0, true}, NotchCase{8000.0, false}));

TEST(NotchDetectorFeedTest, StoresNothingWhileNotAnalysing) {
  NotchDetector detector;
  std::mt19937 generator(2);
  // 40 calls are well past the 21 needed, and at deviation 3.0 stored samples would have read as a
  // notch.
  for (int call = 0; call < 40; ++call) {
    const auto block = NoiseBlock(generator, 3.0);
    detector.AddSamples(block.data(), block.size(), false);
  }
  EXPECT_FALSE(detector.HasNotch());
}

TEST(NotchDetectorFeedTest, SavesTheMeanSpectrumWhenAsked) {
  Testing::ScopedSysRoot root;
  Testing::CaptureLogger logger;
  kSaveNotches = true;
  NotchDetector detector;
  std::mt19937 generator(3);
  for (int call = 0; call < 21; ++call) {
    const auto block = NoiseBlock(generator, 500.0);
    detector.AddSamples(block.data(), block.size(), true);
  }
  detector.HasNotch();
  // The variable is global, so it is reset at once to keep later tests from writing files.
  kSaveNotches = false;

  const std::string folder = Util::AppDataPath("cache/alexa");
  const auto files = Util::FileUtils::FilesInDirectory(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("notch", 0), 0u);
  EXPECT_TRUE(Util::FileUtils::FilenameHasSuffix(files[0], ".csv"));

  const std::string text = Util::FileUtils::ReadFile(folder + "/" + files[0]);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // A comma follows each of the 128 values, the last included, so the text ends in a comma and a
  // newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 128);
  EXPECT_EQ(text[text.size() - 2], ',');
  // Every field is the log of a positive power.
  const char* cursor = text.c_str();
  for (int bin = 0; bin < 128; ++bin) {
    char* end = nullptr;
    const double value = std::strtod(cursor, &end);
    // strtod leaves end at cursor when it finds no number, which would mean an empty field.
    // Otherwise end stops at the comma, and end + 1 starts the next field.
    ASSERT_NE(end, cursor) << bin;
    // A bin of zero power would give a logarithm of minus infinity and fail here.
    EXPECT_TRUE(std::isfinite(value)) << bin;
    cursor = end + 1;
  }
  EXPECT_EQ(logger.Count("NotchDetector.HasNotch.Debug"), 1u);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
