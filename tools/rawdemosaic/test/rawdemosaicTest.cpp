// rawdemosaic run as a process on configurations and RAW10 files written
// under a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "drel/testing/runProgram.h"
#include "drel/util/fileUtils/fileUtils.h"

using Drel::Util::FileUtils;

namespace {

// A 4 x 2 frame: even row R = 1023, G = 0; odd row G = 0, B = 1023.
const std::string kMagentaFrame = std::string("\xFF\x00\xFF\x00\x33\x00\xFF\x00\xFF\xCC", 10);

// Each test gets a fresh fixture, so files and saved images belong to one test. The usual path is
// Config to build the JSON, Start to run the program on it, then checks on the exit status, both
// output streams and the saved bytes.
class RawDemosaic : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out, err;
  };

  void SetUp() override { root.WriteFile("/in/frame.raw", kMagentaFrame); }

  // A configuration over the magenta frame that saves into /out and compares with /golden.
  std::string Config(const std::string& pattern, const std::string& images, int width = 4, int height = 2) const {
    // The arguments go in as raw text without JSON escaping. That lets images be one object,
    // several joined by commas, nothing, or a deliberately wrong value such as 7. The comment
    // inside the JSON makes each run on this configuration also prove that comments are accepted.
    return R"({
      // comments are allowed
      "compare": {"enable": true, "directory": ")" + root.Path("/golden", false) + R"("},
      "input": {"filename": ")" + root.Path("/in/frame.raw", false) + R"(", "width": )" + std::to_string(width) +
           R"(, "height": )" + std::to_string(height) + R"(, "layout": "RAW10", "pattern": ")" + pattern + R"("},
      "output": {"save": true, "directory": ")" + root.Path("/out", false) + R"(", "images": [)" + images + R"(]}
    })";
  }

  // Runs the program to its end before reading back what it wrote to stdout and stderr, so an
  // Outcome holds the complete text of both.
  Outcome Start(const std::string& config) {
    root.WriteFile("/config.json", config);
    const int status = Drel::Testing::RunProgram(RAWDEMOSAIC, {root.Path("/config.json")}, root.Path("/o.txt"), root.Path("/e.txt"));
    return {status, FileUtils::ReadFile(root.Path("/o.txt")), FileUtils::ReadFile(root.Path("/e.txt"))};
  }

  std::string Saved(const std::string& name) const { return FileUtils::ReadFile(root.Path("/out/" + name, false)); }

  Drel::Testing::ScopedSysRoot root;
};

const char* kRgbImage = R"({"filename": "rgb.bin", "method": "PHOTO", "scale": "FULL", "output_format": "RGB24"})";
const char* kGreyImage = R"({"filename": "grey.bin", "method": "PHOTO", "scale": "FULL", "output_format": "Y8"})";

TEST_F(RawDemosaic, ConvertsSavesAndComparesEveryImage) {
  std::string magenta;
  // Eight pixels of three bytes, the 24 bytes of a 4 x 2 RGB24 image.
  for (int i = 0; i < 8; ++i) magenta += std::string("\xFF\x00\xFF", 3);
  root.WriteFile("/golden/rgb.bin", magenta);
  // The grey image comes out as eight zero bytes, so a golden file of ones has the right size and
  // still differs.
  root.WriteFile("/golden/grey.bin", std::string(8, '\x01'));  // differs

  const Outcome run = Start(Config("RGGB", std::string(kRgbImage) + "," + kGreyImage));
  // A failed comparison is only reported on stdout; the exit status stays 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Error comparing grey.bin\n");
  EXPECT_EQ(Saved("rgb.bin"), magenta);
  EXPECT_EQ(Saved("grey.bin"), std::string(8, '\0'));
}

// BGGR passes as a configuration value, unlike RGBG below, but the conversion fails for the image.
// The run goes on regardless: it saves 4 * 2 * 3 = 24 zero bytes and still tries the comparison,
// which fails too as no golden file was written.
TEST_F(RawDemosaic, OtherPatternsReportEveryImageAndSaveZeros) {
  const Outcome run = Start(Config("BGGR", kRgbImage));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Error debayering rgb.bin\nError comparing rgb.bin\n");
  EXPECT_EQ(Saved("rgb.bin"), std::string(24, '\0'));
}

TEST_F(RawDemosaic, SizesTheOperatorsCannotWalkAreReportedPerImage) {
  // 2 rows at full size fit; a frame of 3 rows cannot give an even row count.
  root.WriteFile("/in/frame.raw", kMagentaFrame + std::string(5, '\0'));
  // Three rows of five bytes need 15 bytes, which the padded file has, so the run gets past the
  // input length and fails at the conversion.
  const Outcome run = Start(Config("RGGB", kRgbImage, 4, 3));
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 is a prefix test; whatever follows the first message is left open.
  EXPECT_EQ(run.out.rfind("Error debayering rgb.bin\n", 0), 0u) << run.out;
}

TEST_F(RawDemosaic, BadConfigurationsStopTheRun) {
  struct Case {
    std::string name, config;
    int status;
    std::string out, err;
  };
  // Apart from the first case, which is a valid run with nothing to do, each ends with status 255,
  // the offending value on stderr and nothing on stdout. A missing pattern is reported as an empty
  // value.
  const std::vector<Case> cases = {
      {"no images", Config("RGGB", ""), 0, "", ""},
      {"unknown scale", Config("RGGB", R"({"filename": "a", "method": "PHOTO", "scale": "DOUBLE"})"), 255, "",
       "Invalid value: DOUBLE\n"},
      {"unknown pattern", Config("RGBG", kRgbImage), 255, "", "Invalid value: RGBG\n"},
      {"width of the wrong type", R"({"input": {"width": "wide"}})", 255, "", "Invalid value: wide\n"},
      {"input not an object", R"({"input": [1, 2]})", 255, "", "Invalid value: [1,2]\n"},
      {"image not an object", Config("RGGB", "7"), 255, "", "Invalid value: 7\n"},
      {"no pattern", R"({"input": {"layout": "RAW10"}})", 255, "", "Invalid value: \n"},
      {"top not an object", "[]", 255, "", "Invalid value: []\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Start(c.config);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }

  // Text that cannot be parsed is reported on stdout, whereas the bad values above go to stderr.
  // Only the prefix is checked, so the detail after it may change.
  const Outcome unparsable = Start("{\"compare\": ");
  EXPECT_EQ(unparsable.status, 255);
  EXPECT_EQ(unparsable.out.rfind("Error reading config: ", 0), 0u) << unparsable.out;

  // The brackets balance, so it is the depth of 5000 that must be turned into an ordinary error
  // rather than exhausting the stack.
  const Outcome nested = Start(std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_EQ(nested.status, 255);
  EXPECT_EQ(nested.out.rfind("Error reading config: ", 0), 0u) << nested.out;
}

TEST_F(RawDemosaic, AnInputShorterThanItsFrameIsRefused) {
  // One byte short: two rows of four RAW10 pixels take 10 bytes.
  root.WriteFile("/in/frame.raw", kMagentaFrame.substr(0, 9));
  const Outcome run = Start(Config("RGGB", kRgbImage));
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("frame.raw"), std::string::npos) << run.out;
}

TEST_F(RawDemosaic, UsageWithoutExactlyOneArgument) {
  EXPECT_EQ(Drel::Testing::RunProgram(RAWDEMOSAIC, {}, root.Path("/o.txt")), 255);
  EXPECT_EQ(FileUtils::ReadFile(root.Path("/o.txt")), "Usage: rawdemosaic <config>\n");
}

}  // namespace
